#include "tests/unit/support/mac_conformance/mac_conformance.h"

#include <algorithm>
#include <cstring>

#include "tcpip/core/tcpip_helpers.h"
#include "tests/unit/support/inet_checksum.h"

namespace macconf {
namespace {

constexpr MAC_ADDR kPeer = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};
constexpr MAC_ADDR kPeer2 = {{0x52, 0x54, 0x00, 0xAB, 0xCD, 0xEF}};
constexpr std::size_t kMinPayload = 46;

// 20-byte IPv4 header 192.168.0.1 -> 192.168.0.199, UDP, total length 115,
// with its checksum (B8 61 on the wire).
const std::vector<std::uint8_t> kIpv4Header = {
    0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
    0xB8, 0x61, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7,
};

std::vector<std::uint8_t> Counting(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

std::vector<std::uint8_t> Bytes(const MAC_ADDR& a) { return {a.v, a.v + 6}; }

// What a driver's checksum slots must give for bytes: the tests' RFC 1071
// reference, in the memory order the MAC object's contract asks for.
std::uint16_t MemoryChecksum(const std::uint8_t* p, std::size_t n) {
  return smtest::InMemoryOrder(smtest::InetChecksum(p, n));
}

}  // namespace

std::string DriverName(const ::testing::TestParamInfo<DriverFactory>& info) {
  return info.param.name;
}

void MacConformanceTest::SetUp() {
  BoardTest::SetUp();
  drv_ = GetParam().make();
  h_ = drv_->Start();
  ASSERT_NE(h_, nullptr);
}

void MacConformanceTest::TearDown() {
  if (drv_ != nullptr && h_ != nullptr) drv_->Stop();
  drv_.reset();
  BoardTest::TearDown();
}

std::vector<std::uint8_t> MacConformanceTest::FrameTo(const MAC_ADDR& src, std::uint16_t etherType,
                                                      std::vector<std::uint8_t> payload) {
  if (payload.size() < kMinPayload) payload.resize(kMinPayload, 0);
  // Sized first and filled in place: GCC 12 at -O2 mistakes an insert of
  // the 6-byte address for a read past it.
  std::vector<std::uint8_t> f(14 + payload.size());
  const std::vector<std::uint8_t> dst = Bytes(drv_->OwnAddress());
  std::copy(dst.begin(), dst.end(), f.begin());
  std::copy_n(src.v, 6, f.begin() + 6);
  f[12] = static_cast<std::uint8_t>(etherType >> 8);
  f[13] = static_cast<std::uint8_t>(etherType);
  std::copy(payload.begin(), payload.end(), f.begin() + 14);
  return f;
}

void MacConformanceTest::Arrive(const std::vector<std::uint8_t>& frame) {
  drv_->Inject(frame);
  drv_->Settle();
}

// ---- Receiving ------------------------------------------------------------------------

TEST_P(MacConformanceTest, GetHeaderWithNothingWaitingAnswersFalseAndTouchesNothing) {
  drv_->Settle();
  MAC_ADDR remote = {{1, 2, 3, 4, 5, 6}};
  std::uint16_t type = 0x1234;
  EXPECT_FALSE(MACGetHeader(h_, &remote, &type));
  EXPECT_EQ(Bytes(remote), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(type, 0x1234);
  EXPECT_EQ(MACGetRxFrameLen(h_), 0);
}

TEST_P(MacConformanceTest, SecondGetHeaderReleasesTheFirstFrame) {
  Arrive(FrameTo(kPeer, 0x0800, Counting(60, 0x10)));
  Arrive(FrameTo(kPeer2, 0x0806, Counting(50, 0x80)));

  MAC_ADDR remote{};
  std::uint16_t type = 0;
  ASSERT_TRUE(MACGetHeader(h_, &remote, &type));
  EXPECT_EQ(Bytes(remote), Bytes(kPeer));
  EXPECT_EQ(type, 0x0800);
  EXPECT_EQ(MACGetRxFrameLen(h_), 14 + 60);

  // No discard in between: the driver releases the first frame itself.
  ASSERT_TRUE(MACGetHeader(h_, &remote, &type));
  EXPECT_EQ(Bytes(remote), Bytes(kPeer2));
  EXPECT_EQ(type, 0x0806);
  std::uint8_t b[3] = {};
  EXPECT_EQ(MACGetArray(h_, b, 3), 3);
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 3), (std::vector<std::uint8_t>{0x80, 0x81, 0x82}));

  // Nothing more waiting: the last frame is released all the same.
  EXPECT_FALSE(MACGetHeader(h_, &remote, &type));
  EXPECT_EQ(MACGetRxFrameLen(h_), 0);
}

