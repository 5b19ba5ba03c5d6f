// The system's one 32-bit linear feedback shift register: cheap 16-bit
// pseudo-random numbers for the stack (TCP initial sequence numbers, the
// Ethernet driver, the random service's sampling). Main loop only: no
// interrupt routine draws from it.
#pragma once

#include <cstdint>

// The generator state; 0x41FE9F9E from reset until the first reseed.
extern std::uint32_t dwLFSRRandSeed;

// Steps the register 15 times and answers the low 16 bits of the state.
[[nodiscard]] std::uint16_t LFSRRand();
// Replaces the state by `dwSeed` (0 becomes 1, so the state never sticks at
// 0), mixes it with 240 steps and answers the state as it was before.
std::uint32_t LFSRSeedRand(std::uint32_t dwSeed);
