// ARP on the stack with the test MAC, the 2-second timer on the system tick
// in virtual time: resolution and its retries, the responder, what is and
// is not learned, eviction, purging and the time-outs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/ipv4_packet.h"
#include "tests/unit/support/net/net_fixture.h"

namespace {

using namespace nettest;

struct Cached {
  Ip ip;
  MAC_ADDR mac;
  bool complete;
};

class ArpTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    Start();
  }

  std::vector<Cached> Cache() {
    std::vector<Cached> out;
    ARP_CACHE_DCPT* c = ARPCacheOf(If0());
    if (c == nullptr) return out;
    for (std::size_t ix = 0; ix < c->hashDcpt.hEntries; ++ix) {
      auto* e = reinterpret_cast<ARP_HASH_ENTRY*>(OAHashGetEntry(&c->hashDcpt, ix));
      if ((e->hEntry.flags & OA_HASH_FLAG_BUSY) == 0) continue;
      Cached k;
      std::memcpy(k.ip.v, e->ipAddress.v, 4);
      k.mac = e->hwAdd;
      k.complete = (e->hEntry.flags & ARP_FLAG_ENTRY_COMPLETE) != 0;
      out.push_back(k);
    }
    return out;
  }
  bool Has(const Ip& ip) {
    for (const Cached& k : Cache()) {
      if (k.ip == ip) return true;
    }
    return false;
  }
  const Cached* Find(const Ip& ip) {
    static Cached found;
    for (const Cached& k : Cache()) {
      if (k.ip == ip) {
        found = k;
        return &found;
      }
    }
    return nullptr;
  }

  ARP_RESULT Resolve(const Ip& ip) {
    const IPV4_ADDR a = ip.addr();
    return ARPResolve(If0(), &a);
  }
  bool Resolved(const Ip& ip, MAC_ADDR* mac) {
    const IPV4_ADDR a = ip.addr();
    return ARPIsResolved(If0(), &a, mac);
  }

  // A host that asks for our address, so it is learned as complete.
  void Learn(const Ip& ip, const MAC_ADDR& mac) {
    ArpFields f;
    f.sha = mac;
    f.spa = ip;
    const auto sent = Exchange(ArpFrame(f));
    ASSERT_EQ(sent.size(), 1u);
  }

  // Lets the module's 2-second timer expire and a pass serve it: the next
  // expiry is 2 s away.
  void SyncToTheArpClock() {
    for (int ms = 0; ms < 2100 && !ARPTaskPending(); ++ms) AdvanceMs(1);
    ASSERT_TRUE(ARPTaskPending());
    Pass();
    ASSERT_FALSE(ARPTaskPending());
  }

  static constexpr IPV4_ADDR kZero = {};
  static MAC_ADDR Host(std::uint8_t n) { return MAC_ADDR{{0x52, 0x54, 0x00, 0x00, 0x00, n}}; }
  static Ip HostIp(std::uint8_t n) { return Ip{{192, 168, 77, static_cast<std::uint8_t>(100 + n)}}; }

  // Checks an ARP frame the board sent and answers its fields.
  static ArpFields SentArp(const Bytes& f) {
    EXPECT_GE(f.size(), TCPIP_MAC_HEADER_SIZE + ARP_PACKET_SIZE);
    EXPECT_EQ(EthOf(f).Type(), TCPIP_ETHER_TYPE_ARP);
    EXPECT_TRUE(SameMac(EthOf(f).Source(), kOurMac));
    const arp_wire::Packet p = ArpOf(f);
    EXPECT_TRUE(p.Complete());
    ArpFields a;
    a.htype = p.HardwareType();
    a.ptype = p.ProtocolType();
    a.hlen = p.HardwareLength();
    a.plen = p.ProtocolLength();
    a.op = p.Operation();
    a.sha = p.SenderMac();
    a.spa = IpOf(p.SenderIp());
    a.tha = p.TargetMac();
    a.tpa = IpOf(p.TargetIp());
    EXPECT_EQ(a.htype, 1);
    EXPECT_EQ(a.ptype, 0x0800);
    EXPECT_EQ(a.hlen, 6);
    EXPECT_EQ(a.plen, 4);
    EXPECT_TRUE(SameMac(a.sha, kOurMac));
    EXPECT_TRUE(SameMac(EthOf(f).Destination(), a.tha))
        << "the frame goes where the target field says";
    return a;
  }
};

// ---- The packet on the wire --------------------------------------------------------------

