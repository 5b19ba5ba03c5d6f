// Transmission: how queued data is cut into segments (window, MSS, the
// wrap of the FIFO, the FIN), the SYN and the keep-alive, the window
// update after reads, a busy controller, and a packet that IPv4 still
// holds queued.
#include <gtest/gtest.h>

#include <algorithm>

#include "tcpip/ipv4/ipv4.h"
#include "tests/unit/tcpip/transport/tcp_fixture.h"

namespace tcptest {
namespace {

using nettest::Pattern;

class TxTest : public TcpTest {
 protected:
  TxTest() { tcpConfig_ = {6, 1000, 512}; }
};

// ---- Segment cuts and the FIN -------------------------------------------------------------

struct CutCase {
  const char* name;
  std::size_t queued;
  std::uint16_t window;
  std::uint16_t mss;
  std::vector<std::size_t> firstRound;  // segments before any ACK: their lengths
  bool finInFirstRound;                 // on the last of them
};

class SegmentCutTest : public TxTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(SegmentCutTest, FollowsWindowAndMssAndTheFinGoesWithTheLastByte) {
  const CutCase& c = GetParam();
  Listen(80);
  Peer p;
  p.window = c.window;
  const TCP_SOCKET h = Connect(p, c.mss);
  const Bytes data = Pattern(c.queued, 11);
  ASSERT_EQ(TCPPutArray(h, data.data(), static_cast<std::uint16_t>(data.size())), data.size());
  ASSERT_TRUE(TCPDisconnect(h));
  std::vector<Sent> out = TakeTcp();
  for (const Sent& s : RunCollect(20)) out.push_back(s);
  ASSERT_EQ(out.size(), c.firstRound.size());
  Bytes got;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].seg.payload.size(), c.firstRound[i]) << "segment " << i;
    EXPECT_EQ((out[i].seg.flags & TCP_PSH) != 0, !out[i].seg.payload.empty());
    EXPECT_EQ(out[i].seg.seq, p.ack + got.size());
    got.insert(got.end(), out[i].seg.payload.begin(), out[i].seg.payload.end());
    const bool last = i + 1 == out.size();
    EXPECT_EQ((out[i].seg.flags & TCP_FIN) != 0, last && c.finInFirstRound) << "segment " << i;
  }
  if (!c.finInFirstRound) {
    // The peer takes it all and opens its window: the rest and the FIN.
    p.ack += static_cast<std::uint32_t>(got.size());
    p.window = 8192;
    std::vector<Sent> more = SendNext(p, TCP_ACK);
    for (const Sent& s : RunCollect(20)) more.push_back(s);
    ASSERT_FALSE(more.empty());
    for (const Sent& s : more) got.insert(got.end(), s.seg.payload.begin(), s.seg.payload.end());
    EXPECT_NE(more.back().seg.flags & TCP_FIN, 0);
  }
  EXPECT_EQ(got, data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentCutTest,
    ::testing::Values(
        // 536 at once with PSH, the module tick sends the remaining 164 with the FIN.
        CutCase{"SevenHundredAtMss536", 700, 2000, 536, {536, 164}, true},
        // A last chunk as long as the MSS or the window carries the FIN.
        CutCase{"ExactlyTheMss", 536, 2000, 536, {536}, true},
        CutCase{"ExactlyTheWindow", 300, 300, 536, {300}, true},
        CutCase{"CutByTheWindow", 700, 600, 536, {536, 64}, false},
        CutCase{"WindowSmallerThanTheData", 700, 400, 1460, {400}, false},
        CutCase{"NothingQueued", 0, 2000, 536, {0}, true}),
    [](const ::testing::TestParamInfo<CutCase>& i) { return i.param.name; });

TEST_F(TxTest, BytesThatWrapAroundTheFifoGoInOneSegment) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  (void)PutAndCollect(h, p, Pattern(900, 1));
  const Bytes data = Pattern(300, 2);
  ASSERT_EQ(TCPPutArray(h, data.data(), 300), 300);
  ASSERT_LT(Rec(h)->txHead, Rec(h)->txUnackedTail) << "the bytes wrap";
  TCPFlush(h);
  const std::vector<Sent> out = TakeTcp();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].checksumOk);
  EXPECT_EQ(out[0].seg.payload, data);
}

