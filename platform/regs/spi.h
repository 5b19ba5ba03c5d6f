// SPI channels 1 and 2.
#pragma once
#include "platform/vrx.h"
#include "platform/regs/map.h"

// N is pasted into the names, so it must be a literal digit: 1 gives SPI1CON and, through VRX_REG,
// SPI1CONCLR, SPI1CONSET and SPI1CONINV.
#define VRX_SPI_REGS(N, BASE)            \
  VRX_REG(SPI##N##CON, (BASE) + 0x00);   \
  VRX_REG(SPI##N##STAT, (BASE) + 0x10);  \
  VRX_REG(SPI##N##BUF, (BASE) + 0x20);   \
  VRX_REG(SPI##N##BRG, (BASE) + 0x30)

VRX_SPI_REGS(1, vrx::map::kSpi1);
VRX_SPI_REGS(2, vrx::map::kSpi2);

// For code that picks its channel at run time; these must match the offsets in VRX_SPI_REGS. kSpi2
// + 0x10 is SPI2STAT.
inline constexpr std::uint32_t SPI_CON_OFF = 0x00, SPI_STAT_OFF = 0x10, SPI_BUF_OFF = 0x20,
                               SPI_BRG_OFF = 0x30;

// The SPI_OPEN_ flags enter the control word unshifted, so they must equal these bits:
// SPI_OPEN_MSTEN, 0x20, is bit 5.
inline constexpr std::uint32_t SPICON_ON = VRX_BIT(15);
inline constexpr std::uint32_t SPICON_MODE32 = VRX_BIT(11);
inline constexpr std::uint32_t SPICON_MODE16 = VRX_BIT(10);
inline constexpr std::uint32_t SPICON_SMP = VRX_BIT(9);
inline constexpr std::uint32_t SPICON_CKE = VRX_BIT(8);
inline constexpr std::uint32_t SPICON_CKP = VRX_BIT(6);
inline constexpr std::uint32_t SPICON_MSTEN = VRX_BIT(5);
inline constexpr std::uint32_t SPISTAT_SPIROV = VRX_BIT(6);   // receive overflow
inline constexpr std::uint32_t SPISTAT_SPITBE = VRX_BIT(3);   // transmit buffer empty
inline constexpr std::uint32_t SPISTAT_SPITBF = VRX_BIT(1);   // transmit buffer full
inline constexpr std::uint32_t SPISTAT_SPIRBF = VRX_BIT(0);   // receive buffer full
