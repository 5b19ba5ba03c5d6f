// Segment reception, grouped by state: the screening every segment passes
// before a socket sees it, LISTEN (the handshake and the peer's MSS),
// SYN-SENT, the acceptability of segments in a synchronized state, the
// hole, RST and SYN in the window, acknowledgements and windows, and the
// closing handshake.
#include <gtest/gtest.h>

#include "tests/unit/tcpip/transport/tcp_fixture.h"

namespace tcptest {
namespace {

using nettest::Pattern;

// ---- Screening ----------------------------------------------------------------------------

struct ScreenCase {
  const char* name;
  // The counter that must rise. All screened segments look the same from outside, with no answer
  // and no state change, so only the counter shows which check dropped one.
  TCP_RX_DROP reason;
  Seg seg;
  // An empty initializer keeps the default addressing, so a case names only what it changes.
  Addressing to;
};

// A valid SYN, which each case spoils in a single respect. The test sends it unspoiled afterwards
// to show that nothing else about it was refused.
Seg SynTo80() {
  Seg s;
  s.sport = 40000;
  s.dport = 80;
  s.seq = 1000;
  s.flags = TCP_SYN;
  return s;
}

// The segment is copied and then edited, so that a case can be written as one expression inside
// the parameter list. A lambda passed here must capture nothing, as it has to convert to a plain
// function pointer.
Seg With(Seg s, void (*edit)(Seg&)) {
  edit(s);
  return s;
}

// The hardware address is set together with the IP address, so that broadcast and group frames are
// addressed alike at both layers.
Addressing ToAddress(Ip dst, MAC_ADDR dstMac) {
  Addressing a;
  a.dst = dst;
  a.dstMac = dstMac;
  return a;
}

Addressing FromAddress(Ip src) {
  Addressing a;
  a.src = src;
  return a;
}

class ScreeningTest : public TcpTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreeningTest, IsDroppedSilentlyAndTheListenerServesTheNextSyn) {
  const ScreenCase& c = GetParam();
  const TCP_SOCKET h = Listen(80);
  const std::uint32_t before = TCPDropCount(c.reason);
  EXPECT_TRUE(Deliver(SegmentFrame(c.seg, c.to)).empty()) << "no answer to a screened segment";
  // Exactly one more: the segment is counted once and by the expected check, not by an earlier or
  // a later one too.
  EXPECT_EQ(TCPDropCount(c.reason), before + 1);
  EXPECT_EQ(State(h), TCP_LISTEN);
  // The good SYN has the same ports and sequence number as the screened ones. A SYN-ACK for it
  // shows that the listener kept nothing from the dropped segment.
  const std::vector<Sent> ok = Deliver(SegmentFrame(SynTo80()));
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].seg.flags, TCP_SYN | TCP_ACK);
}

// The smallest TCP header has 20 bytes, so 19 is one too few. The data offset counts words of four
// bytes: 4 means 16 bytes, less than a header, and 6 means 24 bytes in a segment of 20. Segments
// to a port without a listener are counted and dropped, and no reset is sent for them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreeningTest,
    ::testing::Values(
        ScreenCase{"NineteenBytes", TCP_DROP_SHORT, With(SynTo80(), [](Seg& s) { s.ipPayloadLength = 19; }), {}},
        ScreenCase{"DataOffsetFour", TCP_DROP_DATA_OFFSET, With(SynTo80(), [](Seg& s) { s.dataOffset = 4; }), {}},
        ScreenCase{"DataOffsetZero", TCP_DROP_DATA_OFFSET, With(SynTo80(), [](Seg& s) { s.dataOffset = 0; }), {}},
        // 60 bytes of header claimed in a 24-byte segment.
        ScreenCase{"HeaderLongerThanTheSegment", TCP_DROP_DATA_OFFSET,
                   With(SynTo80(), [](Seg& s) { s.dataOffset = 15; s.options = MssOption(1400); }), {}},
        ScreenCase{"HeaderLongerThanTheSegmentByOneWord", TCP_DROP_DATA_OFFSET,
                   With(SynTo80(), [](Seg& s) { s.dataOffset = 6; }), {}},
        ScreenCase{"BadChecksum", TCP_DROP_CHECKSUM, With(SynTo80(), [](Seg& s) { s.badChecksum = true; }), {}},
        ScreenCase{"BadChecksumWithData", TCP_DROP_CHECKSUM,
                   With(SynTo80(), [](Seg& s) { s.payload = Pattern(33); s.badChecksum = true; }), {}},
        ScreenCase{"SynToTheLimitedBroadcast", TCP_DROP_ADDRESS, SynTo80(),
                   ToAddress(nettest::kBroadcast, nettest::kBcastMac)},
        ScreenCase{"SynToTheSubnetBroadcast", TCP_DROP_ADDRESS, SynTo80(),
                   ToAddress(nettest::kSubnetBroadcast, nettest::kBcastMac)},
        ScreenCase{"SynToAGroup", TCP_DROP_ADDRESS, SynTo80(),
                   ToAddress(Ip{{224, 0, 0, 1}}, MAC_ADDR{{0x01, 0x00, 0x5E, 0, 0, 1}})},
        ScreenCase{"SynFromNoAddress", TCP_DROP_ADDRESS, SynTo80(), FromAddress(Ip{{0, 0, 0, 0}})},
        ScreenCase{"SynFromPortZero", TCP_DROP_ADDRESS, With(SynTo80(), [](Seg& s) { s.sport = 0; }), {}},
        ScreenCase{"SynToAPortNobodyListensOn", TCP_DROP_NO_SOCKET,
                   With(SynTo80(), [](Seg& s) { s.dport = 81; }), {}},
        ScreenCase{"AckToAPortNobodyListensOn", TCP_DROP_NO_SOCKET,
                   With(SynTo80(), [](Seg& s) { s.dport = 81; s.flags = TCP_ACK; s.ack = 5; }), {}},
        ScreenCase{"ToPortZero", TCP_DROP_NO_SOCKET, With(SynTo80(), [](Seg& s) { s.dport = 0; }), {}}),
    [](const ::testing::TestParamInfo<ScreenCase>& i) { return i.param.name; });

// ---- LISTEN -------------------------------------------------------------------------------

using ListenTest = TcpTest;

