#include "system/sys_random.h"

#include "common/hashes.h"
#include "common/lfsr.h"
#include "platform/regs/adc.h"
#include "platform/regs/intc.h"
#include "platform/regs/timer1.h"
#include "platform/vrx.h"
#include "system/sys_clk.h"
#include "system/sys_reboot.h"
#include "system/sys_tick.h"

namespace {

constexpr unsigned kPoolWords = 5;
constexpr std::uint8_t kOutputSize = SHA1_DIGEST_SIZE;

// Sampling set-up: the converter clocked by its internal RC oscillator,
// auto-sample time 31, automatic conversion and sampling, interrupt flag
// every 16 conversions (split buffer, alternate inputs); Timer 1 free on the
// bus clock at 1:1.
constexpr std::uint32_t kSampleAd1con3 = AD1CON3_ADRC | (31u << AD1CON3_SAMC_SHIFT);
constexpr std::uint32_t kSampleAd1con2 = (15u << AD1CON2_SMPI_SHIFT) | VRX_BIT(1) | VRX_BIT(0);
constexpr std::uint32_t kSampleAd1con1 = AD1CON1_ON | (7u << AD1CON1_SSRC_SHIFT) | AD1CON1_ASAM;
constexpr std::uint32_t kSampleT1con = T1CON_ON;
constexpr std::uint32_t kSamplePr1 = 0xFFFF;
static_assert(kSampleAd1con3 == 0x9F00u && kSampleAd1con2 == 0x003Fu && kSampleAd1con1 == 0x80E4u);

constexpr std::uint32_t kAdcFlag = VRX_BIT(IRQ_AD1 - 32u);  // in IFS1
static_assert(kAdcFlag == 2u);

// The flag is read this many times between looks at the core timer: a
// tight poll keeps the delay from the flag to the timer read short and
// even, and the timer read is what carries the noise.
constexpr unsigned kFlagPollsPerTimeCheck = 256;

HASH_SUM randHash;
std::uint8_t output[kOutputSize];
std::uint8_t bCount = kOutputSize;

// Waits for the converter's flag; false when it has not come within
// `budget` core-timer counts.
bool WaitForConversions(std::uint32_t budget) {
  const std::uint32_t start = PLAT_CoreTimerGet();
  for (;;) {
    for (unsigned i = 0; i < kFlagPollsPerTimeCheck; ++i)
      if ((IFS1 & kAdcFlag) != 0) return true;
    if (static_cast<std::uint32_t>(PLAT_CoreTimerGet() - start) >= budget) return false;
  }
}

std::uint16_t Low16(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFFu); }

}  // namespace

std::uint32_t SYS_GENERATE_RANDOM_DWORD() {
  const std::uint16_t savedAd1con1 = Low16(AD1CON1);
  const std::uint16_t savedAd1con2 = Low16(AD1CON2);
  const std::uint16_t savedAd1con3 = Low16(AD1CON3);
  const std::uint16_t savedT1con = Low16(T1CON);
  const std::uint16_t savedPr1 = Low16(PR1);

  AD1CON1 = 0;
  AD1CON3 = kSampleAd1con3;
  AD1CON2 = kSampleAd1con2;
  AD1CON1 = kSampleAd1con1;
  T1CON = kSampleT1con;
  PR1 = kSamplePr1;

  std::uint32_t result = LFSRRand();
  std::uint8_t changes = 0;
  std::uint16_t last = 0;
  std::uint32_t sum = 0;
  const std::uint32_t clock = SYS_CLK_ClockGet();
  // One second of core-timer counts (the core timer runs at half the clock).
  const std::uint32_t waitBudget = clock / 2u;

  for (;;) {
    SYS_WDT_Clear();
    // A converter that never signals ends the sampling as the sum limit does.
    bool finished = !WaitForConversions(waitBudget);
    std::uint16_t t = 0;
    std::uint16_t r = 0;
    if (!finished) {
      t = Low16(TMR1);
      TMR1 = 0;
      IFS1CLR = kAdcFlag;
      r = LFSRRand();
      sum += t;
      // One second of Timer 1 counts at a 1:1 bus clock.
      finished = sum >= clock;
    }
    if (finished) {
      result ^= LFSRRand();
      result ^= static_cast<std::uint32_t>(LFSRRand()) << 16;
      break;
    }
    if (t != last) {
      LFSRSeedRand(static_cast<std::uint32_t>(r) + last - t);
      last = t;
      result <<= 1;
      if ((LFSRRand() & 0x80u) != 0) result |= 1u;
      if (++changes == 0) break;  // the 256th change
    }
  }

  AD1CON1 = 0;
  AD1CON3 = savedAd1con3;
  AD1CON2 = savedAd1con2;
  AD1CON1 = savedAd1con1;
  T1CON = savedT1con;
  PR1 = savedPr1;
  return result;
}

bool _SYS_RANDOM_INIT() {
  SHA1Initialize(&randHash);
  for (unsigned w = 0; w < kPoolWords; ++w) {
    const std::uint32_t dw = SYS_GENERATE_RANDOM_DWORD();
    for (unsigned b = 0; b < 4; ++b) SYS_RANDOM_ADD(static_cast<std::uint8_t>(dw >> (8u * b)));
  }
  bCount = kOutputSize;
  return true;
}

void _SYS_RANDOM_DE_INIT() {}

void SYS_RANDOM_ADD(std::uint8_t data) {
  const std::uint8_t tick = static_cast<std::uint8_t>(static_cast<SYS_TICK>(_SystemTickCount) & 0xFFu);
  SHA1AddData(&randHash, &data, 1);
  SHA1AddData(&randHash, &tick, 1);
  bCount = kOutputSize;
}

std::uint8_t SYS_RANDOM_GET() {
  if (bCount >= kOutputSize) {
    SHA1Calculate(&randHash, output);
    SYS_RANDOM_ADD(output[0]);
    bCount = 0;
  }
  return output[bCount++];
}
