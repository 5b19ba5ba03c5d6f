// The random number service on the ADC and Timer 1 models: the sampled
// word's three endings (256 changes, the sum limit, a converter that never
// signals), the peripherals given back as they were, reproducibility from
// the jitter seed, the word from a known sample sequence against a model,
// and the entropy pool's digests.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "bsp/trellisk/vrxq/bsp.h"
#include "common/hashes.h"
#include "common/lfsr.h"
#include "platform/regs/adc.h"
#include "platform/regs/map.h"
#include "platform/regs/timer1.h"
#include "sim/core/sim.h"
#include "sim/devices/adc.h"
#include "sim/devices/board.h"
#include "sim/devices/timer1.h"
#include "system/sys_clk.h"
#include "system/sys_random.h"
#include "system/sys_tick.h"
#include "tests/unit/support/board_test.h"

namespace {

namespace board = sim::board;

constexpr std::uint32_t kLfsrStart = 0x2468ACE1u;
constexpr sim::Nanos kSecond = 1000000000u;

class RandomTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    _SystemClockFreq = SYS_CLK_UNKNOWN;
    ASSERT_EQ(SYS_CLK_ClockGet(), 80000000u);
    (void)LFSRSeedRand(kLfsrStart);
  }

  // A sampling run from the same starting point: Timer 1 at 0, the jitter
  // generator and the LFSR seeded.
  static std::uint32_t Sample(std::uint64_t jitterSeed) {
    TMR1 = 0;
    board::AdcDevice().SetJitterSeed(jitterSeed);
    (void)LFSRSeedRand(kLfsrStart);
    return SYS_GENERATE_RANDOM_DWORD();
  }

  // The word of a run that never sees the converter's flag: the first LFSR
  // value, its low half mixed with the next and the next as the high half.
  static std::uint32_t WordWithoutFlags() {
    const std::uint32_t saved = dwLFSRRandSeed;
    const std::uint32_t r0 = LFSRRand();
    const std::uint32_t a = LFSRRand();
    const std::uint32_t b = LFSRRand();
    dwLFSRRandSeed = saved;
    return (r0 ^ a) | (b << 16);
  }
};

struct Registers {
  std::uint32_t ad1con1, ad1con2, ad1con3, t1con, pr1;
};

Registers ReadRegisters() { return {AD1CON1, AD1CON2, AD1CON3, T1CON, PR1}; }

bool operator==(const Registers& a, const Registers& b) {
  return a.ad1con1 == b.ad1con1 && a.ad1con2 == b.ad1con2 && a.ad1con3 == b.ad1con3 && a.t1con == b.t1con &&
         a.pr1 == b.pr1;
}

TEST_F(RandomTest, PeripheralsAreGivenBackExactly) {
  struct Setup {
    const char* name;
    bool bsp;
    std::uint32_t t1con, pr1;
  };
  constexpr Setup kSetups[] = {
      {"reset values", false, 0x0000, 0xFFFF},
      {"the board support's scan and a stopped timer", true, 0x0030, 0x1234},
      {"a running timer", true, 0x8010, 0x00FF},
  };
  ASSERT_TRUE(board::SetPotentiometer(345));
  for (const Setup& s : kSetups) {
    SCOPED_TRACE(s.name);
    sim::ResetBoard();
    ASSERT_TRUE(board::SetPotentiometer(345));
    if (s.bsp) BSP_Initialize();
    T1CON = s.t1con;
    PR1 = s.pr1;
    const Registers before = ReadRegisters();
    const std::uint32_t chs = AD1CHS, cssl = AD1CSSL, pcfg = AD1PCFG;
    (void)SYS_GENERATE_RANDOM_DWORD();
    EXPECT_TRUE(ReadRegisters() == before);
    EXPECT_EQ(AD1CHS, chs);
    EXPECT_EQ(AD1CSSL, cssl);
    EXPECT_EQ(AD1PCFG, pcfg);
    EXPECT_EQ(ADC1BUF0, s.bsp ? 345u : 0u) << "the potentiometer scan goes on";
  }
}

