// Receiving through the controller's ring: frames as the stack sees them,
// the ring's wrap (inside a preamble, at the release of the last frame
// before the end), a ring filled until frames drop and drained again, the
// controller's 255-frame limit, each corrupted preamble recovered, each
// damaged frame skipped, and the station address at start.
#include <algorithm>
#include <string>

#include "system/drivers/drv_spi.h"
#include "tcpip/drivers/qel9000/qel9000_private.h"
#include "tests/unit/support/inet_checksum.h"
#include "tests/unit/tcpip/drivers/qel9000/qel_fixture.h"

namespace qeltest {
namespace {

using namespace qel9000;

using sim::Qel9000;

class ReceiveTest : public QelTest {
 protected:
  void SetUp() override {
    QelTest::SetUp();
    Start();
  }

  // Frame 1, then frame 2 stored with `fault`, then frame 3. Frame 1 is
  // read; the next look at the ring delivers nothing and leaves what it
  // was given alone.
  void ReadUpToAFault(Qel9000::RxFault fault) {
    Arrive(Numbered(1));
    model().InjectRxFault(fault);
    Arrive(Numbered(2));
    Arrive(Numbered(3));
    ASSERT_TRUE(NextFrame());
    EXPECT_EQ(Payload()[1], 1);
    MAC_ADDR remote = kBroadcast;
    std::uint16_t type = 0x1234;
    EXPECT_FALSE(QEL9000_MACGetHeader(&remote, &type));
    EXPECT_EQ(Bytes(remote.v, remote.v + 6), Bytes(kBroadcast.v, kBroadcast.v + 6));
    EXPECT_EQ(type, 0x1234);
  }

  // Numbers of the frames the driver delivers until none is left.
  std::vector<unsigned> Drain() {
    std::vector<unsigned> got;
    for (int i = 0; i < 1000 && NextFrame(); ++i) {
      const Bytes p = Payload();
      EXPECT_GE(p.size(), 46u);
      if (p.size() < 46) break;
      got.push_back(static_cast<unsigned>(p[0] << 8 | p[1]));
      const Bytes f = Numbered(got.back(), p.size() + 14);
      const Bytes expect(f.begin() + 14, f.end());
      const auto diff = std::mismatch(p.begin(), p.end(), expect.begin());
      EXPECT_EQ(diff.first, p.end()) << "frame " << got.back() << " differs at payload byte "
                                     << (diff.first - p.begin()) << " of " << p.size();
    }
    return got;
  }
};

TEST_F(ReceiveTest, FrameArrivesWithSourceTypeAndPaddedLength) {
  Arrive(FrameTo(kOwn, 0x0806, Counting(28, 0x40)));
  MAC_ADDR remote{};
  std::uint16_t type = 0;
  ASSERT_TRUE(NextFrame(&remote, &type));
  EXPECT_EQ(Bytes(remote.v, remote.v + 6), Bytes(kPeer.v, kPeer.v + 6));
  EXPECT_EQ(type, 0x0806);
  // Padded to 60 bytes by the controller; the FCS is not part of the frame.
  EXPECT_EQ(QEL9000_MACGetRxFrameLen(), 60);
  Bytes expect = Counting(28, 0x40);
  expect.resize(46, 0);
  EXPECT_EQ(Payload(), expect);
  QEL9000_MACDiscardRx();
  EXPECT_EQ(QEL9000_MACGetRxFrameLen(), 0);
  EXPECT_EQ(model().Pending(), 0u);
}

TEST_F(ReceiveTest, BroadcastPassesOtherUnicastDoesNot) {
  const MAC_ADDR other = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x09}};
  Arrive(FrameTo(other, 0x0800, Counting(46)));
  Arrive(FrameTo(kBroadcast, 0x0806, Counting(46)));
  std::uint16_t type = 0;
  ASSERT_TRUE(NextFrame(nullptr, &type));
  EXPECT_EQ(type, 0x0806);
  EXPECT_FALSE(NextFrame());
  EXPECT_EQ(model().counters().rxDroppedFilter, 1u);
}

TEST_F(ReceiveTest, UnknownEtherTypeArrivesAsFFFF) {
  Arrive(FrameTo(kOwn, 0x88CC, Counting(46)));
  std::uint16_t type = 0;
  ASSERT_TRUE(NextFrame(nullptr, &type));
  EXPECT_EQ(type, 0xFFFF);
}

// ---- The ring's end ---------------------------------------------------------------------

