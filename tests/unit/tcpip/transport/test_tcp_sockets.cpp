// The sockets' life: the module's start, opening (slots, ports, the bound
// interface), the reset mark, closing in each way, a listener of address
// type ANY through many connections, a listener that has no packet of its
// own when a connection comes, and closing while the controller is busy.
#include <gtest/gtest.h>

#include "tcpip/ipv4/ipv4.h"
#include "tests/unit/tcpip/transport/tcp_fixture.h"

namespace tcptest {
namespace {

using nettest::Pattern;

using SocketTest = TcpTest;

// ---- Module start -------------------------------------------------------------------------

TEST_F(SocketTest, AStartWithoutAHeapFailsWithItsReport) {
  TCPIP_STACK_MODULE_CTRL ctrl{};
  ctrl.stackAction = TCPIP_STACK_ACTION_INIT;
  // The module is running: a further interface only counts.
  EXPECT_TRUE(TCPInit(&ctrl, nullptr));
  // This stop balances the extra start above, so the sockets made by the first start have to
  // survive it.
  ctrl.stackAction = TCPIP_STACK_ACTION_DEINIT;
  TCPDeInit(&ctrl);
  EXPECT_GT(TcpSockets, 0u);
  // Stopped, a start without a heap fails.
  checkHeap_ = false;
  TCPIP_STACK_DeInit();
  (void)TakeConsole();
  // No heap handle was ever put into ctrl, which is value-initialized. That went unnoticed while
  // the module ran, but this start has to build everything anew and needs one.
  ctrl.stackAction = TCPIP_STACK_ACTION_INIT;
  EXPECT_FALSE(TCPInit(&ctrl, nullptr));
  AdvanceMs(20);  // the line's pace
  EXPECT_NE(TakeConsole().find("TCP NULL dynamic allocation handle"), std::string::npos);
  ctrl.stackAction = TCPIP_STACK_ACTION_IF_UP;
  EXPECT_TRUE(TCPInit(&ctrl, nullptr)) << "IF_UP does nothing";
  EXPECT_EQ(TcpSockets, 0u);
}

TEST_F(SocketTest, StoppingAnInterfaceAbortsItsConnections) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  TCPIP_STACK_MODULE_CTRL ctrl{};
  // Only the interface being stopped is named. The connection is found through its binding to that
  // interface.
  ctrl.pNetIf = If0();
  ctrl.stackAction = TCPIP_STACK_ACTION_IF_DOWN;
  TCPDeInit(&ctrl);
  const std::vector<Sent> out = TakeTcp();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.flags, TCP_RST | TCP_ACK);
  // The socket began as a listener, but it is not put back to LISTEN as after a peer's RST: its
  // slot is freed and the handle no longer resolves.
  EXPECT_EQ(_TcpSocketChk(h), nullptr);
}

// ---- Opening --------------------------------------------------------------------------------

TEST_F(SocketTest, SixSlotsThenNoneUntilOneIsFreed) {
  std::vector<TCP_SOCKET> open;
  for (int i = 0; i < 6; ++i) open.push_back(Listen(static_cast<std::uint16_t>(1000 + i)));
  // Measured with all six slots taken, so that anything the refused open allocated and kept would
  // show as a difference.
  const std::size_t heap = TCPIP_HEAP_FreeSize(Heap());
  EXPECT_EQ(TCPOpenServer(IP_ADDRESS_TYPE_IPV4, 2000, nullptr), TCP_SOCKET_INVALID);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), heap) << "nothing left allocated";
  TCPClose(open[2]);
  EXPECT_EQ(_TcpSocketChk(open[2]), nullptr) << "a listening socket is freed at once";
  // Slot 2 is the only hole, so the new socket gets the same handle. An old copy of a closed
  // handle may therefore name a different socket later.
  EXPECT_EQ(TCPOpenServer(IP_ADDRESS_TYPE_IPV4, 2000, nullptr), open[2]);
}

