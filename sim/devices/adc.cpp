/*
 * Computes conversion results at the moment a buffer register is read, from the present inputs and
 * control registers; nothing is sampled or stored beforehand. Only the interrupt flag runs on
 * simulated time. Write masks and keeps the control values, then decides whether to start, restart
 * or stop a chain of events in which Reschedule books OnFlag and OnFlag books its successor. That
 * chain needs RcTimed, while results need only the wider AutoConverting. Stop comes before each
 * new chain, so at most one flag event is pending.
 */
#include "sim/devices/adc.h"

#include <algorithm>

#include "platform/regs/adc.h"
#include "platform/regs/intc.h"
#include "platform/regs/map.h"

namespace sim {

namespace {

constexpr std::uint32_t kCon1Off = 0x00, kCon2Off = 0x10, kCon3Off = 0x20, kChsOff = 0x40,
                        kCsslOff = 0x50, kPcfgOff = 0x60, kBufOff = 0x70;

constexpr std::uint32_t kCon1Writable = 0xE7F7u;   // FRZ/SIDL/FORM/SSRC/CLRASAM/ASAM/SAMP/DONE and ON
constexpr std::uint32_t kCon2Writable = 0xF43Fu;   // VCFG, OFFCAL, CSCNA, SMPI, BUFM, ALTS (BUFS reads 0)
constexpr std::uint32_t kCon3Writable = 0x9FFFu;
constexpr std::uint32_t kChsWritable = 0x8F8F0000u;
constexpr std::uint32_t kCon2Bufm = VRX_BIT(1);
constexpr std::uint32_t kCon2Alts = VRX_BIT(0);
constexpr unsigned kSsrcAuto = 7;
constexpr unsigned kConversionTads = 12;  // clock periods of one conversion after sampling
constexpr unsigned kChsChSaShift = 16, kChsChSbShift = 24;

unsigned Field(std::uint32_t reg, unsigned shift, unsigned width) {
  return (reg >> shift) & ((1u << width) - 1u);
}

// splitmix64: small, fast and good enough to stand in for clock noise.
std::uint64_t NextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// A 10-bit sample in the result format FORM (AD1CON1 bits 8..10).
std::uint32_t Format(std::uint16_t sample, unsigned form) {
  // Signed forms are centred on mid-scale: sample 0 becomes -512, which reads 0xFE00 in form 1 and
  // 0x8000 in form 3.
  const std::int32_t s = static_cast<std::int32_t>(sample) - 512;
  switch (form) {
    case 0: return sample;                                                   // integer, 16 bits
    case 1: return static_cast<std::uint32_t>(s) & 0xFFFFu;                  // signed integer, 16
    case 2: return static_cast<std::uint32_t>(sample) << 6;                  // fractional, 16
    case 3: return (static_cast<std::uint32_t>(s) << 6) & 0xFFFFu;           // signed fractional, 16
    case 4: return sample;                                                   // integer, 32 bits
    case 5: return static_cast<std::uint32_t>(s);                            // signed integer, 32
    case 6: return static_cast<std::uint32_t>(sample) << 22;                 // fractional, 32
    default: return static_cast<std::uint32_t>(s) << 22;                     // signed fractional, 32
  }
}

}  // namespace

bool Adc::AutoConverting() const {
  return (con1_ & AD1CON1_ON) != 0 && Field(con1_, AD1CON1_SSRC_SHIFT, 3) == kSsrcAuto &&
         (con1_ & AD1CON1_ASAM) != 0;
}

// With any other conversion clock the results still read, but no flag is scheduled.
bool Adc::RcTimed() const { return AutoConverting() && (con3_ & AD1CON3_ADRC) != 0; }

std::uint32_t Adc::Result(unsigned buffer) const {
  if (!AutoConverting() || buffer >= kBuffers) return 0;
  const unsigned smpi = Field(con2_, AD1CON2_SMPI_SHIFT, 4);
  // With BUFM set both halves of the buffer show the same slots, so buffer 9 reads slot 1.
  const unsigned slot = (con2_ & kCon2Bufm) != 0 ? buffer % 8u : buffer;
  // A batch fills SMPI + 1 slots: with SMPI 3, slot 4 and up read 0.
  if (slot > smpi) return 0;
  unsigned an = 0;
  if ((con2_ & AD1CON2_CSCNA) != 0) {
    // Scanning: slot k takes the k-th selected input, round and round.
    unsigned selected[kInputs];
    unsigned n = 0;
    for (unsigned i = 0; i < kInputs; ++i)
      if ((cssl_ & (1u << i)) != 0) selected[n++] = i;
    // Also keeps the modulo below from dividing by zero. With inputs 2 and 5 selected, slots 0, 1,
    // 2 read inputs 2, 5, 2.
    if (n == 0) return 0;
    an = selected[slot % n];
  } else if ((con2_ & kCon2Alts) != 0 && slot % 2u == 1u) {
    an = Field(chs_, kChsChSbShift, 4);
  } else {
    an = Field(chs_, kChsChSaShift, 4);
  }
  if ((pcfg_ & (1u << an)) != 0) return 0;  // a digital pin converts nothing
  return Format(inputs_[an], Field(con1_, AD1CON1_FORM_SHIFT, 3));
}

std::uint32_t Adc::Read(std::uint32_t addr) {
  const std::uint32_t off = addr - vrx::map::kAdc;
  switch (off) {
    case kCon1Off: return con1_;
    case kCon2Off: return con2_;
    case kCon3Off: return con3_;
    case kChsOff: return chs_;
    case kCsslOff: return cssl_;
    case kPcfgOff: return pcfg_;
    default: break;
  }
  // Result registers lie 0x10 apart, so offset 0x90 is buffer 2; offsets between them read 0.
  if (off >= kBufOff && off < kBufOff + 0x10u * kBuffers && off % 0x10u == 0)
    return Result((off - kBufOff) / 0x10u);
  return 0;
}

void Adc::Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) {
  (void)old;
  const bool wasTimed = RcTimed();
  const std::uint32_t before[3] = {con1_, con2_, con3_};
  switch (addr - vrx::map::kAdc) {
    case kCon1Off: con1_ = value & kCon1Writable; break;
    case kCon2Off: con2_ = value & kCon2Writable; break;
    case kCon3Off: con3_ = value & kCon3Writable; break;
    case kChsOff: chs_ = value & kChsWritable; break;
    case kCsslOff: cssl_ = value & 0xFFFFu; break;
    case kPcfgOff: pcfg_ = value & 0xFFFFu; break;
    default: return;  // the result buffers are read-only
  }
  if ((con1_ & AD1CON1_ON) != 0 && !AutoConverting() && !warnedMode_) {
    warnedMode_ = true;
    Status("adc: only automatic sampling with automatic conversion is modelled\n");
  }
  // Compared after masking, so rewriting the same value, or changing only inputs or pins, leaves
  // the running batch's timing alone.
  const bool timingChanged = before[0] != con1_ || before[1] != con2_ || before[2] != con3_;
  if (!RcTimed()) {
    Stop();
  } else if (!wasTimed || timingChanged) {
    Stop();
    // Reschedule adds to this time, so a new chain must start from now and not from an old due
    // time.
    nextFlagAt_ = Now();
    Reschedule();
  }
}

