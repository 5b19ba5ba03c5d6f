// The wire's impairment stage on the board's virtual clock: off by default;
// one seed, one sequence; each impairment's rate counted at the receiving
// end over many frames; delay and jitter in board time with the order
// kept; reordering that reorders; corruption that the Internet checksum
// catches; the settings as text; the state a board reset carries over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "sim/core/sim.h"
#include "sim/core/wire.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/inet_checksum.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::Nanos;
using sim::wire::Counters;
using sim::wire::Direction;
using sim::wire::Impairments;

constexpr Nanos kMs = 1000000;
constexpr Nanos kUs = 1000;

// Equality covers the time as well as the bytes, so two runs compare equal when their timing
// matches too.
struct Arrival {
  Nanos at;
  Bytes frame;
  bool operator==(const Arrival&) const = default;
};

class Port final : public sim::wire::DevicePort {
 public:
  void Deliver(const std::uint8_t* frame, std::size_t len) override { got.push_back({sim::Now(), Bytes(frame, frame + len)}); }
  std::vector<Arrival> got;
};

class Sink final : public sim::wire::Backend {
 public:
  void Send(const std::uint8_t* frame, std::size_t len) override { got.push_back({sim::Now(), Bytes(frame, frame + len)}); }
  std::vector<Arrival> got;
};

// A frame that names itself: its sequence number after the Ethernet header.
Bytes Numbered(std::uint32_t seq) {
  Bytes f(60, 0);
  for (unsigned i = 0; i < 6; ++i) f[i] = 0xFF;
  f[12] = 0x88;
  f[13] = 0xB5;
  // The number is stored low byte first: 300, which is 0x12C, becomes 0x2C, 0x01, 0, 0 in bytes 14
  // to 17. SeqOf reads it back in the same order.
  for (unsigned i = 0; i < 4; ++i) f[14 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
  // The filler depends on both position and number, so a receiver can rebuild the whole frame from
  // its number and spot a changed bit. For number 1, byte 18 is 18 * 7 + 1 = 127.
  for (std::size_t i = 18; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7 + seq);
  return f;
}

// The frame must have at least 18 bytes; the length is not checked here.
std::uint32_t SeqOf(const Bytes& f) {
  std::uint32_t seq = 0;
  for (unsigned i = 0; i < 4; ++i) seq |= static_cast<std::uint32_t>(f[14 + i]) << (8 * i);
  return seq;
}

class ImpairmentTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    sim::wire::SetCable(true);
    sim::wire::AttachDevice(&port_);
    sim::wire::SetBackend(&sink_);
  }
  void TearDown() override {
    sim::wire::SetBackend(nullptr);
    sim::wire::AttachDevice(nullptr);
    sim::wire::SetCable(true);
    BoardTest::TearDown();
  }

  // Starts from default settings, so a spec stands alone and does not add to what the wire has
  // now. A refused spec marks the test as failed but still returns, since a function with a result
  // cannot use the ASSERT macros.
  static Impairments Parse(const std::string& spec) {
    Impairments im;
    std::string error;
    EXPECT_TRUE(sim::wire::ParseImpairments(spec, &im, &error)) << spec << ": " << error;
    return im;
  }

  static void Put(Direction d, const Bytes& f) {
    if (d == Direction::kToBoard)
      sim::wire::Receive(f.data(), f.size());
    else
      sim::wire::Transmit(f.data(), f.size());
  }

  // The receiving end of a direction: the device port for frames to the board, the backend for
  // frames from it. It is a reference so that callers can clear the list before they send.
  std::vector<Arrival>& Got(Direction d) { return d == Direction::kToBoard ? port_.got : sink_.got; }

  // Sends `n` numbered frames one way, `gap` apart, and lets the wire
  // empty; answers the arrivals with their times relative to the start.
  std::vector<Arrival> Stream(Direction d, std::uint32_t n, Nanos gap) {
    Got(d).clear();
    const Nanos start = sim::Now();
    for (std::uint32_t i = 0; i < n; ++i) {
      Put(d, Numbered(i));
      // Advancing after each frame gives the wire a chance to deliver before the next one is put
      // in. With a gap of 0 the whole burst is sent at one board time.
      AdvanceNs(gap);
    }
    // The wait must outlast the longest delay plus jitter in use and the hold of a reordered
    // frame. A spec with a longer delay would leave frames on their way, and they would look lost
    // in the copy taken below.
    AdvanceNs(sim::wire::kMaxDelayNs / 100 + sim::wire::kReorderHoldNs + kMs);
    std::vector<Arrival> out = Got(d);
    // Times relative to the start let runs made at different board times be compared directly.
    for (Arrival& a : out) a.at -= start;
    return out;
  }

  Port port_;
  Sink sink_;
};