TEST_F(SocketTest, EphemeralPortsAreFromTheDynamicRangeAndDiffer) {
  // Port 0 asks the module to choose one; the dynamic range starts at 49152.
  const TCP_SOCKET server = Listen(0);
  EXPECT_GE(Rec(server)->localPort, 49152);
  IP_MULTI_ADDRESS to{};
  to.v4Add = nettest::kPeerIp.addr();
  // Both clients go to the same peer and the same port 7, so their local ports are all that tells
  // the two connections apart.
  const TCP_SOCKET a = TCPOpenClient(IP_ADDRESS_TYPE_ANY, 7, &to);
  const TCP_SOCKET b = TCPOpenClient(IP_ADDRESS_TYPE_IPV4, 7, &to);
  ASSERT_NE(a, TCP_SOCKET_INVALID);
  ASSERT_NE(b, TCP_SOCKET_INVALID);
  EXPECT_GE(Rec(a)->localPort, 49152);
  EXPECT_NE(Rec(a)->localPort, Rec(b)->localPort);
  EXPECT_NE(Rec(a)->localPort, Rec(server)->localPort);
  EXPECT_EQ(TCPSocketGetNet(a), If0()) << "a client is bound to the default interface";
  EXPECT_EQ(TCPSocketGetNet(server), nullptr) << "a listener of no address is bound to none";
}

TEST_F(SocketTest, OpensThatAreRefused) {
  IP_MULTI_ADDRESS other{};
  // A server can open only on an address of the board itself. The same open with kOurIp succeeds
  // below and binds the socket to that interface.
  other.v4Add = Ip{{10, 9, 8, 7}}.addr();
  EXPECT_EQ(TCPOpenServer(IP_ADDRESS_TYPE_IPV4, 80, &other), TCP_SOCKET_INVALID);
  EXPECT_EQ(TCPOpenServer(IP_ADDRESS_TYPE_IPV6, 80, nullptr), TCP_SOCKET_INVALID);
  EXPECT_EQ(TCPOpenClient(IP_ADDRESS_TYPE_IPV6, 80, &other), TCP_SOCKET_INVALID);
  IP_MULTI_ADDRESS ours{};
  ours.v4Add = nettest::kOurIp.addr();
  const TCP_SOCKET h = TCPOpenServer(IP_ADDRESS_TYPE_IPV4, 80, &ours);
  ASSERT_NE(h, TCP_SOCKET_INVALID);
  EXPECT_EQ(TCPSocketGetNet(h), If0());
}

TEST_F(SocketTest, TheResetMarkIsReportedOnceAfterEachResetToIdle) {
  const TCP_SOCKET h = TCPOpenServer(IP_ADDRESS_TYPE_ANY, 80, nullptr);
  // A new socket starts with the mark set, and asking clears it. An application thus sees "reset"
  // once before its first connection and can do its setup there.
  EXPECT_TRUE(TCPWasReset(h));
  EXPECT_FALSE(TCPWasReset(h));
  Peer p;
  ASSERT_EQ(Connect(p), h);
  EXPECT_FALSE(TCPWasReset(h));
  (void)SendNext(p, TCP_RST);
  EXPECT_TRUE(TCPWasReset(h));
  EXPECT_FALSE(TCPWasReset(h));
  // A handle without a socket, negative or merely unopened, answers true, and there is no mark to
  // clear.
  EXPECT_TRUE(TCPWasReset(-1));
  EXPECT_TRUE(TCPWasReset(5));
}

TEST_F(SocketTest, DisconnectingAListenerDoesNothing) {
  const TCP_SOCKET h = Listen(80);
  // True means that the handle was good, not that anything was closed. Only the invalid handle
  // below gets false.
  EXPECT_TRUE(TCPDisconnect(h));
  EXPECT_EQ(State(h), TCP_LISTEN);
  EXPECT_FALSE(TCPDisconnect(-1));
}

