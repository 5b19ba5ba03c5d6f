// UDP on the stack with the test MAC: sockets and ports, the ARP
// resolution of client sockets, sending (checksum, queueing while the link
// is down), reception (the Length field, one datagram per pass, matching
// and re-aiming) and the reads of the active-socket model. Every case ends
// with the stack heap back at its baseline.
#include <gtest/gtest.h>

#include <set>

#include "tcpip/ipv4/ipv4.h"
#include "tcpip/transport/udp.h"
#include "tests/unit/tcpip/transport/udp_fixture.h"
#include "tests/unit/support/testmac/testmac.h"

namespace {

using nettest::Bytes;
using nettest::Ip;
using nettest::kGateway;
using nettest::kOurIp;
using nettest::kPeerIp;
using nettest::kPeerMac;
using udptest::Checksum;
using udptest::SentUdp;
using udptest::UdpFields;

constexpr MAC_ADDR kGatewayMac = {{0x52, 0x54, 0x00, 0x00, 0x00, 0x01}};
constexpr Ip kFarIp = {{10, 9, 8, 7}};
// A server port none of the image's own services listens on.
constexpr UDP_PORT kServerPort = 1137;

IP_MULTI_ADDRESS Addr(const Ip& ip) {
  IP_MULTI_ADDRESS a{};
  a.v4Add = ip.addr();
  return a;
}

class UdpSocketTest : public udptest::UdpTest {
 protected:
  void SetUp() override {
    UdpTest::SetUp();
    Start();
  }
  void TearDown() override {
    for (UDP_SOCKET s : opened_) UDPClose(s);
    // What the closes freed, and the acknowledgements still to come.
    RunFor(11000, 100);
    UdpTest::TearDown();
  }

  UDP_SOCKET Keep(UDP_SOCKET s) {
    if (s != INVALID_UDP_SOCKET) opened_.push_back(s);
    return s;
  }
  UDP_SOCKET Server(UDP_PORT port) { return Keep(UDPOpenServer(IP_ADDRESS_TYPE_IPV4, port, nullptr)); }
  // A client whose next hop has answered.
  UDP_SOCKET Connected(const Ip& ip, UDP_PORT port) {
    AddNeighbour(ip, kPeerMac);
    const IP_MULTI_ADDRESS a = Addr(ip);
    const UDP_SOCKET s = Keep(UDPOpenClient(IP_ADDRESS_TYPE_IPV4, port, &a));
    EXPECT_TRUE(RunUntilTrue([s] { return UDPIsConnected(s); }, 1000));
    (void)TakeAnswering();
    return s;
  }
  // One datagram through the write sequence; answers what UDPFlush did.
  static std::uint16_t Send(UDP_SOCKET s, const Bytes& payload) {
    const auto n = static_cast<std::uint16_t>(payload.size());
    if (UDPIsTxPutReady(s, n) < n) return 0;
    EXPECT_EQ(UDPPutArray(s, payload.data(), n), n);
    return UDPFlush(s);
  }
  static Bytes ReadAll(UDP_SOCKET s) {
    Bytes b(UDPIsGetReady(s));
    b.resize(UDPGetArray(s, b.data(), static_cast<std::uint16_t>(b.size())));
    return b;
  }