TEST_F(ListenTest, SynIsAnsweredBySynAckWithOurMssAndTheReceiveWindow) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  Seg syn = p.Next(TCP_SYN);
  syn.options = MssOption(1400);
  const std::vector<Sent> out = Send(p, syn);
  ASSERT_EQ(out.size(), 1u);
  const Sent& sa = out[0];
  EXPECT_TRUE(sa.checksumOk);
  EXPECT_EQ(sa.seg.flags, TCP_SYN | TCP_ACK);
  // The peer's SYN has sequence number 1000 and occupies one number, so 1001 is the next one
  // expected.
  EXPECT_EQ(sa.seg.ack, 1001u);
  EXPECT_EQ(sa.seg.sport, 80);
  EXPECT_EQ(sa.seg.dport, 40000);
  EXPECT_EQ(sa.seg.window, 512);
  EXPECT_EQ(sa.seg.options, MssOption(1460)) << "every destination counts as local";
  EXPECT_TRUE(sa.seg.payload.empty());
  EXPECT_TRUE(nettest::SameMac(sa.dstMac, nettest::kPeerMac)) << "answered to the sender's hardware address";
  EXPECT_EQ(sa.dst, nettest::kPeerIp);
  EXPECT_EQ(State(h), TCP_SYN_RECEIVED);
  EXPECT_EQ(Rec(h)->wRemoteMSS, 1400);
  // The window stays at 1 until the handshake's last ACK arrives. That ACK brings the window
  // checked at the end of this test.
  EXPECT_EQ(Rec(h)->remoteWindow, 1) << "the SYN's window is not taken";
  // Our SYN occupies one sequence number as well. Without the + 1 the ACK would not cover it and
  // the socket would stay in SYN-RECEIVED.
  p.ack = sa.seg.seq + 1;
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  EXPECT_EQ(State(h), TCP_ESTABLISHED);
  EXPECT_TRUE(TCPIsConnected(h));
  EXPECT_EQ(Rec(h)->remoteWindow, p.window);
}

TEST_F(ListenTest, ASynAckTheBusyControllerCouldNotTakeGoesOutAtTheNextTick) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  testmac::script().txReady = false;
  EXPECT_TRUE(SendNext(p, TCP_SYN).empty());
  // The state moves on although nothing could be sent. The SYN-ACK is then owed by the socket, and
  // the peer does not have to repeat its SYN.
  EXPECT_EQ(State(h), TCP_SYN_RECEIVED);
  testmac::script().txReady = true;
  const std::vector<Sent> out = RunCollect(20);
  ASSERT_EQ(out.size(), 1u) << "the retransmission timer stands behind it";
  EXPECT_EQ(out[0].seg.flags, TCP_SYN | TCP_ACK);
  p.ack = out[0].seg.seq + 1;
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  EXPECT_EQ(State(h), TCP_ESTABLISHED);
}

// The reset takes its sequence number from the ACK it answers, because that is the number the
// sender expects next and so the one it will accept. The listener holds no connection state for
// this peer and stays as it was.
TEST_F(ListenTest, AckIsAnsweredByResetCarryingItsAcknowledgementNumber) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  Seg ack = p.Next(TCP_ACK);
  ack.ack = 0x55667788;
  const std::vector<Sent> out = Send(p, ack);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.flags, TCP_RST);
  EXPECT_EQ(out[0].seg.seq, 0x55667788u);
  EXPECT_EQ(State(h), TCP_LISTEN);
  ASSERT_EQ(SendNext(p, TCP_SYN).size(), 1u) << "and goes on listening";
}

// A reset must never be answered by a reset, and a segment with neither SYN nor ACK means nothing
// to a listener. None of the three changes the state, so no connection can start from them.
TEST_F(ListenTest, RstAndBareSegmentsGetNoAnswer) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  EXPECT_TRUE(SendNext(p, TCP_RST).empty());
  EXPECT_TRUE(SendNext(p, TCP_PSH, Pattern(10)).empty());
  EXPECT_TRUE(SendNext(p, TCP_FIN).empty());
  EXPECT_EQ(State(h), TCP_LISTEN);
}

TEST_F(ListenTest, TheListenerInTheHighestSlotTakesTheFirstConnection) {
  // Slots 0 and 2 hold other sockets, 1 and 3 listen on port 80.
  const TCP_SOCKET other0 = Listen(81);
  const TCP_SOCKET low = Listen(80);
  const TCP_SOCKET other2 = Listen(82);
  const TCP_SOCKET high = Listen(80);
  // The handles are the slot numbers, and the test means something only if the two listeners on
  // port 80 really lie in slots 1 and 3.
  ASSERT_EQ(low, 1);
  ASSERT_EQ(high, 3);
  Peer a;
  EXPECT_EQ(Connect(a), high);
  Peer b;
  // Both peers have the same IP address, so the port alone tells their connections apart.
  b.port = 40001;
  EXPECT_EQ(Connect(b), low);
  EXPECT_EQ(State(other0), TCP_LISTEN);
  EXPECT_EQ(State(other2), TCP_LISTEN);
  // Data from each peer lands in its own socket.
  (void)SendNext(a, TCP_ACK | TCP_PSH, Bytes{'a'});
  (void)SendNext(b, TCP_ACK | TCP_PSH, Bytes{'b'});
  EXPECT_EQ(ReadAll(high), Bytes{'a'});
  EXPECT_EQ(ReadAll(low), Bytes{'b'});
}

struct MssCase {
  const char* name;
  Bytes options;
  // The value the socket must keep, after the limits of 536 and 1460 have been applied.
  std::uint16_t mss;
};

class PeerMssTest : public TcpTest, public ::testing::WithParamInterface<MssCase> {};

// The SYN must be answered whatever its options contain. Malformed options cost the peer only its
// MSS, not the connection.
TEST_P(PeerMssTest, IsReadFromTheSynsOptions) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  Seg syn = p.Next(TCP_SYN);
  syn.options = GetParam().options;
  ASSERT_EQ(Send(p, syn).size(), 1u);
  EXPECT_EQ(Rec(h)->wRemoteMSS, GetParam().mss);
}