TEST_F(SocketTest, CallsOnAnInvalidHandleAnswerNothing) {
  std::uint8_t b = 0;
  // This test opens no socket: 3 is an unused slot, -2 is negative and 100 lies beyond the six
  // slots. The two calls without a result, at the end, only have to return.
  EXPECT_EQ(TCPIsPutReady(3), 0);
  EXPECT_EQ(TCPPut(3, 1), 0);
  EXPECT_EQ(TCPIsGetReady(3), 0);
  EXPECT_EQ(TCPGet(3, &b), 0);
  EXPECT_EQ(TCPDiscard(3), 0);
  EXPECT_EQ(TCPGetRxFIFOFree(-2), 0);
  EXPECT_FALSE(TCPIsConnected(100));
  EXPECT_FALSE(TCPAdjustFIFOSize(3, 100, 100, TCP_ADJUST_GIVE_REST_TO_RX));
  EXPECT_EQ(TCPSocketGetNet(3), nullptr);
  TCPFlush(3);
  TCPClose(3);
}

// ---- An ANY listener, connection after connection ----------------------------------------------

TEST_F(SocketTest, AnAnyListenerServesTwentyConnectionsOneAfterAnother) {
  const TCP_SOCKET h = Listen(80, IP_ADDRESS_TYPE_ANY);
  std::size_t heap = 0;
  for (int cycle = 0; cycle < 20; ++cycle) {
    Peer p;
    // Each cycle is a new peer port and sequence number, from 41000 and 7000 up to 41019 and
    // 140000, so nothing remembered from the connection before can match by chance.
    p.port = static_cast<std::uint16_t>(41000 + cycle);
    p.seq = 7000u * static_cast<std::uint32_t>(cycle + 1);
    ASSERT_EQ(Connect(p), h) << "cycle " << cycle;
    const Bytes in = Pattern(50, static_cast<std::uint8_t>(cycle));
    (void)SendNext(p, TCP_ACK | TCP_PSH, in);
    ASSERT_EQ(ReadAll(h), in) << "cycle " << cycle;
    ASSERT_EQ(PutAndCollect(h, p, in), in) << "cycle " << cycle;
    // Twenty cycles take each of the four endings five times, and each ending is followed by a
    // different one.
    switch (cycle % 4) {
      case 0: {  // the board closes first
        ASSERT_TRUE(TCPDisconnect(h));
        const std::vector<Sent> fin = TakeTcp();
        ASSERT_EQ(fin.size(), 1u);
        // A FIN takes up one sequence number, so its acknowledgement is seq + 1. The peer's own
        // FIN rides in the same segment, and the socket is listening again right after it.
        p.ack = fin[0].seg.seq + 1;
        (void)SendNext(p, TCP_ACK | TCP_FIN);
        break;
      }
      case 1: {  // the peer closes first
        (void)SendNext(p, TCP_ACK | TCP_FIN);
        // The socket is in CLOSE-WAIT here. The disconnect sends the board's FIN, and the peer's
        // ACK of it completes the close.
        ASSERT_TRUE(TCPDisconnect(h));
        const std::vector<Sent> fin = TakeTcp();
        ASSERT_EQ(fin.size(), 1u);
        p.ack = fin[0].seg.seq + 1;
        (void)SendNext(p, TCP_ACK);
        break;
      }
      case 2:  // the peer resets
        (void)SendNext(p, TCP_RST);
        break;
      default:  // the application leaves it to the CLOSE-WAIT deadline
        (void)SendNext(p, TCP_ACK | TCP_FIN);
        // 300 ms reach past the 200 ms CLOSE-WAIT deadline, at which the tick sends the FIN. The
        // loop picks it out of whatever else was sent to learn what to acknowledge.
        for (const Sent& s : RunCollect(300)) {
          if ((s.seg.flags & TCP_FIN) != 0) p.ack = s.seg.seq + 1;
        }
        (void)SendNext(p, TCP_ACK);
        break;
    }
    ASSERT_EQ(State(h), TCP_LISTEN) << "cycle " << cycle;
    ASSERT_NE(Rec(h)->pTxPkt, nullptr) << "the listener keeps its packet";
    // The socket was opened as ANY, but between connections it reads as IPv4.
    ASSERT_EQ(Rec(h)->addType, IP_ADDRESS_TYPE_IPV4);
    ASSERT_EQ(TCPSocketGetNet(h), nullptr) << "unbound again";
    // The baseline is taken after the first cycle, so that what the first connection allocates for
    // good is not counted. From then on each cycle must come back to exactly this figure,
    // whichever way it closed.
    if (cycle == 0) heap = TCPIP_HEAP_FreeSize(Heap());
    ASSERT_EQ(TCPIP_HEAP_FreeSize(Heap()), heap) << "cycle " << cycle;
    (void)TakeTcp();
  }
}

