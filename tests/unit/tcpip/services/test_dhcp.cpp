// The DHCP client against a scripted server on the test MAC, grouped by the
// state the client is in: the discovery and its messages, the offer, the
// request, the lease and its renewal, the link, and the stand-ins for the
// DHCP server and link-local service. The stack heap returns to where it
// was before the link came up once the client is stopped.
#include <gtest/gtest.h>

#include <algorithm>

#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/services/dhcp_hooks.h"
#include "tcpip/services/dhcp_wire.h"
#include "tests/unit/tcpip/services/dhcp_server.h"
#include "tests/unit/support/testmac/testmac.h"

namespace {

using dhcptest::GoodOptions;
using dhcptest::Join;
using dhcptest::kOffered;
using dhcptest::kServer;
using dhcptest::Opt;
using dhcptest::OptIp;
using dhcptest::OptU32;
using dhcptest::Reply;
using dhcptest::Sent;
using nettest::Bytes;
using nettest::Ip;

constexpr std::uint8_t kDiscover = 1;
constexpr std::uint8_t kOffer = 2;
constexpr std::uint8_t kRequest = 3;
constexpr std::uint8_t kAck = 5;
constexpr std::uint8_t kNak = 6;

Ip IpOf(IPV4_ADDR a) { return Ip{{a.v[0], a.v[1], a.v[2], a.v[3]}}; }

// Plays the exchange one message at a time: StartWith brings the link up and keeps the first
// discovery, Next and One hand out what the client sent, To builds a reply to such a message and
// Answer delivers it. Replies are made from captured messages because the client accepts only its
// current transaction id.
class DhcpTest : public udptest::UdpTest {
 protected:
  void TearDown() override {
    // There is no interface if the stack never started. The client is stopped while the stack
    // still runs, because the heap can only be compared with the baseline before the base class
    // takes the stack down. A test that skipped StartWith has a null handler handle, for which
    // deregistering merely returns false.
    if (If0() != nullptr) {
      (void)DHCPDeRegisterHandler(handle_);
      (void)DHCPDisable(If0());
      RunFor(11000, 100);  // what IPv4 still holds is acknowledged
      EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), baseline_) << "stack heap not back to its baseline";
    }
    UdpTest::TearDown();
  }

  // The stack with the client on; the first DHCPDISCOVER goes out in the
  // pass after the link came up.
  void StartWith(TCPIP_NETWORK_CONFIG_FLAGS flags = TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON) {
    netConfig_.startFlags = flags;
    ASSERT_TRUE(TCPIP_STACK_Init(&netConfig_, 1, nullptr, 0));
    // Taken before the handler is registered and before the client starts, so whatever either of
    // them allocates has to be given back by TearDown.
    TakeBaseline();
    handle_ = DHCPRegisterHandler(nullptr, Record, this);
    ASSERT_NE(handle_, nullptr);
    ASSERT_TRUE(RunUntil([this] { return _TCPIPStackIsNetLinked(If0()); }, [this] { RunFor(10); }, 50));
    Pass();
    // Kept for the first call of Next or One, which would otherwise find nothing, as the discovery
    // has already left.
    pending_ = dhcptest::Messages(TakeAnswering());
    (void)TakeConsole();
  }

  static void Record(TCPIP_NET_HANDLE, DHCP_EVENT_TYPE ev, const void* self) {
    // The pointer is the fixture given at registration. It was not const there, so casting the
    // const away and appending to its list is well defined.
    static_cast<DhcpTest*>(const_cast<void*>(self))->events_.push_back(ev);
  }

  // The stack heap as the services keep it while the stack runs: the name
  // service and the announcement open their listening sockets in the
  // first two passes (before the link is seen, so the client has not
  // started).
  void TakeBaseline() {
    Pass(2);
    baseline_ = TCPIP_HEAP_FreeSize(Heap());
    checkHeap_ = false;  // checked here, with the client stopped
  }

  // The messages sent after `ms` more of passes (those not yet taken first).
  std::vector<Sent> Next(std::uint64_t ms = 0) {
    // With 0 no pass runs, and only what has already been sent is collected. Messages kept from
    // StartWith come first, so the result stays in sending order.
    if (ms != 0) RunAnswering(ms);
    std::vector<Sent> out = pending_;
    pending_.clear();
    for (const Sent& m : dhcptest::Messages(TakeAnswering())) out.push_back(m);
    return out;
  }
  // Exactly one message of the type.
  Sent One(std::uint8_t type, std::uint64_t ms = 0) {
    const std::vector<Sent> got = Next(ms);
    // The ASSERT macros need a function that returns void, so a missing message is reported here
    // and an empty one returned for the caller to go on with.
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return Sent{};
    EXPECT_EQ(got[0].Type(), type);
    return got[0];
  }

  static Reply To(const Sent& m, Bytes options) {
    Reply r;
    // Only the transaction id comes from the message. The other fields keep the defaults of a good
    // reply, and a test changes the one it is about afterwards.
    std::copy(std::begin(m.xid), std::end(m.xid), r.xid);
    r.options = std::move(options);
    return r;
  }
  // The reply arrives; the client reads it in the next pass, before that
  // pass's dispatch releases it.
  void Answer(const Reply& r) {
    Inject(dhcptest::ReplyFrame(r));
    Pass(2);
  }

  // Discovery to lease, with the fixture's good server; answers the request.
  Sent Bind(std::uint32_t lease = 3600) {
    // Takes the discovery that StartWith kept, so nothing may have consumed it before. The request
    // is returned for tests that want to look at it.
    const Sent d = One(kDiscover);
    Answer(To(d, GoodOptions(kOffer, lease)));
    const Sent req = One(kRequest);
    Answer(To(req, GoodOptions(kAck, lease)));
    EXPECT_TRUE(DHCPIsBound(If0()));
    return req;
  }

  void LinkTo(bool up) {
    testmac::script().link = up;
    RunAnswering(200);  // the 100 ms link poll
  }

  [[nodiscard]] const DHCP_CLIENT_VARS& Client() const { return *DHCPClientOf(If0()); }
  [[nodiscard]] bool Saw(DHCP_EVENT_TYPE ev) const {
    return std::find(events_.begin(), events_.end(), ev) != events_.end();
  }

  // Messages captured by StartWith and not yet handed out; Next empties it.
  std::vector<Sent> pending_;
  // In the order in which the handler was called. Tests clear it to look at a later phase alone.
  std::vector<DHCP_EVENT_TYPE> events_;
  DHCP_HANDLE handle_ = nullptr;
  std::size_t baseline_ = 0;
};