// An option is a kind, a length that counts both of these bytes, and a value: 0x05B4 is 1460 and
// 0x0578 is 1400. A length of 0 or 1 cannot lead past the option itself, so the walk ends there
// and the valid MSS behind it is not read. In the case running past the header, the option claims
// 10 bytes where only 6 are left. Whenever no MSS is found the value is 536.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerMssTest,
    ::testing::Values(
        MssCase{"Mss1400", MssOption(1400), 1400},
        MssCase{"Mss2000IsCutTo1460", MssOption(2000), 1460},
        MssCase{"Mss100Gives536", MssOption(100), 536},
        MssCase{"NoOption", {}, 536},
        MssCase{"AfterSackPermitted", {4, 2, 2, 4, 0x05, 0xB4, 0, 0}, 1460},
        // What Linux sends by default: MSS, SACK permitted, timestamps, window scale.
        MssCase{"LinuxDefaults",
                {2, 4, 0x05, 0xB4, 4, 2, 8, 10, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3, 3, 7}, 1460},
        MssCase{"BehindNoOperations", {1, 1, 2, 4, 0x05, 0x78, 0, 0}, 1400},
        MssCase{"LengthZeroEndsTheOptions", {8, 0, 2, 4, 0x05, 0x78, 0, 0}, 536},
        MssCase{"LengthOneEndsTheOptions", {8, 1, 2, 4, 0x05, 0x78, 0, 0}, 536},
        MssCase{"RunningPastTheHeaderEndsThem", {1, 1, 8, 10, 2, 4, 0x05, 0x78}, 536},
        MssCase{"MssOfLengthThree", {2, 3, 0x05, 0x78}, 536},
        MssCase{"MssCutByTheHeaderLength", {1, 1, 1, 1, 1, 2, 4, 0x05}, 536},
        MssCase{"EndOfListFirst", {0, 0, 2, 4, 0x05, 0x78, 0, 0}, 536}),
    [](const ::testing::TestParamInfo<MssCase>& i) { return i.param.name; });

// ---- SYN-SENT -----------------------------------------------------------------------------

using SynSentTest = TcpTest;

// The client takes both the MSS and the window from the SYN-ACK, while a listener leaves the
// window of a plain SYN alone. The answering ACK starts one past our SYN's number and covers the
// peer's SYN.
TEST_F(SynSentTest, SynAckCompletesTheHandshake) {
  Peer p;
  Sent syn;
  const TCP_SOCKET h = OpenClient(p, &syn);
  EXPECT_EQ(syn.seg.options, MssOption(1460));
  EXPECT_TRUE(nettest::SameMac(syn.dstMac, nettest::kPeerMac));
  EXPECT_EQ(State(h), TCP_SYN_SENT);
  Seg synAck = p.Next(TCP_SYN | TCP_ACK);
  synAck.options = MssOption(1000);
  synAck.window = 3000;
  const std::vector<Sent> out = Send(p, synAck);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.flags, TCP_ACK);
  EXPECT_EQ(out[0].seg.seq, syn.seg.seq + 1);
  EXPECT_EQ(out[0].seg.ack, p.seq);
  EXPECT_EQ(State(h), TCP_ESTABLISHED);
  EXPECT_EQ(Rec(h)->wRemoteMSS, 1000);
  EXPECT_EQ(Rec(h)->remoteWindow, 3000);
  EXPECT_FALSE(Rec(h)->Flags.bTimerEnabled) << "keep-alive mode";
}

TEST_F(SynSentTest, RstAcknowledgingOurSynEndsTheAttempt) {
  // A connection the peer refuses: RFC 9293 3.10.7.3, the ACK was
  // acceptable, so the RST counts.
  Peer p;
  const TCP_SOCKET h = OpenClient(p);
  Seg rst = p.Next(TCP_RST | TCP_ACK);
  // In SYN-SENT no sequence number of the peer is known yet, so the reset's own number says
  // nothing. Its acknowledgement of our SYN is what makes it count.
  rst.seq = 0;
  EXPECT_TRUE(Send(p, rst).empty());
  EXPECT_EQ(_TcpSocketChk(h), nullptr) << "the client socket is freed";
  // The reset can still be asked for after the socket has been freed, which is how an application
  // learns why its connection attempt ended.
  EXPECT_TRUE(TCPWasReset(h));
  EXPECT_FALSE(TCPIsConnected(h));
}

// While the next hop's address is being resolved no SYN of ours is out,
// yet the socket already carries the peer's addresses and ports: a segment
// that matches them by chance (sequence number 0 falls in the window of a
// record that has none yet) neither resets it nor adds to its stream.
TEST_F(SynSentTest, SegmentsBeforeOurSynIsSentAreDropped) {
  Peer p;
  IP_MULTI_ADDRESS to{};
  to.v4Add = p.ip.addr();
  // The socket is opened directly and not through OpenClient, because the test needs the time
  // before the next hop's address is known.
  const TCP_SOCKET h = TCPOpenClient(IP_ADDRESS_TYPE_IPV4, p.port, &to);
  ASSERT_NE(h, TCP_SOCKET_INVALID);
  // The injected segments must name the local port the open has chosen. With another port they
  // would be dropped for lack of a socket, and the state would not be tested.
  p.boardPort = Rec(h)->localPort;
  (void)TCPWasReset(h);  // set by the open
  for (const std::uint8_t flags : {std::uint8_t{TCP_RST}, std::uint8_t{TCP_ACK | TCP_PSH}}) {
    Seg s = p.Next(flags, Bytes{'x', 'y', 'z'});
    s.seq = 0;
    Inject(SegmentFrame(s, p.From()));
    Pass();
    // Frames may well leave in this state, such as address requests. Only a frame that parses as
    // TCP is an error.
    for (const Bytes& f : testmac::TakeSent()) {
      Sent out;
      EXPECT_FALSE(ParseSent(f, &out)) << "a TCP answer to flags " << int{flags};
    }
    ASSERT_NE(_TcpSocketChk(h), nullptr) << "flags " << int{flags};
    EXPECT_TRUE(State(h) == TCP_GATEWAY_SEND_ARP || State(h) == TCP_GATEWAY_GET_ARP) << State(h);
    EXPECT_EQ(TCPIsGetReady(h), 0u);
  }
  // Reading the reset mark clears it, which is why it was read once after the open. If it is set
  // now, the injected RST has set it.
  EXPECT_FALSE(TCPWasReset(h));
}

