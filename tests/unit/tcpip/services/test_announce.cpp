// The discovery announcement on the stack with the test MAC: the record a
// request draws and where it goes, the datagrams that are not requests,
// requests that come together, a record that waits for room or for a
// socket, an interface that is not linked, the DHCP client's leases and
// renewals, and the module's clean-up.
#include <gtest/gtest.h>

#include <string>

#include "tcpip/services/announce.h"
#include "tcpip/services/announce_wire.h"
#include "tcpip/services/dhcp.h"
#include "tests/unit/support/testmac/testmac.h"
#include "tests/unit/tcpip/services/dhcp_server.h"
#include "tests/unit/tcpip/transport/udp_fixture.h"

namespace {

using nettest::Bytes;
using nettest::Ip;
using udptest::SentUdp;
using udptest::UdpFields;

constexpr std::uint8_t kOffer = 2;
constexpr std::uint8_t kRequest = 3;
constexpr std::uint8_t kAck = 5;

UdpFields Request(std::uint16_t srcPort = ANNOUNCE_PORT, const Ip& dst = nettest::kOurIp) {
  UdpFields f;
  f.srcPort = srcPort;
  f.dstPort = ANNOUNCE_PORT;
  f.dst = dst;
  if (dst == nettest::kSubnetBroadcast || dst == nettest::kBroadcast) f.dstMac = nettest::kBcastMac;
  return f;
}

std::string Text(const std::uint8_t* p, std::uint32_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

class AnnounceTest : public udptest::UdpTest {
 protected:
  void SetUp() override {
    UdpTest::SetUp();
    Start();
    ASSERT_EQ(TCPIP_ANNOUNCE_State()->sm, DISCOVERY_LISTEN);
  }

  // The records among the frames (datagrams to port 30303).
  static std::vector<SentUdp> Records(const std::vector<Bytes>& frames) {
    std::vector<SentUdp> out;
    for (const SentUdp& d : Datagrams(frames)) {
      if (d.dstPort == ANNOUNCE_PORT) out.push_back(d);
    }
    return out;
  }
  std::vector<SentUdp> Ask(const Bytes& payload, const UdpFields& f = Request()) {
    Inject(udptest::UdpFrame(f, payload));
    Pass();
    return Records(TakeSent());
  }
  static void ExpectRecordOf(const SentUdp& d, const Ip& address) {
    EXPECT_EQ(d.dst, nettest::kSubnetBroadcast);
    EXPECT_TRUE(nettest::SameMac(d.dstMac, nettest::kBcastMac));
    EXPECT_EQ(d.src, address);
    EXPECT_GE(d.srcPort, UDP_EPHEMERAL_FIRST);
    EXPECT_TRUE(d.checksumOk);
    announce_wire::Fields f{};
    ASSERT_TRUE(announce_wire::Parse(nettest::ViewOf(d.payload), &f));
    EXPECT_EQ(d.payload.size(), 44u);
    EXPECT_TRUE(nettest::SameMac(f.macAddr, nettest::kOurMac));
    EXPECT_EQ(Text(f.macType, f.macTypeLength), "QEL9000");
    EXPECT_EQ(Text(f.hostName, f.hostNameLength), "DUREDUZUR      ");
    EXPECT_EQ(nettest::IpOf(f.ipv4Address), address);
    EXPECT_FALSE(f.truncated);
  }
};

TEST_F(AnnounceTest, ADiscoveryRequestDrawsOneRecordOnTheSubnetBroadcast) {
  const auto records = Ask(Bytes{'D'});
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordOf(records[0], nettest::kOurIp);
  EXPECT_EQ(TCPIP_ANNOUNCE_RequestMask(), 0u);
  // Nothing more comes of it.
  RunFor(500);
  EXPECT_TRUE(Records(TakeSent()).empty());
}

TEST_F(AnnounceTest, OnlyADFromTheDiscoveryPortIsARequest) {
  struct Case {
    const char* what;
    Bytes payload;
    UdpFields from;
    std::size_t records;
    ANNOUNCE_RX_DROP announceDrop;  // ANNOUNCE_DROP_COUNT: none
    bool noSocket;                  // UDP found no socket for it
  };
  const Case cases[] = {
      {"D and more", Bytes{'D', 'i', 's', 'c'}, Request(), 1, ANNOUNCE_DROP_COUNT, false},
      {"D to the subnet broadcast", Bytes{'D'}, Request(ANNOUNCE_PORT, nettest::kSubnetBroadcast), 1,
       ANNOUNCE_DROP_COUNT, false},
      {"d", Bytes{'d'}, Request(), 0, ANNOUNCE_DROP_NOT_REQUEST, false},
      {"another first byte", Bytes{'X', 'D'}, Request(), 0, ANNOUNCE_DROP_NOT_REQUEST, false},
      {"D from another port", Bytes{'D'}, Request(5000), 0, ANNOUNCE_DROP_COUNT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t notRequest = TCPIP_ANNOUNCE_DropCount(ANNOUNCE_DROP_NOT_REQUEST);
    const std::uint32_t noSocket = UDPDropCount(UDP_DROP_NO_SOCKET);
    EXPECT_EQ(Ask(c.payload, c.from).size(), c.records);
    EXPECT_EQ(TCPIP_ANNOUNCE_DropCount(ANNOUNCE_DROP_NOT_REQUEST),
              notRequest + (c.announceDrop == ANNOUNCE_DROP_NOT_REQUEST ? 1 : 0));
    EXPECT_EQ(UDPDropCount(UDP_DROP_NO_SOCKET), noSocket + (c.noSocket ? 1 : 0));
  }
}

TEST_F(AnnounceTest, RequestsBeforeTheSenderRunsGiveOneRecord) {
  // A lease event and a request in the same pass.
  ANNOUNCE_Notify(If0(), DHCP_EVENT_BOUND, nullptr);
  EXPECT_EQ(Ask(Bytes{'D'}).size(), 1u);

  // Requests in several passes while the sender finds no socket free.
  std::vector<UDP_SOCKET> held;
  for (UDP_PORT p = 2000;; ++p) {
    const UDP_SOCKET s = UDPOpenServer(IP_ADDRESS_TYPE_IPV4, p, nullptr);
    if (s == INVALID_UDP_SOCKET) break;
    held.push_back(s);
  }
  ASSERT_FALSE(held.empty());
  EXPECT_TRUE(Ask(Bytes{'D'}).empty());
  ANNOUNCE_Notify(If0(), DHCP_EVENT_CONN_LOST, nullptr);
  EXPECT_TRUE(Ask(Bytes{'D'}).empty());
  EXPECT_EQ(TCPIP_ANNOUNCE_RequestMask(), 1u);
  UDPClose(held.back());
  held.pop_back();
  Pass();
  const auto records = Records(TakeSent());
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordOf(records[0], nettest::kOurIp);
  for (UDP_SOCKET s : held) UDPClose(s);
}

TEST_F(AnnounceTest, ARecordWaitsForRoomAndThenGoesOnce) {
  // The record is never cut short: while UDP has no room for it, it waits.
  testmac::script().txReady = false;
  ANNOUNCE_Notify(If0(), DHCP_EVENT_BOUND, nullptr);
  RunFor(300);
  EXPECT_TRUE(Records(TakeSent()).empty());
  EXPECT_EQ(TCPIP_ANNOUNCE_RequestMask(), 1u) << "still pending";
  testmac::script().txReady = true;
  Pass();
  const auto records = Records(TakeSent());
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordOf(records[0], nettest::kOurIp);
  EXPECT_EQ(TCPIP_ANNOUNCE_RequestMask(), 0u);
}

TEST_F(AnnounceTest, AnInterfaceWithoutLinkHasItsRequestDropped) {
  testmac::script().link = false;
  RunFor(200);  // the 100 ms link poll sees it
  const std::uint32_t dropped = TCPIP_ANNOUNCE_DropCount(ANNOUNCE_DROP_NOT_LINKED);
  ANNOUNCE_Notify(If0(), DHCP_EVENT_CONN_LOST, nullptr);
  Pass();
  EXPECT_EQ(TCPIP_ANNOUNCE_RequestMask(), 0u);
  EXPECT_EQ(TCPIP_ANNOUNCE_DropCount(ANNOUNCE_DROP_NOT_LINKED), dropped + 1);
  testmac::script().link = true;
  RunFor(500);
  EXPECT_TRUE(Records(TakeSent()).empty()) << "a dropped request stays dropped";
  // Events that ask for nothing.
  ANNOUNCE_Notify(If0(), DHCP_EVENT_DISCOVER, nullptr);
  ANNOUNCE_Notify(If0(), DHCP_EVENT_LEASE_EXPIRED, nullptr);
  EXPECT_FALSE(TCPIP_ANNOUNCE_TaskPending());
}

TEST_F(AnnounceTest, TheCleanUpClosesTheListenerAndTheHandlerGoesWithIt) {
  const UDP_SOCKET listener = TCPIP_ANNOUNCE_State()->skt;
  ASSERT_NE(listener, INVALID_UDP_SOCKET);
  TCPIP_STACK_MODULE_CTRL ctrl{1, 0, Heap(), If0(), 0, TCPIP_STACK_ACTION_DEINIT, TCPIP_MAC_POWER_DOWN};
  TCPIP_ANNOUNCE_DeInit(&ctrl);
  EXPECT_EQ(TCPIP_ANNOUNCE_State()->skt, INVALID_UDP_SOCKET);
  EXPECT_EQ(UDPSocketInfo(listener)->localPort, 0) << "the slot is free again";
  ANNOUNCE_Notify(If0(), DHCP_EVENT_BOUND, nullptr);
  EXPECT_FALSE(TCPIP_ANNOUNCE_TaskPending());
  EXPECT_FALSE(TCPIP_ANNOUNCE_Task(If0()));
  // Up again, it opens its listener and answers as before (and the heap
  // is back where it was, the fixture checks).
  ctrl.stackAction = TCPIP_STACK_ACTION_INIT;
  ctrl.powerMode = TCPIP_MAC_POWER_FULL;
  ASSERT_TRUE(TCPIP_ANNOUNCE_Init(&ctrl, nullptr));
  Pass();
  EXPECT_EQ(Ask(Bytes{'D'}).size(), 1u);
}

TEST_F(AnnounceTest, WithoutTheDhcpClientTheModuleDoesNotStart) {
  TCPIP_STACK_DeInit();  // the DHCP client goes with the stack
  TCPIP_STACK_MODULE_CTRL ctrl{1, 0, nullptr, nullptr, 0, TCPIP_STACK_ACTION_INIT, TCPIP_MAC_POWER_FULL};
  EXPECT_FALSE(TCPIP_ANNOUNCE_Init(&ctrl, nullptr));
  EXPECT_FALSE(TCPIP_ANNOUNCE_TaskPending());
  TCPIP_ANNOUNCE_Send();  // nothing to do, nothing opened
}

// ---- Leases -------------------------------------------------------------------------------

class AnnounceLeaseTest : public AnnounceTest {
 protected:
  void SetUp() override {
    UdpTest::SetUp();
    netConfig_.startFlags = TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON;
    Start();  // the first discovery goes out
    // The client's socket, open at the baseline, is closed once it is bound.
    checkHeap_ = false;
  }
  // Answers the one DHCP message among the frames, of type `asked`, with
  // the scripted server's `reply`; the client reads it in the next pass.
  void Serve(const std::vector<Bytes>& frames, std::uint8_t asked, std::uint8_t reply, std::uint32_t lease) {
    const std::vector<dhcptest::Sent> m = dhcptest::Messages(frames);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].Type(), asked);
    dhcptest::Reply r;
    std::copy(std::begin(m[0].xid), std::end(m[0].xid), r.xid);
    r.options = dhcptest::GoodOptions(reply, lease);
    Inject(dhcptest::ReplyFrame(r));
    Pass(2);
  }
};

TEST_F(AnnounceLeaseTest, BeforeTheLeaseARequestDrawsNoRecord) {
  // No address yet: no subnet to announce to, and no address to announce.
  const std::uint32_t dropped = TCPIP_ANNOUNCE_DropCount(ANNOUNCE_DROP_NOT_LINKED);
  EXPECT_TRUE(Ask(Bytes{'D'}, Request(ANNOUNCE_PORT, nettest::kBroadcast)).empty());
  EXPECT_EQ(TCPIP_ANNOUNCE_DropCount(ANNOUNCE_DROP_NOT_LINKED), dropped + 1);
  EXPECT_EQ(TCPIP_ANNOUNCE_RequestMask(), 0u);
  // Bound, the lease's record goes, and a request draws one too.
  Serve(startFrames_, 1, kOffer, 64);
  Serve(TakeSent(), kRequest, kAck, 64);
  ASSERT_TRUE(DHCPIsBound(If0()));
  ASSERT_EQ(Records(TakeSent()).size(), 1u) << "the lease";
  const std::vector<SentUdp> records = Ask(Bytes{'D'}, Request(ANNOUNCE_PORT, nettest::kBroadcast));
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordOf(records[0], dhcptest::kOffered);
}

TEST_F(AnnounceLeaseTest, EachLeaseAndEachRenewalSendsOneRecord) {
  EXPECT_TRUE(Records(startFrames_).empty()) << "nothing before the lease";
  Serve(startFrames_, 1, kOffer, 64);  // counted as 62 s
  std::vector<Bytes> frames = TakeSent();
  EXPECT_TRUE(Records(frames).empty());
  Serve(frames, kRequest, kAck, 64);
  ASSERT_TRUE(DHCPIsBound(If0()));
  std::vector<SentUdp> records = Records(TakeSent());
  ASSERT_EQ(records.size(), 1u) << "the lease";
  ExpectRecordOf(records[0], dhcptest::kOffered);

  // The renewal at about 97 %: one request, its acknowledgement, one record.
  frames.clear();
  ASSERT_TRUE(RunUntil([&] { return !dhcptest::Messages(frames).empty(); },
                       [&] {
                         RunFor(100, 100);
                         for (Bytes& f : TakeSent()) frames.push_back(std::move(f));
                       },
                       700));
  EXPECT_TRUE(Records(frames).empty()) << "nothing while the lease ran";
  Serve(frames, kRequest, kAck, 320);
  records = Records(TakeSent());
  ASSERT_EQ(records.size(), 1u) << "the renewal";
  ExpectRecordOf(records[0], dhcptest::kOffered);
  RunFor(1000, 100);
  EXPECT_TRUE(Records(TakeSent()).empty());
}

}  // namespace