  std::vector<UDP_SOCKET> opened_;
};

// ---- Sockets and ports ---------------------------------------------------------------------

TEST_F(UdpSocketTest, EphemeralPortsLieInTheDynamicRangeAndDiffer) {
  std::set<UDP_PORT> ports;
  for (int i = 0; i < 4; ++i) {
    const UDP_SOCKET s = Keep(UDPOpenClient(IP_ADDRESS_TYPE_IPV4, 53, nullptr));
    ASSERT_NE(s, INVALID_UDP_SOCKET);
    const UDP_PORT p = UDPSocketInfo(s)->localPort;
    EXPECT_GE(p, 49152);
    ports.insert(p);
  }
  EXPECT_EQ(ports.size(), 4u);
  // Binding to the port a socket already has is refused: it is in use.
  const UDP_SOCKET s = opened_[0];
  EXPECT_FALSE(UDPBind(s, IP_ADDRESS_TYPE_IPV4, UDPSocketInfo(s)->localPort, nullptr));
  EXPECT_TRUE(UDPBind(s, IP_ADDRESS_TYPE_IPV4, 4000, nullptr));
  EXPECT_FALSE(UDPBind(opened_[1], IP_ADDRESS_TYPE_IPV4, 4000, nullptr));
  EXPECT_EQ(UDPOpenServer(IP_ADDRESS_TYPE_IPV6, 9, nullptr), INVALID_UDP_SOCKET);
}

TEST_F(UdpSocketTest, TheNinthOpenFailsAndAClosedSlotServesAgain) {
  // The image's services keep their listeners in some of the 8 slots; the
  // test takes the others.
  int open = 0;
  for (UDP_SOCKET s = 0; s < 8; ++s) open += UDPSocketInfo(s)->localPort != 0 ? 1 : 0;
  ASSERT_LE(open, 5);
  for (int i = open; i < 8; ++i) ASSERT_NE(Server(static_cast<UDP_PORT>(1000 + i)), INVALID_UDP_SOCKET);
  EXPECT_EQ(UDPOpenServer(IP_ADDRESS_TYPE_IPV4, 2000, nullptr), INVALID_UDP_SOCKET);
  EXPECT_EQ(UDPOpenClient(IP_ADDRESS_TYPE_IPV4, 53, nullptr), INVALID_UDP_SOCKET);
  const UDP_SOCKET third = opened_[2];
  UDPClose(third);
  opened_.erase(opened_.begin() + 2);
  EXPECT_EQ(Server(2000), third);
}

TEST_F(UdpSocketTest, OnlyTheStrictnessOptionsAreTaken) {
  const UDP_SOCKET s = Server(9);
  int on = 1;
  EXPECT_TRUE(UDPSetOptions(s, UDP_OPTION_STRICT_PORT, &on));
  EXPECT_EQ(UDPSocketInfo(s)->flags.looseRemPort, 0);
  EXPECT_TRUE(UDPSetOptions(s, UDP_OPTION_STRICT_NET, nullptr));
  EXPECT_EQ(UDPSocketInfo(s)->flags.looseNetIf, 1);
  EXPECT_FALSE(UDPSetOptions(s, UDP_OPTION_LINGER, &on));
  EXPECT_FALSE(UDPSetOptions(INVALID_UDP_SOCKET, UDP_OPTION_STRICT_PORT, &on));
}

// ---- Resolution of client sockets -------------------------------------------------------------

TEST_F(UdpSocketTest, AClientSendsOnlyOnceItsNextHopAnswered) {
  struct Case {
    Ip destination;
    Ip nextHop;
    MAC_ADDR mac;
  };
  for (const Case& c : {Case{kPeerIp, kPeerIp, kPeerMac}, Case{kFarIp, kGateway, kGatewayMac}}) {
    SCOPED_TRACE(static_cast<int>(c.destination.v[0]));
    const IP_MULTI_ADDRESS a = Addr(c.destination);
    const UDP_SOCKET s = Keep(UDPOpenClient(IP_ADDRESS_TYPE_IPV4, 7000, &a));
    ASSERT_NE(s, INVALID_UDP_SOCKET);
    EXPECT_FALSE(UDPIsConnected(s));
    // Not writable while resolving: nothing may go to 00:00:00:00:00:00.
    EXPECT_EQ(UDPIsTxPutReady(s, 10), 0);
    Pass();
    const std::vector<Bytes> asked = TakeSent();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(udptest::IsArp(asked[0]));
    EXPECT_EQ(nettest::IpOf(nettest::ArpOf(asked[0]).TargetIp()), c.nextHop) << "ARP asks for the next hop";
    // Even made the active socket (by a read preparation), it flushes
    // nothing.
    EXPECT_EQ(UDPIsGetReady(s), 0);
    EXPECT_EQ(UDPFlush(s), 0);
    EXPECT_TRUE(TakeSent().empty());

    // ARP repeats its request 2 s later; this time it is answered.
    AddNeighbour(c.nextHop, c.mac);
    ASSERT_TRUE(RunUntilTrue([s] { return UDPIsConnected(s); }, 3000));
    EXPECT_EQ(Send(s, Bytes{1, 2, 3}), 11);
    const auto sent = Datagrams(TakeAnswering());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(nettest::SameMac(sent[0].dstMac, c.mac));
    EXPECT_EQ(sent[0].dst, c.destination);
  }
}

TEST_F(UdpSocketTest, AnUnansweredResolutionIsRetriedEverDoublingTo16Seconds) {
  const IP_MULTI_ADDRESS a = Addr(kPeerIp);
  const UDP_SOCKET s = Keep(UDPOpenClient(IP_ADDRESS_TYPE_IPV4, 7000, &a));
  std::vector<SYS_TICK> starts;
  std::vector<SYS_TICK> requests;  // tick counts of the ARP requests on the wire
  SYS_TICK last = ~SYS_TICK{0};
  for (int step = 0; step < 8000; ++step) {  // 80 s in 10 ms passes
    RunFor(10);
    if (UDPSocketInfo(s)->eventTime != last) {
      last = UDPSocketInfo(s)->eventTime;
      starts.push_back(last);
    }
    for (const Bytes& f : TakeSent()) {
      if (udptest::IsArp(f)) requests.push_back(_SystemTickCount);
    }
  }
  EXPECT_FALSE(UDPIsConnected(s));
  // 250, 500, 1000, 2000, 4000, 8000 ms, then every 16 s; each a pass or two
  // after its interval ran out (2 ms ticks, 10 ms passes).
  const SYS_TICK expected[] = {125, 250, 500, 1000, 2000, 4000, 8000, 8000, 8000};
  ASSERT_GE(starts.size(), std::size(expected) + 1);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const SYS_TICK gap = starts[i + 1] - starts[i];
    EXPECT_GT(gap, expected[i]) << "retry " << i + 1;
    EXPECT_LE(gap, expected[i] + 10) << "retry " << i + 1;
  }
  // ARP repeats its own request every 2 s until it gives the address up
  // after 60 s; the socket's next retry then asks again.
  ASSERT_FALSE(requests.empty());
  const SYS_TICK first = requests.front();
  bool askedAgain = false;
  for (SYS_TICK t : requests) {
    if (t - first > 61 * 500 && t - first <= (61 + 17) * 500) askedAgain = true;
  }
  EXPECT_TRUE(askedAgain);
}