struct SynSentCase {
  const char* name;
  std::uint8_t flags;
  std::int32_t ackOffset;  // from the acknowledgement our SYN expects
  // Whether the segment must be answered by a reset. In either case the attempt goes on.
  bool resetSent;
};

class SynSentIgnoresTest : public TcpTest, public ::testing::WithParamInterface<SynSentCase> {};

TEST_P(SynSentIgnoresTest, AndStaysInSynSent) {
  const SynSentCase& c = GetParam();
  Peer p;
  const TCP_SOCKET h = OpenClient(p);
  Seg s = p.Next(c.flags);
  // The cast makes a negative offset wrap modulo 2^32: -1 gives the number just below the expected
  // one, which is our SYN's own and acknowledges nothing.
  s.ack = p.ack + static_cast<std::uint32_t>(c.ackOffset);
  const std::vector<Sent> out = Send(p, s);
  if (c.resetSent) {
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].seg.flags & TCP_RST, TCP_RST);
    EXPECT_EQ(out[0].seg.seq, s.ack) << "<SEQ=SEG.ACK><CTL=RST>";
  } else {
    EXPECT_TRUE(out.empty());
  }
  EXPECT_EQ(State(h), TCP_SYN_SENT);
}

// A wrong acknowledgement number is answered by a reset, unless the segment is itself a reset.
// Segments without ACK are ignored here, so the offset of 0 in those cases plays no part.
INSTANTIATE_TEST_SUITE_P(Cases, SynSentIgnoresTest,
                         ::testing::Values(SynSentCase{"RstWithoutAck", TCP_RST, 0, false},
                                           SynSentCase{"RstWithAWrongAck", TCP_RST | TCP_ACK, 5, false},
                                           SynSentCase{"AckOfSomethingElse", TCP_ACK, 100, true},
                                           SynSentCase{"SynAckOfSomethingElse", TCP_SYN | TCP_ACK, -1, true},
                                           SynSentCase{"BareData", TCP_PSH, 0, false}),
                         [](const ::testing::TestParamInfo<SynSentCase>& i) { return i.param.name; });

// Both sides have sent a SYN and neither has seen an ACK. The peer's SYN moves the socket to
// SYN-RECEIVED, and from there an ACK completes the connection just as it does on a server.
TEST_F(SynSentTest, SynWithoutAckIsASimultaneousOpen) {
  Peer p;
  Sent syn;
  const TCP_SOCKET h = OpenClient(p, &syn);
  const std::vector<Sent> out = SendNext(p, TCP_SYN);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.flags, TCP_SYN | TCP_ACK);
  EXPECT_EQ(out[0].seg.seq, syn.seg.seq) << "the SYN again, with its initial sequence number";
  EXPECT_EQ(State(h), TCP_SYN_RECEIVED);
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  EXPECT_EQ(State(h), TCP_ESTABLISHED);
}

// ---- Acceptability ---------------------------------------------------------------------------

struct AcceptCase {
  const char* name;
  std::int64_t missing;  // the segment's start after the next expected byte; "free" counts from the window
  bool fromFree;         // missing counts from the free space (free + missing)
  // The payload length. Together with the start it decides whether any byte of the segment falls
  // inside the window.
  std::size_t length;
  bool fillWindow;       // the receive FIFO is full first
  // Zero for an acceptable segment means that its bytes are held behind a hole and cannot be read
  // yet.
  std::size_t readable;  // in-order bytes it adds
  // An acceptable segment gets no immediate answer here. An unacceptable one is answered at once
  // and must leave the socket unchanged.
  bool acceptable;
};

class AcceptabilityTest : public TcpTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(AcceptabilityTest, FollowsTheReceiveWindowInModularArithmetic) {
  const AcceptCase& c = GetParam();
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  if (c.fillWindow) {
    (void)SendNext(p, TCP_ACK | TCP_PSH, Pattern(512, 9));
    ASSERT_EQ(TCPGetRxFIFOFree(h), 0);
    (void)TakeTcp();
  }
  // The snapshot is taken after the FIFO has been filled, so any difference later comes from the
  // tested segment alone.
  const Bytes before = [&] {
    const TCB_STUB* r = Rec(h);
    return Bytes(r->rxStart, r->rxEnd + 1);
  }();
  const std::uint32_t expected = Rec(h)->RemoteSEQ;
  const std::uint32_t free = TCPGetRxFIFOFree(h);
  Seg s = p.Next(TCP_ACK | TCP_PSH, Pattern(c.length, 1));
  // The sum is formed in 64 bits and then cut to 32, so starts before the expected byte wrap as
  // sequence numbers do.
  s.seq = expected + static_cast<std::uint32_t>(c.missing + (c.fromFree ? free : 0));
  const std::uint16_t unreadBefore = TCPIsGetReady(h);
  const std::vector<Sent> out = Deliver(SegmentFrame(s, p.From()));
  EXPECT_EQ(TCPIsGetReady(h), unreadBefore + c.readable);
  EXPECT_EQ(State(h), TCP_ESTABLISHED);
  if (c.acceptable) {
    EXPECT_TRUE(out.empty()) << "the ACK of a single segment is delayed";
    // A segment held behind a hole is acceptable, but the next expected number must not move for
    // it. Only in-order bytes advance that number.
    if (c.readable != 0) {
      EXPECT_EQ(Rec(h)->RemoteSEQ, expected + c.readable);
    }
  } else {
    ASSERT_EQ(out.size(), 1u) << "an unacceptable segment is answered by an ACK";
    EXPECT_EQ(out[0].seg.flags, TCP_ACK);
    EXPECT_EQ(out[0].seg.ack, expected);
    // The ACK repeats the current number and window, so a peer that has lost track can find its
    // place again.
    EXPECT_EQ(out[0].seg.window, free);
    EXPECT_EQ(Rec(h)->RemoteSEQ, expected);
    const TCB_STUB* r = Rec(h);
    EXPECT_EQ(Bytes(r->rxStart, r->rxEnd + 1), before) << "nothing was written into the receive FIFO";
  }
}