// A reply: 192.168.77.2 is at 02:54:4d:41:43:01, to 192.168.77.10 at
// 52:54:00:12:34:56. Every field differs from its neighbours and from 0,
// so a field read or written at the wrong place shows.
constexpr std::uint8_t kArpReply[] = {
    0x00, 0x01,                          // hardware type: Ethernet
    0x08, 0x00,                          // protocol type: IPv4
    0x06,                                // hardware address length
    0x04,                                // protocol address length
    0x00, 0x02,                          // operation: reply
    0x02, 0x54, 0x4D, 0x41, 0x43, 0x01,  // sender hardware address
    0xC0, 0xA8, 0x4D, 0x02,              // sender protocol address 192.168.77.2
    0x52, 0x54, 0x00, 0x12, 0x34, 0x56,  // target hardware address
    0xC0, 0xA8, 0x4D, 0x0A,              // target protocol address 192.168.77.10
};
static_assert(sizeof kArpReply == arp_wire::kSize);

constexpr arp_wire::Fields kArpReplyFields = {
    ARP_HW_TYPE_ETHERNET, ARP_PROTOCOL_IPV4, 6, 4, ARP_OPERATION_RESP,
    kOurMac, IPV4_ADDR{.v = {192, 168, 77, 2}}, kPeerMac, IPV4_ADDR{.v = {192, 168, 77, 10}},
};

void ExpectSameArp(const arp_wire::Fields& a, const arp_wire::Fields& b) {
  EXPECT_EQ(a.hardwareType, b.hardwareType);
  EXPECT_EQ(a.protocol, b.protocol);
  EXPECT_EQ(a.macAddrLen, b.macAddrLen);
  EXPECT_EQ(a.protocolLen, b.protocolLen);
  EXPECT_EQ(a.operation, b.operation);
  EXPECT_TRUE(SameMac(a.senderMAC, b.senderMAC));
  EXPECT_EQ(a.senderIP.Val, b.senderIP.Val);
  EXPECT_TRUE(SameMac(a.targetMAC, b.targetMAC));
  EXPECT_EQ(a.targetIP.Val, b.targetIP.Val);
}

const Bytes kArpReplyBytes(std::begin(kArpReply), std::end(kArpReply));

TEST(ArpWireTest, Deconstruct) {
  const arp_wire::Packet p(ViewOf(kArpReplyBytes));
  EXPECT_TRUE(p.Complete());
  EXPECT_EQ(p.HardwareType(), 1);
  EXPECT_EQ(p.ProtocolType(), 0x0800);
  EXPECT_EQ(p.HardwareLength(), 6);
  EXPECT_EQ(p.ProtocolLength(), 4);
  EXPECT_EQ(p.Operation(), 2);
  EXPECT_TRUE(SameMac(p.SenderMac(), kOurMac));
  EXPECT_EQ(IpOf(p.SenderIp()), kOurIp);
  EXPECT_TRUE(SameMac(p.TargetMac(), kPeerMac));
  EXPECT_EQ(IpOf(p.TargetIp()), kPeerIp);
}

TEST(ArpWireTest, Construct) {
  Bytes b(arp_wire::kSize, 0);
  const arp_wire::PacketMut p(MutViewOf(b));
  p.SetHardwareType(1);
  p.SetProtocolType(0x0800);
  p.SetHardwareLength(6);
  p.SetProtocolLength(4);
  p.SetOperation(2);
  p.SetSenderMac(kOurMac);
  p.SetSenderIp(kOurIp.addr());
  p.SetTargetMac(kPeerMac);
  p.SetTargetIp(kPeerIp.addr());
  EXPECT_EQ(b, kArpReplyBytes);
}

TEST(ArpWireTest, Parse) {
  arp_wire::Fields f = {};
  ASSERT_TRUE(arp_wire::Parse(ViewOf(kArpReplyBytes), &f));
  ExpectSameArp(f, kArpReplyFields);
}

TEST(ArpWireTest, Emit) {
  Bytes b(arp_wire::kSize, 0xEE);
  ASSERT_TRUE(arp_wire::Emit(kArpReplyFields, MutViewOf(b)));
  EXPECT_EQ(b, kArpReplyBytes);
}

TEST(ArpWireTest, ShortBuffersAreNeitherParsedNorWrittenPastTheirEnd) {
  for (std::uint32_t n : {0u, 1u, 8u, 20u, 27u}) {
    SCOPED_TRACE(n);
    const tcpip_wire::View cut(kArpReply, n);
    arp_wire::Fields f = kArpReplyFields;
    f.operation = 0x7777;
    EXPECT_FALSE(arp_wire::Parse(cut, &f));
    EXPECT_EQ(f.operation, 0x7777) << "untouched";
    // Fields that are not all there read as zeros, the ones that are as
    // they are.
    const arp_wire::Packet p(cut);
    EXPECT_FALSE(p.Complete());
    EXPECT_EQ(IpOf(p.TargetIp()), (Ip{{0, 0, 0, 0}}));
    EXPECT_EQ(p.Operation(), n >= 8 ? 2 : 0);

    Bytes room(arp_wire::kSize, 0xEE);
    EXPECT_FALSE(arp_wire::Emit(kArpReplyFields, tcpip_wire::MutView(room.data(), n)));
    EXPECT_EQ(room, Bytes(arp_wire::kSize, 0xEE)) << "nothing written";
  }
}