TEST_F(RandomTest, SameJitterSeedGivesTheSameWord) {
  const std::uint32_t a = Sample(11);
  EXPECT_EQ(Sample(11), a);
  EXPECT_NE(Sample(12), a);
  EXPECT_EQ(Sample(11), a);
}

TEST_F(RandomTest, ChangingSamplesEndAfterTheTwoHundredFiftySixthChange) {
  const sim::Nanos start = sim::Now();
  const std::uint64_t flags = board::AdcDevice().FlagsRaised();
  const unsigned clears = sim::WatchdogClears();
  (void)Sample(3);
  const sim::Nanos took = sim::Now() - start;
  const std::uint64_t samples = board::AdcDevice().FlagsRaised() - flags;
  // Each sample is 16 conversions of 8.6 us; with a few counts of jitter
  // most samples differ from the one before.
  EXPECT_GE(samples, 256u);
  EXPECT_LE(samples, 600u);
  EXPECT_LT(took, 100u * 1000000u);
  // The watchdog is cleared before every wait.
  EXPECT_GE(sim::WatchdogClears() - clears, samples);
  EXPECT_LE(sim::WatchdogClears() - clears, samples + 1u);
}

// With a jitter of tens of thousands of counts no two samples in a row are
// alike, so every sample is a change and the run reads exactly 256 of them
// (well before the sum limit: 256 samples of at most 65,535 counts).
TEST_F(RandomTest, EverySampleAChangeEndsAtExactlyTheTwoHundredFiftySixth) {
  board::AdcDevice().SetJitterCounts(60000);
  for (std::uint64_t seed : {3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    const std::uint64_t flags = board::AdcDevice().FlagsRaised();
    (void)Sample(seed);
    EXPECT_EQ(board::AdcDevice().FlagsRaised() - flags, 256u);
  }
}

TEST_F(RandomTest, WordsFromDifferentSeedsUseAllBits) {
  std::uint32_t any = 0, all = 0xFFFFFFFFu;
  std::vector<std::uint32_t> words;
  for (std::uint64_t seed = 100; seed < 116; ++seed) {
    const std::uint32_t w = Sample(seed);
    for (std::uint32_t seen : words) EXPECT_NE(w, seen);
    words.push_back(w);
    any |= w;
    all &= w;
  }
  EXPECT_EQ(any, 0xFFFFFFFFu);
  EXPECT_EQ(all, 0u);
}

TEST_F(RandomTest, ConstantSamplesEndAtTheOneSecondSumLimit) {
  board::AdcDevice().SetJitterCounts(0);
  const sim::Nanos start = sim::Now();
  const std::uint64_t flags = board::AdcDevice().FlagsRaised();
  ASSERT_EQ(Run([] { (void)Sample(3); }), sim::Stop::kReturned);
  const sim::Nanos took = sim::Now() - start;
  const std::uint64_t samples = board::AdcDevice().FlagsRaised() - flags;
  // 80,000,000 Timer 1 counts of 11,008 (137.6 us at 80 MHz) each.
  EXPECT_NEAR(static_cast<double>(samples), 80000000.0 / 11008.0, 3.0);
  EXPECT_GE(took, kSecond);
  EXPECT_LT(took, kSecond + kSecond / 50u);
}

TEST_F(RandomTest, AConverterThatNeverSignalsEndsAfterOneSecond) {
  BSP_Initialize();
  const Registers before = ReadRegisters();
  board::AdcDevice().HoldInterrupt(true);
  const std::uint32_t expected = WordWithoutFlags();
  const sim::Nanos start = sim::Now();
  std::uint32_t w = 0;
  // Guarded: a wait without a bound ends the run at the board's budget.
  ASSERT_EQ(Run([&w] { w = SYS_GENERATE_RANDOM_DWORD(); }), sim::Stop::kReturned);
  const sim::Nanos took = sim::Now() - start;
  EXPECT_EQ(w, expected);
  EXPECT_GE(took, kSecond);
  EXPECT_LT(took, kSecond + kSecond / 5u);
  EXPECT_TRUE(ReadRegisters() == before);
}

// ---- The word from a known sample sequence -----------------------------------------
// Timer 1 is replaced by a script: each read of TMR1 answers the next count
// of a sequence the test chose (the converter's flag still comes from the
// ADC model), and the word is checked against a model of the sampling
// written here from its description, with an LFSR of its own.

class ScriptedTimer1 final : public sim::Device {
 public:
  const char* Name() const override { return "scripted timer 1"; }
  std::uint32_t Read(std::uint32_t addr) override {
    if (addr != TMR1.addr) return regs_[addr];
    if (next_ == counts_.size()) {
      ++overruns_;
      return 0;
    }
    return counts_[next_++];
  }
  std::uint32_t Peek(std::uint32_t addr) override { return addr == TMR1.addr ? 0u : regs_[addr]; }
  void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t) override { regs_[addr] = value; }

  void Script(std::vector<std::uint16_t> counts) {
    counts_ = std::move(counts);
    next_ = 0;
    overruns_ = 0;
  }
  [[nodiscard]] std::size_t Read() const { return next_; }
  [[nodiscard]] unsigned Overruns() const { return overruns_; }

 private:
  std::map<std::uint32_t, std::uint32_t> regs_;
  std::vector<std::uint16_t> counts_;
  std::size_t next_ = 0;
  unsigned overruns_ = 0;
};