// The destination of the current frame: our own address or the broadcast,
// the two a controller admits; nothing while no frame is current.
TEST_P(MacConformanceTest, DestinationOfTheCurrentFrameIsReported) {
  const MAC_ADDR bcast = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  Arrive(FrameTo(kPeer, 0x0800, Counting(kMinPayload)));
  std::vector<std::uint8_t> toAll = FrameTo(kPeer2, 0x0806, Counting(kMinPayload));
  std::memcpy(toAll.data(), bcast.v, 6);
  Arrive(toAll);

  MAC_ADDR dest = {{1, 2, 3, 4, 5, 6}};
  EXPECT_FALSE(MACGetRxDestAddr(h_, &dest)) << "no frame is current yet";
  EXPECT_EQ(Bytes(dest), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  MAC_ADDR remote{};
  std::uint16_t type = 0;
  ASSERT_TRUE(MACGetHeader(h_, &remote, &type));
  ASSERT_TRUE(MACGetRxDestAddr(h_, &dest));
  EXPECT_EQ(Bytes(dest), Bytes(drv_->OwnAddress()));
  ASSERT_TRUE(MACGetHeader(h_, &remote, &type));
  ASSERT_TRUE(MACGetRxDestAddr(h_, &dest));
  EXPECT_EQ(Bytes(dest), Bytes(bcast));
  MACDiscardRx(h_);
  EXPECT_FALSE(MACGetRxDestAddr(h_, &dest));
}

TEST_P(MacConformanceTest, EtherTypesOtherThanIpv4ArpAndIpv6ArriveAsFFFF) {
  struct Case {
    std::uint16_t wire;
    std::uint16_t reported;
  };
  const Case cases[] = {
      {0x0800, 0x0800}, {0x0806, 0x0806}, {0x86DD, 0x86DD}, {0x88CC, 0xFFFF},
      {0x0801, 0xFFFF}, {0x0000, 0xFFFF}, {0x8100, 0xFFFF}, {0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    if (c.wire < 0x0600 && !drv_->CarriesLengthFrames()) continue;
    Arrive(FrameTo(kPeer, c.wire, Counting(kMinPayload)));
    MAC_ADDR remote{};
    std::uint16_t type = 0;
    ASSERT_TRUE(MACGetHeader(h_, &remote, &type));
    EXPECT_EQ(type, c.reported);
    EXPECT_EQ(Bytes(remote), Bytes(kPeer));
    MACDiscardRx(h_);
  }
}

TEST_P(MacConformanceTest, ReadPointerStartsAfterTheHeaderAndMovesWithinThePayload) {
  Arrive(FrameTo(kPeer, 0x0800, Counting(64)));
  MAC_ADDR remote{};
  std::uint16_t type = 0;
  ASSERT_TRUE(MACGetHeader(h_, &remote, &type));

  std::uint8_t b[4] = {};
  EXPECT_EQ(MACGetArray(h_, b, 2), 2);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 1);
  // A none buffer skips.
  EXPECT_EQ(MACGetArray(h_, nullptr, 5), 5);
  EXPECT_EQ(MACGetArray(h_, b, 2), 2);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[1], 8);
  // Positioning relative to the payload.
  MACSetReadPtrInRx(h_, 40);
  EXPECT_EQ(MACGetArray(h_, b, 1), 1);
  EXPECT_EQ(b[0], 40);
  MACSetReadPtrInRx(h_, 0);
  EXPECT_EQ(MACGetArray(h_, b, 1), 1);
  EXPECT_EQ(b[0], 0);
}

TEST_P(MacConformanceTest, ReadsStopAtTheEndOfTheCurrentFrame) {
  Arrive(FrameTo(kPeer, 0x0800, Counting(50, 1)));
  Arrive(FrameTo(kPeer2, 0x0800, Counting(50, 0xA0)));  // behind it in the buffer
  MAC_ADDR remote{};
  std::uint16_t type = 0;
  ASSERT_TRUE(MACGetHeader(h_, &remote, &type));
  ASSERT_EQ(MACGetRxFrameLen(h_), 64);

  MACSetReadPtrInRx(h_, 46);
  std::uint8_t b[16];
  std::memset(b, 0xEE, sizeof b);
  EXPECT_EQ(MACGetArray(h_, b, sizeof b), 4);
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 6),
            (std::vector<std::uint8_t>{47, 48, 49, 50, 0xEE, 0xEE}));
  // Nothing more of this frame, and nothing of the next one.
  EXPECT_EQ(MACGetArray(h_, b, 1), 0);
  EXPECT_EQ(MACGetArray(h_, nullptr, 10), 0);
}