TEST_F(ImpairmentTest, OffByDefaultFramesCrossAsWithoutTheStage) {
  EXPECT_TRUE(sim::wire::CurrentImpairments().Off());
  const Bytes f = Numbered(1);
  sim::wire::Transmit(f.data(), f.size());
  ASSERT_EQ(sink_.got.size(), 1u) << "the backend has it before Transmit returns";
  sim::wire::Receive(f.data(), f.size());
  EXPECT_TRUE(port_.got.empty()) << "towards the board: at the next poll point";
  AdvanceUs(1);
  ASSERT_EQ(port_.got.size(), 1u);
  EXPECT_EQ(port_.got[0].frame, f);
  const Counters c = sim::wire::CountersOf(Direction::kFromBoard);
  EXPECT_EQ(c.frames, 1u);
  EXPECT_EQ(c.delivered, 1u);
  EXPECT_EQ(c.lost + c.duplicated + c.reordered + c.corrupted + c.delayed, 0u);
}

TEST_F(ImpairmentTest, OneSeedGivesOneSequenceAndAnotherSeedAnother) {
  const std::string all = "loss=10%,duplicate=10%,reorder=10%,corrupt=10%,delay=2ms,jitter=1ms";
  auto run = [&](const std::string& seed) {
    // Setting the impairments has to start the random sequence afresh, even with an unchanged
    // seed; otherwise the second run with 42 would carry on where the first stopped. The counters
    // are part of the result, so they are cleared too.
    sim::wire::SetImpairments(Parse(all + ",seed=" + seed));
    sim::wire::ClearCounters();
    std::vector<Arrival> out = Stream(Direction::kToBoard, 500, 300 * kUs);
    const std::vector<Arrival> back = Stream(Direction::kFromBoard, 500, 300 * kUs);
    out.insert(out.end(), back.begin(), back.end());
    return std::make_tuple(out, sim::wire::CountersOf(Direction::kToBoard),
                           sim::wire::CountersOf(Direction::kFromBoard));
  };
  const auto first = run("42");
  EXPECT_EQ(run("42"), first) << "the same frames, bits and times again";
  // Just the arrivals are compared here, because two seeds may give equal counters by chance.
  EXPECT_NE(std::get<0>(run("43")), std::get<0>(first));
}

// Each impairment alone, each way: what arrives is counted and compared
// with the rate asked for, and with the stage's own counter.
struct RateCase {
  // The counter member does two jobs: it names the wire's counter to check and selects which of
  // the test's own tallies to compare with it. The rate repeats the spec's number as a fraction,
  // so the two must be changed together.
  const char* spec;
  Direction way;
  double rate;
  std::uint64_t Counters::*counter;
};

class RateTest : public ImpairmentTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateTest, MeasuredRateIsTheRateAsked) {
  const RateCase& c = GetParam();
  sim::wire::SetImpairments(Parse(c.spec));
  constexpr std::uint32_t kFrames = 20000;
  const std::vector<Arrival> got = Stream(c.way, kFrames, 50 * kUs);

