// Oscillator, configuration words, system key, cache, bus matrix, DMA
// suspend, software reset, watchdog and debug-port control.
#pragma once
#include "platform/vrx.h"
#include "platform/regs/map.h"

VRX_REG(OSCCON, vrx::map::kOsc + 0x00);
VRX_REG(OSCTUN, vrx::map::kOsc + 0x10);
inline constexpr unsigned OSCCON_SOSCEN_BIT = 1;       // secondary oscillator enable
inline constexpr unsigned OSCCON_COSC_SHIFT = 12;      // current oscillator, 3 bits
inline constexpr unsigned OSCCON_PLLMULT_SHIFT = 16;   // PLL multiplier, 3 bits
inline constexpr unsigned OSCCON_PBDIV_SHIFT = 19;     // peripheral bus divider, 2 bits
inline constexpr unsigned OSCCON_SOSCRDY_BIT = 22;     // secondary oscillator ready
inline constexpr unsigned OSCCON_FRCDIV_SHIFT = 24;    // fast RC divider, 3 bits
inline constexpr unsigned OSCCON_PLLODIV_SHIFT = 27;   // PLL output divider, 3 bits
inline constexpr std::uint32_t OSCCON_PBDIV_MASK = 3u << OSCCON_PBDIV_SHIFT;

// Current oscillator codes (OSCCON bits 12..14).
enum VRX_OSC : std::uint8_t {
  OSC_FRC = 0, OSC_FRC_PLL = 1, OSC_PRI = 2, OSC_PRI_PLL = 3,
  OSC_SOSC = 4, OSC_LPRC = 5, OSC_FRC_DIV16 = 6, OSC_FRC_DIV = 7,
};

// Configuration words (read-only). DEVCFG2 bits 0..2: PLL input divider.
VRX_REG1(DEVCFG3, vrx::map::kConfig + 0x0);
VRX_REG1(DEVCFG2, vrx::map::kConfig + 0x4);
VRX_REG1(DEVCFG1, vrx::map::kConfig + 0x8);
VRX_REG1(DEVCFG0, vrx::map::kConfig + 0xC);
inline constexpr std::uint32_t DEVCFG2_FPLLIDIV_MASK = 0x7u;

// OSCCON and RSWRST take writes only after this unlock sequence; writing
// anything else locks them again.
VRX_REG1(SYSKEY, vrx::map::kSysKey);
inline constexpr std::uint32_t SYSKEY_UNLOCK1 = 0xAA996655u;
inline constexpr std::uint32_t SYSKEY_UNLOCK2 = 0x556699AAu;
inline constexpr std::uint32_t SYSKEY_LOCK = 0x33333333u;

// Prefetch cache control: wait states bits 0..2, prefetch enable bits 4..5.
VRX_REG(CHECON, vrx::map::kCache + 0x00);
inline constexpr std::uint32_t CHECON_PFMWS_MASK = 0x7u;
inline constexpr std::uint32_t CHECON_PREFEN_MASK = 0x3u << 4;

// Bus matrix: data RAM wait state.
VRX_REG(BMXCON, vrx::map::kBmx + 0x00);
inline constexpr std::uint32_t BMXCON_BMXWSDRM = VRX_BIT(6);

// DMA controller: suspend and busy.
VRX_REG(DMACON, vrx::map::kDmac + 0x00);
inline constexpr std::uint32_t DMACON_DMABUSY = VRX_BIT(11);
inline constexpr std::uint32_t DMACON_SUSPEND = VRX_BIT(12);

// Reset control: RCON holds the reset cause; a read of RSWRST with its bit 0
// set (written after the unlock sequence) resets the processor.
VRX_REG(RCON, vrx::map::kReset + 0x00);
VRX_REG(RSWRST, vrx::map::kReset + 0x10);
inline constexpr std::uint32_t RSWRST_SWRST = VRX_BIT(0);
inline constexpr std::uint32_t RCON_SWR = VRX_BIT(6);

// Watchdog: on bit 15, clear bit 0 (write 1).
VRX_REG(WDTCON, vrx::map::kWdt + 0x00);
inline constexpr std::uint32_t WDTCON_ON = VRX_BIT(15);
inline constexpr std::uint32_t WDTCON_WDTCLR = VRX_BIT(0);

// Debug-port control: JTAG enable bit 3.
VRX_REG(DDPCON, vrx::map::kDdp + 0x00);
inline constexpr std::uint32_t DDPCON_JTAGEN = VRX_BIT(3);