// ---- The responder ----------------------------------------------------------------------

TEST_F(ArpTest, ARequestForOurAddressIsAnsweredAndTheAskerLearned) {
  const auto sent = Exchange(ArpFrame(ArpFields{}));
  ASSERT_EQ(sent.size(), 1u);
  const ArpFields r = SentArp(sent[0]);
  EXPECT_EQ(r.op, ARP_OPERATION_RESP);
  EXPECT_EQ(r.spa, kOurIp);
  EXPECT_TRUE(SameMac(r.tha, kPeerMac));
  EXPECT_EQ(r.tpa, kPeerIp);
  const Cached* k = Find(kPeerIp);
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->complete);
  EXPECT_TRUE(SameMac(k->mac, kPeerMac));
  EXPECT_EQ(testmac::stats().discardCalls, 1u);  // released at once
}

TEST_F(ArpTest, ProbesForOurAddressAreAnsweredButTeachNothing) {
  // RFC 5227: a probe's sender address is 0.0.0.0; the owner answers it.
  ArpFields probe;
  probe.spa = Ip{{0, 0, 0, 0}};
  const auto sent = Exchange(ArpFrame(probe));
  ASSERT_EQ(sent.size(), 1u);
  const ArpFields r = SentArp(sent[0]);
  EXPECT_EQ(r.op, ARP_OPERATION_RESP);
  EXPECT_TRUE(SameMac(r.tha, kPeerMac));
  EXPECT_EQ(r.tpa, (Ip{{0, 0, 0, 0}}));
  EXPECT_TRUE(Cache().empty());
}

TEST_F(ArpTest, AReplyToUsIsLearnedAndNotAnswered) {
  ArpFields reply;
  reply.op = ARP_OPERATION_RESP;
  reply.tha = kOurMac;
  EXPECT_TRUE(Exchange(EthFrame(kOurMac, kPeerMac, 0x0806, ArpPacket(reply))).empty());
  ASSERT_NE(Find(kPeerIp), nullptr);
  EXPECT_TRUE(Find(kPeerIp)->complete);
}

struct HostileCase {
  const char* name;
  ArpFields fields;
  ARP_RX_DROP drop;  // ARP_DROP_COUNT: no drop, just nothing to do
};

TEST_F(ArpTest, HostilePacketsGetNoReplyAndLeaveNoEntry) {
  auto with = [](auto change) {
    ArpFields f;
    change(f);
    return f;
  };
  const HostileCase cases[] = {
      {"hardware type 6", with([](ArpFields& f) { f.htype = 6; }), ARP_DROP_HW_TYPE},
      {"protocol IPv6", with([](ArpFields& f) { f.ptype = 0x86DD; }), ARP_DROP_PROTOCOL},
      {"protocol 0x0801", with([](ArpFields& f) { f.ptype = 0x0801; }), ARP_DROP_PROTOCOL},
      {"hardware length 8", with([](ArpFields& f) { f.hlen = 8; }), ARP_DROP_ADDR_LEN},
      {"protocol length 16", with([](ArpFields& f) { f.plen = 16; }), ARP_DROP_ADDR_LEN},
      {"sender 255.255.255.255", with([](ArpFields& f) { f.spa = kBroadcast; }),
       ARP_DROP_BAD_SENDER_IP},
      {"sender the subnet broadcast", with([](ArpFields& f) { f.spa = kSubnetBroadcast; }),
       ARP_DROP_BAD_SENDER_IP},
      {"sender multicast", with([](ArpFields& f) { f.spa = Ip{{224, 0, 0, 251}}; }),
       ARP_DROP_BAD_SENDER_IP},
      {"sender MAC multicast",
       with([](ArpFields& f) { f.sha = MAC_ADDR{{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}}; }),
       ARP_DROP_BAD_SENDER_MAC},
      {"sender MAC broadcast", with([](ArpFields& f) { f.sha = kBcastMac; }),
       ARP_DROP_BAD_SENDER_MAC},
      {"gratuitous request for our address", with([](ArpFields& f) { f.spa = kOurIp; }),
       ARP_DROP_ADDRESS_CONFLICT},
      {"gratuitous reply for our address",
       with([](ArpFields& f) {
         f.op = ARP_OPERATION_RESP;
         f.spa = kOurIp;
         f.tha = kBcastMac;
       }),
       ARP_DROP_ADDRESS_CONFLICT},
      {"request for another address", with([](ArpFields& f) { f.tpa = Ip{{192, 168, 77, 99}}; }),
       ARP_DROP_COUNT},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t before = c.drop < ARP_DROP_COUNT ? ARPDropCount(c.drop) : 0;
    // The frame's source is the peer whatever the packet claims.
    EXPECT_TRUE(Exchange(EthFrame(kBcastMac, kPeerMac, 0x0806, ArpPacket(c.fields))).empty());
    if (c.drop < ARP_DROP_COUNT) {
      EXPECT_EQ(ARPDropCount(c.drop), before + 1);
    }
    EXPECT_TRUE(Cache().empty());
  }
  // And the board still answers.
  EXPECT_EQ(Exchange(ArpFrame(ArpFields{})).size(), 1u);
}

