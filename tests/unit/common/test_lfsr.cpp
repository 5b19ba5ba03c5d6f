#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/lfsr.h"

namespace {

// Taken before any test draws: the state the program starts with.
const std::uint32_t kStateAtStart = dwLFSRRandSeed;

std::vector<std::uint16_t> Draw(unsigned n) {
  std::vector<std::uint16_t> v;
  for (unsigned i = 0; i < n; ++i) v.push_back(LFSRRand());
  return v;
}

// Expected values computed independently by a short Python model of the
// register (15 steps per draw: shift right, XOR 0xD0000001 when the bit
// shifted out was 1; a reseed maps 0 to 1 and makes 16 draws):
//   def draw(s):
//       for _ in range(15):
//           b = s & 1; s >>= 1
//           if b: s ^= 0xD0000001
//       return s, s & 0xFFFF
// The reset state is the one seeding with 1 leads to, so seeds 0 and 1
// reproduce the sequence of a freshly started board.
TEST(Lfsr, Vectors) {
  struct Case {
    std::uint32_t seed;
    std::uint32_t stateAfterSeed;
    std::vector<std::uint16_t> draws;
  };
  const Case cases[] = {
      {0x00000000u, 0x41FE9F9Eu, {0x03FD, 0xFA79, 0xF8AF, 0xA01B}},
      {0x00000001u, 0x41FE9F9Eu, {0x03FD, 0xFA79, 0xF8AF, 0xA01B}},
      {0x12345678u, 0xB9A29EF0u, {0x7345, 0xF8CA, 0x71EB, 0xA5B6}},
      {0xFFFFFFFFu, 0x2ADF01D3u, {0x15BE, 0x83FF, 0x52C9, 0xC757}},
  };
  for (const Case& c : cases) {
    dwLFSRRandSeed = 0xCAFEF00Du;
    EXPECT_EQ(LFSRSeedRand(c.seed), 0xCAFEF00Du) << "answers the state before the reseed";
    EXPECT_EQ(dwLFSRRandSeed, c.stateAfterSeed) << std::hex << c.seed;
    EXPECT_EQ(Draw(4), c.draws) << std::hex << c.seed;
  }
}

TEST(Lfsr, ResetState) {
  EXPECT_EQ(kStateAtStart, 0x41FE9F9Eu);
  dwLFSRRandSeed = kStateAtStart;
  EXPECT_EQ(Draw(6), (std::vector<std::uint16_t>{0x03FD, 0xFA79, 0xF8AF, 0xA01B, 0xA56C, 0x7032}));
  EXPECT_EQ(dwLFSRRandSeed, 0xBDA47032u);
}

TEST(Lfsr, SameSeedSameSequence) {
  (void)LFSRSeedRand(0xDEADBEEFu);
  std::vector<std::uint16_t> first = Draw(32);
  (void)Draw(5);
  (void)LFSRSeedRand(0xDEADBEEFu);
  EXPECT_EQ(Draw(32), first);
}

}  // namespace