  std::vector<unsigned> copies(kFrames, 0);
  std::uint64_t overtaken = 0;
  std::uint64_t changed = 0;
  std::uint32_t highest = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // A corrupted frame may have its own number changed: corruption alone
    // keeps every frame in its place.
    const std::uint32_t seq = c.counter == &Counters::corrupted ? static_cast<std::uint32_t>(i) : SeqOf(got[i].frame);
    // The number comes out of a received frame and indexes copies, so it is checked before use.
    ASSERT_LT(seq, kFrames);
    ++copies[seq];
    // Counts a frame that arrives after a higher number. Arrivals 1, 0, 3, 2 give two, for 0 and
    // 2. The comparison is strict, so the second copy of a duplicated frame does not count as
    // overtaken.
    if (i > 0 && seq < highest) ++overtaken;
    if (seq > highest) highest = seq;
    if (got[i].frame != Numbered(seq)) ++changed;
  }
  std::uint64_t missing = 0, doubled = 0;
  for (unsigned n : copies) {
    // The comparisons add 0 or 1. A number seen twice is one duplication, and a third copy fails
    // the test because the stage may add one copy at most.
    missing += n == 0;
    doubled += n == 2;
    ASSERT_LE(n, 2u);
  }
  const std::uint64_t measured = c.counter == &Counters::lost         ? missing
                                 : c.counter == &Counters::duplicated ? doubled
                                 : c.counter == &Counters::reordered  ? overtaken
                                                                      : changed;
  const double expected = kFrames * c.rate;
  // Five standard deviations of a binomial count, plus one. For 20000 frames at 5 % the expected
  // count is 1000 and the deviation about 30.8, so roughly 845 to 1155 passes.
  const double spread = 5 * std::sqrt(kFrames * c.rate * (1 - c.rate)) + 1;
  EXPECT_NEAR(static_cast<double>(measured), expected, spread) << c.spec;
  // The rate may vary within the spread, but the counter must match the observed count exactly.
  EXPECT_EQ(sim::wire::CountersOf(c.way).*(c.counter), measured) << "the counter says what happened";
  // Nothing else happened to the frames.
  EXPECT_EQ(missing != 0, c.counter == &Counters::lost);
  // Each of these checks works both ways: the impairment asked for must have happened at least
  // once, and the others not at all.
  EXPECT_EQ(doubled != 0, c.counter == &Counters::duplicated);
  EXPECT_EQ(overtaken != 0, c.counter == &Counters::reordered);
  EXPECT_EQ(changed != 0, c.counter == &Counters::corrupted);
  const sim::wire::Direction other = c.way == Direction::kToBoard ? Direction::kFromBoard : Direction::kToBoard;
  // The specs name one direction, so the same settings must neither lose nor add a frame in the
  // other.
  EXPECT_TRUE(Stream(other, 200, 50 * kUs).size() == 200u) << "the other direction is untouched";
}

INSTANTIATE_TEST_SUITE_P(
    EachWay, RateTest,
    ::testing::Values(RateCase{"to-board.loss=5%", Direction::kToBoard, 0.05, &Counters::lost},
                      RateCase{"from-board.loss=0.3", Direction::kFromBoard, 0.30, &Counters::lost},
                      RateCase{"to-board.duplicate=5%", Direction::kToBoard, 0.05, &Counters::duplicated},
                      RateCase{"from-board.duplicate=1.5%", Direction::kFromBoard, 0.015, &Counters::duplicated},
                      RateCase{"to-board.reorder=5%", Direction::kToBoard, 0.05, &Counters::reordered},
                      RateCase{"from-board.reorder=30%", Direction::kFromBoard, 0.30, &Counters::reordered},
                      RateCase{"to-board.corrupt=5%", Direction::kToBoard, 0.05, &Counters::corrupted},
                      RateCase{"from-board.corrupt=0.01", Direction::kFromBoard, 0.01, &Counters::corrupted}));

TEST_F(ImpairmentTest, DelayAndJitterAreBoardTimeAndKeepTheOrder) {
  sim::wire::SetImpairments(Parse("delay=20ms"));
  for (Direction d : {Direction::kToBoard, Direction::kFromBoard}) {
    const std::vector<Arrival> got = Stream(d, 5, 3 * kMs);
    ASSERT_EQ(got.size(), 5u);
    // The arrival must match to the nanosecond: frame 2 is sent at 6 ms and is due at 26 ms.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].at, i * 3 * kMs + 20 * kMs) << i;
  }

  sim::wire::SetImpairments(Parse("delay=20ms,jitter=10ms"));
  sim::wire::ClearCounters();
  constexpr std::uint32_t kFrames = 2000;
  for (Direction d : {Direction::kToBoard, Direction::kFromBoard}) {
    const std::vector<Arrival> got = Stream(d, kFrames, 5 * kMs);
    ASSERT_EQ(got.size(), kFrames);
    // Nanos has to be unsigned for all bits set to be its largest value, which the first frame
    // then replaces.
    Nanos least = ~Nanos{0}, most = 0;
    double sum = 0;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      // The jitter range is wider than the 5 ms gap, so order has to be enforced. If frame 0 takes
      // 29 ms and frame 1, sent at 5 ms, draws 12 ms, frame 1 would be due at 17 ms but may not
      // arrive before 29 ms. The time taken below also relies on position i being frame i.
      ASSERT_EQ(SeqOf(got[i].frame), i) << "delay alone never reorders";
      const Nanos took = got[i].at - i * 5 * kMs;
      least = std::min(least, took);
      most = std::max(most, took);
      sum += static_cast<double>(took);
    }
    // The limits are the delay less and plus the jitter, 20 - 10 and 20 + 10 ms. The two checks
    // after them ask that 2000 frames come within 2 ms of either end.
    EXPECT_GE(least, 10 * kMs);
    EXPECT_LE(most, 30 * kMs);
    EXPECT_LT(least, 12 * kMs) << "the jitter spreads both ways";
    EXPECT_GT(most, 28 * kMs);
    // Order keeping pulls some early frames later: the mean is a little
    // above the delay, never below.
    const double mean = sum / kFrames / static_cast<double>(kMs);
    EXPECT_GE(mean, 20.0);
    EXPECT_LE(mean, 22.0);
    EXPECT_EQ(sim::wire::CountersOf(d).delayed, kFrames);
  }
}