// With 512 bytes free, a start at offset 511 leaves one byte of 30 inside the window and a start
// at 512 leaves none. Cut to 16 bits, -65546 would become -10 and -65436 would become 100, and
// both would look as if they carried new bytes. They have to be compared in 32 bits. A segment 30
// bytes old and 30 long ends exactly at the next expected byte and brings nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptabilityTest,
    ::testing::Values(AcceptCase{"InOrder", 0, false, 30, false, 30, true},
                      AcceptCase{"OneByteOld", -1, false, 30, false, 29, true},
                      AcceptCase{"StartsAtTheLastFreeByte", -1, true, 30, false, 0, true},
                      AcceptCase{"StartsJustPastTheWindow", 0, true, 30, false, 0, false},
                      // Old enough that its low 16 bits look just ahead.
                      AcceptCase{"Old65546ByThirtyBytes", -65546, false, 30, false, 0, false},
                      AcceptCase{"Old65436", -65436, false, 30, false, 0, false},
                      AcceptCase{"Off100000", -100000, false, 30, false, 0, false},
                      AcceptCase{"Ahead100000", 100000, false, 30, false, 0, false},
                      AcceptCase{"EntirelyOld", -30, false, 30, false, 0, false},
                      AcceptCase{"ZeroWindowProbe", 0, false, 1, true, 0, false}),
    [](const ::testing::TestParamInfo<AcceptCase>& i) { return i.param.name; });

// An empty segment at the next byte has to pass even when the window is closed, because it may
// carry an ACK or a new window. As a plain TEST_F this test has no parameter and must not call
// GetParam.
TEST_F(AcceptabilityTest, EmptySegmentsAreAcceptableAtTheNextByteEvenInAZeroWindow) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  (void)SendNext(p, TCP_ACK | TCP_PSH, Pattern(512));
  (void)TakeTcp();
  ASSERT_EQ(TCPGetRxFIFOFree(h), 0);
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  // The Linux kind of probe: one sequence number back, no data.
  Seg probe = p.Next(TCP_ACK);
  // One number back is already acknowledged, so the segment is unacceptable and draws an ACK. That
  // answer is what the prober wants, as it shows the window of 0.
  probe.seq -= 1;
  const std::vector<Sent> out = Send(p, probe);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.window, 0);
  EXPECT_EQ(out[0].seg.ack, p.seq);
}

// ---- The hole -------------------------------------------------------------------------------------

using HoleTest = TcpTest;

TEST_F(HoleTest, DataBeyondAHoleIsHeldUntilTheHoleFills) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const Bytes all = Pattern(150, 3);
  Seg ahead = p.Next(TCP_ACK | TCP_PSH, Bytes(all.begin() + 100, all.end()));
  // Next only builds the segment, and Deliver does not move the peer's sequence number either.
  // SendNext below therefore still starts at the first byte.
  ahead.seq = p.seq + 100;
  (void)Deliver(SegmentFrame(ahead, p.From()));
  EXPECT_EQ(TCPIsGetReady(h), 0);
  EXPECT_EQ(Rec(h)->sHoleSize, 100);
  EXPECT_EQ(Rec(h)->wFutureDataSize, 50);
  const std::uint32_t expected = Rec(h)->RemoteSEQ;
  (void)SendNext(p, TCP_ACK | TCP_PSH, Bytes(all.begin(), all.begin() + 100));
  // Filling the 100 missing bytes moves the expected number by 150 in one step, since the 50 held
  // bytes now follow without a gap.
  EXPECT_EQ(Rec(h)->RemoteSEQ, expected + 150);
  // -1 stands for no hole. Zero would not do as a mark, as it is also a size.
  EXPECT_EQ(Rec(h)->sHoleSize, -1);
  EXPECT_EQ(ReadAll(h), all);
}

TEST_F(HoleTest, ARetransmissionOverlappingTheNextByteAddsOnlyTheNewBytes) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const Bytes all = Pattern(40, 5);
  (void)SendNext(p, TCP_ACK | TCP_PSH, Bytes(all.begin(), all.begin() + 10));
  Seg again = p.Next(TCP_ACK | TCP_PSH, Bytes(all.begin(), all.begin() + 30));
  // The repeated segment starts 10 bytes back, at data already taken. Its first 10 bytes must be
  // skipped, and only bytes 10 to 30 are added.
  again.seq = p.seq - 10;
  (void)Deliver(SegmentFrame(again, p.From()));
  EXPECT_EQ(TCPIsGetReady(h), 30) << "20 new bytes behind the 10 already there";
  Seg rest = p.Next(TCP_ACK | TCP_PSH, Bytes(all.begin() + 30, all.end()));
  // The repeated segment was delivered without moving the peer's number, which still stands at
  // byte 10. Byte 30 is therefore 20 further on.
  rest.seq = p.seq + 20;
  (void)Deliver(SegmentFrame(rest, p.From()));
  EXPECT_EQ(ReadAll(h), all);
}

TEST_F(HoleTest, HeldRangesGrowAtEitherEndAndAReplacingRangeForgetsTheOld) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const Bytes all = Pattern(300, 7);
  const std::uint32_t base = p.seq;
  // Each part is placed from the fixed base and the peer's number is never moved, so parts can be
  // sent in any order and may overlap.
  auto part = [&](std::size_t from, std::size_t to) {
    Seg s = p.Next(TCP_ACK | TCP_PSH, Bytes(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to)));
    s.seq = base + static_cast<std::uint32_t>(from);
    (void)Deliver(SegmentFrame(s, p.From()));
  };
  part(100, 150);  // held 100..150
  part(150, 200);  // continues it: 100..200
  // The hole size is the distance from the next expected byte to the held range. It stays at 100
  // when the range grows at its back and falls to 80 when it grows at its front.
  EXPECT_EQ(Rec(h)->sHoleSize, 100);
  EXPECT_EQ(Rec(h)->wFutureDataSize, 100);
  part(80, 120);  // grows it to the front: 80..200
  EXPECT_EQ(Rec(h)->sHoleSize, 80);
  EXPECT_EQ(Rec(h)->wFutureDataSize, 120);
  // Only one held range can be described, by one hole size and one length. Bytes 250 to 280 would
  // need a second hole, so they are dropped and must come again.
  part(250, 280);  // behind a second gap: not recorded
  EXPECT_EQ(Rec(h)->wFutureDataSize, 120);
  part(0, 80);
  // The 80 bytes that fill the hole and the 120 held ones become readable together.
  EXPECT_EQ(TCPIsGetReady(h), 200);
  EXPECT_EQ(Rec(h)->RemoteSEQ, base + 200);
  // This part brings bytes 250 to 280 a second time, as the peer's retransmission would.
  part(200, 300);
  EXPECT_EQ(ReadAll(h), all);
}