TEST_F(UdpSocketTest, BroadcastAndMulticastDestinationsNeedNoResolution) {
  struct Case {
    Ip destination;
    MAC_ADDR mac;
  };
  const Case cases[] = {
      {{{255, 255, 255, 255}}, nettest::kBcastMac},
      {nettest::kSubnetBroadcast, nettest::kBcastMac},
      {{{224, 0, 0, 251}}, {{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB}}},
      {{{239, 255, 1, 2}}, {{0x01, 0x00, 0x5E, 0x7F, 0x01, 0x02}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.destination.v[0]));
    const IP_MULTI_ADDRESS a = Addr(c.destination);
    const UDP_SOCKET s = Keep(UDPOpenClient(IP_ADDRESS_TYPE_IPV4, 30303, &a));
    EXPECT_TRUE(UDPIsConnected(s)) << "at once";
    EXPECT_EQ(Send(s, Bytes{9}), 9);
    Pass();
    const std::vector<Bytes> frames = TakeSent();
    ASSERT_EQ(frames.size(), 1u) << "the datagram and no ARP request";
    SentUdp d;
    ASSERT_TRUE(udptest::ParseUdp(frames[0], &d));
    EXPECT_TRUE(nettest::SameMac(d.dstMac, c.mac));
    EXPECT_EQ(d.dst, c.destination);
  }
}

// ---- Sending ------------------------------------------------------------------------------