TEST_F(ArpTest, TruncatedPacketsAreDroppedAndReleased) {
  const Bytes full = ArpPacket(ArpFields{});
  for (std::size_t len : {0u, 1u, 20u, 27u}) {
    SCOPED_TRACE(len);
    const std::uint32_t before = ARPDropCount(ARP_DROP_SHORT);
    const unsigned discards = testmac::stats().discardCalls;
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_TRUE(Exchange(EthFrame(kBcastMac, kPeerMac, 0x0806, cut, false)).empty());
    EXPECT_EQ(ARPDropCount(ARP_DROP_SHORT), before + 1);
    EXPECT_EQ(testmac::stats().discardCalls, discards + 1);
  }
  EXPECT_TRUE(Cache().empty());
}

TEST_F(ArpTest, JunkNeverOverwritesAKnownEntry) {
  Learn(kPeerIp, kPeerMac);
  ArpFields junk;
  junk.sha = MAC_ADDR{{0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA}};
  junk.tpa = Ip{{192, 168, 77, 99}};
  EXPECT_TRUE(Exchange(ArpFrame(junk)).empty());
  ASSERT_NE(Find(kPeerIp), nullptr);
  EXPECT_TRUE(SameMac(Find(kPeerIp)->mac, kPeerMac));
}

TEST_F(ArpTest, AnyPacketFromAHostWithAnEntryUpdatesIt) {
  ASSERT_EQ(Resolve(kPeerIp), ARP_RES_ENTRY_NEW);
  (void)TakeSent();
  ASSERT_NE(Find(kPeerIp), nullptr);
  EXPECT_FALSE(Find(kPeerIp)->complete);
  // A request for somebody else still tells us where the peer is.
  ArpFields other;
  other.tpa = Ip{{192, 168, 77, 99}};
  EXPECT_TRUE(Exchange(ArpFrame(other)).empty());
  ASSERT_NE(Find(kPeerIp), nullptr);
  EXPECT_TRUE(Find(kPeerIp)->complete);
  MAC_ADDR mac{};
  EXPECT_TRUE(Resolved(kPeerIp, &mac));
  EXPECT_TRUE(SameMac(mac, kPeerMac));
}

TEST_F(ArpTest, WithoutAnAddressNothingIsAnsweredOrLearned) {
  // While DHCP runs the interface has 0.0.0.0: a probe for that address is
  // not ours to answer.
  TCPIP_STACK_DeInit();
  netConfig_.startFlags = TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON;
  Start();
  ASSERT_EQ(If0()->netIPAddr.Val, 0u);
  ArpFields probe;
  probe.spa = Ip{{0, 0, 0, 0}};
  probe.tpa = Ip{{0, 0, 0, 0}};
  ArpFields request;
  request.tpa = Ip{{0, 0, 0, 0}};
  for (const ArpFields& f : {probe, request}) {
    const std::uint32_t before = ARPDropCount(ARP_DROP_NO_ADDRESS);
    EXPECT_TRUE(Exchange(ArpFrame(f)).empty());
    EXPECT_EQ(ARPDropCount(ARP_DROP_NO_ADDRESS), before + 1);
  }
  EXPECT_TRUE(Cache().empty());
}

// ---- Resolution ------------------------------------------------------------------------------

TEST_F(ArpTest, OneRequestThenQueuedThenTheAnswer) {
  ASSERT_EQ(Resolve(kPeerIp), ARP_RES_ENTRY_NEW);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  const ArpFields q = SentArp(sent[0]);
  EXPECT_EQ(q.op, ARP_OPERATION_REQ);
  EXPECT_EQ(q.spa, kOurIp);
  EXPECT_TRUE(SameMac(q.tha, kBcastMac));
  EXPECT_EQ(q.tpa, kPeerIp);

  EXPECT_EQ(Resolve(kPeerIp), ARP_RES_ENTRY_QUEUED);
  EXPECT_TRUE(TakeSent().empty());
  MAC_ADDR mac = kZeroMac;
  EXPECT_FALSE(Resolved(kPeerIp, &mac));
  EXPECT_TRUE(SameMac(mac, kZeroMac));  // untouched

  ArpFields answer;
  answer.op = ARP_OPERATION_RESP;
  answer.tha = kOurMac;
  EXPECT_TRUE(Exchange(EthFrame(kOurMac, kPeerMac, 0x0806, ArpPacket(answer))).empty());
  EXPECT_TRUE(Resolved(kPeerIp, &mac));
  EXPECT_TRUE(SameMac(mac, kPeerMac));
  EXPECT_EQ(Resolve(kPeerIp), ARP_RES_ENTRY_SOLVED);
  EXPECT_TRUE(TakeSent().empty());
}