TEST_F(HoleTest, AFinBeforeTheHoleFillsIsNotActedOn) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const Bytes all = Pattern(60, 2);
  Seg last = p.Next(TCP_ACK | TCP_PSH | TCP_FIN, Bytes(all.begin() + 30, all.end()));
  // The last segment starts 30 bytes ahead, so its FIN lies behind a hole. Acting on it now would
  // close the stream before bytes 0 to 30 have arrived.
  last.seq = p.seq + 30;
  (void)Deliver(SegmentFrame(last, p.From()));
  EXPECT_EQ(State(h), TCP_ESTABLISHED);
  (void)SendNext(p, TCP_ACK | TCP_PSH, Bytes(all.begin(), all.begin() + 30));
  EXPECT_EQ(State(h), TCP_ESTABLISHED) << "the held data came in, the FIN was not recorded";
  EXPECT_EQ(TCPIsGetReady(h), 60);
  // The peer sends its FIN again, now in sequence.
  p.seq += 30;
  const std::vector<Sent> out = SendNext(p, TCP_ACK | TCP_FIN);
  EXPECT_EQ(State(h), TCP_CLOSE_WAIT);
  ASSERT_FALSE(out.empty());
  // The FIN occupies one sequence number, and the ACK has to cover it or the peer would keep
  // repeating it.
  EXPECT_EQ(out.back().seg.ack, p.seq);
  EXPECT_EQ(ReadAll(h), all);
}

// ---- RST and SYN in the window -----------------------------------------------------------------------

struct ResetCase {
  const char* name;
  std::uint8_t flags;
  std::int32_t offset;  // from the next expected sequence number
  // True when the connection must end. Otherwise it stays established, and the flags decide
  // whether an answer is due.
  bool closes;
};

class ResetInWindowTest : public TcpTest, public ::testing::WithParamInterface<ResetCase> {};

// The 20 unread bytes serve two purposes: they shrink the window to 492, and they show that a
// reset throws away data the application has not read.
TEST_P(ResetInWindowTest, ClosesOnlyFromInsideTheWindow) {
  const ResetCase& c = GetParam();
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(Connect(p), h);
  (void)SendNext(p, TCP_ACK | TCP_PSH, Pattern(20));
  Seg s = p.Next(c.flags);
  s.seq = p.seq + static_cast<std::uint32_t>(c.offset);
  const std::vector<Sent> out = Deliver(SegmentFrame(s, p.From()));
  if (c.closes) {
    EXPECT_EQ(State(h), TCP_LISTEN) << "a server socket listens again";
    EXPECT_TRUE(TCPWasReset(h));
    EXPECT_EQ(TCPIsGetReady(h), 0);
    EXPECT_TRUE(out.empty()) << "no reset is sent";
  } else {
    EXPECT_EQ(State(h), TCP_ESTABLISHED);
    // A SYN outside the window is treated like any other unacceptable segment and draws an ACK. A
    // RST there must stay silent.
    if ((c.flags & TCP_RST) == 0) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].seg.flags, TCP_ACK);
    } else {
      EXPECT_TRUE(out.empty()) << "an unacceptable RST gets no answer";
    }
  }
}

// With 492 bytes of window an offset of 300 lies inside and 600 lies beyond. A RST at -1 is just
// one number too old and already has no effect. A SYN inside the window ends the connection as a
// RST does.
INSTANTIATE_TEST_SUITE_P(Cases, ResetInWindowTest,
                         ::testing::Values(ResetCase{"RstAtTheNextByte", TCP_RST, 0, true},
                                           ResetCase{"RstInTheWindow", TCP_RST, 300, true},
                                           ResetCase{"RstWithAck", TCP_RST | TCP_ACK, 0, true},
                                           ResetCase{"RstPastTheWindow", TCP_RST, 600, false},
                                           ResetCase{"RstBeforeTheWindow", TCP_RST, -1, false},
                                           ResetCase{"SynInTheWindow", TCP_SYN, 10, true},
                                           ResetCase{"SynOutOfTheWindow", TCP_SYN, -5000, false}),
                         [](const ::testing::TestParamInfo<ResetCase>& i) { return i.param.name; });

// The same reset that sends a server socket back to LISTEN releases a client socket completely, so
// its handle is no longer valid.
TEST_F(ResetInWindowTest, ARstFreesAClientSocket) {
  Peer p;
  const TCP_SOCKET h = ConnectClient(p);
  EXPECT_TRUE(SendNext(p, TCP_RST).empty());
  EXPECT_EQ(_TcpSocketChk(h), nullptr);
  EXPECT_TRUE(TCPWasReset(h));
}

// ---- Data, ACKs and windows --------------------------------------------------------------------------

using EstablishedTest = TcpTest;

// The urgent pointer does not influence what is stored, whether it is 0, lies inside the three
// bytes or points far past them. All four segments add their bytes in order, 12 in total.
TEST_F(EstablishedTest, UrgentDataIsTakenInlineAndAcknowledged) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  for (std::uint16_t pointer : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{5000}, std::uint16_t{0xFFFF}}) {
    Seg s = p.Next(TCP_ACK | TCP_PSH | TCP_URG, Bytes{'u', 'r', 'g'});
    s.urgent = pointer;
    (void)Send(p, s);
  }
  EXPECT_EQ(ReadAll(h), (Bytes{'u', 'r', 'g', 'u', 'r', 'g', 'u', 'r', 'g', 'u', 'r', 'g'}));
  EXPECT_EQ(Rec(h)->RemoteSEQ, p.seq);
}

TEST_F(EstablishedTest, EverySecondSegmentIsAcknowledgedAtOnceASingleOneAfter100Ms) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  EXPECT_TRUE(SendNext(p, TCP_ACK | TCP_PSH, Pattern(10)).empty());
  // The second segment triggers one ACK that covers both, and the count starts again. The third
  // segment therefore waits like the first one did.
  const std::vector<Sent> second = SendNext(p, TCP_ACK | TCP_PSH, Pattern(10));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].seg.ack, p.seq);
  EXPECT_TRUE(SendNext(p, TCP_ACK | TCP_PSH, Pattern(10)).empty());
  const std::uint64_t t0 = NowMs();
  const std::vector<Sent> later = RunCollect(150);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].seg.ack, p.seq);
  // The lower bound shows that the ACK is really delayed, and the upper one that it leaves within
  // 10 ms of falling due.
  EXPECT_GE(later[0].atMs - t0, 100u);
  EXPECT_LE(later[0].atMs - t0, 110u);
  (void)ReadAll(h);
}