TEST_F(ReceiveTest, PreambleThatWrapsIsReadWhole) {
  PlaceNextFrameAt(0x5FF0);  // 16 bytes of preamble before the end, 6 after the start
  const Bytes frame = FrameTo(kOwn, 0x0800, Counting(100, 0x11));
  Arrive(frame);
  MAC_ADDR remote{};
  std::uint16_t type = 0;
  ASSERT_TRUE(NextFrame(&remote, &type));
  EXPECT_EQ(Bytes(remote.v, remote.v + 6), Bytes(kPeer.v, kPeer.v + 6));
  EXPECT_EQ(type, 0x0800);
  EXPECT_EQ(Payload(), Counting(100, 0x11));
  // Positions relative to the frame wrap the same way.
  QEL9000_MACSetReadPtrInRx(20);
  EXPECT_EQ(QEL9000_MACGetReadPtrInRx(nullptr), 0x5FF0u + 42u - 22930u);
  EXPECT_EQ(model().Register(RX_READ_PTR), 0x0688);
  std::uint8_t b = 0;
  EXPECT_EQ(QEL9000_MACGetArray(&b, 1), 1);
  EXPECT_EQ(b, 0x11 + 20);
}

TEST_F(ReceiveTest, FrameEndingAtTheRingEndReleasesWithTheTailAtTheEnd) {
  // A 758-byte frame stored from here takes 770 bytes: it ends at 0x5FFF
  // and the next frame starts at the ring start.
  PlaceNextFrameAt(static_cast<std::uint16_t>(0x6000 - 770));
  Arrive(Numbered(1, 758));
  ASSERT_TRUE(NextFrame());
  EXPECT_EQ(qel9000::wNextPacketPointer, QEL9000_RXSTART);
  QEL9000_MACDiscardRx();
  EXPECT_EQ(model().Register(RX_TAIL), 0x5FFE);
  Arrive(Numbered(2));
  ASSERT_TRUE(NextFrame());
  EXPECT_EQ(qel9000::wCurrentPacketPointer, QEL9000_RXSTART);
  EXPECT_EQ(Payload()[1], 2);
}

// ---- Filling and draining ------------------------------------------------------------------

TEST_F(ReceiveTest, FullRingDropsFramesAndDrainsWithNothingLostOrDuplicated) {
  // Long frames fill the ring (14 of 1530 bytes in 22928) long before the
  // count limit.
  for (unsigned n = 0; n < 20; ++n) Arrive(Numbered(n, 1518));
  EXPECT_EQ(model().counters().rxFrames, 14u);
  EXPECT_EQ(model().counters().rxDroppedRingFull, 6u);
  // Read some, let more arrive in between, read the rest.
  std::vector<unsigned> got;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(NextFrame());
    got.push_back(Payload()[1]);
  }
  QEL9000_MACDiscardRx();
  for (unsigned n = 20; n < 30; ++n) Arrive(Numbered(n, 300));
  const std::vector<unsigned> rest = Drain();
  got.insert(got.end(), rest.begin(), rest.end());

  // What the controller stored, in order, each once.
  std::vector<unsigned> expect;
  for (unsigned n = 0; n < 14; ++n) expect.push_back(n);
  const unsigned stored = model().counters().rxFrames;
  for (unsigned n = 20; n < 20 + (stored - 14); ++n) expect.push_back(n);
  EXPECT_EQ(got, expect);
  EXPECT_EQ(model().counters().rxFrames + model().counters().rxDroppedRingFull, 30u);
  EXPECT_EQ(model().Pending(), 0u);
  // And the ring works on.
  Arrive(Numbered(77));
  EXPECT_EQ(Drain(), (std::vector<unsigned>{77}));
}

// The controller receives while the firmware talks to it: a frame that
// comes in between the two bytes of a tail write is measured against the
// tail as it was, not against the new low byte under the old high one
// (0x0670 here, which leaves no room behind the write pointer at 0x066E).
TEST_F(ReceiveTest, AFrameArrivingInTheMiddleOfATailWriteSeesTheWholeOldTail) {
  qel9000::WriteReg(qel9000::RX_TAIL, 0x06FE);  // room for one short frame
  const VRX_PIN cs = kBoardWiring.chipSelect;
  const std::uint8_t first[2] = {qel9000::OP_WRITE | qel9000::RX_TAIL, 0x70};
  const std::uint8_t high = 0x40;
  VRX_PinLow(cs);
  DRV_SPI_TxRx(kBoardWiring.spiChannel, first, 2, nullptr, 0);
  Arrive(Numbered(5));
  DRV_SPI_TxRx(kBoardWiring.spiChannel, &high, 1, nullptr, 0);
  VRX_PinHigh(cs);
  EXPECT_EQ(model().counters().rxDroppedRingFull, 0u);
  EXPECT_EQ(model().counters().rxFrames, 1u);
  EXPECT_EQ(model().Register(qel9000::RX_TAIL), 0x4070);
  EXPECT_EQ(Drain(), (std::vector<unsigned>{5}));
}