TEST_F(UdpSocketTest, ThreeHundredBytesGoOutAsOneDatagramWithItsChecksum) {
  const UDP_SOCKET s = Connected(kPeerIp, 5555);
  const Bytes payload = nettest::Pattern(300, 3);
  EXPECT_EQ(Send(s, payload), 308);
  const auto sent = Datagrams(TakeSent());
  ASSERT_EQ(sent.size(), 1u);
  const SentUdp& d = sent[0];
  EXPECT_EQ(d.length, 308);
  EXPECT_EQ(d.srcPort, UDPSocketInfo(s)->localPort);
  EXPECT_EQ(d.dstPort, 5555);
  EXPECT_EQ(d.src, kOurIp);
  EXPECT_EQ(d.dst, kPeerIp);
  EXPECT_TRUE(d.checksumOk) << "pseudo header, header and data sum to all ones";
  EXPECT_EQ(d.payload, payload);
  // The socket's next datagram carries only its own payload.
  EXPECT_EQ(Send(s, Bytes{7, 7}), 10);
  const auto next = Datagrams(TakeSent());
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].payload, (Bytes{7, 7}));
  EXPECT_TRUE(next[0].checksumOk);
}

TEST_F(UdpSocketTest, WithTheLinkDownDatagramsWaitInIPv4AndGoOutInOrderLater) {
  const UDP_SOCKET s = Connected(kPeerIp, 5555);
  testmac::script().link = false;
  RunFor(200);  // the link poll sees it
  ASSERT_FALSE(_TCPIPStackIsNetLinked(If0()));

  EXPECT_EQ(Send(s, Bytes(40, 0xA1)), 48) << "the UDP length, though it waits";
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 1);
  const IPV4_PACKET* queued = UDPSocketInfo(s)->pTxPkt;
  // The next datagram is written into a copy; the queued one is left alone.
  EXPECT_EQ(Send(s, Bytes(10, 0xB2)), 18);
  EXPECT_NE(UDPSocketInfo(s)->pTxPkt, queued);
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 2);
  EXPECT_TRUE(TakeSent().empty());

  testmac::script().link = true;
  RunFor(1500);
  const auto sent = Datagrams(TakeSent());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload, Bytes(40, 0xA1));
  EXPECT_EQ(sent[1].payload, Bytes(10, 0xB2));
  EXPECT_TRUE(sent[0].checksumOk && sent[1].checksumOk);
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 0);
  // And the socket goes on as before.
  EXPECT_EQ(Send(s, Bytes{1}), 9);
  EXPECT_EQ(Datagrams(TakeSent()).size(), 1u);
}

TEST_F(UdpSocketTest, AQueuedDatagramIsGivenUpAfterTenSecondsAndAClosedSocketsPacketFreed) {
  const UDP_SOCKET s = Connected(kPeerIp, 5555);
  testmac::script().link = false;
  RunFor(200);
  EXPECT_EQ(Send(s, Bytes(20, 1)), 28);
  EXPECT_EQ(Send(s, Bytes(20, 2)), 28);
  // Closed while IPv4 holds its packets: their acknowledgements free them
  // (the heap check at the end shows it).
  UDPClose(s);
  opened_.clear();
  RunFor(11000, 100);
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 0);
  testmac::script().link = true;
  RunFor(1500, 100);
  EXPECT_TRUE(Datagrams(TakeSent()).empty());
}

TEST_F(UdpSocketTest, ADatagramIPv4HoldsKeepsItsDestinationWhenASenderReAimsTheSocket) {
  const UDP_SOCKET s = Server(kServerPort);
  UdpFields first;
  first.srcPort = 1111;
  first.dstPort = kServerPort;
  Inject(udptest::UdpFrame(first, Bytes{1}));
  Pass();
  UDPDiscard(s);
  testmac::script().link = false;
  RunFor(200);
  ASSERT_EQ(Send(s, Bytes(6, 0xAA)), 14) << "queued for the first sender";
  // Without a new preparation nothing is written into the held packet.
  EXPECT_EQ(UDPPut(s, 0xEE), 0);

  // Another sender re-aims the socket while IPv4 holds the datagram.
  UdpFields second;
  second.src = Ip{{192, 168, 77, 30}};
  second.srcMac = MAC_ADDR{{0x52, 0x54, 0x00, 0x00, 0x00, 0x30}};
  second.srcPort = 2222;
  second.dstPort = kServerPort;
  testmac::script().link = true;
  Inject(udptest::UdpFrame(second, Bytes{2}));
  Pass();
  UDPDiscard(s);
  RunFor(1500);
  EXPECT_EQ(Send(s, Bytes(3, 0xBB)), 11);
  const auto sent = Datagrams(TakeSent());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].dst, kPeerIp);
  EXPECT_TRUE(nettest::SameMac(sent[0].dstMac, kPeerMac)) << "the frame still goes to the first sender";
  EXPECT_EQ(sent[0].dstPort, 1111);
  EXPECT_EQ(sent[0].payload, Bytes(6, 0xAA));
  EXPECT_EQ(sent[1].dst, second.src);
  EXPECT_TRUE(nettest::SameMac(sent[1].dstMac, second.srcMac));
  EXPECT_EQ(sent[1].dstPort, 2222);
  EXPECT_EQ(sent[1].payload, Bytes(3, 0xBB));
}