// Two addresses in one bucket: the second learned sits one slot further
// on. With the first gone, its freed slot must not hide the second from a
// resolution (an extra request, a wait, and a twin entry in the cache).
TEST_F(ArpTest, AnEntryBehindAFreedSlotIsStillFound) {
  ARP_CACHE_DCPT* c = ARPCacheOf(If0());
  ASSERT_NE(c, nullptr);
  const auto bucket = [c](const Ip& ip) {
    const IPV4_ADDR a = ip.addr();
    return c->hashDcpt.hashF(&c->hashDcpt, &a);
  };
  std::uint8_t x = 0;
  for (std::uint8_t n = 2; n < 100 && x == 0; ++n) {
    if (bucket(HostIp(n)) == bucket(HostIp(1))) x = n;
  }
  ASSERT_NE(x, 0);
  Learn(HostIp(1), Host(1));
  Learn(HostIp(x), Host(x));
  const IPV4_ADDR first = HostIp(1).addr();
  const IPV4_ADDR all = Ip{{255, 255, 255, 255}}.addr();
  ASSERT_EQ(ARPEntryRemoveNet(If0(), &first, &all, ARP_ENTRY_TYPE_ANY), ARP_RES_OK);
  ASSERT_FALSE(Has(HostIp(1)));

  EXPECT_EQ(Resolve(HostIp(x)), ARP_RES_ENTRY_SOLVED);
  EXPECT_TRUE(TakeSent().empty()) << "no request for an address the cache holds";
  MAC_ADDR mac{};
  EXPECT_TRUE(Resolved(HostIp(x), &mac));
  EXPECT_TRUE(SameMac(mac, Host(x)));
  // A packet from it updates the one entry, not a second.
  Learn(HostIp(x), Host(x));
  EXPECT_EQ(Cache().size(), 1u);
}

TEST_F(ArpTest, AnUnansweredAddressIsAskedEveryTwoSecondsAndDroppedAtSixty) {
  ASSERT_EQ(Resolve(kPeerIp), ARP_RES_ENTRY_NEW);
  ASSERT_EQ(TakeSent().size(), 1u);
  std::vector<std::uint64_t> at = {0};
  std::uint64_t now = 0;
  while (now < 64000 && Has(kPeerIp)) {
    RunFor(10);
    now += 10;
    for (const Bytes& f : TakeSent()) {
      EXPECT_EQ(SentArp(f).tpa, kPeerIp);
      at.push_back(now);
    }
  }
  EXPECT_FALSE(Has(kPeerIp));
  // The first request at once, then one at every 2-second run of the task
  // until the entry is 60 s old on the module's 2-second clock.
  ASSERT_EQ(at.size(), 30u);
  EXPECT_LE(at[1], 2000u);
  for (std::size_t i = 2; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 2000u) << i;
  EXPECT_GT(now, 58000u);
  EXPECT_LE(now, 60000u);
  // Gone: the next resolution starts afresh.
  EXPECT_EQ(Resolve(kPeerIp), ARP_RES_ENTRY_NEW);
  EXPECT_EQ(TakeSent().size(), 1u);
}

TEST_F(ArpTest, AnAddressOffTheSubnetResolvesTheGateway) {
  const Ip far = {{10, 1, 2, 3}};
  ASSERT_EQ(Resolve(far), ARP_RES_ENTRY_NEW);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(SentArp(sent[0]).tpa, kGateway);
  EXPECT_TRUE(Has(kGateway));
  EXPECT_FALSE(Has(far));

  const MAC_ADDR gwMac = Host(1);
  ArpFields answer;
  answer.op = ARP_OPERATION_RESP;
  answer.sha = gwMac;
  answer.spa = kGateway;
  answer.tha = kOurMac;
  EXPECT_TRUE(Exchange(EthFrame(kOurMac, gwMac, 0x0806, ArpPacket(answer))).empty());
  MAC_ADDR mac{};
  EXPECT_TRUE(Resolved(far, &mac));
  EXPECT_TRUE(SameMac(mac, gwMac));
  EXPECT_EQ(Resolve(Ip{{8, 8, 8, 8}}), ARP_RES_ENTRY_SOLVED);
}

TEST_F(ArpTest, WithoutAGatewayAnOffSubnetAddressIsRefused) {
  TCPIP_STACK_DeInit();
  netConfig_.gateway = "0.0.0.0";
  Start();
  EXPECT_EQ(Resolve(Ip{{10, 1, 2, 3}}), ARP_RES_BAD_ADDRESS);
  EXPECT_EQ(Resolve(Ip{{0, 0, 0, 0}}), ARP_RES_BAD_ADDRESS);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_TRUE(Cache().empty());
  // On the subnet all is as before.
  EXPECT_EQ(Resolve(kPeerIp), ARP_RES_ENTRY_NEW);
}