// The shared LFSR as the common helpers describe it: a 32-bit Galois
// register with the taps 0xD0000001, stepped 15 times a draw, the low half
// drawn; a seed of 0 becomes 1, and seeding draws 16 times.
struct ModelLfsr {
  std::uint32_t s;
  std::uint16_t Draw() {
    for (int i = 0; i < 15; ++i) s = (s & 1u) != 0 ? (s >> 1) ^ 0xD0000001u : s >> 1;
    return static_cast<std::uint16_t>(s);
  }
  void Seed(std::uint32_t v) {
    s = v != 0 ? v : 1u;
    for (int i = 0; i < 16; ++i) (void)Draw();
  }
};

struct ModelRun {
  std::uint32_t word;
  std::size_t samples;     // counts read
  std::uint32_t lfsrAfter;
};

// The sampling: a word started from the LFSR; per sample a draw and the
// sum of counts; at one second of counts the word takes two more draws and
// ends; a count unlike the one before reseeds the LFSR with the draw, the
// count before, minus this count (the jitter), and shifts in bit 7 of the
// next draw; the 256th change ends it.
ModelRun Model(std::uint32_t lfsrStart, const std::vector<std::uint16_t>& counts, std::uint32_t clock) {
  ModelLfsr l{0};
  l.Seed(lfsrStart);
  std::uint32_t word = l.Draw();
  std::uint16_t last = 0;
  std::uint32_t sum = 0;
  unsigned changes = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::uint16_t t = counts[i];
    const std::uint16_t r = l.Draw();
    sum += t;
    if (sum >= clock) {
      word ^= l.Draw();
      word ^= static_cast<std::uint32_t>(l.Draw()) << 16;
      return {word, i + 1, l.s};
    }
    if (t != last) {
      l.Seed(static_cast<std::uint32_t>(r) + last - t);
      last = t;
      word <<= 1;
      if ((l.Draw() & 0x80u) != 0) word |= 1u;
      if (++changes == 256) return {word, i + 1, l.s};
    }
  }
  ADD_FAILURE() << "the script ends before the sampling does";
  return {};
}

class RandomSequenceTest : public RandomTest {
 protected:
  void SetUp() override {
    RandomTest::SetUp();
    sim::MapDevice(vrx::map::kTimer1, kTimer1Size, &timer_);
  }
  void TearDown() override {
    sim::MapDevice(vrx::map::kTimer1, kTimer1Size, &board::Timer1Device());
    RandomTest::TearDown();
  }

  static constexpr std::uint32_t kTimer1Size = 0x30;
  ScriptedTimer1 timer_;
};

struct SequenceCase {
  const char* name;
  std::vector<std::uint16_t> (*counts)();
};

