#include "system/sys_clk.h"

#include "platform/regs/osc.h"

namespace {

// Both the board's crystal and the fast RC oscillator run at 8 MHz.
constexpr std::uint32_t kPrimaryHz = 8000000u;
constexpr std::uint32_t kFrcHz = 8000000u;
constexpr std::uint32_t kSecondaryHz = 32768u;
constexpr std::uint32_t kLprcHz = 31000u;
constexpr std::uint32_t kFrcDiv16Hz = 500000u;

// PLL input divider (configuration word field) and multiplier (oscillator
// control field) by field value.
constexpr std::uint32_t kPllInputDivider[8] = {1, 2, 3, 4, 5, 6, 10, 12};
constexpr std::uint32_t kPllMultiplier[8] = {15, 16, 17, 18, 19, 20, 21, 24};

constexpr std::uint32_t Field(std::uint32_t reg, unsigned shift, std::uint32_t mask) {
  return (reg >> shift) & mask;
}

}  // namespace

std::uint32_t _SystemClockFreq = SYS_CLK_UNKNOWN;

std::uint32_t SYS_CLK_OscClockGet() {
  const std::uint32_t osccon = OSCCON;
  switch (Field(osccon, OSCCON_COSC_SHIFT, 0x7u)) {
    case OSC_PRI_PLL:
    case OSC_FRC_PLL: {
      const std::uint32_t in = kPllInputDivider[DEVCFG2 & DEVCFG2_FPLLIDIV_MASK];
      const std::uint32_t mul = kPllMultiplier[Field(osccon, OSCCON_PLLMULT_SHIFT, 0x7u)];
      return (kPrimaryHz / in * mul) >> Field(osccon, OSCCON_PLLODIV_SHIFT, 0x7u);
    }
    case OSC_PRI:
      return kPrimaryHz;
    case OSC_SOSC:
      return kSecondaryHz;
    case OSC_LPRC:
      return kLprcHz;
    case OSC_FRC_DIV16:
      return kFrcDiv16Hz;
    case OSC_FRC_DIV: {
      // Field values 0 to 6 divide by 1 to 64; 7 divides by 256.
      const std::uint32_t div = Field(osccon, OSCCON_FRCDIV_SHIFT, 0x7u);
      return (kFrcHz >> div) >> (div == 7u ? 1u : 0u);
    }
    default:
      return kFrcHz;
  }
}

std::uint32_t SYS_CLK_ClockGet() {
  if (_SystemClockFreq == SYS_CLK_UNKNOWN) _SystemClockFreq = SYS_CLK_OscClockGet();
  return _SystemClockFreq;
}

std::uint32_t SYS_CLK_PeripheralClockGet() {
  return SYS_CLK_ClockGet() >> Field(OSCCON, OSCCON_PBDIV_SHIFT, 0x3u);
}