TEST_P(MacConformanceTest, DiscardReleasesOnceAndTheNextFrameFollows) {
  Arrive(FrameTo(kPeer, 0x0806, Counting(46)));
  Arrive(FrameTo(kPeer2, 0x0800, Counting(46)));
  MAC_ADDR remote{};
  std::uint16_t type = 0;
  ASSERT_TRUE(MACGetHeader(h_, &remote, &type));
  MACDiscardRx(h_);
  MACDiscardRx(h_);  // a second release of the same frame does nothing
  EXPECT_EQ(MACGetRxFrameLen(h_), 0);
  ASSERT_TRUE(MACGetHeader(h_, &remote, &type));
  EXPECT_EQ(Bytes(remote), Bytes(kPeer2));
  MACDiscardRx(h_);
  EXPECT_FALSE(MACGetHeader(h_, &remote, &type));
}

TEST_P(MacConformanceTest, RxChecksumOverAGoodHeaderIsZeroAndLeavesTheReadPointer) {
  std::vector<std::uint8_t> payload = kIpv4Header;
  const std::vector<std::uint8_t> rest = Counting(40, 0x30);
  payload.insert(payload.end(), rest.begin(), rest.end());
  Arrive(FrameTo(kPeer, 0x0800, payload));
  MAC_ADDR remote{};
  std::uint16_t type = 0;
  ASSERT_TRUE(MACGetHeader(h_, &remote, &type));

  std::uint8_t b[2] = {};
  ASSERT_EQ(MACGetArray(h_, b, 2), 2);
  EXPECT_EQ(MACCalcRxChecksum(h_, 0, 20), 0);
  EXPECT_NE(MACCalcRxChecksum(h_, 0, 18), 0);
  EXPECT_EQ(MACCalcRxChecksum(h_, 20, 40), MemoryChecksum(rest.data(), rest.size()));
  // The read goes on where it stood.
  ASSERT_EQ(MACGetArray(h_, b, 2), 2);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x73);
}

TEST_P(MacConformanceTest, BufferChecksumMatchesTheMemoryChecksum) {
  const std::vector<std::uint8_t> payload = Counting(61, 0x41);  // odd length
  Arrive(FrameTo(kPeer, 0x0800, payload));
  MAC_ADDR remote{};
  std::uint16_t type = 0;
  ASSERT_TRUE(MACGetHeader(h_, &remote, &type));
  MACSetReadPtrInRx(h_, 3);
  EXPECT_EQ(MACCalcIPBufferChecksum(h_, 51), MemoryChecksum(payload.data() + 3, 51));
}

// ---- Sending ------------------------------------------------------------------------------

TEST_P(MacConformanceTest, PutHeaderArrayFlushSendsHeaderPlusDataLenWithOurSource) {
  const std::vector<std::uint8_t> data = Counting(50, 0x20);
  ASSERT_TRUE(MACIsTxReady(h_));
  MACPutHeader(h_, &kPeer, 0x0800, static_cast<std::uint16_t>(data.size()));
  MACPutArray(h_, data.data(), static_cast<std::uint16_t>(data.size()));
  MACFlush(h_);
  drv_->Settle();

  const auto sent = drv_->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::uint8_t> expect = Bytes(kPeer);
  const std::vector<std::uint8_t> own = Bytes(drv_->OwnAddress());
  expect.insert(expect.end(), own.begin(), own.end());
  expect.push_back(0x08);
  expect.push_back(0x00);
  expect.insert(expect.end(), data.begin(), data.end());
  EXPECT_EQ(sent[0], expect);
}

TEST_P(MacConformanceTest, TransmitMemoryReadsBackThroughSetReadPtr) {
  const std::vector<std::uint8_t> data = Counting(48, 0x60);
  MACPutHeader(h_, &kPeer2, 0x0806, static_cast<std::uint16_t>(data.size()));
  MACPutArray(h_, data.data(), static_cast<std::uint16_t>(data.size()));

  const TCPIP_MAC_PTR_TYPE base = MACGetTxBaseAddr(h_);
  EXPECT_EQ(MACGetTxBaseAddr(h_), base);
  (void)MACSetReadPtr(h_, base);
  std::uint8_t hdr[14] = {};
  ASSERT_EQ(MACGetArray(h_, hdr, 14), 14);
  EXPECT_EQ(std::vector<std::uint8_t>(hdr, hdr + 6), Bytes(kPeer2));
  EXPECT_EQ(hdr[12], 0x08);
  EXPECT_EQ(hdr[13], 0x06);

  (void)MACSetReadPtr(h_, base + 14 + 8);
  std::uint8_t b[8] = {};
  ASSERT_EQ(MACGetArray(h_, b, 8), 8);
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 8),
            std::vector<std::uint8_t>(data.begin() + 8, data.begin() + 16));
  (void)MACSetReadPtr(h_, base + 14);
  EXPECT_EQ(MACCalcIPBufferChecksum(h_, 48), MemoryChecksum(data.data(), 48));
}