TEST_F(ImpairmentTest, ReorderingHoldsAFrameUntilTheNextHasPassedIt) {
  // A held frame needs another to pass it, so half the frames is the most that can be overtaken.
  // At that limit the pattern is fixed, and the test can expect an exact order instead of a rate.
  sim::wire::SetImpairments(Parse("reorder=50%"));
  std::vector<Arrival> got = Stream(Direction::kFromBoard, 6, 100 * kUs);
  std::vector<std::uint32_t> order;
  for (const Arrival& a : got) order.push_back(SeqOf(a.frame));
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 0, 3, 2, 5, 4})) << "at 50 % every other frame is overtaken";
  EXPECT_EQ(sim::wire::CountersOf(Direction::kFromBoard).reordered, 3u);

  // A held frame that nothing overtakes goes on in its place.
  sim::wire::ClearCounters();
  // Frame 0 is held as in the stream above, but no second frame follows. It is released when the
  // hold time runs out, and the counter stays at 0 because nothing passed it.
  got = Stream(Direction::kToBoard, 1, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at, sim::wire::kReorderHoldNs);
  EXPECT_EQ(sim::wire::CountersOf(Direction::kToBoard).reordered, 0u);
}

// An echo request whose IPv4 header and ICMP message carry their
// checksums, with no padding, so every bit past the Ethernet header is
// covered by one of them.
Bytes EchoRequest(std::uint16_t seq) {
  // Ethernet header, IPv4 header, ICMP header and data make 74 bytes. The IPv4 header starts at 14
  // and the ICMP message at 34; ChecksumsHold uses the same offsets.
  Bytes f(14 + 20 + 8 + 32, 0);
  const std::uint8_t header[14] = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
  std::memcpy(f.data(), header, sizeof header);
  std::uint8_t* ip = f.data() + 14;
  // The IPv4 total length leaves out the Ethernet header: 74 - 14 = 60.
  const std::uint16_t total = static_cast<std::uint16_t>(f.size() - 14);
  const std::uint8_t iph[20] = {0x45, 0, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total),
                                0x12, 0x34, 0x40, 0, 64, 1, 0, 0, 192, 168, 77, 1, 192, 168, 77, 2};
  std::memcpy(ip, iph, sizeof iph);
  std::uint8_t* icmp = ip + 20;
  icmp[0] = 8;
  icmp[4] = 0x5A;
  icmp[6] = static_cast<std::uint8_t>(seq >> 8);
  icmp[7] = static_cast<std::uint8_t>(seq);
  for (unsigned i = 0; i < 32; ++i) icmp[8 + i] = static_cast<std::uint8_t>(i + seq);
  // The checksums go in last because they cover the fields set above, and their own bytes must
  // still be zero when the sums are taken. The second one spans 40 bytes, the 8 of the ICMP header
  // and the 32 of data.
  smtest::StoreInetChecksum(ip, 20, 10);
  smtest::StoreInetChecksum(icmp, 40, 2);
  return f;
}

// What the receiving side checks (RFC 1071) in the IPv4 header and the
// ICMP message.
bool ChecksumsHold(const Bytes& f) {
  return smtest::InetChecksumVerifies(f, 14, 20) && smtest::InetChecksumVerifies(f, 34, f.size() - 34);
}