TEST_F(ArpTest, ResolvingOurOwnAddressAsksOnceAndLearnsNoConflict) {
  // The gratuitous ARP: sender and target are both our address.
  ASSERT_EQ(Resolve(kOurIp), ARP_RES_ENTRY_NEW);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(SentArp(sent[0]).spa, kOurIp);
  EXPECT_EQ(SentArp(sent[0]).tpa, kOurIp);
  EXPECT_EQ(Resolve(kOurIp), ARP_RES_ENTRY_QUEUED);
  EXPECT_TRUE(TakeSent().empty());
  // Another station answering for our address is not believed.
  ArpFields claim;
  claim.op = ARP_OPERATION_RESP;
  claim.spa = kOurIp;
  claim.tha = kOurMac;
  EXPECT_TRUE(Exchange(EthFrame(kOurMac, kPeerMac, 0x0806, ArpPacket(claim))).empty());
  ASSERT_NE(Find(kOurIp), nullptr);
  EXPECT_FALSE(Find(kOurIp)->complete);
}

TEST_F(ArpTest, ABusyControllerLosesTheFirstRequestAndTheTaskRepeatsIt) {
  testmac::script().txReady = false;
  ASSERT_EQ(Resolve(kPeerIp), ARP_RES_ENTRY_NEW);
  EXPECT_TRUE(TakeSent().empty());
  testmac::script().txReady = true;
  RunFor(2000);
  EXPECT_EQ(TakeSent().size(), 1u);
}

TEST_F(ArpTest, BadArguments) {
  EXPECT_EQ(ARPResolve(nullptr, nullptr), ARP_RES_BAD_ADDRESS);
  const IPV4_ADDR a = kPeerIp.addr();
  EXPECT_EQ(ARPResolve(nullptr, &a), ARP_RES_NO_INTERFACE);
  int notAnInterface = 0;
  EXPECT_EQ(ARPResolve(&notAnInterface, &a), ARP_RES_NO_INTERFACE);
  MAC_ADDR mac{};
  EXPECT_FALSE(ARPIsResolved(nullptr, &a, &mac));
  EXPECT_EQ(ARPEntryRemoveNet(nullptr, &a, &a, ARP_ENTRY_TYPE_ANY), ARP_RES_NO_INTERFACE);
  EXPECT_EQ(ARPEntryRemoveNet(If0(), &a, &a, ARP_ENTRY_TYPE_TOTAL), ARP_RES_BAD_TYPE);
  EXPECT_EQ(ARPEntryRemoveNet(If0(), &a, &a, ARP_ENTRY_TYPE_INVALID), ARP_RES_BAD_TYPE);
}

// ---- Eviction, purging and ageing ---------------------------------------------------------------
// The purge runs at every 2-second task once three slots are busy, so the
// eviction cases fill the cache between two runs of the task.

TEST_F(ArpTest, AFullCacheEvictsTheOldestCompleteEntry) {
  for (std::uint8_t n = 1; n <= 5; ++n) Learn(HostIp(n), Host(n));
  ASSERT_EQ(Cache().size(), 5u);
  Learn(HostIp(6), Host(6));
  EXPECT_FALSE(Has(HostIp(1)));
  EXPECT_TRUE(Has(HostIp(6)));
  // An entry in use moves to the young end: the next oldest goes instead.
  MAC_ADDR mac{};
  ASSERT_TRUE(Resolved(HostIp(2), &mac));
  Learn(HostIp(7), Host(7));
  EXPECT_TRUE(Has(HostIp(2)));
  EXPECT_FALSE(Has(HostIp(3)));
  EXPECT_EQ(Cache().size(), 5u);
}

TEST_F(ArpTest, YoungUnansweredEntriesAreKeptOverCompleteOnes) {
  for (std::uint8_t n = 1; n <= 3; ++n) ASSERT_EQ(Resolve(HostIp(n)), ARP_RES_ENTRY_NEW);
  (void)TakeSent();
  Learn(HostIp(4), Host(4));
  Learn(HostIp(5), Host(5));
  (void)TakeSent();
  ASSERT_EQ(Resolve(HostIp(6)), ARP_RES_ENTRY_NEW);
  EXPECT_FALSE(Has(HostIp(4)));
  for (std::uint8_t n : {1, 2, 3, 5, 6}) EXPECT_TRUE(Has(HostIp(n))) << int(n);
}

TEST_F(ArpTest, ACacheFullOfYoungUnansweredEntriesRefusesButStillAnswers) {
  for (std::uint8_t n = 1; n <= 5; ++n) ASSERT_EQ(Resolve(HostIp(n)), ARP_RES_ENTRY_NEW);
  (void)TakeSent();
  EXPECT_EQ(Resolve(HostIp(6)), ARP_RES_CACHE_FULL);
  EXPECT_TRUE(TakeSent().empty());
  // A host asking for us gets its reply even though it cannot be learned.
  ArpFields f;
  f.sha = Host(7);
  f.spa = HostIp(7);
  EXPECT_EQ(Exchange(ArpFrame(f)).size(), 1u);
  EXPECT_FALSE(Has(HostIp(7)));
}

