// The module tick on virtual time: the retransmission schedules of data,
// FIN, SYN and SYN-ACK with their limits, a client's ARP, keep-alives, the
// zero-window probe, the short timers (auto-transmit, window update, the
// CLOSE-WAIT and FIN-WAIT-2 deadlines), the wrap of the tick count, and the
// module's pending count.
#include <gtest/gtest.h>

#include "tcpip/ipv4/ipv4.h"
#include "tests/unit/tcpip/transport/tcp_fixture.h"

namespace tcptest {
namespace {

using nettest::Pattern;

using TimerTest = TcpTest;

// The times (from t0, in whole seconds rounded down, after `slackMs`)
// of the segments in `out` that pass `pick`.
template <typename Pick>
std::vector<std::uint64_t> Seconds(const std::vector<Sent>& out, std::uint64_t t0, Pick pick,
                                   std::uint64_t slackMs = 50) {
  std::vector<std::uint64_t> t;
  for (const Sent& s : out) {
    // A segment 2960 ms after t0 counts as second 3 with the usual slack: (2960 + 50) / 1000. One
    // that comes up to 50 ms early still falls into its second, and a late one does so for up to
    // 949 ms.
    if (pick(s)) t.push_back((s.atMs - t0 + slackMs) / 1000u);
  }
  return t;
}

bool HasData(const Sent& s) { return !s.seg.payload.empty(); }

// ---- Retransmission -------------------------------------------------------------------------

TEST_F(TimerTest, DataIsResentAt1_3_7_15_31sThenTheConnectionIsClosedWithAFinAt63s) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  ASSERT_EQ(TCPPutArray(h, Pattern(100).data(), 100), 100);
  // The flush sends the data now, so t0 is the time of the first transmission and not the end of
  // the auto-transmit delay.
  TCPFlush(h);
  const std::uint64_t t0 = NowMs();
  const std::uint32_t resentBefore = TCPRetransmissionCount();
  ASSERT_EQ(TakeTcp().size(), 1u);
  // The wait doubles from 1 s: 1, 2, 4, 8 and 16 s give resends at 1, 3, 7, 15 and 31 s. The next
  // wait of 32 s ends at 63 s, where the FIN goes out in place of a sixth resend.
  const std::vector<Sent> out = RunCollect(63500, 10);
  EXPECT_EQ(Seconds(out, t0, HasData), (std::vector<std::uint64_t>{1, 3, 7, 15, 31}));
  for (const Sent& s : out) {
    if (HasData(s)) {
      EXPECT_EQ(s.seg.payload, Pattern(100)) << "resent from the oldest byte";
    }
  }
  auto fin = [](const Sent& s) { return (s.seg.flags & TCP_FIN) != 0; };
  EXPECT_EQ(Seconds(out, t0, fin), (std::vector<std::uint64_t>{63}));
  EXPECT_EQ(State(h), TCP_FIN_WAIT_1);
  // Without a fresh count the FIN would start at the limit the data had reached and get no resends
  // of its own.
  EXPECT_EQ(Rec(h)->retryCount, 0) << "a fresh retry count";
  // The FIN that gives up is no retransmission.
  EXPECT_EQ(TCPRetransmissionCount() - resentBefore, 5u);
}

TEST_F(TimerTest, AnUnansweredFinIsResentAt1_3_7_15_31sThenReset) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(Connect(p), h);
  ASSERT_TRUE(TCPDisconnect(h));
  const std::uint64_t t0 = NowMs();
  ASSERT_EQ(TakeTcp().size(), 1u);
  // The schedule is that of data, but there is no gentler step left after a FIN: the wait that
  // ends at 63 s brings the RST, and the listener is free for the next peer.
  const std::vector<Sent> out = RunCollect(64000, 10);
  auto fin = [](const Sent& s) { return (s.seg.flags & TCP_FIN) != 0; };
  auto rst = [](const Sent& s) { return (s.seg.flags & TCP_RST) != 0; };
  EXPECT_EQ(Seconds(out, t0, fin), (std::vector<std::uint64_t>{1, 3, 7, 15, 31}));
  EXPECT_EQ(Seconds(out, t0, rst), (std::vector<std::uint64_t>{63}));
  EXPECT_EQ(State(h), TCP_LISTEN);
}