Nanos Adc::NextInterval() {
  const unsigned smpi = Field(con2_, AD1CON2_SMPI_SHIFT, 4);
  const unsigned samc = std::max(1u, Field(con3_, AD1CON3_SAMC_SHIFT, 5));
  // SMPI 3 and SAMC 8 give 4 x (8 + 12) = 80 clock periods; a SAMC of 0 counts as 1.
  Nanos interval = static_cast<Nanos>(smpi + 1u) * (samc + kConversionTads) * kRcPeriodNs;
  if (jitterCounts_ != 0) {
    // 64 bits: the largest setting plus one does not fit an unsigned.
    const std::uint64_t counts = NextRandom(rng_) % (static_cast<std::uint64_t>(jitterCounts_) + 1u);
    const std::uint32_t pb = PeripheralClockHz();
    // Peripheral clock counts to nanoseconds, rounded to nearest: 3 counts at 80 MHz are 37.5 ns
    // and add 38.
    if (pb != 0) interval += (counts * 1000000000u + pb / 2u) / pb;
  }
  return interval;
}

void Adc::Reschedule() {
  // Free-running: each batch of conversions follows the last one, however
  // late the firmware clears the flag.
  nextFlagAt_ += NextInterval();
  flagEvent_ = Schedule(nextFlagAt_, [this] { OnFlag(); });
}

void Adc::OnFlag() {
  // This event has fired, so its id must not be left for Stop to cancel.
  flagEvent_ = 0;
  // Holding drops the flag but keeps the chain running; flags missed meanwhile are neither counted
  // nor raised later.
  if (!hold_) {
    ++flagsRaised_;
    RaiseIrq(IRQ_AD1);
  }
  Reschedule();
}

void Adc::Stop() {
  if (flagEvent_ != 0) Cancel(flagEvent_);
  flagEvent_ = 0;
}

// The inputs and the seed survive a reset. The generator goes back to the seed, so the jitter
// sequence repeats after each one.
void Adc::Reset() {
  Stop();
  con1_ = con2_ = con3_ = chs_ = cssl_ = pcfg_ = 0;
  rng_ = seed_;
  jitterCounts_ = kDefaultJitterCounts;
  hold_ = false;
  flagsRaised_ = 0;
  warnedMode_ = false;
}

void Adc::SetInput(unsigned an, std::uint16_t value) {
  if (an < kInputs) inputs_[an] = std::min(value, kFullScale);
}

std::uint16_t Adc::Input(unsigned an) const { return an < kInputs ? inputs_[an] : 0; }

// A flag already scheduled keeps its time; the new sequence starts with the next interval.
void Adc::SetJitterSeed(std::uint64_t seed) {
  seed_ = seed;
  rng_ = seed;
}

void Adc::HoldInterrupt(bool hold) { hold_ = hold; }

}  // namespace sim