TEST_F(SocketTest, AListenerWhosePacketIPv4StillHoldsTakesTheNextConnectionThroughANewOne) {
  const TCP_SOCKET h = Listen(80);
  Peer a;
  ASSERT_EQ(Connect(a), h);
  // The link drops and the connection is reset from here: the RST waits in
  // IPv4's queue in the listener's packet.
  testmac::script().link = false;
  RunFor(200);
  // Called with false, the abort returns the socket to LISTEN and keeps its slot. The RST it makes
  // is the one packet counted in the queue below.
  _TcpAbort(Rec(h), false);
  ASSERT_EQ(State(h), TCP_LISTEN);
  ASSERT_EQ(TCPIP_IPV4_QueuedCount(), 1);
  testmac::script().link = true;
  RunFor(200);
  (void)TakeTcp();
  Peer b;
  b.port = 40001;
  ASSERT_EQ(Connect(b), h);
  // The new connection must run on a packet that IPv4 does not hold, addressed to the new peer.
  EXPECT_FALSE(Rec(h)->pTxPkt->flags.queued);
  EXPECT_TRUE(nettest::SameMac(Rec(h)->pTxPkt->remoteMACAddr, b.mac));
}

TEST_F(SocketTest, WithoutMemoryForAPacketTheSegmentIsDroppedAndTheListenerLeftAlone) {
  const TCP_SOCKET h = Listen(80);
  // A listener without a packet of its own (IPv4 held it when its last
  // connection ended), and a heap too full for a new one.
  TCPIP_IPV4_FreePacket(Rec(h)->pTxPkt);
  // The pointer has to be cleared along with the free, or the listener would go on using a freed
  // packet.
  Rec(h)->pTxPkt = nullptr;
  // Blocks of 32 bytes take the bulk of the heap, then blocks of 8 take the scraps, until nothing
  // is left. The pointers are kept so that all of it can be given back below.
  std::vector<void*> taken;
  while (void* b = _TCPIP_HEAP_Malloc(Heap(), 32)) taken.push_back(b);
  while (void* b = _TCPIP_HEAP_Malloc(Heap(), 8)) taken.push_back(b);
  Peer p;
  const std::uint32_t before = TCPDropCount(TCP_DROP_NO_PACKET);
  EXPECT_TRUE(SendNext(p, TCP_SYN).empty());
  EXPECT_EQ(TCPDropCount(TCP_DROP_NO_PACKET), before + 1);
  EXPECT_EQ(State(h), TCP_LISTEN);
  // The dropped SYN must not leave the listener half bound. With an interface or a remote port
  // left behind, it would be tied to a connection that does not exist.
  EXPECT_EQ(TCPSocketGetNet(h), nullptr);
  EXPECT_EQ(Rec(h)->remotePort, 0);
  for (void* b : taken) (void)_TCPIP_HEAP_Free(Heap(), b);
  // The peer sends its SYN again.
  Peer again;
  EXPECT_EQ(Connect(again), h);
}