TEST_F(EstablishedTest, DataWithFinIsReadableInCloseWait) {
  // The FIN with the first segment, and with the second, which would have
  // been acknowledged at once by itself: either way one ACK, covering it.
  for (const std::size_t before : {std::size_t{0}, std::size_t{10}}) {
    SCOPED_TRACE(before);
    const TCP_SOCKET h = Listen(80);
    Peer p;
    // The rounds use ports 40000 and 40010, so the second one is a new connection and not a
    // segment for the one just closed.
    p.port = static_cast<std::uint16_t>(40000 + before);
    ASSERT_EQ(Connect(p), h);
    if (before != 0) {
      EXPECT_TRUE(SendNext(p, TCP_ACK | TCP_PSH, Pattern(before)).empty());
    }
    const std::vector<Sent> out = SendNext(p, TCP_ACK | TCP_PSH | TCP_FIN, Pattern(25));
    EXPECT_EQ(State(h), TCP_CLOSE_WAIT);
    // The peer has finished sending, but our direction is still open, so the socket counts as
    // connected.
    EXPECT_TRUE(TCPIsConnected(h));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].seg.ack, p.seq) << "the ACK covers the FIN";
    Bytes want = Pattern(before);
    const Bytes tail = Pattern(25);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(ReadAll(h), want);
    TCPClose(h);
    (void)TakeTcp();
  }
}

TEST_F(EstablishedTest, TheThirdDuplicateAckResendsFromTheOldestUnacknowledgedByte) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const std::uint32_t first = p.ack;
  ASSERT_EQ(TCPPutArray(h, Pattern(300).data(), 300), 300);
  TCPFlush(h);
  ASSERT_EQ(TakeTcp().size(), 1u);
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  // The third duplicate itself gets no direct answer. It only rewinds the send position, and the
  // resend follows within the next 10 ms, far sooner than a retransmission timeout would bring it.
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  const std::vector<Sent> again = RunCollect(10);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].seg.seq, first);
  EXPECT_EQ(again[0].seg.payload, Pattern(300));
}

// Nothing has been sent, so an acknowledgement 10 bytes ahead cannot be true. Taking it would move
// the transmit tail past the head, and the ring would seem to hold data that was never written.
TEST_F(EstablishedTest, AnAckOfDataNeverSentIsAnsweredAndIgnored) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  Seg s = p.Next(TCP_ACK);
  s.ack = p.ack + 10;
  const std::vector<Sent> out = Send(p, s);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.seq, p.ack);
  EXPECT_EQ(TcpTxCount(Rec(h), Rec(h)->txTail, Rec(h)->txHead), 0u);
}

TEST_F(EstablishedTest, APartialAckWithASmallWindowLeavesNoWindowRatherThanAHugeOne) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  ASSERT_EQ(TCPPutArray(h, Pattern(400).data(), 400), 400);
  TCPFlush(h);
  ASSERT_EQ(TakeTcp().size(), 1u);
  // 100 of 400 bytes acknowledged with a window of 50 from there: the
  // window counted from our next byte is 50 - 300, none at all.
  Seg s = p.Next(TCP_ACK);
  s.ack = p.ack + 100;
  s.window = 50;
  (void)Send(p, s);
  // The peer's window ends at byte 150 of the 400, but byte 400 is the next one to send. The
  // difference of -250 has to become 0, since in 16 unsigned bits it would read as 65286.
  EXPECT_EQ(Rec(h)->remoteWindow, 0);
  s.window = 65535;
  // This acknowledges the remaining 300 bytes, so nothing is in flight and the whole window of
  // 65535 is available.
  s.ack += 300;
  (void)Send(p, s);
  EXPECT_EQ(Rec(h)->remoteWindow, 65535) << "counted in 32 bits and kept to 16";
}

TEST_F(EstablishedTest, AnAckOfRewoundBytesAcrossTheWrapMovesTheSendPositionOn) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  // Move the ring's positions near its end: 400 bytes out and back.
  (void)PutAndCollect(h, p, Pattern(400, 1));
  // 300 bytes that wrap; the third duplicate ACK rewinds them.
  const Bytes data = Pattern(300, 4);
  // The data starts at ring position 400 and wraps at 513, so it ends at 187. The later
  // acknowledgement of 200 bytes moves the tail to 600 - 513 = 87, across the wrap.
  ASSERT_EQ(TCPPutArray(h, data.data(), 300), 300);
  TCPFlush(h);
  ASSERT_EQ(TakeTcp().size(), 1u);
  for (int i = 0; i < 3; ++i) (void)SendNext(p, TCP_ACK);
  // After the rewind the socket counts nothing as in flight, although the peer may have received
  // all of it. An ACK beyond the send position must still be accepted here, as these bytes were
  // sent before.
  ASSERT_EQ(TcpTxInFlight(Rec(h)), 0u);
  // Before the resend, the peer acknowledges 200 of them after all.
  Seg s = p.Next(TCP_ACK);
  s.ack = p.ack + 200;
  (void)Send(p, s);
  p.ack += 200;
  const std::vector<Sent> rest = RunCollect(10);
  ASSERT_EQ(rest.size(), 1u);
  // The resend begins behind the acknowledged bytes. If only the tail had moved and not the send
  // position, the 200 bytes the peer already has would go out again.
  EXPECT_EQ(rest[0].seg.seq, p.ack);
  EXPECT_EQ(rest[0].seg.payload, Bytes(data.begin() + 200, data.end()));
}

// ---- Closing ---------------------------------------------------------------------------------------------

using ClosingTest = TcpTest;

