/*
 * Draws and reseeding share one global state, stepped as a right-shifting register.
 */
#include "common/lfsr.h"

namespace {
constexpr std::uint32_t kFeedback = 0xD0000001u;
}  // namespace

std::uint32_t dwLFSRRandSeed = 0x41FE9F9Eu;

std::uint16_t LFSRRand() {
  std::uint32_t s = dwLFSRRandSeed;
  for (unsigned i = 0; i < 15; ++i) {
    bool out = (s & 1u) != 0;
    s >>= 1;
    // Feedback applies only when a 1 drops out: state 1 becomes 0xD0000001.
    if (out) s ^= kFeedback;
  }
  dwLFSRRandSeed = s;
  return static_cast<std::uint16_t>(s);
}

std::uint32_t LFSRSeedRand(std::uint32_t dwSeed) {
  std::uint32_t old = dwLFSRRandSeed;
  dwLFSRRandSeed = dwSeed != 0 ? dwSeed : 1u;
  for (unsigned i = 0; i < 16; ++i) (void)LFSRRand();
  return old;
}
