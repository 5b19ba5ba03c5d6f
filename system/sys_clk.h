// Clock queries: the system clock decoded from the oscillator settings, and
// the peripheral bus clock derived from it. Drivers take their baud-rate and
// SPI dividers from these; the tick and the delays take the system clock.
#pragma once

#include <cstdint>

// The system clock in Hz once known; SYS_CLK_UNKNOWN until the first
// SYS_CLK_ClockGet works it out. A later change of the oscillator settings
// is not noticed (the unit tests set it back to SYS_CLK_UNKNOWN).
inline constexpr std::uint32_t SYS_CLK_UNKNOWN = 0xFFFFFFFFu;
extern std::uint32_t _SystemClockFreq;

// The system clock in Hz, worked out on the first call and cached.
[[nodiscard]] std::uint32_t SYS_CLK_ClockGet();
// The system clock in Hz from the current oscillator settings (not cached).
[[nodiscard]] std::uint32_t SYS_CLK_OscClockGet();
// The system clock divided by the peripheral bus divider (1, 2, 4 or 8).
[[nodiscard]] std::uint32_t SYS_CLK_PeripheralClockGet();