TEST_F(ArpTest, ThreeBusySlotsPurgeTheOldestCompleteEntriesAtTheNextTask) {
  Learn(HostIp(1), Host(1));
  Learn(HostIp(2), Host(2));
  RunFor(4000);
  EXPECT_EQ(Cache().size(), 2u) << "below the threshold nothing is purged";
  Learn(HostIp(3), Host(3));
  ASSERT_EQ(Resolve(HostIp(4)), ARP_RES_ENTRY_NEW);
  RunFor(2000);
  // Four busy slots: the three complete ones go, however young; the
  // unanswered one stays.
  const auto left = Cache();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ip, HostIp(4));
}

// The purge threshold is three busy slots (75 % of five): at two nothing
// is purged; at three the task purges the three complete entries.
TEST_F(ArpTest, ThePurgeStartsAtExactlyThreeBusySlots) {
  Learn(HostIp(1), Host(1));
  Learn(HostIp(2), Host(2));
  RunFor(2000);
  EXPECT_EQ(Cache().size(), 2u) << "two busy slots";
  Learn(HostIp(3), Host(3));
  RunFor(2000);
  EXPECT_TRUE(Cache().empty()) << "three busy slots";
}

// A full table's victim is the oldest unanswered entry once it is as old as
// the pending time-out (60 s on the module's 2-second clock); younger, the
// oldest complete entry goes. The entries age without the task running,
// which would purge them or time them out first.
TEST_F(ArpTest, AFullTableEvictsAnUnansweredEntryFromSixtySecondsOfAge) {
  struct AgeCase {
    const char* name;
    std::uint64_t ageSeconds;
    bool unansweredGoes;
  };
  constexpr AgeCase kCases[] = {{"58 s", 58, false}, {"60 s", 60, true}};
  for (const AgeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ARPEntryRemoveNet(If0(), &kZero, &kZero, ARP_ENTRY_TYPE_ANY), ARP_RES_OK);
    SyncToTheArpClock();
    ASSERT_EQ(Resolve(HostIp(1)), ARP_RES_ENTRY_NEW);
    (void)TakeSent();
    for (std::uint8_t n = 2; n <= 5; ++n) Learn(HostIp(n), Host(n));
    ASSERT_EQ(Cache().size(), 5u);
    // The module's clock moves on by the age: one expiry every 2 s, the
    // next 2 s after the one the sync served.
    AdvanceMs(c.ageSeconds * 1000u + 500u);
    ASSERT_EQ(Resolve(HostIp(6)), ARP_RES_ENTRY_NEW);
    EXPECT_EQ(Has(HostIp(1)), !c.unansweredGoes) << "the unanswered entry";
    EXPECT_EQ(Has(HostIp(2)), c.unansweredGoes) << "the oldest complete entry";
    EXPECT_TRUE(Has(HostIp(6)));
    (void)TakeSent();
    Pass();
  }
}

// A complete entry not in use is dropped when it is 1200 s old on the
// module's clock, not before.
TEST_F(ArpTest, ACompleteEntryIsDroppedAtTwelveHundredSeconds) {
  SyncToTheArpClock();
  Learn(HostIp(1), Host(1));
  RunFor(1198u * 1000u + 500u, 500);
  EXPECT_TRUE(Has(HostIp(1))) << "1198 s";
  RunFor(2000, 500);
  EXPECT_FALSE(Has(HostIp(1))) << "1200 s";
}

TEST_F(ArpTest, ACompleteEntryAgesOutUnlessItIsInUse) {
  Learn(HostIp(1), Host(1));
  Learn(HostIp(2), Host(2));
  MAC_ADDR mac{};
  for (int s = 0; s < 13; ++s) {
    RunFor(100000, 100);
    ASSERT_TRUE(Resolved(HostIp(2), &mac)) << "after " << (s + 1) * 100 << " s";
  }
  EXPECT_FALSE(Has(HostIp(1)));
  EXPECT_TRUE(Has(HostIp(2)));
}