TEST_F(TimerTest, AFinWhoseDataIsAcknowledgedButNotItselfIsStillResent) {
  // The ACK of the data before the FIN equals our next sequence number,
  // but the FIN is not counted in it until its own ACK comes.
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(Connect(p), h);
  ASSERT_EQ(TCPPutArray(h, Pattern(40).data(), 40), 40);
  ASSERT_TRUE(TCPDisconnect(h));
  const std::vector<Sent> sent = TakeTcp();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_NE(sent[0].seg.flags & TCP_FIN, 0);
  // This acknowledges the 40 bytes but not the FIN behind them, which would take 41. Taking it for
  // an ACK of everything would stop the timer with the FIN still unconfirmed.
  p.ack += 40;
  (void)SendNext(p, TCP_ACK);
  EXPECT_EQ(State(h), TCP_FIN_WAIT_1);
  const std::vector<Sent> out = RunCollect(1100, 10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].seg.flags & TCP_FIN, 0);
  // The repeated FIN stands right after the acknowledged data, at the number the peer expects
  // next.
  EXPECT_EQ(out[0].seg.seq, p.ack);
  p.ack += 1;
  (void)SendNext(p, TCP_ACK);
  EXPECT_EQ(State(h), TCP_FIN_WAIT_2);
}

TEST_F(TimerTest, ASynIsResentAt1_3_7_15_31sAndThenEvery32s) {
  Peer p;
  (void)OpenClient(p);
  const std::uint64_t t0 = NowMs();
  const std::vector<Sent> out = RunCollect(128000, 20);
  auto syn = [](const Sent& s) { return s.seg.flags == TCP_SYN; };
  // A client's SYN has no retry limit here. The wait doubles up to 32 s and stays there: 31 + 32 =
  // 63, then 95 and 127.
  EXPECT_EQ(Seconds(out, t0, syn), (std::vector<std::uint64_t>{1, 3, 7, 15, 31, 63, 95, 127}));
}

TEST_F(TimerTest, AServersSynAckIsResentAt1And3sThenResetAt7s) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(SendNext(p, TCP_SYN).size(), 1u);
  const std::uint64_t t0 = NowMs();
  const std::uint32_t resentBefore = TCPRetransmissionCount();
  // A SYN-ACK gets only two resends. The waits of 1, 2 and 4 s end at 1, 3 and 7 s, and the last
  // one brings the RST, so that a peer who vanished does not hold the listener for a minute.
  const std::vector<Sent> out = RunCollect(8000, 10);
  auto synAck = [](const Sent& s) { return s.seg.flags == (TCP_SYN | TCP_ACK); };
  auto rst = [](const Sent& s) { return (s.seg.flags & TCP_RST) != 0; };
  EXPECT_EQ(Seconds(out, t0, synAck), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(Seconds(out, t0, rst), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(State(h), TCP_LISTEN);
  // The RST at 7 s is not counted as a retransmission.
  EXPECT_EQ(TCPRetransmissionCount() - resentBefore, 2u);
}

// The peer never got the SYN-ACK and asks again, as Linux does at 1, 3 and
// 7 s: each repeat draws the SYN-ACK again (a bare acknowledgement would be
// dropped by a peer in SYN-SENT, and the board would refuse it at the end
// of its own retries).
TEST_F(TimerTest, APeersRepeatedSynDrawsTheSynAckAgain) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  const Seg syn = p.Next(TCP_SYN);
  const std::uint64_t t0 = NowMs();
  const std::vector<Sent> first = Send(p, syn);
  ASSERT_EQ(first.size(), 1u);
  // The peer's repeats come shortly after the board's own resends at 1 and 3 s and before it gives
  // up at 7 s, so the SYN-ACK checked below is the answer to the repeat and not a timer's.
  for (const std::uint64_t atMs : {1100u, 3300u}) {
    (void)RunCollect(t0 + atMs - NowMs(), 10);  // the board's own SYN-ACKs, lost too
    // The very same segment is delivered again. One built by p.Next could carry a new sequence
    // number and would not be a repeat.
    const std::vector<Sent> again = Deliver(SegmentFrame(syn, p.From()));
    ASSERT_EQ(again.size(), 1u) << "at " << atMs << " ms";
    EXPECT_EQ(again[0].seg.flags, TCP_SYN | TCP_ACK);
    // The initial sequence number must stay the same, since the peer may acknowledge any one of
    // the copies.
    EXPECT_EQ(again[0].seg.seq, first[0].seg.seq);
    EXPECT_EQ(again[0].seg.ack, syn.seq + 1);
    EXPECT_EQ(State(h), TCP_SYN_RECEIVED);
  }
  p.ack = first[0].seg.seq + 1;
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  EXPECT_EQ(State(h), TCP_ESTABLISHED);
}

