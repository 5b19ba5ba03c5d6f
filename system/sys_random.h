// The random number service: random words from hardware timing noise (the
// jitter between the ADC's own RC clock and Timer 1 on the peripheral bus
// clock), and an entropy pool, a running SHA-1 over everything added, that
// hands out its digest bytes one at a time.
//
// Start-up only: SYS_GENERATE_RANDOM_DWORD takes the ADC and Timer 1 over
// for the duration of a call (they are restored afterwards) and busy-waits.
#pragma once

#include <cstdint>

// Starts the pool with five sampled words (their bytes least significant
// first). Always true.
[[nodiscard]] bool _SYS_RANDOM_INIT();
// Does nothing.
void _SYS_RANDOM_DE_INIT();
// Adds a byte, then the low byte of the tick count, to the pool; the next
// read takes a fresh digest.
void SYS_RANDOM_ADD(std::uint8_t data);
// The next byte of the pool's current digest; after 20 bytes (or an add) a
// new digest is taken, and its first byte is added back into the pool.
[[nodiscard]] std::uint8_t SYS_RANDOM_GET();
// A 32-bit word sampled from the clock jitter. Reseeds the shared LFSR on
// the way. Takes from a few milliseconds up to the sampling budget (one
// second of Timer 1 counts at a 1:1 bus clock); a converter that never
// signals ends the same way after one second by the core timer.
[[nodiscard]] std::uint32_t SYS_GENERATE_RANDOM_DWORD();
