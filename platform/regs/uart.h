// UART 1 and 2.
#pragma once
#include "platform/vrx.h"
#include "platform/regs/map.h"

#define VRX_UART_REGS(N, BASE)            \
  VRX_REG(U##N##MODE, (BASE) + 0x00);     \
  VRX_REG(U##N##STA, (BASE) + 0x10);      \
  VRX_REG(U##N##TXREG, (BASE) + 0x20);    \
  VRX_REG(U##N##RXREG, (BASE) + 0x30);    \
  VRX_REG(U##N##BRG, (BASE) + 0x40)

VRX_UART_REGS(1, vrx::map::kUart1);
VRX_UART_REGS(2, vrx::map::kUart2);

// Register offsets inside a UART block, for the model and for drivers that
// keep a table of register addresses.
inline constexpr std::uint32_t UART_MODE_OFF = 0x00, UART_STA_OFF = 0x10, UART_TXREG_OFF = 0x20,
                               UART_RXREG_OFF = 0x30, UART_BRG_OFF = 0x40;

inline constexpr std::uint32_t UMODE_ON = VRX_BIT(15);
inline constexpr std::uint32_t UMODE_BRGH = VRX_BIT(3);      // baud clock / 4 (else / 16)
inline constexpr std::uint32_t UMODE_PDSEL_MASK = 0x3u << 1; // data bits and parity
inline constexpr std::uint32_t UMODE_STSEL = VRX_BIT(0);     // two stop bits

inline constexpr std::uint32_t USTA_URXEN = VRX_BIT(12);
inline constexpr std::uint32_t USTA_UTXEN = VRX_BIT(10);
inline constexpr std::uint32_t USTA_UTXBF = VRX_BIT(9);      // transmit buffer full (read-only)
inline constexpr std::uint32_t USTA_TRMT = VRX_BIT(8);       // transmit shift register empty (read-only)
inline constexpr std::uint32_t USTA_OERR = VRX_BIT(1);       // receive overrun; reception stops while set
inline constexpr std::uint32_t USTA_URXDA = VRX_BIT(0);      // receive data available (read-only)