TEST_F(ReceiveTest, TwoHundredFiftyFivePendingFramesAreTheLimit) {
  for (unsigned n = 0; n < 260; ++n) Arrive(Numbered(n));
  EXPECT_EQ(model().Pending(), 255u);
  EXPECT_EQ(model().counters().rxDroppedCount, 5u);
  EXPECT_EQ(model().counters().rxDroppedRingFull, 0u);
  const std::vector<unsigned> got = Drain();
  ASSERT_EQ(got.size(), 255u);
  for (unsigned n = 0; n < 255; ++n) EXPECT_EQ(got[n], n);
  Arrive(Numbered(300));
  EXPECT_EQ(Drain(), (std::vector<unsigned>{300}));
}

// ---- Corrupted preambles --------------------------------------------------------------------

struct FaultCase {
  const char* name;
  Qel9000::RxFault fault;
};

// The driver is not reading a preamble: the ring has to start over.
const FaultCase kFaults[] = {
    {"NextPointerIntoTheTransmitArea", Qel9000::RxFault::kBadNextPointer},
    {"ZeroFieldNotZero", Qel9000::RxFault::kNonZeroField},
};

class FaultTest : public ReceiveTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, RingRestartsAndReceptionGoesOn) {
  // Frame 3, pending behind the bad preamble, is released with it.
  ReadUpToAFault(GetParam().fault);
  EXPECT_EQ(QEL9000_Stats().rxRecoveries, 1u);
  EXPECT_EQ(model().Pending(), 0u);
  EXPECT_EQ(model().WritePointer(), QEL9000_RXSTART);
  EXPECT_EQ(model().Register(RX_TAIL), 0x5FFE);
  EXPECT_NE(model().Register(CONTROL1) & CONTROL1_RX_ENABLE, 0u) << "receiving again";
  EXPECT_FALSE(NextFrame());

  Arrive(Numbered(4));
  ASSERT_TRUE(NextFrame());
  EXPECT_EQ(Payload()[1], 4);
  EXPECT_EQ(qel9000::wCurrentPacketPointer, QEL9000_RXSTART);

  // A second bad preamble is counted, not reported again.
  model().InjectRxFault(GetParam().fault);
  Arrive(Numbered(5));
  EXPECT_FALSE(NextFrame());
  EXPECT_EQ(QEL9000_Stats().rxRecoveries, 2u);
  const std::string console = Sent();
  const std::string report = "receive ring restarted";
  ASSERT_NE(console.find(report), std::string::npos);
  EXPECT_EQ(console.find(report, console.find(report) + 1), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged frame in a sound preamble: released alone, the frames behind
// it keep their place.
const FaultCase kDamaged[] = {
    {"CrcError", Qel9000::RxFault::kCrcError},
    {"ByteCount1600", Qel9000::RxFault::kLongByteCount},
    {"ByteCountBelowAHeaderAndFcs", Qel9000::RxFault::kShortByteCount},
};

class DamagedFrameTest : public ReceiveTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DamagedFrameTest, IsReleasedAloneAndTheFramesBehindItArrive) {
  ReadUpToAFault(GetParam().fault);
  EXPECT_EQ(QEL9000_MACGetRxFrameLen(), 0) << "nothing current";
  EXPECT_EQ(QEL9000_Stats().rxRejected, 1u);
  EXPECT_EQ(QEL9000_Stats().rxRecoveries, 0u);
  EXPECT_EQ(model().Pending(), 1u) << "frames 1 and 2 released, 3 waits";