TEST_F(TimerTest, AClientAsksArpAt0_025_075_175_375_775_1575sAndThenEvery16s) {
  IP_MULTI_ADDRESS to{};
  to.v4Add = nettest::kPeerIp.addr();
  // Taken before the open, because the first request is due at once and must count as 0.
  const std::uint64_t t0 = NowMs();
  const TCP_SOCKET h = TCPOpenClient(IP_ADDRESS_TYPE_IPV4, 7, &to);
  ASSERT_NE(h, TCP_SOCKET_INVALID);
  // Each request is a call of ARPResolve in TCP_GATEWAY_SEND_ARP, which
  // notes its time (ARP itself sends on the wire only for a new entry and
  // on its own retries).
  std::vector<std::uint64_t> at;
  // Steps of 1 ms with one pass each, so the state before and after a pass shows when a request
  // was made. The run has to outlast the last request, which may come as late as 47750 + 90 ms.
  for (std::uint64_t t = 0; t < 48000; ++t) {
    const std::uint16_t before = State(h);
    AdvanceMs(1);
    Pass();
    if (before == TCP_GATEWAY_SEND_ARP && State(h) == TCP_GATEWAY_GET_ARP) at.push_back(NowMs() - t0);
  }
  (void)testmac::TakeSent();
  // The waits double from 250 ms up to 16 s and stay there: 250, 500, 1000, 2000, 4000, 8000,
  // 16000, 16000. Their running sums are the times listed.
  const std::vector<std::uint64_t> want = {0, 250, 750, 1750, 3750, 7750, 15750, 31750, 47750};
  ASSERT_EQ(at.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_GE(at[i], want[i]) << "request " << i;
    // Each interval counts from the request before, which came a module
    // tick or two after its time: the lateness adds up.
    EXPECT_LE(at[i], want[i] + 10 * (i + 1)) << "request " << i;
  }
  // Nine requests without an answer have not ended the attempt; the client is still asking.
  EXPECT_TRUE(State(h) == TCP_GATEWAY_SEND_ARP || State(h) == TCP_GATEWAY_GET_ARP);
}

// ---- Keep-alive --------------------------------------------------------------------------------

struct KeepAliveCase {
  const char* name;
  // True connects through a listener, false opens a client. The keep-alive schedule is the same,
  // but the state the socket ends in is not.
  bool server;
};

class KeepAliveTest : public TcpTest, public ::testing::WithParamInterface<KeepAliveCase> {};

TEST_P(KeepAliveTest, SixUnansweredKeepAlivesEndTheConnectionAt70s) {
  Peer p;
  TCP_SOCKET h;
  if (GetParam().server) {
    h = Listen(80);
    ASSERT_EQ(Connect(p), h);
  } else {
    h = ConnectClient(p);
  }
  const std::uint64_t t0 = NowMs();
  const std::vector<Sent> out = RunCollect(71000, 20);
  // A keep-alive is a bare ACK one number below what the peer expects next. The peer already has
  // that number, so it must answer, and no data is used up.
  auto keepAlive = [&](const Sent& s) { return s.seg.flags == TCP_ACK && s.seg.seq == p.ack - 1; };
  EXPECT_EQ(Seconds(out, t0, keepAlive), (std::vector<std::uint64_t>{10, 20, 30, 40, 50, 60}));
  ASSERT_GE(out.size(), 2u);
  // When the seventh interval ends, at 70 s, the FIN and the RST go out as the last two segments.
  EXPECT_NE(out[out.size() - 2].seg.flags & TCP_FIN, 0);
  EXPECT_EQ(out.back().seg.flags, TCP_RST | TCP_ACK);
  EXPECT_EQ((out.back().atMs - t0) / 1000, 70u);
  EXPECT_FALSE(TCPIsConnected(h));
  EXPECT_TRUE(TCPWasReset(h));
  EXPECT_FALSE(TCPWasReset(h)) << "once";
  // A listener goes back to waiting for peers. A client's slot stays reserved, so the application
  // can still ask what happened, until its TCPClose frees it.
  EXPECT_EQ(State(h), GetParam().server ? TCP_LISTEN : TCP_CLOSED_BUT_RESERVED);
  if (!GetParam().server) {
    TCPClose(h);
    EXPECT_EQ(_TcpSocketChk(h), nullptr);
  }
}

