// Peripheral-library calls for the real-time clock and calendar. Time and
// date are the clock's own packed BCD register formats (see
// platform/regs/rtcc.h), passed through unchanged.
#pragma once

#include <cstdint>

#include "platform/regs/rtcc.h"

// Clock status, in the order it is checked.
enum rtccRes : std::uint8_t {
  RTCC_CLK_ON = 0,     // the secondary oscillator runs and the clock counts
  RTCC_SOSC_NRDY = 1,  // the secondary oscillator is off or not yet stable
  RTCC_CLK_NRDY = 2,   // the oscillator runs but the clock does not count yet
};

// Drift calibration: signed 10-bit count in RTCCON bits 16..25.
inline constexpr unsigned RTCCON_CAL_SHIFT = 16;
inline constexpr std::uint32_t RTCCON_CAL_MASK = 0x3FFu << RTCCON_CAL_SHIFT;

// Starts the secondary oscillator and turns the clock module on; the clock
// counts once the oscillator is stable (see PLIB_RTCC_ClockStatus).
void PLIB_RTCC_Initialize();
[[nodiscard]] rtccRes PLIB_RTCC_ClockStatus();
// Loads time, date and drift (-512..511) with writes enabled only for as
// long as it takes, and leaves the clock on.
void PLIB_RTCC_Open(std::uint32_t time, std::uint32_t date, int drift);
// One read of the time or date register (a read near a rollover may see
// it half done: read until two reads agree).
[[nodiscard]] std::uint32_t PLIB_RTCC_TimeRead();
[[nodiscard]] std::uint32_t PLIB_RTCC_DateRead();