// ---- Reception ------------------------------------------------------------------------------

// What arrives is 8 header bytes and 20 of data (an IPv4 payload of 28).
TEST_F(UdpSocketTest, TheLengthFieldDecidesWhatIsReadAndChecked) {
  struct Case {
    int length;
    Checksum checksum;
    int readable;  // -1: dropped
    UDP_RX_DROP reason;
  };
  const Case cases[] = {
      {0, Checksum::kNone, -1, UDP_DROP_LENGTH},
      {0, Checksum::kRight, -1, UDP_DROP_LENGTH},
      {7, Checksum::kNone, -1, UDP_DROP_LENGTH},
      {7, Checksum::kRight, -1, UDP_DROP_LENGTH},
      {8, Checksum::kNone, 0, UDP_DROP_COUNT},
      {8, Checksum::kRight, 0, UDP_DROP_COUNT},
      {25, Checksum::kRight, 17, UDP_DROP_COUNT},  // shorter: the rest is not the datagram's
      {25, Checksum::kOverAll, -1, UDP_DROP_CHECKSUM},
      {28, Checksum::kNone, 20, UDP_DROP_COUNT},
      {28, Checksum::kRight, 20, UDP_DROP_COUNT},
      {28, Checksum::kWrong, -1, UDP_DROP_CHECKSUM},
      {29, Checksum::kNone, -1, UDP_DROP_LENGTH},
      {29, Checksum::kRight, -1, UDP_DROP_LENGTH},
      {65535, Checksum::kNone, -1, UDP_DROP_LENGTH},
      {65535, Checksum::kRight, -1, UDP_DROP_LENGTH},
  };
  const UDP_SOCKET s = Server(7);
  const Bytes payload = nettest::Pattern(20, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Length " << c.length << " checksum " << static_cast<int>(c.checksum));
    UdpFields f;
    f.length = c.length;
    f.checksum = c.checksum;
    const std::uint32_t before = c.readable < 0 ? UDPDropCount(c.reason) : 0;
    Inject(udptest::UdpFrame(f, payload));
    Pass();
    if (c.readable < 0) {
      EXPECT_EQ(UDPIsGetReady(s), 0);
      EXPECT_EQ(UDPDropCount(c.reason), before + 1);
      continue;
    }
    EXPECT_EQ(UDPIsGetReady(s), c.readable);
    const Bytes got = ReadAll(s);
    EXPECT_EQ(got, Bytes(payload.begin(), payload.begin() + c.readable));
    std::uint8_t more = 0;
    EXPECT_EQ(UDPGet(s, &more), 0) << "nothing past the datagram";
    UDPDiscard(s);
    (void)TakeSent();
  }
}