// The last argument turns each case's name into the suffix of its test, so a failure reads as
// Server or Client and not as an index.
INSTANTIATE_TEST_SUITE_P(Cases, KeepAliveTest,
                         ::testing::Values(KeepAliveCase{"Server", true}, KeepAliveCase{"Client", false}),
                         [](const ::testing::TestParamInfo<KeepAliveCase>& i) { return i.param.name; });

TEST_F(TimerTest, AnAnsweredKeepAliveKeepsTheConnection) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const std::uint32_t resentBefore = TCPRetransmissionCount();
  // Nine rounds are about 90 s, longer than the 70 s after which unanswered keep-alives end a
  // connection. The test passes only if each answer clears the count.
  for (int round = 0; round < 9; ++round) {
    const std::vector<Sent> out = RunCollect(10020, 20);
    ASSERT_EQ(out.size(), 1u) << "round " << round;
    EXPECT_EQ(out[0].seg.seq, p.ack - 1);
    (void)SendNext(p, TCP_ACK);
  }
  EXPECT_EQ(State(h), TCP_ESTABLISHED);
  EXPECT_EQ(TCPRetransmissionCount(), resentBefore) << "a keep-alive is no retransmission";
}

// ---- Zero-window probe ---------------------------------------------------------------------------

TEST_F(TimerTest, AZeroWindowIsProbedWithOneByteAndAnsweredProbesNeverEndTheConnection) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const Bytes data = Pattern(300, 4);
  // The window must be announced before the write: 100 of the 300 bytes may then go and 200 stay
  // behind.
  p.window = 100;
  (void)SendNext(p, TCP_ACK);
  ASSERT_EQ(TCPPutArray(h, data.data(), 300), 300);
  TCPFlush(h);
  std::vector<Sent> out = TakeTcp();
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].seg.payload.size(), 100u);
  p.ack += 100;
  p.window = 0;
  (void)SendNext(p, TCP_ACK);
  // Probes of one byte, their intervals growing; the peer answers each
  // with its window still closed.
  std::vector<std::uint64_t> gaps;
  std::uint64_t last = NowMs();
  for (int probe = 0; probe < 8; ++probe) {
    std::vector<Sent> got;
    // Waits up to 40 s in steps of 200 ms, enough for the longest interval of 32 s, and stops at
    // the first probe so that it can be answered promptly.
    for (int i = 0; i < 200 && got.empty(); ++i) got = RunCollect(200, 10);
    ASSERT_EQ(got.size(), 1u) << "probe " << probe;
    EXPECT_EQ(got[0].seg.payload, Bytes{data[100]});
    // The probe carries the first unsent byte under its own number, and each later probe repeats
    // it, because the peer does not acknowledge it while its window is closed.
    EXPECT_EQ(got[0].seg.seq, p.ack);
    // The 100 ms round a probe that came slightly early up to its second: a gap of 1950 ms counts
    // as 2.
    gaps.push_back((got[0].atMs - last + 100) / 1000);
    last = got[0].atMs;
    (void)SendNext(p, TCP_ACK);
  }
  // An answer clears the count that would end the connection, but not the growth of the interval,
  // which goes on to its ceiling of 32 s.
  EXPECT_EQ(gaps, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 32, 32, 32}));
  EXPECT_EQ(State(h), TCP_ESTABLISHED) << "eight answered probes, more than the retry limit";
  // The window opens: the rest goes.
  p.window = 1000;
  (void)SendNext(p, TCP_ACK);
  out = RunCollect(20);
  ASSERT_EQ(out.size(), 1u);
  // The rest starts at byte 100, the one used for probing, since it was not accepted by then.
  EXPECT_EQ(out[0].seg.payload, Bytes(data.begin() + 100, data.end()));
}