TEST_F(ClosingTest, ActiveCloseThroughFinWait1And2) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(Connect(p), h);
  EXPECT_TRUE(TCPDisconnect(h));
  EXPECT_EQ(State(h), TCP_FIN_WAIT_1);
  std::vector<Sent> out = TakeTcp();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.flags, TCP_FIN | TCP_ACK);
  // The FIN occupies one sequence number, so the ACK that ends FIN-WAIT-1 lies one past it.
  p.ack = out[0].seg.seq + 1;
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  EXPECT_EQ(State(h), TCP_FIN_WAIT_2);
  EXPECT_TRUE(TCPIsConnected(h));
  out = SendNext(p, TCP_ACK | TCP_FIN);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.ack, p.seq);
  // The socket is free for the next peer as soon as the FIN has been acknowledged, which matters
  // when there are few sockets.
  EXPECT_EQ(State(h), TCP_LISTEN) << "no TIME-WAIT";
}

// The peer's segment still carries the old acknowledgement number, so it closes the peer's side
// without confirming our FIN. The socket must wait in CLOSING for that confirmation. Going
// straight to LISTEN would leave nothing to resend a lost FIN.
TEST_F(ClosingTest, SimultaneousCloseThroughClosing) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(Connect(p), h);
  EXPECT_TRUE(TCPDisconnect(h));
  const std::vector<Sent> fin = TakeTcp();
  ASSERT_EQ(fin.size(), 1u);
  // The peer's FIN crosses ours and does not acknowledge it.
  (void)SendNext(p, TCP_ACK | TCP_FIN);
  EXPECT_EQ(State(h), TCP_CLOSING);
  p.ack = fin[0].seg.seq + 1;
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  EXPECT_EQ(State(h), TCP_LISTEN);
}

TEST_F(ClosingTest, PassiveCloseThroughLastAck) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(Connect(p), h);
  (void)SendNext(p, TCP_ACK | TCP_FIN);
  ASSERT_EQ(State(h), TCP_CLOSE_WAIT);
  // Our FIN goes out only when the application disconnects. Until then CLOSE-WAIT leaves it free
  // to send more data.
  EXPECT_TRUE(TCPDisconnect(h));
  EXPECT_EQ(State(h), TCP_LAST_ACK);
  const std::vector<Sent> fin = TakeTcp();
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0].seg.flags, TCP_FIN | TCP_ACK);
  p.ack = fin[0].seg.seq + 1;
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  EXPECT_EQ(State(h), TCP_LISTEN);
}

// The application closes with more queued than the peer's window takes
// (a response's tail): the rest goes out as the peer acknowledges, the FIN
// behind it, whether the peer had closed first (LAST-ACK) or not
// (FIN-WAIT-1).
TEST_F(ClosingTest, BytesStillQueuedAtTheCloseGoOutBeforeTheFin) {
  for (const bool peerClosedFirst : {false, true}) {
    SCOPED_TRACE(peerClosedFirst ? "passive close" : "active close");
    const TCP_SOCKET h = Listen(80);
    Peer p;
    p.port = peerClosedFirst ? 40001 : 40000;
    // Set before the handshake, because its last ACK carries the window. The 300 bytes then need
    // at least three windows of 100.
    p.window = 100;
    // In the second round the first socket is listening again on the same port. The new listener
    // must still be the one that takes the connection, as the rest of the round checks only h.
    ASSERT_EQ(Connect(p), h);
    if (peerClosedFirst) {
      (void)SendNext(p, TCP_ACK | TCP_FIN);
      ASSERT_EQ(State(h), TCP_CLOSE_WAIT);
    }
    const Bytes data = Pattern(300, 7);
    ASSERT_EQ(TCPPutArray(h, data.data(), 300), 300);
    EXPECT_TRUE(TCPDisconnect(h));
    // The state changes at the call, while most of the data is still queued. It says that a FIN is
    // due, not that it has been sent.
    EXPECT_EQ(State(h), peerClosedFirst ? TCP_LAST_ACK : TCP_FIN_WAIT_1);
    Bytes got;
    bool fin = false;
    bool rst = false;
    std::uint32_t next = p.ack;  // the board's next sequence number, as the peer took it
    std::vector<Sent> out = TakeTcp();
    for (int round = 0; round < 20; ++round) {
      for (const Sent& s : out) {
        rst = rst || (s.seg.flags & TCP_RST) != 0;
        // Bytes count only when they continue the stream. A FIN sent ahead of queued data would
        // carry a number past next, be skipped here and leave the data incomplete.
        if (s.seg.seq != next) continue;
        got.insert(got.end(), s.seg.payload.begin(), s.seg.payload.end());
        next += static_cast<std::uint32_t>(s.seg.payload.size());
        if ((s.seg.flags & TCP_FIN) != 0) {
          fin = true;
          next += 1;
        }
      }
      p.ack = next;
      if (fin || rst) break;
      // Each ACK opens the window for the next 100 bytes. Segments can leave at once or in one of
      // the following passes, so both lists are joined in the order they were sent.
      out = SendNext(p, TCP_ACK);
      const std::vector<Sent> more = RunCollect(10);
      out.insert(out.end(), more.begin(), more.end());
    }
    (void)SendNext(p, TCP_ACK);
    EXPECT_FALSE(rst);
    EXPECT_TRUE(fin);
    EXPECT_EQ(got, data);
    if (peerClosedFirst) {
      EXPECT_EQ(State(h), TCP_LISTEN) << "the FIN's ACK ends LAST-ACK";
    } else {
      EXPECT_EQ(State(h), TCP_FIN_WAIT_2);
      (void)SendNext(p, TCP_ACK | TCP_FIN);
      EXPECT_EQ(State(h), TCP_LISTEN);
    }
    // The tail must be driven by the peer's ACKs alone. If it went out only through the
    // retransmission timer, the data would still be complete but the close would be slow.
    EXPECT_EQ(TCPRetransmissionCount(), 0u);
  }
}

// The peer answers with one segment that acknowledges our FIN and carries its own, so the close
// completes in a single step. A client socket has no LISTEN to return to, and its slot is
// released.
TEST_F(ClosingTest, AClientSocketIsFreedWhenItsCloseCompletes) {
  Peer p;
  const TCP_SOCKET h = ConnectClient(p);
  TCPClose(h);
  const std::vector<Sent> fin = TakeTcp();
  ASSERT_EQ(fin.size(), 1u);
  p.ack = fin[0].seg.seq + 1;
  (void)SendNext(p, TCP_ACK | TCP_FIN);
  EXPECT_EQ(_TcpSocketChk(h), nullptr);
}

}  // namespace
}  // namespace tcptest
