// Timer 1.
#pragma once
#include "platform/vrx.h"
#include "platform/regs/map.h"

VRX_REG(T1CON, vrx::map::kTimer1 + 0x00);
VRX_REG(TMR1, vrx::map::kTimer1 + 0x10);
VRX_REG(PR1, vrx::map::kTimer1 + 0x20);

inline constexpr std::uint32_t T1CON_ON = VRX_BIT(15);
// The field holds a code, not the divisor: 64 is code 2, written as 2 << 4, or 0x20.
inline constexpr unsigned T1CON_TCKPS_SHIFT = 4;     // prescaler 1, 8, 64, 256; 2 bits
inline constexpr std::uint32_t T1CON_TCS = VRX_BIT(1);      // external clock