// One's complement has two zeros. A source address chosen so that the
// pseudo header alone sums to all ones: the datagram's own bytes, its
// checksum with them, then sum to all ones as well, and it is as good as
// any other.
TEST_F(UdpSocketTest, ADatagramWhosePseudoHeaderAloneSumsToAllOnesIsTaken) {
  const UDP_SOCKET s = Server(7);
  const Bytes payload = {1, 2, 3, 4};
  UdpFields f;
  const auto word = [](const Ip& ip, int i) { return std::uint32_t{ip.v[i]} << 8 | ip.v[i + 1]; };
  std::uint32_t sum = word(f.src, 0) + word(f.dst, 0) + word(f.dst, 2) + IPV4_PROTOCOL_UDP +
                      UDP_HEADER_SIZE + static_cast<std::uint32_t>(payload.size());
  sum = (sum & 0xFFFFu) + (sum >> 16);
  const std::uint32_t low = 0xFFFFu - sum;
  f.src.v[2] = static_cast<std::uint8_t>(low >> 8);
  f.src.v[3] = static_cast<std::uint8_t>(low);
  ASSERT_EQ((word(f.src, 0) + word(f.src, 2) + word(f.dst, 0) + word(f.dst, 2) + IPV4_PROTOCOL_UDP +
             UDP_HEADER_SIZE + payload.size()) % 0xFFFFu, 0u);
  const std::uint32_t before = UDPDropCount(UDP_DROP_CHECKSUM);
  Inject(udptest::UdpFrame(f, payload));
  Pass();
  EXPECT_EQ(UDPDropCount(UDP_DROP_CHECKSUM), before);
  EXPECT_EQ(ReadAll(s), payload);
}

TEST_F(UdpSocketTest, TwoDatagramsInOnePassAreHeldOneAfterTheOther) {
  const UDP_SOCKET s = Server(7);
  Inject(udptest::UdpFrame(UdpFields{}, Bytes{1, 1, 1}));
  Inject(udptest::UdpFrame(UdpFields{}, Bytes{2, 2}));
  Pass();
  EXPECT_EQ(testmac::Waiting(), 1u) << "the dispatch stopped at the held datagram";
  EXPECT_EQ(ReadAll(s), (Bytes{1, 1, 1}));
  Pass();
  EXPECT_EQ(testmac::Waiting(), 0u);
  EXPECT_EQ(ReadAll(s), (Bytes{2, 2}));
  Pass();
  EXPECT_EQ(UDPIsGetReady(s), 0) << "released by the next dispatch";
}

TEST_F(UdpSocketTest, DatagramsNoSocketTakesAreDroppedAndTheDispatchGoesOn) {
  const UDP_SOCKET s = Server(7);
  UdpFields toNobody;
  toNobody.dstPort = 9999;
  UdpFields fromUs;
  fromUs.src = kOurIp;
  const std::uint32_t noSocket = UDPDropCount(UDP_DROP_NO_SOCKET);
  const std::uint32_t own = TCPIP_IPV4_DropCount(IPV4_DROP_SOURCE);
  Inject(udptest::UdpFrame(toNobody, Bytes{1}));
  Inject(udptest::UdpFrame(fromUs, Bytes{2}));
  Inject(udptest::UdpFrame(UdpFields{}, Bytes{3}));
  Pass();
  EXPECT_EQ(UDPDropCount(UDP_DROP_NO_SOCKET), noSocket + 1);
  // A datagram from the interface's own address is refused by IPv4
  // already, as every protocol's is.
  EXPECT_EQ(TCPIP_IPV4_DropCount(IPV4_DROP_SOURCE), own + 1);
  EXPECT_EQ(ReadAll(s), (Bytes{3})) << "in the same pass";
  EXPECT_TRUE(TakeSent().empty()) << "no ICMP for a closed port";
}

TEST_F(UdpSocketTest, AServerAnswersTheSenderOfABroadcastFromItsOwnAddress) {
  const UDP_SOCKET s = Server(kServerPort);
  UdpFields q;
  q.src = Ip{{192, 168, 77, 20}};
  q.srcPort = 1234;
  q.dstPort = kServerPort;
  q.dst = nettest::kSubnetBroadcast;
  q.dstMac = nettest::kBcastMac;
  Inject(udptest::UdpFrame(q, Bytes(12, 0x33)));
  Pass();
  EXPECT_EQ(UDPIsGetReady(s), 12);
  UDPDiscard(s);
  EXPECT_EQ(Send(s, Bytes{4, 5}), 10);
  auto sent = Datagrams(TakeSent());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dst, q.src);
  EXPECT_EQ(sent[0].dstPort, 1234);
  EXPECT_EQ(sent[0].src, kOurIp);
  EXPECT_TRUE(nettest::SameMac(sent[0].dstMac, kPeerMac));

  // A unicast datagram re-aims it again, from the address it was sent to.
  UdpFields u;
  u.srcPort = 5000;
  u.dstPort = kServerPort;
  Inject(udptest::UdpFrame(u, Bytes{1}));
  Pass();
  UDPDiscard(s);
  EXPECT_EQ(Send(s, Bytes{6}), 9);
  sent = Datagrams(TakeSent());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dst, kPeerIp);
  EXPECT_EQ(sent[0].dstPort, 5000);
  EXPECT_EQ(sent[0].src, kOurIp);
}