  ASSERT_TRUE(NextFrame());
  EXPECT_EQ(Payload()[1], 3);
  QEL9000_MACDiscardRx();
  EXPECT_EQ(model().Pending(), 0u);
  EXPECT_EQ(model().counters().rxReleased, 3u);
  Arrive(Numbered(4));
  EXPECT_EQ(Drain(), (std::vector<unsigned>{4}));
  EXPECT_EQ(Sent().find("QEL9000"), std::string::npos) << "a damaged frame is no news";
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedFrameTest, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Reads stay inside the frame ---------------------------------------------------------------

TEST_F(ReceiveTest, ReadsAndChecksumsStopAtTheFrameEvenAcrossTheRingEnd) {
  PlaceNextFrameAt(0x5FC0);
  Arrive(FrameTo(kOwn, 0x0800, Counting(80, 1)));
  Arrive(Numbered(9));  // the next frame follows in the ring
  ASSERT_TRUE(NextFrame());
  QEL9000_MACSetReadPtrInRx(70);
  std::uint8_t b[32];
  EXPECT_EQ(QEL9000_MACGetArray(b, sizeof b), 10);
  EXPECT_EQ(b[9], 80);
  EXPECT_EQ(QEL9000_MACGetArray(b, 1), 0);
  EXPECT_EQ(QEL9000_MACGetArray(nullptr, 5), 0);
  // An offset far outside the frame reads nothing either.
  QEL9000_MACSetReadPtrInRx(60000);
  EXPECT_EQ(QEL9000_MACGetArray(b, 4), 0);
  const Bytes tail = Counting(10, 71);
  EXPECT_EQ(QEL9000_MACCalcRxChecksum(70, 200),
            smtest::InMemoryOrder(smtest::InetChecksum(tail.data(), 10)));
  // The transmit area reads up to its end, the user area not at all.
  (void)QEL9000_MACSetReadPtr(QEL9000_RXSTART - 3);
  EXPECT_EQ(QEL9000_MACGetArray(b, 8), 3);
  (void)QEL9000_MACSetReadPtr(0x6000);
  EXPECT_EQ(QEL9000_MACGetArray(b, 2), 0);
}

// ---- Ring arithmetic ---------------------------------------------------------------------------

struct RingCase {
  std::uint32_t base;
  std::uint32_t offset;
  std::uint16_t expect;
};

// In 32 bits modulo the ring: offsets and lengths near 65535 included,
// where one 16-bit subtraction would leave the address outside the ring.
const RingCase kRing[] = {
    {0x066E, 0, 0x066E},      {0x5FFF, 1, 0x066E},      {0x5FF0, 42, 0x0688},
    {0x066E, 22930, 0x066E},  {0x5FF0, 65535, 0x5339},  {0x066E, 65535, 0x5349},
    {0x5FFE, 65535 + 22, 0x535D},
};

TEST(RingAddTest, WrapsModuloTheRing) {
  for (const RingCase& c : kRing) {
    SCOPED_TRACE(c.offset);
    const std::uint16_t got = qel9000::RingAdd(c.base, c.offset);
    EXPECT_EQ(got, c.expect);
    EXPECT_TRUE(qel9000::InRing(got));
  }
}

// ---- Window pointers --------------------------------------------------------------------------

// The driver answers the read and write pointers from its own copies: a
// restart, which resets the controller's, brings the copies back in step.
TEST_F(QelTest, WindowPointerCopiesFollowTheControllerAcrossARestart) {
  Start();
  (void)QEL9000_MACSetReadPtr(0x1234);
  (void)QEL9000_MACSetWritePtr(0x0222);
  Start();
  const std::uint16_t readPointer = model().Register(RX_READ_PTR);
  const std::uint16_t writePointer = model().Register(GP_WRITE_PTR);
  ASSERT_NE(readPointer, 0x1234);
  EXPECT_EQ(QEL9000_MACGetReadPtrInRx(nullptr), readPointer);
  EXPECT_EQ(QEL9000_MACSetReadPtr(0x0700), readPointer);
  EXPECT_EQ(QEL9000_MACSetWritePtr(0x0010), writePointer);
  EXPECT_EQ(model().Register(RX_READ_PTR), 0x0700);
  EXPECT_EQ(model().Register(GP_WRITE_PTR), 0x0010);
}

// ---- Station address ------------------------------------------------------------------------------

TEST_F(QelTest, PlaceholderOrZeroAddressIsReplacedByTheControllersOwn) {
  const std::uint8_t factory[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_TRUE(model().SetFactoryAddress(factory));
  EXPECT_FALSE(model().SetFactoryAddress(sim::Qel9000::kPlaceholder));
  for (const MAC_ADDR& configured : {MAC_ADDR{{0x02, 0x8A, 0x5C, 0x00, 0x00, 0x00}}, MAC_ADDR{}}) {
    Start(configured);
    EXPECT_EQ(Bytes(netIf_.netMACAddr.v, netIf_.netMACAddr.v + 6), Bytes(factory, factory + 6));
  }
}

TEST_F(QelTest, ConfiguredAddressIsWrittenIntoTheController) {
  Start(kOwn);
  EXPECT_EQ(model().Register(STATION_ADDR01), 0x8A02);
  EXPECT_EQ(model().Register(STATION_ADDR23), 0x005C);
  EXPECT_EQ(model().Register(STATION_ADDR45), 0x0100);
  EXPECT_EQ(Bytes(netIf_.netMACAddr.v, netIf_.netMACAddr.v + 6), Bytes(kOwn.v, kOwn.v + 6));
}

}  // namespace
}  // namespace qeltest