// ---- Discovery --------------------------------------------------------------------------------

TEST_F(DhcpTest, DiscoverRequestAndAckLeaseTheAddress) {
  StartWith();
  const Sent d = One(kDiscover);
  EXPECT_EQ(d.udp.src, (Ip{{0, 0, 0, 0}}));
  EXPECT_EQ(d.udp.dst, nettest::kBroadcast);
  EXPECT_TRUE(nettest::SameMac(d.udp.dstMac, nettest::kBcastMac));
  // The smallest BOOTP message: 236 bytes of fixed fields and 64 for the cookie, the options and
  // padding.
  EXPECT_EQ(d.udp.payload.size(), 300u);
  EXPECT_EQ(d.op, 1);
  EXPECT_EQ(d.flags, 0x8000) << "the first discovery asks for broadcast replies";
  EXPECT_TRUE(nettest::SameMac(d.chaddr, nettest::kOurMac));
  EXPECT_TRUE(d.cookieOk && d.ended);
  // Message type, then the parameter request list, which asks for mask, router, DNS servers and
  // host name. No address is requested, as none was held before.
  EXPECT_EQ(d.order, (std::vector<std::uint8_t>{53, 55}));
  EXPECT_EQ(d.options.at(55), (Bytes{1, 3, 6, 12}));
  EXPECT_EQ(IpOf(If0()->netIPAddr), (Ip{{0, 0, 0, 0}}));

  Answer(To(d, GoodOptions(kOffer)));
  const Sent req = One(kRequest);
  EXPECT_EQ(req.udp.src, (Ip{{0, 0, 0, 0}}));
  EXPECT_EQ(req.udp.dst, nettest::kBroadcast);
  // The request belongs to the exchange the discovery opened, so it carries the same transaction
  // id.
  EXPECT_EQ(std::vector<std::uint8_t>(req.xid, req.xid + 4), std::vector<std::uint8_t>(d.xid, d.xid + 4));
  // Now the server identifier (54) and the requested address (50) are present: they tell every
  // server on the segment whose offer was taken.
  EXPECT_EQ(req.order, (std::vector<std::uint8_t>{53, 54, 55, 50}));
  EXPECT_EQ(req.Address(54), kServer);
  EXPECT_EQ(req.Address(50), kOffered);
  EXPECT_EQ(req.ciaddr, (Ip{{0, 0, 0, 0}}));

  Answer(To(req, GoodOptions(kAck)));
  EXPECT_TRUE(DHCPIsBound(If0()));
  EXPECT_TRUE(Saw(DHCP_EVENT_BOUND));
  EXPECT_EQ(IpOf(If0()->netIPAddr), kOffered);
  EXPECT_EQ(IpOf(If0()->netMask), dhcptest::kMask);
  EXPECT_EQ(IpOf(If0()->netGateway), kServer);
  EXPECT_EQ(IpOf(If0()->PrimaryDNSServer), dhcptest::kDns1);
  EXPECT_EQ(IpOf(If0()->SecondaryDNSServer), dhcptest::kDns2);
  // The client counts a thirty-second less than it was given, in whole seconds: 3600 / 32 is 112,
  // which leaves 3488. It therefore renews before the server's own time is up.
  EXPECT_EQ(Client().dwLeaseTime, 3600u - 3600u / 32u) << "3488 s counted of 3600";
  EXPECT_EQ(Client().hDHCPSocket, INVALID_UDP_SOCKET) << "no socket while bound";
}

