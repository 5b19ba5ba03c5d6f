#include "bsp/trellisk/vrxq/bsp.h"

#include <cstdint>

#include "platform/regs/adc.h"
#include "platform/regs/gpio.h"
#include "platform/regs/osc.h"

namespace {

// LEDs 0..7 sit on port A latch bits 0..7; bit 7 is button 1's input.
constexpr std::uint32_t kLedOutputs = 0x7Fu;
constexpr std::uint32_t kLedLatches = 0xFFu;

constexpr std::uint32_t kButtonPullUps = VRX_BIT(CN_RD6) | VRX_BIT(CN_RD7) | VRX_BIT(CN_RD13);
static_assert(kButtonPullUps == 0x98000u);

// The potentiometer is on AN2; AN4 is the board's other analog pin.
constexpr unsigned kPotInput = 2;
constexpr std::uint32_t kAnalogPins = VRX_BIT(2) | VRX_BIT(4);

constexpr std::uint32_t kFormInteger32 = 4;
constexpr std::uint32_t kSsrcAuto = 7;
constexpr std::uint32_t kSmpiEverySecond = 1;   // flag after SMPI + 1 = 2 conversions
constexpr std::uint32_t kSamc16Tad = 16;
constexpr std::uint32_t kAdcs8Tpb = 3;          // TAD = 2 x (ADCS + 1) peripheral clocks

// Converter on, 32-bit integer results, conversion started automatically
// after the sample time, sampling restarted after each conversion.
constexpr std::uint32_t kAd1con1 =
    AD1CON1_ON | (kFormInteger32 << AD1CON1_FORM_SHIFT) | (kSsrcAuto << AD1CON1_SSRC_SHIFT) | AD1CON1_ASAM;
// Scan the selected inputs against the analog supply.
constexpr std::uint32_t kAd1con2 = AD1CON2_CSCNA | (kSmpiEverySecond << AD1CON2_SMPI_SHIFT);
// Conversion clock from the peripheral bus.
constexpr std::uint32_t kAd1con3 = (kSamc16Tad << AD1CON3_SAMC_SHIFT) | (kAdcs8Tpb << AD1CON3_ADCS_SHIFT);
constexpr std::uint32_t kAd1cssl = VRX_BIT(kPotInput);
static_assert(kAd1con1 == 0x84E4u && kAd1con2 == 0x0404u && kAd1con3 == 0x1003u && kAd1cssl == 0x0004u);

}  // namespace

void BSP_Initialize() {
  TRISACLR = kLedOutputs;
  LATACLR = kLedLatches;
  DDPCONCLR = DDPCON_JTAGEN;
  CNPUESET = kButtonPullUps;

  AD1CHS = 0;  // scanning overrides the channel selection
  AD1PCFGCLR = kAnalogPins;
  AD1CON1 = kAd1con1;
  AD1CON2 = kAd1con2;
  AD1CON3 = kAd1con3;
  AD1CSSL = kAd1cssl;

  BSP_ImageInitialize();
}