// ---- SYN, keep-alive --------------------------------------------------------------------------

TEST_F(TxTest, ARepeatedSynCarriesTheSameSequenceNumberAndOption) {
  Peer p;
  Sent first;
  const TCP_SOCKET h = OpenClient(p, &first);
  const std::vector<Sent> again = RunCollect(1100);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].seg.flags, TCP_SYN);
  EXPECT_EQ(again[0].seg.seq, first.seg.seq);
  EXPECT_EQ(again[0].seg.ack, 0u);
  EXPECT_EQ(again[0].seg.options, MssOption(1460));
  EXPECT_EQ(State(h), TCP_SYN_SENT);
}

TEST_F(TxTest, AKeepAliveCarriesTheLastSequenceNumberSentAndNoData) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  (void)PutAndCollect(h, p, Pattern(10));
  const std::vector<Sent> out = RunCollect(10100, 10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.flags, TCP_ACK);
  EXPECT_EQ(out[0].seg.seq, p.ack - 1);
  EXPECT_TRUE(out[0].seg.payload.empty());
  EXPECT_EQ(Rec(h)->MySEQ, p.ack) << "the keep-alive spends no sequence number";
  EXPECT_EQ(Rec(h)->Flags.vUnackedKeepalives, 1);
  (void)SendNext(p, TCP_ACK);
  EXPECT_EQ(Rec(h)->Flags.vUnackedKeepalives, 0) << "the answer counts";
}

// ---- Window update ---------------------------------------------------------------------------

struct UpdateCase {
  const char* name;
  std::uint16_t read;
  bool sent;
};

class WindowUpdateTest : public TcpTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(WindowUpdateTest, GoesOutWhenTheWindowGrewByMoreThanHalfTheFifoOrTheMss) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  // 412 bytes in two segments: the second is acknowledged at once,
  // advertising 100.
  (void)SendNext(p, TCP_ACK | TCP_PSH, Pattern(206));
  const std::vector<Sent> ack = SendNext(p, TCP_ACK | TCP_PSH, Pattern(206));
  ASSERT_EQ(ack.size(), 1u);
  ASSERT_EQ(ack[0].seg.window, 100);
  Bytes buf(GetParam().read);
  ASSERT_EQ(TCPGetArray(h, buf.data(), GetParam().read), GetParam().read);
  const std::vector<Sent> out = TakeTcp();
  if (GetParam().sent) {
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].seg.window, 100 + GetParam().read);
  } else {
    EXPECT_TRUE(out.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowUpdateTest,
                         ::testing::Values(UpdateCase{"Growth300", 300, true},
                                           UpdateCase{"Growth256", 256, false},
                                           UpdateCase{"Growth257", 257, true},
                                           UpdateCase{"Growth200", 200, false},
                                           UpdateCase{"Emptied", 412, true}),
                         [](const ::testing::TestParamInfo<UpdateCase>& i) { return i.param.name; });

// ---- A busy controller -----------------------------------------------------------------------------

TEST_F(TxTest, ABusyControllerKeepsThePendingMarksUntilItTakesFrames) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  (void)SendNext(p, TCP_ACK | TCP_PSH, Pattern(20));  // a delayed ACK is due
  ASSERT_EQ(TCPPutArray(h, Pattern(30).data(), 30), 30);
  testmac::script().txReady = false;
  EXPECT_EQ(_TcpSend(Rec(h), TCP_ACK, TCP_SEND_RESET_TIMERS), _TCP_SEND_MAC_BUSY);
  EXPECT_TRUE(RunCollect(300).empty());
  const TCB_STUB* r = Rec(h);
  EXPECT_TRUE(r->Flags.bOneSegmentReceived);
  EXPECT_TRUE(r->Flags.bDelayedACKTimerEnabled);
  EXPECT_TRUE(r->Flags.bTimer2Enabled);
  EXPECT_EQ(TcpTxUnsent(r), 30u);
  testmac::script().txReady = true;
  const std::vector<Sent> out = RunCollect(10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.ack, p.seq);
  EXPECT_EQ(out[0].seg.payload, Pattern(30));
}

