// Real-time clock and calendar. Time: hours, minutes, seconds in BCD in
// bits 31..8; date: year, month, day in BCD in bits 31..8 and the weekday in
// bits 3..0.
#pragma once
#include "platform/vrx.h"
#include "platform/regs/map.h"

VRX_REG(RTCCON, vrx::map::kRtcc + 0x00);
VRX_REG(RTCALRM, vrx::map::kRtcc + 0x10);
VRX_REG(RTCTIME, vrx::map::kRtcc + 0x20);
VRX_REG(RTCDATE, vrx::map::kRtcc + 0x30);

inline constexpr std::uint32_t RTCCON_ON = VRX_BIT(15);
inline constexpr std::uint32_t RTCCON_RTCCLKON = VRX_BIT(6);  // clock running (read-only)
inline constexpr std::uint32_t RTCCON_RTCWREN = VRX_BIT(3);   // writes to time and date allowed
inline constexpr std::uint32_t RTCCON_RTCSYNC = VRX_BIT(2);   // a rollover is near (read-only)