TEST_F(ImpairmentTest, CorruptionFlipsOneBitAndTheChecksumCatchesIt) {
  sim::wire::SetImpairments(Parse("corrupt=50%"));
  constexpr unsigned kFrames = 400;
  for (Direction d : {Direction::kToBoard, Direction::kFromBoard}) {
    // Stream is not used here because it sends Numbered frames, which have no checksums to test.
    Got(d).clear();
    for (unsigned i = 0; i < kFrames; ++i) {
      const Bytes f = EchoRequest(static_cast<std::uint16_t>(i));
      ASSERT_TRUE(ChecksumsHold(f));
      Put(d, f);
      AdvanceUs(10);
    }
    const std::vector<Arrival>& got = Got(d);
    // Corruption neither drops nor moves a frame, so arrival i can be compared with request i. The
    // loops below index on that basis.
    ASSERT_EQ(got.size(), kFrames);
    unsigned caught = 0;
    for (unsigned i = 0; i < kFrames; ++i) {
      const Bytes sent = EchoRequest(static_cast<std::uint16_t>(i));
      unsigned flipped = 0;
      // XOR leaves a 1 for each bit that differs, and the popcount adds them up over the whole
      // frame.
      for (std::size_t k = 0; k < sent.size(); ++k) flipped += __builtin_popcount(sent[k] ^ got[i].frame[k]);
      EXPECT_LE(flipped, 1u);
      EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 14, got[i].frame.begin())) << "the header is left alone";
      // One flipped bit changes the sum by a power of two, which is never a multiple of 65535, so
      // the one's complement checksum cannot miss it. An untouched frame must still verify.
      EXPECT_EQ(ChecksumsHold(got[i].frame), flipped == 0) << "frame " << i;
      caught += flipped;
    }
    EXPECT_EQ(caught, sim::wire::CountersOf(d).corrupted);
    // About 200 of the 400 frames should be hit. The limit of 133 is far enough below that for
    // chance not to reach it, yet shows that the checks above had corrupted frames to work on.
    EXPECT_GT(caught, kFrames / 3);
  }
}

TEST_F(ImpairmentTest, FramesOnTheirWayAreLostWhenTheCableIsPulled) {
  sim::wire::SetImpairments(Parse("delay=5ms"));
  const Bytes f = Numbered(3);
  sim::wire::Transmit(f.data(), f.size());
  sim::wire::Receive(f.data(), f.size());
  AdvanceMs(1);
  // Both frames are 1 ms into their 5 ms delay here. The 10 ms that follow take them past their
  // due time with the cable out, so plugging it in again must not bring them back.
  sim::wire::SetCable(false);
  AdvanceMs(10);
  sim::wire::SetCable(true);
  EXPECT_TRUE(port_.got.empty());
  EXPECT_TRUE(sink_.got.empty());
  // The stage is not wedged by the frames that never arrived.
  sim::wire::SetImpairments(Impairments{});
  EXPECT_EQ(Stream(Direction::kFromBoard, 3, 0).size(), 3u);
}