// Bytes that cannot be attached for want of heap wait and are not counted
// as sent: one bare ACK goes without them (at a close too, not one for
// every pass of the close's send loop, which with a controller that is
// never busy would not end), and the retransmission timer brings them out
// once there is heap again, with the FIN at a close.
TEST_F(TxTest, DataThatCannotBeAttachedForWantOfMemoryWaitsAndIsNotCountedAsSent) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "at a close" : "at a flush");
    Listen(80);
    Peer p;
    p.port = close ? 40001 : 40000;
    const TCP_SOCKET h = Connect(p);
    const Bytes data = Pattern(200, 3);
    ASSERT_EQ(TCPPutArray(h, data.data(), 200), 200);
    // No room even for the segment header that would point at the bytes.
    std::vector<void*> taken;
    while (void* b = _TCPIP_HEAP_Malloc(Heap(), 8)) taken.push_back(b);
    const std::uint32_t seq = Rec(h)->MySEQ;
    if (close) {
      EXPECT_TRUE(TCPDisconnect(h));
    } else {
      TCPFlush(h);
    }
    const std::vector<Sent> bare = TakeTcp();
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].seg.flags, TCP_ACK);
    EXPECT_TRUE(bare[0].seg.payload.empty()) << "an ACK goes, without the bytes";
    EXPECT_EQ(Rec(h)->MySEQ, seq);
    EXPECT_EQ(TcpTxUnsent(Rec(h)), 200u);
    for (void* b : taken) (void)_TCPIP_HEAP_Free(Heap(), b);
    (void)TakeConsole();
    const std::vector<Sent> out = RunCollect(1100, 10);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].seg.seq, seq);
    EXPECT_EQ(out[0].seg.payload, data);
    EXPECT_EQ(out[0].seg.flags & TCP_FIN, close ? TCP_FIN : 0);
    // Its retransmissions must not reach the next case.
    _TcpAbort(Rec(h), true);
    (void)TakeTcp();
  }
}

// ---- A packet IPv4 holds queued -----------------------------------------------------------------------

class QueuedPacketTest : public TxTest {
 protected:
  // The link drops: IPv4 queues what it cannot send.
  void LinkDown() {
    testmac::script().link = false;
    RunFor(200);
    ASSERT_FALSE(_TCPIPStackIsNetLinked(If0()));
  }
  void LinkUp() {
    testmac::script().link = true;
    RunFor(200);
  }
};

TEST_F(QueuedPacketTest, TheNextSegmentGoesIntoACopyAndTheQueuedOneKeepsItsBytes) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  LinkDown();
  const Bytes first = Pattern(100, 1);
  const Bytes second = Pattern(100, 2);
  ASSERT_EQ(TCPPutArray(h, first.data(), 100), 100);
  TCPFlush(h);
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 1);
  IPV4_PACKET* queued = Rec(h)->pTxPkt;
  EXPECT_FALSE(queued->flags.queued) << "the socket writes into a copy already";
  ASSERT_EQ(TCPPutArray(h, second.data(), 100), 100);
  TCPFlush(h);
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 2);
  (void)TakeTcp();
  // IPv4 serves its queue once a second: both go, in order, with the
  // bytes they were built with.
  LinkUp();
  Bytes stream = first;
  stream.insert(stream.end(), second.begin(), second.end());
  const std::vector<Sent> out = RunCollect(1100, 10);
  ASSERT_GE(out.size(), 2u);
  std::size_t covered = 0;
  for (const Sent& s : out) {
    // Whatever went (the queued segments, a retransmission), every byte
    // sits at its own sequence number.
    const std::uint32_t at = s.seg.seq - p.ack;
    ASSERT_LE(at + s.seg.payload.size(), stream.size());
    EXPECT_EQ(s.seg.payload, Bytes(stream.begin() + at, stream.begin() + at + static_cast<long>(s.seg.payload.size())));
    covered = std::max<std::size_t>(covered, at + s.seg.payload.size());
  }
  EXPECT_EQ(covered, stream.size());
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 0);
}