TEST_P(MacConformanceTest, WritePointerCanBePlacedInTheFrame) {
  const std::vector<std::uint8_t> data(46, 0x11);
  MACPutHeader(h_, &kPeer, 0x0800, static_cast<std::uint16_t>(data.size()));
  MACPutArray(h_, data.data(), static_cast<std::uint16_t>(data.size()));
  // Back-patch two bytes at payload offset 10, as IPv4 does with a header.
  const TCPIP_MAC_PTR_TYPE base = MACGetTxBaseAddr(h_);
  (void)MACSetWritePtr(h_, base + 14 + 10);
  const std::uint8_t patch[2] = {0xAB, 0xCD};
  MACPutArray(h_, patch, 2);
  EXPECT_EQ(MACSetWritePtr(h_, base), base + 14 + 12);
  MACFlush(h_);
  drv_->Settle();
  const auto sent = drv_->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 60u);
  EXPECT_EQ(sent[0][24], 0xAB);
  EXPECT_EQ(sent[0][25], 0xCD);
  EXPECT_EQ(sent[0][26], 0x11);
}

// ---- Events ----------------------------------------------------------------------------------

// Every slot the stack dispatches through, and the stack's own additions,
// are filled: a release build calls them without a test. The base-pointer
// slot has no caller and the Ethernet object leaves it empty; an object
// with event slots is the Wi-Fi module's, which fills every one.
TEST_P(MacConformanceTest, EverySlotTheStackCallsIsFilled) {
  const TCPIP_MAC_OBJECT& o = *h_->pObj;
  EXPECT_NE(o.MACClose, nullptr);
  EXPECT_NE(o.MACGetHeader, nullptr);
  EXPECT_NE(o.MACSetReadPtrInRx, nullptr);
  EXPECT_NE(o.MACSetWritePtr, nullptr);
  EXPECT_NE(o.MACGetReadPtrInRx, nullptr);
  EXPECT_NE(o.MACSetReadPtr, nullptr);
  EXPECT_NE(o.MACGetArray, nullptr);
  EXPECT_NE(o.MACDiscardRx, nullptr);
  EXPECT_NE(o.MACPutHeader, nullptr);
  EXPECT_NE(o.MACIsTxReady, nullptr);
  EXPECT_NE(o.MACPutArray, nullptr);
  EXPECT_NE(o.MACFlush, nullptr);
  EXPECT_NE(o.MACCheckLink, nullptr);
  EXPECT_NE(o.MACGetTxBaseAddr, nullptr);
  EXPECT_NE(o.MACCalcRxChecksum, nullptr);
  EXPECT_NE(o.MACCalcIPBufferChecksum, nullptr);
  EXPECT_NE(o.MACSetRXHashTableEntry, nullptr);
  EXPECT_NE(o.MACPowerMode, nullptr);
  EXPECT_NE(o.MACGetRxFrameLen, nullptr);
  EXPECT_NE(o.MACGetRxDestAddr, nullptr);
  if (drv_->HasEventSlots()) {
    EXPECT_NE(o.MACSetBaseReadPtr, nullptr);
  }
}

// A driver that reports no events leaves the five event slots empty, so the
// stack polls it; one that does fills them all.
TEST_P(MacConformanceTest, EventSlotsAreAllFilledOrAllEmpty) {
  const TCPIP_MAC_OBJECT& o = *h_->pObj;
  const bool has = drv_->HasEventSlots();
  EXPECT_EQ(o.MACEventSetNotifyEvents != nullptr, has);
  EXPECT_EQ(o.MACEventClearNotifyEvents != nullptr, has);
  EXPECT_EQ(o.MACEventAck != nullptr, has);
  EXPECT_EQ(o.MACEventGetPending != nullptr, has);
  EXPECT_EQ(o.MACEventSetNotifyHandler != nullptr, has);
}

// The event cases are instantiated only by the drivers with events (the
// Wi-Fi image's): an executable without one has none of them.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MacEventConformanceTest);

TEST_P(MacEventConformanceTest, EventAckWithNothingPendingAnswersAckNone) {
  ASSERT_TRUE(drv_->HasEventSlots());
  ASSERT_NE(h_->pObj->MACEventAck, nullptr);
  ASSERT_NE(h_->pObj->MACEventGetPending, nullptr);
  EXPECT_EQ(h_->pObj->MACEventGetPending(h_, TCPIP_MAC_EVGROUP_ALL), TCPIP_EV_NONE);
  EXPECT_EQ(h_->pObj->MACEventAck(h_, TCPIP_MAC_EVGROUP_ALL,
                                  TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE),
            TCPIP_MAC_EVRES_ACK_NONE);
}

}  // namespace macconf