TEST_F(TimerTest, UnansweredProbesCountTowardTheRetryLimit) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  p.window = 0;
  (void)SendNext(p, TCP_ACK);
  ASSERT_EQ(TCPPutArray(h, Pattern(50).data(), 50), 50);
  // The peer stays silent this time, so the probes count like any resend: five of them, then the
  // FIN. 70 s reach past that point.
  const std::vector<Sent> out = RunCollect(70000, 20);
  std::size_t probes = 0;
  for (const Sent& s : out) probes += s.seg.payload.size() == 1 ? 1 : 0;
  EXPECT_EQ(probes, 5u);
  EXPECT_EQ(State(h), TCP_FIN_WAIT_1);
}

// ---- Short timers --------------------------------------------------------------------------------

TEST_F(TimerTest, AWriteGoesOut40msLaterAndALaterWriteDoesNotMoveTheDeadline) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const std::uint64_t t0 = NowMs();
  ASSERT_EQ(TCPPutArray(h, Pattern(10).data(), 10), 10);
  EXPECT_TRUE(RunCollect(20).empty());
  // Written about 20 ms after the first. If it restarted the delay, the segment would come at
  // about 60 ms and miss the upper bound of 48 below; instead both writes leave together as 20
  // bytes.
  ASSERT_EQ(TCPPutArray(h, Pattern(10, 1).data(), 10), 10);
  const std::vector<Sent> out = RunCollect(40);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.payload.size(), 20u);
  EXPECT_GE(out[0].atMs - t0, 40u);
  EXPECT_LE(out[0].atMs - t0, 48u);
}

TEST_F(TimerTest, AReadThatFreesLittleSchedulesTheWindowUpdate200msLaterHalfOfItAtTheNextTick) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  (void)SendNext(p, TCP_ACK | TCP_PSH, Pattern(200));
  (void)SendNext(p, TCP_ACK | TCP_PSH, Pattern(200));
  (void)TakeTcp();
  Bytes buf(300);
  const std::uint64_t t0 = NowMs();
  // 400 bytes are waiting and 100 are read, less than half, so the update is left to the 200 ms
  // timer. The later read takes 200 of the remaining 300, more than half.
  ASSERT_EQ(TCPGetArray(h, buf.data(), 100), 100);
  std::vector<Sent> out = RunCollect(220);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_GE(out[0].atMs - t0, 200u);
  EXPECT_LE(out[0].atMs - t0, 208u);
  ASSERT_EQ(TCPGetArray(h, buf.data(), 200), 200);
  out = RunCollect(10);
  ASSERT_EQ(out.size(), 1u) << "at least half of the data was read: the next tick answers";
  // 100 bytes are still unread: 412 free and 100 held make up the 512 of the receive buffer.
  EXPECT_EQ(out[0].seg.window, 412);
}

TEST_F(TimerTest, CloseWaitSendsTheFinItself200msAfterThePeersFin) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(Connect(p), h);
  (void)SendNext(p, TCP_ACK | TCP_FIN);
  const std::uint64_t t0 = NowMs();
  // The application does not call TCPDisconnect in this test; the deadline alone moves the socket
  // on.
  const std::vector<Sent> out = RunCollect(250);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.flags, TCP_FIN | TCP_ACK);
  EXPECT_GE(out[0].atMs - t0, 200u);
  EXPECT_LE(out[0].atMs - t0, 208u);
  EXPECT_EQ(State(h), TCP_LAST_ACK);
}

TEST_F(TimerTest, CloseWaitsFinGoesOutEvenWhenTheControllerIsBusyAtTheDeadline) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(Connect(p), h);
  (void)SendNext(p, TCP_ACK | TCP_FIN);
  testmac::script().txReady = false;
  EXPECT_TRUE(RunCollect(300).empty());
  // The state changes at the deadline even though the controller took nothing. The FIN then
  // depends on the retransmission timer, hence the run of 1100 ms below, which covers the first
  // wait of 1 s.
  EXPECT_EQ(State(h), TCP_LAST_ACK);
  testmac::script().txReady = true;
  const std::vector<Sent> out = RunCollect(1100, 10);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].seg.flags, TCP_FIN | TCP_ACK);
}