TEST_F(DhcpTest, TheBroadcastFlagAlternatesOverDiscoveries) {
  StartWith();
  std::vector<std::uint16_t> flags = {One(kDiscover).flags};
  // 2100 ms spans one time-out but not two, so each step sees exactly one new discovery.
  for (int i = 0; i < 3; ++i) flags.push_back(One(kDiscover, 2100).flags);  // the 2 s time-out
  EXPECT_EQ(flags, (std::vector<std::uint16_t>{0x8000, 0, 0x8000, 0}));
}

// ---- The offer ---------------------------------------------------------------------------------

TEST_F(DhcpTest, RepliesForAnotherExchangeAreIgnoredUntilTheTimeOut) {
  StartWith();
  const Sent d = One(kDiscover);
  struct Case {
    const char* what;
    DHCP_RX_DROP reason;
    void (*change)(Reply*);
  };
  // Each change spoils one field of an otherwise good offer, so the counter that moves names the
  // check that refused it. All three answer the same discovery: a refused reply must leave the
  // client waiting.
  const Case cases[] = {
      {"wrong xid", DHCP_DROP_XID, [](Reply* r) { r->xid[0] ^= 0xFF; }},
      {"foreign chaddr", DHCP_DROP_CHADDR, [](Reply* r) { r->chaddr.v[5] ^= 0x01; }},
      {"op 1", DHCP_DROP_NOT_REPLY, [](Reply* r) { r->op = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = To(d, GoodOptions(kOffer));
    c.change(&r);
    const std::uint32_t before = DHCPDropCount(c.reason);
    Answer(r);
    EXPECT_EQ(DHCPDropCount(c.reason), before + 1);
    EXPECT_TRUE(Next().empty());
    EXPECT_EQ(Client().smState, SM_DHCP_GET_OFFER);
  }
  // None of the three left its address behind.
  EXPECT_EQ(Client().tempIPAddress.Val, 0u);
  const Sent again = One(kDiscover, 2100);
  // A new discovery draws a new transaction id, so a late answer to the old one no longer matches.
  EXPECT_NE(std::vector<std::uint8_t>(again.xid, again.xid + 4), std::vector<std::uint8_t>(d.xid, d.xid + 4));
}

TEST_F(DhcpTest, OffersThatCannotBeTakenAreRefusedWhole) {
  StartWith();
  const Sent d = One(kDiscover);
  struct Case {
    const char* what;
    Bytes options;
    Ip yiaddr;
    DHCP_RX_DROP reason;
  };
  // Type and server identifier are shared by most cases, so that each lacks or spoils only what
  // its name says.
  const Bytes type = dhcptest::Type(kOffer);
  const Bytes server = OptIp(54, kServer);
  const Case cases[] = {
      {"mask of length 5", Join({type, server, Opt(1, Bytes{255, 255, 255, 0, 0}), Bytes{255}}), kOffered,
       DHCP_DROP_OPTION_LENGTH},
      {"router of length 2", Join({type, server, OptIp(1, Ip{{255, 255, 0, 0}}), Opt(3, Bytes{1, 2}), Bytes{255}}),
       kOffered, DHCP_DROP_OPTION_LENGTH},
      {"lease of length 2", Join({type, server, Opt(51, Bytes{0, 60}), Bytes{255}}), kOffered,
       DHCP_DROP_OPTION_LENGTH},
      {"no server identifier", Join({type, OptIp(1, dhcptest::kMask), Bytes{255}}), kOffered, DHCP_DROP_NO_SERVER_ID},
      {"yiaddr 0.0.0.0", GoodOptions(kOffer), Ip{{0, 0, 0, 0}}, DHCP_DROP_BAD_ADDRESS},
      {"yiaddr 255.255.255.255", GoodOptions(kOffer), Ip{{255, 255, 255, 255}}, DHCP_DROP_BAD_ADDRESS},
      // Addresses no station can hold, and the subnet's own ends.
      {"yiaddr 0.168.77.50", GoodOptions(kOffer), Ip{{0, 168, 77, 50}}, DHCP_DROP_BAD_ADDRESS},
      {"yiaddr 127.0.0.50", GoodOptions(kOffer), Ip{{127, 0, 0, 50}}, DHCP_DROP_BAD_ADDRESS},
      {"yiaddr 224.0.0.50", GoodOptions(kOffer), Ip{{224, 0, 0, 50}}, DHCP_DROP_BAD_ADDRESS},
      {"yiaddr the subnet's own", GoodOptions(kOffer), Ip{{192, 168, 77, 0}}, DHCP_DROP_BAD_ADDRESS},
      {"yiaddr the subnet's broadcast", GoodOptions(kOffer), Ip{{192, 168, 77, 255}}, DHCP_DROP_BAD_ADDRESS},
      // Masks that are no prefix.
      {"mask 255.255.255.1", Join({type, server, OptIp(1, Ip{{255, 255, 255, 1}}), Bytes{255}}), kOffered,
       DHCP_DROP_BAD_ADDRESS},
      {"mask 37.255.255.0", Join({type, server, OptIp(1, Ip{{37, 255, 255, 0}}), Bytes{255}}), kOffered,
       DHCP_DROP_BAD_ADDRESS},
      {"mask 0.0.0.0", Join({type, server, OptIp(1, Ip{{0, 0, 0, 0}}), Bytes{255}}), kOffered, DHCP_DROP_BAD_ADDRESS},
      {"router 224.0.0.1", Join({type, server, OptIp(1, dhcptest::kMask), OptIp(3, Ip{{224, 0, 0, 1}}), Bytes{255}}),
       kOffered, DHCP_DROP_BAD_ADDRESS},
      {"an option past the end", Join({type, server, Bytes{1, 4, 255, 255}}), kOffered, DHCP_DROP_SHORT},
      {"no end option", Join({type, server, OptIp(1, dhcptest::kMask)}), kOffered, DHCP_DROP_SHORT},
      {"only pads", Bytes(60, 0), kOffered, DHCP_DROP_SHORT},
      {"no message type", Join({server, OptIp(1, dhcptest::kMask), Bytes{255}}), kOffered, DHCP_DROP_UNEXPECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = To(d, c.options);
    r.yiaddr = c.yiaddr;
    if (c.reason == DHCP_DROP_SHORT) r.size = 0;  // the datagram ends with the options given
    // The counters run on from case to case, so the difference is compared and not the total.
    const std::uint32_t before = DHCPDropCount(c.reason);
    Answer(r);
    EXPECT_EQ(DHCPDropCount(c.reason), before + 1);
    EXPECT_TRUE(Next().empty()) << "no request";
    // Nothing of a refused reply stays behind.
    EXPECT_EQ(Client().tempIPAddress.Val, 0u);
    EXPECT_EQ(Client().tempMask.Val, 0u);
    EXPECT_EQ(Client().validValues.Mask, 0);
    EXPECT_EQ(Client().flags.bOfferReceived, 0);
  }
}

TEST_F(DhcpTest, AMaskFromARefusedOfferIsNotTakenForTheNextOne) {
  StartWith();
  const Sent d = One(kDiscover);
  const Bytes type = dhcptest::Type(kOffer);
  const Bytes server = OptIp(54, kServer);
  Answer(To(d, Join({type, server, OptIp(1, Ip{{255, 255, 0, 0}}), Opt(3, Bytes{1}), Bytes{255}})));
  // The next offer has no mask: the acknowledgement then cannot bind.
  Answer(To(d, Join({type, server, OptU32(51, 600), Bytes{255}})));
  const Sent req = One(kRequest);
  Answer(To(req, Join({dhcptest::Type(kAck), server, Bytes{255}})));
  EXPECT_FALSE(DHCPIsBound(If0()));
  EXPECT_EQ(IpOf(If0()->netIPAddr), (Ip{{0, 0, 0, 0}}));
  // 10 ms is far below the 2 s time-out, so the failed binding itself restarts the discovery.
  EXPECT_EQ(One(kDiscover, 10).Type(), kDiscover) << "discovery starts again";
}

TEST_F(DhcpTest, PadsBetweenOptionsAreSingleBytes) {
  StartWith();
  const Sent d = One(kDiscover);
  // Read as a code with a length, the first pad would swallow the mask's code.
  const Bytes options = Join({Bytes{0}, dhcptest::Type(kOffer), Bytes{0, 0}, OptIp(54, kServer), Bytes{0},
                              OptIp(1, dhcptest::kMask), Bytes{0, 0, 0}, OptIp(3, kServer), Bytes{255}});
  Answer(To(d, options));
  EXPECT_EQ(IpOf(Client().tempMask), dhcptest::kMask);
  // The router follows three pads in a row, so reaching it shows that the reader is still in step
  // with the options.
  EXPECT_EQ(IpOf(Client().tempGateway), kServer);
  EXPECT_EQ(One(kRequest).Address(54), kServer);
}

TEST_F(DhcpTest, OffersThatReachUsByUnicastPassWhileOneIsAwaited) {
  StartWith();
  const Sent d = One(kDiscover);
  // RFC 2131 4.1: with the broadcast bit clear the server sends to yiaddr
  // and our hardware address; the interface has no address yet.
  struct Case {
    const char* what;
    bool unicast;
    MAC_ADDR dstMac;
    std::uint16_t dstPort;
    bool passes;
  };
  // The case that passes comes last: once its offer is taken the client no longer awaits one, and
  // a refusal after that would show nothing about the destination checks.
  const Case cases[] = {
      {"to the offered address, in a broadcast frame", false, nettest::kBcastMac, 68, false},
      {"to another port", true, nettest::kOurMac, 69, false},
      {"to the offered address, in a frame to us", true, nettest::kOurMac, 68, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = To(d, GoodOptions(kOffer));
    r.dstPort = c.dstPort;
    r.unicast = true;
    Bytes frame = dhcptest::ReplyFrame(r);
    // The destination hardware address is the first six bytes of the Ethernet frame. Neither the
    // IP nor the UDP checksum covers it, so the frame stays valid otherwise.
    std::copy(c.dstMac.v, c.dstMac.v + 6, frame.begin());
    const std::uint32_t refused = TCPIP_IPV4_DropCount(IPV4_DROP_DESTINATION);
    Inject(frame);
    Pass(2);
    // IPv4 itself counts both refusals, the wrong port included, so the exception for an awaited
    // offer is decided before UDP sees the datagram.
    EXPECT_EQ(TCPIP_IPV4_DropCount(IPV4_DROP_DESTINATION), refused + (c.passes ? 0u : 1u));
    EXPECT_EQ(Client().flags.bOfferReceived, c.passes ? 1 : 0);
  }
  EXPECT_EQ(One(kRequest).Address(50), kOffered);
}

TEST_F(DhcpTest, OnceBoundNoUnicastReachesUsForAnAddressNotOurs) {
  StartWith();
  (void)Bind();
  // This reply answers no captured message, which does not matter: IPv4 drops it by its
  // destination before the client could look at the transaction id.
  Reply r;
  r.unicast = true;
  r.yiaddr = Ip{{192, 168, 77, 99}};
  r.options = GoodOptions(kOffer);
  const std::uint32_t refused = TCPIP_IPV4_DropCount(IPV4_DROP_DESTINATION);
  Answer(r);
  EXPECT_EQ(TCPIP_IPV4_DropCount(IPV4_DROP_DESTINATION), refused + 1);
}

// ---- The request -------------------------------------------------------------------------------

TEST_F(DhcpTest, WhileTheAckIsAwaitedOnlyTheFirstOffersServerCounts) {
  StartWith();
  const Sent d = One(kDiscover);
  Answer(To(d, GoodOptions(kOffer)));
  const Sent req = One(kRequest);

  const Ip other = {{192, 168, 77, 9}};
  // The second offer differs in server, mask and address, so any value taken from it would show in
  // the checks after the binding.
  Reply second = To(req, Join({dhcptest::Type(kOffer), OptIp(54, other), OptIp(1, Ip{{255, 0, 0, 0}}), Bytes{255}}));
  second.yiaddr = Ip{{192, 168, 77, 60}};
  const std::uint32_t unexpected = DHCPDropCount(DHCP_DROP_UNEXPECTED);
  Answer(second);
  EXPECT_EQ(DHCPDropCount(DHCP_DROP_UNEXPECTED), unexpected + 1);
  // The transaction id and the address fit; only the server is not the one whose offer was taken.
  Answer(To(req, Join({dhcptest::Type(kAck), OptIp(54, other), OptIp(1, dhcptest::kMask), Bytes{255}})));
  EXPECT_EQ(DHCPDropCount(DHCP_DROP_SERVER_ID), 1u);
  Reply otherAddress = To(req, GoodOptions(kAck));
  otherAddress.yiaddr = Ip{{192, 168, 77, 61}};
  Answer(otherAddress);
  EXPECT_EQ(DHCPDropCount(DHCP_DROP_BAD_ADDRESS), 1u) << "an ack for another address than requested";
  EXPECT_FALSE(DHCPIsBound(If0()));
  // The three refused replies bring neither a new request nor a new discovery; the wait for the
  // right acknowledgement goes on.
  EXPECT_TRUE(Next().empty());

  // The acknowledgement of the first lease binds what the offer gave.
  Answer(To(req, Join({dhcptest::Type(kAck), OptIp(54, kServer), OptIp(1, Ip{{255, 255, 0, 0}}), OptU32(51, 64),
                       Bytes{255}})));
  EXPECT_TRUE(DHCPIsBound(If0()));
  EXPECT_EQ(IpOf(If0()->netIPAddr), kOffered);
  EXPECT_EQ(IpOf(If0()->netMask), dhcptest::kMask);
  // The lease time is the offer's too: 3600 - 112 = 3488. The acknowledgement's 64 would have
  // given 62.
  EXPECT_EQ(Client().dwLeaseTime, 3488u);
}

TEST_F(DhcpTest, ANakRestartsTheRequestButNotTheWaitForAnOffer) {
  StartWith();
  const Bytes nak = Join({dhcptest::Type(kNak), OptIp(54, kServer), Bytes{255}});
  const Sent d = One(kDiscover);
  Reply toDiscover = To(d, nak);
  // A NAK assigns nothing, so its address field is zero.
  toDiscover.yiaddr = Ip{{0, 0, 0, 0}};
  Answer(toDiscover);
  EXPECT_TRUE(Next().empty()) << "waiting for an offer, a NAK means nothing";

  Answer(To(d, GoodOptions(kOffer)));
  const Sent req = One(kRequest);
  Reply toRequest = To(req, nak);
  toRequest.yiaddr = Ip{{0, 0, 0, 0}};
  Answer(toRequest);
  // The discovery comes within 10 ms, so the NAK causes it and not the time-out.
  EXPECT_EQ(One(kDiscover, 10).Address(50), kOffered) << "discovery again, asking for the offered address";
}

// ---- The lease ---------------------------------------------------------------------------------

TEST_F(DhcpTest, WithoutALeaseTimeTheLeaseIsSixtySeconds) {
  StartWith();
  const Sent d = One(kDiscover);
  // The mask has to be in the offer, as the acknowledgement below carries none and the client does
  // not bind without one.
  const Bytes noLease = Join({dhcptest::Type(kOffer), OptIp(54, kServer), OptIp(1, dhcptest::kMask), Bytes{255}});
  Answer(To(d, noLease));
  const Sent req = One(kRequest);
  Answer(To(req, Join({dhcptest::Type(kAck), OptIp(54, kServer), Bytes{255}})));
  ASSERT_TRUE(DHCPIsBound(If0()));
  // 60 seconds counted, then the lease has run out.
  EXPECT_TRUE(Next(59500).empty());
  // The default is counted in full: less its thirty-second it would be 60 - 1 = 59 s and would
  // have run out within these 59.5 s.
  EXPECT_FALSE(Saw(DHCP_EVENT_LEASE_EXPIRED));
  const Sent renew = One(kRequest, 2000);
  EXPECT_TRUE(Saw(DHCP_EVENT_LEASE_EXPIRED));
  EXPECT_EQ(renew.ciaddr, kOffered);
}

TEST_F(DhcpTest, RenewalIsBroadcastFromTheAddressAtAbout97PercentThreeTimes) {
  StartWith();
  (void)Bind(100);  // counted as 100 - 100/32 = 97 s
  // Half a second short of the 97 s. The 2 s that follow cross the end of the lease but stop
  // before the first repeat is due.
  EXPECT_TRUE(Next(96500).empty());
  std::vector<Sent> renewals = {One(kRequest, 2000)};
  for (int i = 0; i < 2; ++i) renewals.push_back(One(kRequest, 2100));
  for (const Sent& r : renewals) {
    // RFC 2131 4.3.2, RENEWING and REBINDING: no server identifier, no
    // requested address, ciaddr set.
    EXPECT_EQ(r.udp.src, kOffered);
    EXPECT_EQ(r.udp.dst, nettest::kBroadcast);
    EXPECT_TRUE(nettest::SameMac(r.udp.dstMac, nettest::kBcastMac));
    EXPECT_EQ(r.ciaddr, kOffered);
    EXPECT_EQ(r.order, (std::vector<std::uint8_t>{53, 55}));
  }
  // Three unanswered attempts: discovery again, for the same address, which
  // the interface keeps meanwhile.
  const Sent d = One(kDiscover, 2100);
  EXPECT_EQ(d.Address(50), kOffered);
  EXPECT_EQ(d.udp.src, (Ip{{0, 0, 0, 0}}));
  EXPECT_EQ(IpOf(If0()->netIPAddr), kOffered);
  EXPECT_FALSE(DHCPIsBound(If0()));
}

TEST_F(DhcpTest, ARenewalAckRestartsTheLeaseAndANakEndsIt) {
  StartWith();
  (void)Bind(64);  // 62 s
  const Sent renew = One(kRequest, 64000);
  // Forgets the event of the first binding, so that the one checked below can only come from the
  // renewal.
  events_.clear();
  // An offer is not awaited now.
  Answer(To(renew, GoodOptions(kOffer)));
  EXPECT_EQ(DHCPDropCount(DHCP_DROP_UNEXPECTED), 1u);
  Answer(To(renew, GoodOptions(kAck, 320)));
  EXPECT_EQ(Client().smState, SM_DHCP_BOUND);
  // The renewal's own lease time counts from here: 320 - 320/32 = 310.
  EXPECT_EQ(Client().dwLeaseTime, 310u);
  EXPECT_TRUE(Saw(DHCP_EVENT_BOUND));
  // 312 s takes the client just past the 310 s, to the first attempt of the next renewal.
  const Sent again = One(kRequest, 312000);
  Reply nak = To(again, Join({dhcptest::Type(kNak), OptIp(54, kServer), Bytes{255}}));
  nak.yiaddr = Ip{{0, 0, 0, 0}};
  Answer(nak);
  EXPECT_EQ(One(kDiscover, 10).Address(50), kOffered);
}

TEST_F(DhcpTest, ARenewalAckWithAMaskThatIsNoPrefixIsRefused) {
  StartWith();
  (void)Bind(64);
  const Sent renew = One(kRequest, 64000);
  Answer(To(renew, Join({dhcptest::Type(kAck), OptIp(54, kServer), OptU32(51, 320),
                         OptIp(1, Ip{{255, 0, 255, 0}}), Bytes{255}})));
  EXPECT_EQ(DHCPDropCount(DHCP_DROP_BAD_ADDRESS), 1u);
  EXPECT_NE(Client().smState, SM_DHCP_BOUND);
  EXPECT_EQ(IpOf(Client().tempMask), dhcptest::kMask) << "the lease's mask stays";
  // The refused acknowledgement did not end the exchange: the same renewal can still be answered
  // properly.
  Answer(To(renew, GoodOptions(kAck, 320)));
  EXPECT_EQ(Client().smState, SM_DHCP_BOUND);
}

TEST_F(DhcpTest, OneDnsServerClearsTheSecondOnAnAutomaticInterface) {
  StartWith();
  const Sent d = One(kDiscover);
  IPV4_ADDR stale{};
  stale.v[0] = 9;
  If0()->SecondaryDNSServer = stale;
  Answer(To(d, Join({dhcptest::Type(kOffer), OptIp(54, kServer), OptIp(1, dhcptest::kMask),
                     OptIp(6, dhcptest::kDns1), Bytes{255}})));
  Answer(To(One(kRequest), GoodOptions(kAck)));
  EXPECT_EQ(IpOf(If0()->PrimaryDNSServer), dhcptest::kDns1);
  EXPECT_EQ(If0()->SecondaryDNSServer.Val, 0u);
}

// Bound, with a neighbour learned; the link goes down and up and the new
// lease is `address`/`mask`: how many neighbours ARP still knows.
class DhcpSubnetTest : public DhcpTest {
 protected:
  int NeighboursAfterANewLease(const Ip& address, const Ip& mask) {
    StartWith();
    (void)Bind();
    // A neighbour asks for us: ARP learns it.
    Inject(nettest::ArpFrame(nettest::ArpFields{1, nettest::kPeerMac, nettest::kPeerIp, nettest::kZeroMac, kOffered}));
    Pass();
    (void)TakeAnswering();
    // The starting point for the callers' counts: without a learned neighbour, a result of 0 would
    // prove nothing.
    EXPECT_EQ(ARPCacheOf(If0())->completeList.nNodes, 1);
    // Losing the link ends the lease and brings a full discovery, in which the server may give
    // another address; a renewal could only confirm the old one.
    LinkTo(false);
    LinkTo(true);
    const Sent d = One(kDiscover);
    Reply offer = To(d, Join({dhcptest::Type(kOffer), OptIp(54, kServer), OptIp(1, mask), Bytes{255}}));
    offer.yiaddr = address;
    Answer(offer);
    Reply ack = To(One(kRequest), Join({dhcptest::Type(kAck), OptIp(54, kServer), Bytes{255}}));
    // An acknowledgement for another address than the one offered is refused, so both replies need
    // the new one.
    ack.yiaddr = address;
    Answer(ack);
    EXPECT_TRUE(DHCPIsBound(If0()));
    EXPECT_EQ(IpOf(If0()->netIPAddr), address);
    return ARPCacheOf(If0())->completeList.nNodes;
  }
};

TEST_F(DhcpSubnetTest, ANewLeaseInTheSameSubnetKeepsTheArpCache) {
  EXPECT_EQ(NeighboursAfterANewLease(Ip{{192, 168, 77, 51}}, dhcptest::kMask), 1);
}

TEST_F(DhcpSubnetTest, ALeaseInAnotherSubnetEmptiesTheArpCache) {
  EXPECT_EQ(NeighboursAfterANewLease(Ip{{10, 1, 0, 50}}, Ip{{255, 255, 0, 0}}), 0);
}

// ---- The link ------------------------------------------------------------------------------

TEST_F(DhcpTest, LinkDownAndUpAsksForThePreviousAddress) {
  StartWith();
  (void)Bind();
  // Without this the binding's events would stand ahead of the one the exact comparison expects.
  events_.clear();
  LinkTo(false);
  EXPECT_EQ(events_, (std::vector<DHCP_EVENT_TYPE>{DHCP_EVENT_CONN_LOST}));
  EXPECT_FALSE(DHCPIsBound(If0()));
  EXPECT_EQ(Client().smState, SM_DHCP_IDLE);
  EXPECT_EQ(IpOf(If0()->netIPAddr), kOffered) << "kept until the next lease";
  // 5 s is more than two of the discovery time-outs, so a client that was still running would have
  // sent by now.
  EXPECT_TRUE(Next(5000).empty()) << "nothing while the link is down";
  LinkTo(true);
  const Sent d = One(kDiscover);
  EXPECT_EQ(d.Address(50), kOffered);
  // The previous address is requested, but there is no server identifier: any server may answer.
  EXPECT_EQ(d.order, (std::vector<std::uint8_t>{53, 55, 50}));
}

TEST_F(DhcpTest, WithTheLinkNeverUpTheClientNeverSends) {
  testmac::script().link = false;
  // StartWith waits for the link and would fail here, so the stack is started by hand. The
  // baseline is still needed, as TearDown compares the heap with it.
  netConfig_.startFlags = TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON;
  ASSERT_TRUE(TCPIP_STACK_Init(&netConfig_, 1, nullptr, 0));
  TakeBaseline();
  RunFor(10000, 50);
  // All frames are looked at, not just DHCP messages: nothing whatever may leave.
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(Client().smState, SM_DHCP_IDLE);
}

// ---- Enabling, disabling, the stand-ins -------------------------------------------------------------

TEST_F(DhcpTest, DisablingFallsBackToTheStaticAddressEvenWithLinkLocalOn) {
  StartWith(static_cast<TCPIP_NETWORK_CONFIG_FLAGS>(TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON |
                                                    TCPIP_NETWORK_CONFIG_ZCLL_ON));
  (void)Bind();
  EXPECT_TRUE(DHCPIsEnabled(If0()));
  EXPECT_TRUE(DHCPDisable(If0()));
  EXPECT_FALSE(DHCPIsEnabled(If0()));
  EXPECT_TRUE(Saw(DHCP_EVENT_SERVICE_DISABLED));
  EXPECT_EQ(IpOf(If0()->netIPAddr), nettest::kOurIp) << "no link-local address: the static one";
  EXPECT_EQ(IpOf(If0()->netGateway), nettest::kGateway);
  EXPECT_FALSE(ZCLLEnable(If0()));

  // Read after the client was disabled, so it is the static address that the refused server calls
  // must leave unchanged.
  const IPV4_ADDR before = If0()->netIPAddr;
  EXPECT_FALSE(DHCPServerEnable(If0()));
  EXPECT_FALSE(DHCPServerDisable(If0()));
  EXPECT_EQ(If0()->netIPAddr.Val, before.Val);

  // Enabled again, it starts at once on the linked interface.
  EXPECT_TRUE(DHCPEnable(If0()));
  // Sent within 10 ms: enabling does not wait for a link change or a time-out.
  EXPECT_EQ(One(kDiscover, 10).Type(), kDiscover);
  EXPECT_FALSE(DHCPEnable(nullptr));
  EXPECT_FALSE(DHCPDisable(nullptr));
}

TEST_F(DhcpTest, HandlersAreCalledForTheirInterfaceUntilDeregistered) {
  StartWith();
  // The handler writes to this local variable, so it must be deregistered before the test returns;
  // TearDown still disables the client, which raises an event.
  int calls = 0;
  const DHCP_HANDLE h = DHCPRegisterHandler(
      If0(), [](TCPIP_NET_HANDLE, DHCP_EVENT_TYPE, const void* p) { ++*static_cast<int*>(const_cast<void*>(p)); },
      &calls);
  ASSERT_NE(h, nullptr);
  (void)One(kDiscover);
  (void)One(kDiscover, 2100);
  // The first discovery left during StartWith, before this handler was registered, so only the
  // second one is counted.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(DHCPDeRegisterHandler(h));
  EXPECT_FALSE(DHCPDeRegisterHandler(h)) << "no longer in the list";
  EXPECT_FALSE(DHCPDeRegisterHandler(nullptr));
  (void)One(kDiscover, 2100);
  // One more discovery has gone out since, and the count has not moved.
  EXPECT_EQ(calls, 1);
}

}  // namespace
