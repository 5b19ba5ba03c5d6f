// The DMA engine's checksum against the software checksum (odd lengths,
// across the ring's end, over transmit data), its bounds, the copy, power
// down and up, and the clock output.
#include <string>

#include "tcpip/drivers/qel9000/qel9000_private.h"
#include "tcpip/core/tcpip_helpers.h"
#include "tests/unit/support/inet_checksum.h"
#include "tests/unit/tcpip/drivers/qel9000/qel_fixture.h"

namespace qeltest {
namespace {

using namespace qel9000;

using sim::Qel9000;

// 20-byte IPv4 header with its checksum field zero: its checksum, stored in
// memory order, reads B8 61 on the wire.
const Bytes kHeader = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                       0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};

class DmaTest : public QelTest {
 protected:
  void SetUp() override {
    QelTest::SetUp();
    Start();
  }
};

TEST_F(DmaTest, HeaderChecksumIs61B8) {
  (void)QEL9000_MACSetWritePtr(0);
  QEL9000_MACPutArray(kHeader.data(), 20);
  (void)QEL9000_MACSetReadPtr(0);
  EXPECT_EQ(QEL9000_CalcIPBufferChecksum(20), 0x61B8);
  EXPECT_EQ(model().Register(DMA_CHECKSUM), 0x61B8);
  EXPECT_EQ(smtest::InMemoryOrder(smtest::InetChecksum(kHeader.data(), 20)), 0x61B8);
}

struct RangeCase {
  std::uint16_t placeAt;  // where the frame is stored
  std::uint16_t offset;
  std::uint16_t len;
};

// Odd and even lengths and starts, inside the ring and across its end.
const RangeCase kRanges[] = {
    {QEL9000_RXSTART, 0, 1},   {QEL9000_RXSTART, 0, 61},  {QEL9000_RXSTART, 3, 51},
    {QEL9000_RXSTART, 7, 200}, {0x5F80, 0, 300},          {0x5F80, 101, 199},
    {0x5FF0, 0, 257},          {0x5FF0, 1, 1},            {0x5FFA, 5, 400},
};

class RangeTest : public DmaTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, ChecksumEqualsTheReferenceWhereverTheBytesLie) {
  const RangeCase& c = GetParam();
  PlaceNextFrameAt(c.placeAt);
  Bytes payload(600);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 37u + 11u);
  Arrive(FrameTo(kOwn, 0x0800, payload));
  ASSERT_TRUE(NextFrame());
  // The tests' RFC 1071 reference, in the memory order of the driver's result.
  const std::uint16_t want =
      smtest::InMemoryOrder(smtest::InetChecksum(payload.data() + c.offset, c.len));
  EXPECT_EQ(QEL9000_MACCalcRxChecksum(c.offset, c.len), want);
  // From the read pointer, which the checksum leaves where it was.
  QEL9000_MACSetReadPtrInRx(c.offset);
  const TCPIP_MAC_PTR_TYPE rp = QEL9000_MACGetReadPtrInRx(nullptr);
  EXPECT_EQ(QEL9000_CalcIPBufferChecksum(c.len), want);
  EXPECT_EQ(QEL9000_MACGetReadPtrInRx(nullptr), rp);
  std::uint8_t b = 0;
  ASSERT_EQ(QEL9000_MACGetArray(&b, 1), 1);
  EXPECT_EQ(b, payload[c.offset]);
}

INSTANTIATE_TEST_SUITE_P(Ranges, RangeTest, ::testing::ValuesIn(kRanges));

TEST_F(DmaTest, NoBytesGiveAllOnesWithoutTheEngine) {
  Arrive(FrameTo(kOwn, 0x0800, Counting(46)));
  ASSERT_TRUE(NextFrame());
  const unsigned before = model().counters().dmaChecksums;
  EXPECT_EQ(QEL9000_MACCalcRxChecksum(0, 0), 0xFFFF);
  EXPECT_EQ(QEL9000_CalcIPBufferChecksum(0), 0xFFFF);
  // Past the frame there are no bytes either.
  EXPECT_EQ(QEL9000_MACCalcRxChecksum(46, 10), 0xFFFF);
  EXPECT_EQ(model().counters().dmaChecksums, before);
}

TEST_F(DmaTest, EngineThatNeverFinishesGivesAllOnesAndIsReportedOnce) {
  Arrive(FrameTo(kOwn, 0x0800, kHeader));
  ASSERT_TRUE(NextFrame());
  model().SetStuck(Qel9000::Stuck::kDma, true);
  const sim::Nanos t0 = sim::Now();
  EXPECT_EQ(QEL9000_MACCalcRxChecksum(0, 20), 0xFFFF);
  EXPECT_LT(sim::Now() - t0, 2 * QEL9000_DMA_WAIT_MS * 1000000ull);
  // The engine is still busy: the next checksum gives up before starting.
  EXPECT_EQ(QEL9000_MACCalcRxChecksum(0, 20), 0xFFFF);
  EXPECT_EQ(QEL9000_Stats().dmaTimeouts, 2u);
  const std::string console = Sent();
  const std::string report = "DMA did not finish within 100 ms";
  ASSERT_NE(console.find(report), std::string::npos);
  EXPECT_EQ(console.find(report, console.find(report) + 1), std::string::npos);
  model().SetStuck(Qel9000::Stuck::kDma, false);
  AdvanceUs(10);
  EXPECT_NE(QEL9000_MACCalcRxChecksum(0, 20), 0xFFFF);
}