TEST_F(TimerTest, FinWait2EndsWithAResetAfter5s) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(Connect(p), h);
  ASSERT_TRUE(TCPDisconnect(h));
  const std::vector<Sent> fin = TakeTcp();
  ASSERT_EQ(fin.size(), 1u);
  p.ack = fin[0].seg.seq + 1;
  (void)SendNext(p, TCP_ACK);
  ASSERT_EQ(State(h), TCP_FIN_WAIT_2);
  const std::uint64_t t0 = NowMs();
  // The peer has acknowledged the FIN but does not send its own. Without this deadline the socket
  // would wait in FIN-WAIT-2 for good and the listener could take no other peer.
  const std::vector<Sent> out = RunCollect(5100, 10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.flags, TCP_RST | TCP_ACK);
  EXPECT_EQ((out[0].atMs - t0 + 10) / 1000, 5u);
  EXPECT_EQ(State(h), TCP_LISTEN);
}

// ---- The tick count's wrap and the pending count --------------------------------------------------

TEST_F(TimerTest, DeadlinesSetShortlyBeforeTheTickCountWrapsFireOnTime) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  // 4 s before the 32-bit count wraps.
  _SystemTickCount = 0xFFFFFFFFu - 2000u;
  (void)SendNext(p, TCP_ACK);
  ASSERT_EQ(TCPPutArray(h, Pattern(30).data(), 30), 30);
  TCPFlush(h);
  // t0 comes from the virtual clock and not from the tick count, so the seconds measured are not
  // disturbed by the wrap.
  const std::uint64_t t0 = NowMs();
  ASSERT_EQ(TakeTcp().size(), 1u);
  const std::vector<Sent> out = RunCollect(16000, 10);
  // The wrap comes at about 4 s, so the resends at 1 and 3 s fall before it and those at 7 and 15
  // s after it. The wait from 3 to 7 s is the one that spans it.
  EXPECT_EQ(Seconds(out, t0, HasData), (std::vector<std::uint64_t>{1, 3, 7, 15}));
  // At 2 ms a tick, 16 s are 8000 ticks. About 2000 of them pass before the wrap, so the count
  // ends near 6000.
  EXPECT_LT(_SystemTickCount, 10000u) << "the count wrapped meanwhile";
}

TEST_F(TimerTest, ATickThatFallsInsideAPassIsNotLost) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  ASSERT_EQ(TCPPutArray(h, Pattern(10).data(), 10), 10);
  // The flag makes this very pass send the 10 bytes. Without it they would wait for the
  // auto-transmit delay, and the pass might not touch the controller.
  Rec(h)->Flags.bTXASAP = 1;
  // The tick interrupt comes while the pass sends (at the controller's
  // first register access).
  static bool fired;
  // A static keeps its value if the test is repeated in the same process, so it has to be cleared
  // on each run.
  fired = false;
  testmac::SetTrace([](const char*, std::uint32_t) {
    if (!fired) {
      fired = true;
      _TcpTmoHandler(0);
    }
  });
  // One tick is pending when the pass starts. The pass must take it off the count before its work,
  // or in a way that leaves later ones standing; clearing the count at the end would swallow the
  // tick raised in between.
  tcpTickPending = 1;
  TCPTick();
  testmac::SetTrace(nullptr);
  // Guards the check below: had the pass not reached the controller, no tick would have come in
  // the middle and the result would prove nothing.
  ASSERT_TRUE(fired);
  EXPECT_TRUE(TCPTaskPending()) << "the tick that came during the pass waits for the next one";
  (void)TakeTcp();
}

TEST_F(TimerTest, TheLastStopClearsThePendingCount) {
  // Two ticks are left unserved, so the stop has to clear the count and not merely take one off.
  _TcpTmoHandler(0);
  _TcpTmoHandler(0);
  checkHeap_ = false;
  TCPIP_STACK_DeInit();
  EXPECT_FALSE(TCPTaskPending());
}

}  // namespace
}  // namespace tcptest