TEST_F(ArpTest, RemoveNetByTypeAndMask) {
  Learn(HostIp(1), Host(1));
  Learn(Ip{{10, 0, 0, 1}}, Host(2));
  ASSERT_EQ(Resolve(HostIp(3)), ARP_RES_ENTRY_NEW);
  (void)TakeSent();
  const IPV4_ADDR net = Ip{{192, 168, 77, 0}}.addr();
  const IPV4_ADDR mask24 = Ip{{255, 255, 255, 0}}.addr();
  const IPV4_ADDR none = {};
  EXPECT_EQ(ARPEntryRemoveNet(If0(), &net, &mask24, ARP_ENTRY_TYPE_INCOMPLETE), ARP_RES_OK);
  EXPECT_FALSE(Has(HostIp(3)));
  EXPECT_TRUE(Has(HostIp(1)));
  EXPECT_EQ(ARPEntryRemoveNet(If0(), &net, &mask24, ARP_ENTRY_TYPE_COMPLETE), ARP_RES_OK);
  EXPECT_FALSE(Has(HostIp(1)));
  EXPECT_TRUE(Has(Ip{{10, 0, 0, 1}}));
  EXPECT_EQ(ARPEntryRemoveNet(If0(), &none, &none, ARP_ENTRY_TYPE_ANY), ARP_RES_OK);
  EXPECT_TRUE(Cache().empty());
  // The lists went with the slots: a new entry is tracked as usual.
  Learn(HostIp(5), Host(5));
  EXPECT_TRUE(Has(HostIp(5)));
}

// ---- Life cycle ----------------------------------------------------------------------------------

TEST_F(ArpTest, TheCacheIsEmptiedWhenItsInterfaceGoesDownOrComesUpOnlyWithDeleteOld) {
  // The application's record asks for it (deleteOld), as the built-in
  // default does; a record without it keeps the entries.
  for (const bool deleteOld : {true, false}) {
    SCOPED_TRACE(deleteOld);
    TCPIP_STACK_DeInit();
    ARP_MODULE_CONFIG config = ARP_DEFAULT_CONFIG;
    config.deleteOld = deleteOld;
    const TCPIP_STACK_MODULE_CONFIG modules[] = {{TCPIP_MODULE_ARP, &config}};
    moduleConfig_ = modules;
    moduleConfigCount_ = 1;
    Start();
    TCPIP_STACK_MODULE_CTRL ctrl{};
    ctrl.nIfs = 1;
    ctrl.memH = Heap();
    ctrl.pNetIf = If0();
    for (const TCPIP_STACK_ACTION action :
         {TCPIP_STACK_ACTION_IF_DOWN, TCPIP_STACK_ACTION_IF_UP}) {
      Learn(HostIp(1), Host(1));
      ASSERT_EQ(Resolve(HostIp(2)), ARP_RES_ENTRY_NEW);
      (void)TakeSent();
      ctrl.stackAction = action;
      if (action == TCPIP_STACK_ACTION_IF_DOWN) {
        ARPDeinitialize(&ctrl);
      } else {
        ASSERT_TRUE(ARPInitialize(&ctrl, &config));
      }
      EXPECT_EQ(Cache().size(), deleteOld ? 0u : 2u) << "action " << int(action);
      // Neither is a start or a stop of the module: it keeps working.
      ASSERT_NE(ARPCacheOf(If0()), nullptr);
      EXPECT_EQ(Resolve(HostIp(2)), deleteOld ? ARP_RES_ENTRY_NEW : ARP_RES_ENTRY_QUEUED);
      (void)TakeSent();
      ASSERT_EQ(ARPEntryRemoveNet(If0(), &kZero, &kZero, ARP_ENTRY_TYPE_ANY), ARP_RES_OK);
    }
    TCPIP_STACK_DeInit();
    moduleConfig_ = nullptr;
    moduleConfigCount_ = 0;
    Start();
  }
}

TEST_F(ArpTest, TimerExpiriesNotServedAreForgottenAtTheStop) {
  AdvanceMs(5000);  // expiries pile up with no pass to serve them
  EXPECT_TRUE(ARPTaskPending());
  TCPIP_STACK_DeInit();
  EXPECT_FALSE(ARPTaskPending());
  EXPECT_EQ(ARPCacheOf(nullptr), nullptr);
  AdvanceMs(5000);
  EXPECT_FALSE(ARPTaskPending()) << "the timer is gone";
}

TEST_F(ArpTest, AStartWithoutMemoryLeavesNothingBehind) {
  alignas(8) static std::uint8_t buffer[64 * 8 + 64];
  TCPIP_HEAP_HANDLE heap = TCPIP_HEAP_Create(buffer, sizeof buffer, TCPIP_HEAP_FLAG_NONE, nullptr);
  ASSERT_NE(heap, nullptr);
  const std::size_t free = TCPIP_HEAP_FreeSize(heap);
  TCPIP_STACK_DeInit();  // ARP starts afresh below
  TCPIP_STACK_MODULE_CTRL ctrl{};
  ctrl.nIfs = 1;
  ctrl.memH = heap;
  ctrl.stackAction = TCPIP_STACK_ACTION_INIT;
  ARP_MODULE_CONFIG big = ARP_DEFAULT_CONFIG;
  big.cacheEntries = 100;
  EXPECT_FALSE(ARPInitialize(&ctrl, &big));
  EXPECT_EQ(TCPIP_HEAP_FreeSize(heap), free);
  EXPECT_FALSE(ARPTaskPending());
  EXPECT_EQ(TCPIP_HEAP_Delete(heap), 1);
}

}  // namespace
