// Sending from the transmit area: the frame on the wire, the duplex match
// after a link change, no frame without a link, the transmit area's bound,
// the debug check of a busy transmitter; and the crossover selector while
// no link is up.
#include <string>

#include "sim/core/pins.h"
#include "system/sys_tick.h"
#include "tcpip/drivers/qel9000/qel9000_private.h"
#include "tests/unit/tcpip/drivers/qel9000/qel_fixture.h"

namespace qeltest {
namespace {

using sim::Qel9000;

class TransmitTest : public QelTest {
 protected:
  void Send(const MAC_ADDR& to, std::uint16_t type, const Bytes& data) {
    ASSERT_TRUE(QEL9000_MACIsTxReady());
    QEL9000_MACPutHeader(&netIf_, &to, type, static_cast<std::uint16_t>(data.size()));
    QEL9000_MACPutArray(data.data(), static_cast<std::uint16_t>(data.size()));
    QEL9000_MACFlush();
  }
  // Waits (bounded) until the transmitter is free again.
  void WaitSent() {
    ASSERT_TRUE(RunUntil([] { return QEL9000_MACIsTxReady(); }, [this] { AdvanceUs(10); }, 1000));
  }
};

TEST_F(TransmitTest, FrameLeavesPaddedWithOurSource) {
  Start();
  Send(kPeer, 0x0806, Counting(28, 1));
  WaitSent();
  ASSERT_EQ(capture_.sent.size(), 1u);
  Bytes expect(kPeer.v, kPeer.v + 6);
  expect.insert(expect.end(), kOwn.v, kOwn.v + 6);
  expect.push_back(0x08);
  expect.push_back(0x06);
  const Bytes data = Counting(28, 1);
  expect.insert(expect.end(), data.begin(), data.end());
  expect.resize(60, 0);
  EXPECT_EQ(capture_.sent[0], expect);
}

struct DuplexCase {
  const char* name;
  bool peerFull;
  std::uint8_t gap;
  std::uint8_t macControl2Low;
};

const DuplexCase kDuplex[] = {{"FullDuplex", true, 0x15, 0x01}, {"HalfDuplex", false, 0x12, 0x00}};

class FlushDuplexTest : public TransmitTest, public ::testing::WithParamInterface<DuplexCase> {};

TEST_P(FlushDuplexTest, FirstFlushAfterLinkUpMatchesTheMacToThePhy) {
  const DuplexCase& c = GetParam();
  model().SetPeerFullDuplex(c.peerFull);
  Start();
  ASSERT_TRUE(QEL9000_MACCheckLink());
  QEL9000_MACPutHeader(&netIf_, &kPeer, 0x0800, 46);
  const Bytes data(46, 0x33);
  QEL9000_MACPutArray(data.data(), 46);
  (void)qel9000::ReadReg(0x1E);  // from bank 0
  model().SetLogging(true);
  QEL9000_MACFlush();
  EXPECT_EQ(Frames(), (std::vector<Bytes>{
                          {0x1C, 0x00, 0x00},          // flags: the link changed
                          {0xBC, 0x00, 0x08},          // ... cleared
                          {0xC4}, {0x02, 0x00, 0x00},  // MAC control 2
                          {0xC0}, {0x1A, 0x00, 0x00},  // duplex from the status
                          {0xC4}, {0x44, c.gap, 0x00},
                          {0x42, c.macControl2Low, 0x00},
                          {0xC0}, {0x1A, 0x00, 0x00},  // link up:
                          {0x9E, 0x02, 0x00},          // transmit
                      }));
  EXPECT_EQ(model().Register(qel9000::MAC_GAP), c.gap);
  EXPECT_EQ(model().Register(qel9000::MAC_CONTROL2) & qel9000::MAC_CONTROL2_FULL_DUPLEX, c.macControl2Low);
  WaitSent();
  EXPECT_EQ(capture_.sent.size(), 1u);
  // The next flush finds no link change and goes straight to the transmit.
  ClearLog();
  Send(kPeer, 0x0800, data);
  const std::vector<Bytes> frames = Frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(std::vector<Bytes>(frames.end() - 3, frames.end()),
            (std::vector<Bytes>{{0x1C, 0x00, 0x00}, {0x1A, 0x00, 0x00}, {0x9E, 0x02, 0x00}}));
}

INSTANTIATE_TEST_SUITE_P(Duplex, FlushDuplexTest, ::testing::ValuesIn(kDuplex),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransmitTest, WithoutALinkNothingIsSent) {
  Start();
  sim::wire::SetCable(false);
  Send(kPeer, 0x0800, Counting(46));
  AdvanceUs(100);
  EXPECT_TRUE(capture_.sent.empty());
  EXPECT_EQ(model().counters().txFrames + model().counters().txNoLink, 0u) << "no request reached the controller";
  EXPECT_TRUE(QEL9000_MACIsTxReady());
}

TEST_F(TransmitTest, WritesStopAtTheEndOfTheTransmitArea) {
  Start();
  model().PokeMemory(QEL9000_RXSTART, 0xA5);
  (void)QEL9000_MACSetWritePtr(QEL9000_RXSTART - 4);
  const Bytes data(20, 0x5A);
  QEL9000_MACPutArray(data.data(), 20);
  EXPECT_EQ(model().Memory(QEL9000_RXSTART - 1), 0x5A);
  EXPECT_EQ(model().Memory(QEL9000_RXSTART), 0xA5);
  EXPECT_EQ(QEL9000_MACSetWritePtr(0), QEL9000_RXSTART);
}

// Debug builds only: a release build has no such check, so the case exists
// only where it can run.
#ifndef NDEBUG
TEST_F(TransmitTest, HeaderWhileTheTransmitterIsBusyStopsInDebugBuilds) {
  Start();
  Send(kPeer, 0x0800, Bytes(1500, 0x77));  // 120 us on the wire
  ASSERT_FALSE(QEL9000_MACIsTxReady());
  EXPECT_EQ(Run([this] { QEL9000_MACPutHeader(&netIf_, &kPeer, 0x0800, 46); }), sim::Stop::kHalted);
  EXPECT_NE(Sent().find("frame started while the transmitter is busy"), std::string::npos);
}
#endif

// ---- Crossover selector -----------------------------------------------------------------------

class CrossoverTest : public QelTest {
 protected:
  // Runs the receive poll every 10 ms for `ms` and answers the times (ms)
  // at which RB3 changed.
  std::vector<std::uint64_t> PollFor(std::uint64_t ms) {
    std::vector<std::uint64_t> toggles;
    bool level = sim::pins::Level(sim::pins::B, 3);
    for (std::uint64_t t = 0; t < ms; t += 10) {
      MAC_ADDR r{};
      std::uint16_t ty = 0;
      (void)QEL9000_MACGetHeader(&r, &ty);
      if (sim::pins::Level(sim::pins::B, 3) != level) {
        level = !level;
        toggles.push_back(sim::Now() / 1000000u);
      }
      AdvanceMs(10);
    }
    return toggles;
  }
};

TEST_F(CrossoverTest, WithoutALinkTheSelectorTogglesEvery1To155Seconds) {
  Start();
  EXPECT_FALSE(sim::pins::Level(sim::pins::B, 3)) << "low after start";
  sim::wire::SetCable(false);
  const std::vector<std::uint64_t> toggles = PollFor(12000);
  ASSERT_GE(toggles.size(), 7u);
  for (std::size_t i = 1; i < toggles.size(); ++i) {
    const std::uint64_t gap = toggles[i] - toggles[i - 1];
    EXPECT_GE(gap, 1000u);
    EXPECT_LE(gap, 1570u) << "1.55 s and a poll";
  }
}

TEST_F(CrossoverTest, TheScheduleHoldsPast16BitsOfTicksAndAcrossTheWrap) {
  Start();
  sim::wire::SetCable(false);
  // 131 s of uptime no longer fit 16 bits; then 1.2 s before the count wraps.
  for (std::uint32_t start : {0x0000FF00u, 0xFFFFFFFFu - 600u}) {
    SCOPED_TRACE(start);
    _SystemTickCount = start;
    const std::vector<std::uint64_t> toggles = PollFor(8000);
    ASSERT_GE(toggles.size(), 5u);
    for (std::size_t i = 2; i < toggles.size(); ++i) {
      EXPECT_GE(toggles[i] - toggles[i - 1], 1000u);
      EXPECT_LE(toggles[i] - toggles[i - 1], 1570u);
    }
  }
}

TEST_F(CrossoverTest, WithALinkTheSelectorStays) {
  Start();
  EXPECT_TRUE(PollFor(5000).empty());
}

// With a link the check (a read of STATUS) comes back 1.3 s, 650 ticks,
// after the one before: polled every millisecond, the driver checks at the
// first poll past the 650th tick, so the checks are 651 ticks apart.
TEST_F(CrossoverTest, WithALinkTheCheckComesBackAfter650Ticks) {
  Start();
  model().SetLogging(true);
  const Bytes statusRead = {static_cast<std::uint8_t>(qel9000::OP_READ | (qel9000::STATUS & 0x1Fu)), 0, 0};
  std::vector<SYS_TICK> checks;
  for (int ms = 0; ms < 5000; ++ms) {
    ClearLog();
    MAC_ADDR r{};
    std::uint16_t ty = 0;
    (void)QEL9000_MACGetHeader(&r, &ty);
    for (const Bytes& f : Frames()) {
      if (f == statusRead) checks.push_back(_SystemTickCount);
    }
    AdvanceMs(1);
  }
  ASSERT_GE(checks.size(), 3u);
  for (std::size_t i = 2; i < checks.size(); ++i) EXPECT_EQ(checks[i] - checks[i - 1], 651u) << i;
}

TEST_F(CrossoverTest, CrossedCableConvergesAndStays) {
  model().SetCable(Qel9000::Cable::kCrossed);
  Start();
  EXPECT_FALSE(model().LinkUp());
  const std::vector<std::uint64_t> toggles = PollFor(6000);
  ASSERT_EQ(toggles.size(), 1u) << "one toggle to MDI-X, then the link holds it";
  EXPECT_TRUE(model().LinkUp());
  EXPECT_TRUE(sim::pins::Level(sim::pins::B, 3));
  EXPECT_TRUE(QEL9000_MACCheckLink());
}

TEST_F(CrossoverTest, StraightCableKeepsTheStartPosition) {
  model().SetCable(Qel9000::Cable::kStraight);
  Start();
  EXPECT_TRUE(model().LinkUp());
  EXPECT_TRUE(PollFor(3000).empty());
}

}  // namespace
}  // namespace qeltest