TEST_F(QueuedPacketTest, WithoutMemoryForACopyTheSendWaitsAndChangesNothing) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  LinkDown();
  ASSERT_EQ(TCPPutArray(h, Pattern(50).data(), 50), 50);
  // The heap is nearly used up: the send after the first (queued) one
  // finds no room for the socket's next packet.
  std::vector<void*> taken;
  while (void* b = _TCPIP_HEAP_Malloc(Heap(), 64)) taken.push_back(b);
  while (void* b = _TCPIP_HEAP_Malloc(Heap(), 8)) taken.push_back(b);
  // Room for the payload's segment header, none for a packet.
  (void)_TCPIP_HEAP_Free(Heap(), taken.front());
  taken.erase(taken.begin());
  TCPFlush(h);
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 1);
  IPV4_PACKET* queued = Rec(h)->pTxPkt;
  EXPECT_TRUE(queued->flags.queued) << "no copy could be had: the socket keeps the queued packet";
  const std::uint32_t seq = Rec(h)->MySEQ;
  ASSERT_EQ(TCPPutArray(h, Pattern(20, 5).data(), 20), 0) << "nothing can be written into a queued packet";
  EXPECT_EQ(_TcpSend(Rec(h), TCP_ACK, TCP_SEND_RESET_TIMERS), _TCP_SEND_MAC_BUSY);
  EXPECT_EQ(Rec(h)->MySEQ, seq);
  EXPECT_EQ(Rec(h)->pTxPkt, queued);
  EXPECT_EQ(queued->payloadLen, 50) << "the queued segment is untouched";
  for (void* b : taken) (void)_TCPIP_HEAP_Free(Heap(), b);
  LinkUp();
  const std::vector<Sent> out = RunCollect(1100, 10);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].seg.payload, Pattern(50));
}

TEST_F(QueuedPacketTest, AFreedSocketsQueuedSegmentsAreWithdrawnAndItsResetStillGoes) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  LinkDown();
  ASSERT_EQ(TCPPutArray(h, Pattern(100).data(), 100), 100);
  TCPFlush(h);
  ASSERT_EQ(TCPIP_IPV4_QueuedCount(), 1);
  TCP_OPTION_LINGER_DATA hard = {true, false, 0};
  ASSERT_TRUE(TCPSetOptions(h, TCP_OPTION_LINGER, &hard));
  TCPClose(h);  // a reset at once, and the socket is freed
  EXPECT_EQ(_TcpSocketChk(h), nullptr);
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 1) << "the data segment withdrawn, the reset queued";
  (void)TakeTcp();
  // A new socket may take the freed memory; the reset's acknowledgement
  // must not take it for its own.
  const TCP_SOCKET again = Listen(80);
  LinkUp();
  const std::vector<Sent> out = RunCollect(1100, 10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.flags, TCP_RST | TCP_ACK);
  EXPECT_TRUE(out[0].seg.payload.empty());
  EXPECT_EQ(State(again), TCP_LISTEN);
  EXPECT_NE(Rec(again)->pTxPkt, nullptr);
}

TEST_F(QueuedPacketTest, TheAcknowledgementOfAPacketOfNoSocketFreesIt) {
  // The parameter is checked against the live sockets before it is used.
  IPV4_PACKET* pkt = TCPIP_IPV4_AllocateTxPacket(If0(), _Tcpv4AckFnc, this);
  ASSERT_NE(pkt, nullptr);
  const std::size_t free = TCPIP_HEAP_FreeSize(Heap());
  _Tcpv4AckFnc(pkt, true, this);
  EXPECT_GT(TCPIP_HEAP_FreeSize(Heap()), free);
}

}  // namespace
}  // namespace tcptest
