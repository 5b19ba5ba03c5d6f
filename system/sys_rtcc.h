// The processor's real-time clock and calendar. Time and date are the
// clock's own packed BCD register formats (platform/regs/rtcc.h), passed
// through unchanged.
#pragma once

#include <cstdint>

// Starts the clock with a time and date. False, with nothing loaded, when
// the clock source has not come up after 50 waits of 1 ms.
[[nodiscard]] bool SYS_RTCC_Initialize(std::uint32_t time, std::uint32_t date);
// The date and the time registers, each read until two reads in a row agree
// (a single read can catch a rollover half done).
[[nodiscard]] std::uint32_t SYS_RTCC_DateGet();
[[nodiscard]] std::uint32_t SYS_RTCC_TimeGet();