TEST_F(DmaTest, CopyRunsOnAndMovesTheCurrentPointers) {
  (void)QEL9000_MACSetWritePtr(0x0100);
  const Bytes data = Counting(64, 0x80);
  QEL9000_MACPutArray(data.data(), 64);
  (void)QEL9000_MACSetWritePtr(0x0300);
  QEL9000_MACMemCopyAsync(QEL9000_CURRENT_PTR, 0x0100, 64);
  EXPECT_EQ(QEL9000_MACSetWritePtr(0), 0x0340u);
  AdvanceUs(10);
  for (unsigned i = 0; i < 64; ++i) ASSERT_EQ(model().Memory(0x0300 + i), data[i]) << i;
  EXPECT_EQ(model().counters().dmaCopies, 1u);
  // The next DMA waits for the copy: a checksum right after one is right.
  (void)QEL9000_MACSetReadPtr(0x0300);
  QEL9000_MACMemCopyAsync(0x0400, QEL9000_CURRENT_PTR, 64);
  EXPECT_EQ(QEL9000_MACGetReadPtrInRx(nullptr), 0x0340u) << "the source pointer moved past the bytes";
  EXPECT_EQ(model().Register(RX_READ_PTR), 0x0340);
  (void)QEL9000_MACSetReadPtr(0x0400);
  EXPECT_EQ(QEL9000_CalcIPBufferChecksum(64),
            smtest::InMemoryOrder(smtest::InetChecksum(data.data(), 64)));
  // A source pointer in the ring wraps at its end.
  (void)QEL9000_MACSetReadPtr(0x5FF0);
  QEL9000_MACMemCopyAsync(0x0400, QEL9000_CURRENT_PTR, 32);
  EXPECT_EQ(QEL9000_MACGetReadPtrInRx(nullptr), static_cast<TCPIP_MAC_PTR_TYPE>(QEL9000_RXSTART + 16));
}

// ---- Power --------------------------------------------------------------------------------------

TEST_F(DmaTest, PowerDownStopsTheLinkAndPowerUpBringsItBack) {
  ASSERT_TRUE(QEL9000_MACCheckLink());
  QEL9000_MACPowerDown();
  EXPECT_FALSE(model().LinkUp());
  EXPECT_EQ(model().PhyRegister(PHY_CONTROL1), PHY_CONTROL1_POWER_DOWN);
  EXPECT_EQ(model().Register(CONTROL2) & (CONTROL2_DMA_POWER | CONTROL2_MODULE_POWER), 0u);
  EXPECT_EQ(model().Register(CONTROL1) & CONTROL1_RX_ENABLE, 0u);
  Arrive(FrameTo(kOwn, 0x0800, Counting(46)));
  EXPECT_EQ(model().counters().rxFrames, 0u);

  // A checksum while powered down wakes the engine for itself only.
  (void)QEL9000_MACSetWritePtr(0);
  QEL9000_MACPutArray(kHeader.data(), 20);
  (void)QEL9000_MACSetReadPtr(0);
  EXPECT_EQ(QEL9000_CalcIPBufferChecksum(20), 0x61B8);
  EXPECT_EQ(model().Register(CONTROL2) & CONTROL2_DMA_POWER, 0u);
  // A copy leaves it awake.
  QEL9000_MACMemCopyAsync(0x0200, 0x0000, 20);
  EXPECT_NE(model().Register(CONTROL2) & CONTROL2_DMA_POWER, 0u);

  QEL9000_MACPowerUp();
  EXPECT_EQ(model().PhyRegister(PHY_CONTROL1), PHY_CONTROL1_AUTONEG);
  EXPECT_TRUE(model().LinkUp());
  EXPECT_NE(model().Register(CONTROL1) & CONTROL1_RX_ENABLE, 0u);
  EXPECT_EQ(QEL9000_Stats().powerTimeouts, 0u);
  Arrive(FrameTo(kOwn, 0x0800, Counting(46)));
  EXPECT_TRUE(NextFrame());
}

TEST_F(DmaTest, PowerUpWaitIsBounded) {
  QEL9000_MACPowerDown();
  model().SetStuck(Qel9000::Stuck::kReady, true);
  const sim::Nanos t0 = sim::Now();
  QEL9000_MACPowerUp();
  EXPECT_LT(sim::Now() - t0, 2 * QEL9000_POWER_WAIT_MS * 1000000ull);
  EXPECT_EQ(QEL9000_Stats().powerTimeouts, 1u);
  EXPECT_NE(Sent().find("power-up did not finish"), std::string::npos);
}

TEST_F(DmaTest, ClockOutputChangesOnlyItsFourBits) {
  const std::uint16_t before = model().Register(CONTROL2);
  QEL9000_SetCLKOUT(0x13);
  EXPECT_EQ(model().Register(CONTROL2), static_cast<std::uint16_t>((before & ~0x0F00u) | 0x0300u));
  EXPECT_EQ(QEL9000_GetCLKOUT(), 3);
}

}  // namespace
}  // namespace qeltest