TEST(ImpairmentText, SettingsReadAndWritten) {
  // For accepted texts, formatted is the complete output; for refused ones it is a piece of the
  // error message.
  struct Case {
    const char* text;
    const char* formatted;
  };
  // The seed is written even when it is the default 1. Settings apply from left to right: a later
  // value replaces an earlier one, and off clears what came before it. Times come out as whole
  // numbers, so 1.5ms becomes 1500us, and milliseconds are the largest unit written.
  const Case good[] = {
      {"", "seed=1,off"},
      {"off", "seed=1,off"},
      {"loss=5%", "seed=1,loss=5%"},
      {"loss=0.05 seed=9", "seed=9,loss=5%"},
      {"to-board.loss=0.5%,from-board.duplicate=1%", "seed=1,to-board.loss=0.5%,from-board.duplicate=1%"},
      {"reorder=50%,corrupt=0.0001%,delay=20ms,jitter=10ms", "seed=1,reorder=50%,corrupt=0.0001%,delay=20ms,jitter=10ms"},
      {"delay=1.5ms", "seed=1,delay=1500us"},
      {"delay=250ns,jitter=0", "seed=1,delay=250ns"},
      {"delay=10s", "seed=1,delay=10000ms"},
      {"loss=100%,loss=0", "seed=1,off"},
      {"loss=5% off from-board.loss=1%", "seed=1,from-board.loss=1%"},
      {"seed=18446744073709551615", "seed=18446744073709551615,off"},
  };
  for (const Case& c : good) {
    Impairments im;
    std::string error;
    ASSERT_TRUE(sim::wire::ParseImpairments(c.text, &im, &error)) << c.text << ": " << error;
    EXPECT_EQ(sim::wire::FormatImpairments(im), c.formatted) << c.text;
    Impairments again;
    ASSERT_TRUE(sim::wire::ParseImpairments(sim::wire::FormatImpairments(im), &again, &error)) << error;
    EXPECT_EQ(again, im) << "the text form reads back as the same settings";
  }

  // Several entries sit just past a limit: 51% where 50% is accepted, and a seed one above the
  // largest 64-bit value. Delay and jitter are also limited together, so 6s and 5s fail although
  // each would pass alone.
  const Case bad[] = {
      {"loss", "not off or NAME=VALUE"},
      {"loss=", "a rate is"},
      {"loss=101%", "a rate is"},
      {"loss=1.5", "a rate is"},
      {"loss=5%%", "a rate is"},
      {"loss=0.00001%", "a rate is"},
      {"loss=-1%", "a rate is"},
      {"reorder=51%", "50% at most"},
      {"delay=20", "a time is"},
      {"delay=20min", "a time is"},
      {"delay=11s", "10s at most"},
      {"delay=6s,jitter=5s", "10 s at most"},
      {"seed=1.5", "whole number"},
      {"seed=18446744073709551616", "whole number"},
      {"drop=5%", "no such impairment"},
      {"sideways.loss=5%", "no such impairment"},
  };
  for (const Case& c : bad) {
    Impairments im = sim::wire::CurrentImpairments();
    // A seed other than the default shows up if the parser resets the settings before it fails. In
    // the delay and jitter case the first setting is valid, so writing it straight into im would
    // show as well.
    im.seed = 77;
    const Impairments before = im;
    std::string error;
    EXPECT_FALSE(sim::wire::ParseImpairments(c.text, &im, &error)) << c.text;
    EXPECT_NE(error.find(c.formatted), std::string::npos) << c.text << " said: " << error;
    EXPECT_EQ(im, before) << "a refused text changes nothing";
  }
}

TEST_F(ImpairmentTest, SavedStateGoesOnWithTheSameSequence) {
  sim::wire::SetImpairments(Parse("seed=5,loss=20%,duplicate=20%,corrupt=20%"));
  (void)Stream(Direction::kToBoard, 37, 10 * kUs);
  // The 37 frames have moved the random sequence away from its start, so restoring the seed alone
  // would not be enough. The cable is out while saving so that its state is seen to be restored
  // too.
  sim::wire::SetCable(false);
  const std::string saved = sim::wire::SaveImpairmentState();
  sim::wire::SetCable(true);
  const std::vector<Arrival> next = Stream(Direction::kToBoard, 300, 10 * kUs);
  const Counters after = sim::wire::CountersOf(Direction::kToBoard);

  // Settings and counters are wiped and the cable is in at this point, so what matches afterwards
  // must come from the saved text.
  sim::wire::SetImpairments(Impairments{});
  sim::wire::ClearCounters();
  ASSERT_TRUE(sim::wire::RestoreImpairmentState(saved));
  EXPECT_FALSE(sim::wire::Cable()) << "a pulled cable stays pulled";
  sim::wire::SetCable(true);
  EXPECT_EQ(sim::wire::FormatImpairments(sim::wire::CurrentImpairments()),
            "seed=5,loss=20%,duplicate=20%,corrupt=20%");
  EXPECT_EQ(Stream(Direction::kToBoard, 300, 10 * kUs), next);
  // The saved counters already held the first 37 frames, so equality here shows that counting went
  // on from them and did not restart.
  EXPECT_EQ(sim::wire::CountersOf(Direction::kToBoard), after);
  // Among the refused texts are one with too few numbers, one whose seed is not a number, and one
  // that ends in 2 where an otherwise similar text ends in 1.
  for (const char* broken : {"", "seed=1,off 1 2 3", "seed=x 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1",
                              "seed=1,off 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "seed=1,off 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 2"})
    EXPECT_FALSE(sim::wire::RestoreImpairmentState(broken)) << broken;
}

}  // namespace