// ---- Closing while the controller is busy --------------------------------------------------------

TEST_F(SocketTest, ADisconnectWhileTheControllerIsBusyStillGetsTheFinOut) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(Connect(p), h);
  ASSERT_EQ(TCPPutArray(h, Pattern(30).data(), 30), 30);
  testmac::script().txReady = false;
  EXPECT_TRUE(TCPDisconnect(h));
  // The state moves on although no segment has left. The 30 bytes and the FIN stay owed, and the
  // tick sends them.
  EXPECT_EQ(State(h), TCP_FIN_WAIT_1);
  EXPECT_TRUE(RunCollect(50).empty());
  testmac::script().txReady = true;
  const std::vector<Sent> out = RunCollect(10);
  ASSERT_EQ(out.size(), 1u) << "at the next tick the controller takes it";
  EXPECT_EQ(out[0].seg.payload, Pattern(30));
  EXPECT_NE(out[0].seg.flags & TCP_FIN, 0);
  // 30 bytes of data and one number for the FIN make 31. An ACK of 30 would leave the socket in
  // FIN-WAIT-1.
  p.ack = out[0].seg.seq + 31;
  (void)SendNext(p, TCP_ACK);
  EXPECT_EQ(State(h), TCP_FIN_WAIT_2);
}

// A controller busy for a moment (another connection's frame on the line)
// does not hold the segment back for a tick: the disconnect tries again at
// once, and the data and the FIN are out when it returns.
TEST_F(SocketTest, ADisconnectWhileTheControllerIsBusyForAMomentSendsTheFinAtOnce) {
  const TCP_SOCKET h = Listen(80);
  Peer p;
  ASSERT_EQ(Connect(p), h);
  (void)TakeTcp();
  ASSERT_EQ(TCPPutArray(h, Pattern(30).data(), 30), 30);
  testmac::script().busyAsks = 5;
  EXPECT_TRUE(TCPDisconnect(h));
  // The count is used up by the controller being asked again and again, which shows that the
  // disconnect itself did the retrying.
  EXPECT_EQ(testmac::script().busyAsks, 0u);
  const std::vector<Sent> out = TakeTcp();
  ASSERT_EQ(out.size(), 1u) << "sent within the disconnect, no tick ran";
  EXPECT_EQ(out[0].seg.payload, Pattern(30));
  EXPECT_NE(out[0].seg.flags & TCP_FIN, 0);
  EXPECT_EQ(State(h), TCP_FIN_WAIT_1);
  EXPECT_TRUE(RunCollect(50).empty()) << "nothing left for the tick";
}

TEST_F(SocketTest, ACloseWhileTheControllerIsBusyIsNoReasonToReset) {
  Peer p;
  const TCP_SOCKET h = ConnectClient(p);
  testmac::script().txReady = false;
  TCPClose(h);
  // The slot has to live on after TCPClose, since the FIN still has to go out and be acknowledged
  // from it.
  ASSERT_NE(_TcpSocketChk(h), nullptr) << "not aborted";
  testmac::script().txReady = true;
  const std::vector<Sent> out = RunCollect(10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seg.flags, TCP_FIN | TCP_ACK);
  p.ack = out[0].seg.seq + 1;
  (void)SendNext(p, TCP_ACK | TCP_FIN);
  EXPECT_EQ(_TcpSocketChk(h), nullptr) << "freed once the close completed";
}

TEST_F(SocketTest, ACloseOfAnUnconnectedClientFreesItAtOnce) {
  Peer p;
  // The client has sent its SYN and got no answer, so there is no connection to wind down and the
  // slot need not wait for a peer.
  const TCP_SOCKET h = OpenClient(p);
  TCPClose(h);
  EXPECT_EQ(_TcpSocketChk(h), nullptr);
  EXPECT_TRUE(TakeTcp().empty()) << "SYN-SENT has nothing to reset";
}

}  // namespace
}  // namespace tcptest