// Around 11,008 counts a sample with a few counts of jitter, some samples
// alike: the run ends at the 256th change.
std::vector<std::uint16_t> Jittery() {
  std::vector<std::uint16_t> c;
  for (unsigned i = 0; i < 400; ++i) c.push_back(static_cast<std::uint16_t>(11004u + (i * 7u + i / 3u) % 9u));
  return c;
}
// Long samples, nearly all alike: the run ends at the one-second sum limit.
std::vector<std::uint16_t> Steady() {
  std::vector<std::uint16_t> c = {60001, 60003};
  for (unsigned i = 0; i < 1400; ++i) c.push_back(i % 500u == 0 ? 59999 : 60000);
  return c;
}

TEST_F(RandomSequenceTest, WordsMatchTheModelOfAKnownSampleSequence) {
  const SequenceCase kCases[] = {{"ends at the 256th change", Jittery}, {"ends at the sum limit", Steady}};
  for (const SequenceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint16_t> counts = c.counts();
    const ModelRun want = Model(kLfsrStart, counts, SYS_CLK_ClockGet());
    timer_.Script(counts);
    (void)LFSRSeedRand(kLfsrStart);
    std::uint32_t word = 0;
    ASSERT_EQ(Run([&word] { word = SYS_GENERATE_RANDOM_DWORD(); }), sim::Stop::kReturned);
    EXPECT_EQ(word, want.word) << std::hex << word << " " << want.word;
    EXPECT_EQ(timer_.Read(), want.samples);
    EXPECT_EQ(timer_.Overruns(), 0u);
    EXPECT_EQ(dwLFSRRandSeed, want.lfsrAfter) << "the LFSR is left where the reseeds took it";
  }
}

// ---- The pool ------------------------------------------------------------------

class RandomPoolTest : public RandomTest {
 protected:
  // The tick count stands still: its low byte goes in after every byte.
  static constexpr std::uint8_t kTickByte = 0xAB;

  void SetUp() override {
    RandomTest::SetUp();
    _SystemTickCount = 0x123456ABu;
    // A converter that never signals makes the five words computable.
    board::AdcDevice().HoldInterrupt(true);
    (void)LFSRSeedRand(kLfsrStart);
    std::uint32_t words[5];
    for (std::uint32_t& w : words) {
      w = WordWithoutFlags();
      for (unsigned i = 0; i < 3; ++i) (void)LFSRRand();  // as the run draws them
    }
    (void)LFSRSeedRand(kLfsrStart);
    ASSERT_TRUE(_SYS_RANDOM_INIT());
    SHA1Initialize(&shadow_);
    for (std::uint32_t w : words)
      for (unsigned i = 0; i < 4; ++i) Add(static_cast<std::uint8_t>(w >> (8 * i)));  // LSB first
  }

  // What the service's pool should have seen: the byte and the tick byte.
  void Add(std::uint8_t b) {
    const std::uint8_t bytes[2] = {b, kTickByte};
    SHA1AddData(&shadow_, bytes, 2);
  }

  std::vector<std::uint8_t> Digest() const {
    std::vector<std::uint8_t> d(SHA1_DIGEST_SIZE);
    SHA1Calculate(&shadow_, d.data());
    return d;
  }

  HASH_SUM shadow_{};
};

TEST_F(RandomPoolTest, TwentyBytesPerDigestThenAFreshOne) {
  const std::vector<std::uint8_t> first = Digest();
  for (unsigned i = 0; i < SHA1_DIGEST_SIZE; ++i) EXPECT_EQ(SYS_RANDOM_GET(), first[i]) << i;
  Add(first[0]);  // a digest's first byte goes back into the pool
  const std::vector<std::uint8_t> second = Digest();
  EXPECT_EQ(SYS_RANDOM_GET(), second[0]);
  EXPECT_EQ(SYS_RANDOM_GET(), second[1]);
}

TEST_F(RandomPoolTest, AddsInARowLeaveTheNextReadToAFreshDigest) {
  const std::vector<std::uint8_t> first = Digest();
  EXPECT_EQ(SYS_RANDOM_GET(), first[0]);
  Add(first[0]);
  SYS_RANDOM_ADD(0x11);
  Add(0x11);
  SYS_RANDOM_ADD(0x22);
  Add(0x22);
  const std::vector<std::uint8_t> next = Digest();
  EXPECT_EQ(SYS_RANDOM_GET(), next[0]);
  EXPECT_EQ(SYS_RANDOM_GET(), next[1]);
}

}  // namespace