// ---- Reading ------------------------------------------------------------------------------

TEST_F(UdpSocketTest, ReadsServeOnlyTheSocketTheDatagramIsHeldFor) {
  const UDP_SOCKET s = Server(7);
  const UDP_SOCKET other = Server(8);
  Inject(udptest::UdpFrame(UdpFields{}, nettest::Pattern(10)));
  Pass();
  std::uint8_t b[10] = {};
  EXPECT_EQ(UDPIsGetReady(other), 0);
  EXPECT_EQ(UDPGetArray(s, b, 10), 0) << "the other socket is the active one now";
  ASSERT_EQ(UDPIsGetReady(s), 10);
  EXPECT_EQ(UDPGetArray(s, nullptr, 4), 4) << "skipped";
  EXPECT_EQ(UDPIsGetReady(s), 6);
  EXPECT_EQ(UDPGetArray(s, b, 10), 6);
  EXPECT_EQ(b[0], nettest::Pattern(10)[4]);
  UDPSetRxOffset(s, 2);
  EXPECT_EQ(UDPIsGetReady(s), 8);
  UDPSetRxOffset(s, 500);
  EXPECT_EQ(UDPIsGetReady(s), 0) << "past the end nothing is left";
  EXPECT_EQ(UDPGetArray(s, b, 10), 0);
}

TEST_F(UdpSocketTest, AClosedSocketIsForgottenEverywhereAndItsDatagramReleased) {
  const UDP_SOCKET s = Server(7);
  Inject(udptest::UdpFrame(UdpFields{}, Bytes{1, 2, 3}));
  Pass();
  ASSERT_EQ(UDPIsGetReady(s), 3);
  const unsigned discards = testmac::stats().discardCalls;
  UDPClose(s);
  opened_.clear();
  EXPECT_EQ(testmac::stats().discardCalls, discards + 1) << "the frame is released";
  const UDP_DCPT* d = UDPNetDcpt(If0());
  EXPECT_EQ(d->SocketWithRxData, INVALID_UDP_SOCKET);
  EXPECT_EQ(d->activeUDPSocket, INVALID_UDP_SOCKET);

  // A new socket in the same slot inherits nothing.
  const UDP_SOCKET again = Server(7);
  ASSERT_EQ(again, s);
  std::uint8_t b = 0;
  EXPECT_EQ(UDPGet(again, &b), 0);
  EXPECT_EQ(UDPPut(again, 1), 0) << "not prepared for writing";
  EXPECT_EQ(UDPFlush(again), 0);
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(UdpSocketTest, NothingIsWrittenBeforeAPreparation) {
  const UDP_SOCKET s = Server(7);
  EXPECT_EQ(UDPIsTxPutReady(s, 5), 0) << "a server that heard no one is on no interface yet";
  UDPSocketSetNet(s, If0());
  EXPECT_EQ(UDPPut(s, 1), 0);
  EXPECT_EQ(UDPGetTxCount(s), 8) << "the header alone";
  EXPECT_EQ(UDPIsTxPutReady(s, 5), 64) << "room for a small segment";
  EXPECT_EQ(UDPPut(s, 1), 1);
  EXPECT_EQ(UDPGetTxCount(s), 9);
  EXPECT_EQ(UDPFlush(s), 9);
  const auto sent = Datagrams(TakeSent());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dst, nettest::kBroadcast) << "a server sends to all before it hears anyone";
}

}  // namespace
