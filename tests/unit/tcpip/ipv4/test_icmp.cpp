// The ICMP echo message on the wire (its view against annotated bytes),
// and the echo responder through the whole receive path: replies to echo
// requests of every size up to a full frame, the checksum derived from the
// request's, and the requests that get no answer (each counted by reason).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tcpip/ipv4/icmp.h"
#include "tcpip/ipv4/ipv4.h"
#include "tests/unit/support/net/net_fixture.h"

namespace {

using namespace nettest;

class IcmpTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    Start();
  }

  static Bytes Echo(const Bytes& data, std::uint16_t id = 0x4242, std::uint16_t seq = 7,
                    const Ipv4Fields& ip = Ipv4Fields{}, std::uint8_t type = 8,
                    std::uint8_t code = 0) {
    return EthFrame(kOurMac, kPeerMac, 0x0800, Ipv4Packet(ip, IcmpMessage(type, code, id, seq, data)));
  }

  // Checks that `f` is our echo reply to the peer and answers its data.
  static Bytes ReplyData(const Bytes& f, std::uint16_t id, std::uint16_t seq) {
    EXPECT_TRUE(SameMac(EthOf(f).Destination(), kPeerMac));
    EXPECT_TRUE(SameMac(EthOf(f).Source(), kOurMac));
    EXPECT_EQ(EthOf(f).Type(), TCPIP_ETHER_TYPE_IPV4);
    const ipv4_wire::Header ip = Ipv4Of(f);
    EXPECT_EQ(ip.VersionIhl(), 0x45);
    EXPECT_EQ(f.size(), TCPIP_MAC_HEADER_SIZE + ip.TotalLength());
    EXPECT_EQ(ip.Protocol(), IPV4_PROTOCOL_ICMP);
    EXPECT_EQ(IpOf(ip.Source()), kOurIp);
    EXPECT_EQ(IpOf(ip.Destination()), kPeerIp);
    EXPECT_TRUE(Ipv4HeaderChecksumVerifies(f));
    const icmp_wire::Message m = IcmpOf(f);
    EXPECT_TRUE(m.Complete());
    EXPECT_EQ(m.Type(), ICMP_TYPE_ECHO_REPLY);
    EXPECT_EQ(m.Code(), 0);
    EXPECT_EQ(m.Identifier(), id);
    EXPECT_EQ(m.Sequence(), seq);
    const tcpip_wire::View msg = Ipv4PayloadOf(f);
    EXPECT_TRUE(smtest::InetChecksumVerifies(msg.Data(), msg.Length()))
        << "the reply's checksum verifies";
    return BytesOf(m.Data());
  }

  static std::uint32_t Drops(ICMP_RX_DROP r) { return ICMPDropCount(r); }
};

// ---- The message on the wire --------------------------------------------------------------

// An echo request with three bytes of data (an odd length, so the
// checksum pads the last byte).
constexpr std::uint8_t kEchoRequest[] = {
    0x08,              // type: echo request
    0x00,              // code
    0xD9, 0x40,        // checksum over the whole message
    0x5A, 0x5B,        // identifier
    0x00, 0x01,        // sequence number
    0x61, 0x62, 0x63,  // data: "abc"
};
constexpr icmp_wire::Fields kEchoRequestFields = {ICMP_TYPE_ECHO_REQUEST, 0, 0xD940, 0x5A5B, 1};
const Bytes kEchoRequestBytes(std::begin(kEchoRequest), std::end(kEchoRequest));
const Bytes kEchoRequestHeader(kEchoRequestBytes.begin(),
                               kEchoRequestBytes.begin() + icmp_wire::kHeaderSize);

void ExpectSameIcmp(const icmp_wire::Fields& a, const icmp_wire::Fields& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.code, b.code);
  EXPECT_EQ(a.checksum, b.checksum);
  EXPECT_EQ(a.identifier, b.identifier);
  EXPECT_EQ(a.sequence, b.sequence);
}

TEST(IcmpWireTest, TheFixtureHoldsItsOwnChecksum) {
  EXPECT_TRUE(smtest::InetChecksumVerifies(kEchoRequest, sizeof kEchoRequest));
}

TEST(IcmpWireTest, Deconstruct) {
  const icmp_wire::Message m(ViewOf(kEchoRequestBytes));
  EXPECT_TRUE(m.Complete());
  EXPECT_EQ(m.Type(), ICMP_TYPE_ECHO_REQUEST);
  EXPECT_EQ(m.Code(), 0);
  EXPECT_EQ(m.Checksum(), 0xD940);
  EXPECT_EQ(m.Identifier(), 0x5A5B);
  EXPECT_EQ(m.Sequence(), 1);
  EXPECT_EQ(BytesOf(m.Data()), (Bytes{'a', 'b', 'c'}));
}

TEST(IcmpWireTest, Construct) {
  Bytes b(sizeof kEchoRequest, 0);
  const icmp_wire::MessageMut m(MutViewOf(b));
  m.SetType(ICMP_TYPE_ECHO_REQUEST);
  m.SetCode(0);
  m.SetIdentifier(0x5A5B);
  m.SetSequence(1);
  ASSERT_TRUE(MutViewOf(b).Put(icmp_wire::kData, "abc", 3));
  m.SetChecksum(smtest::InetChecksum(b.data(), b.size()));
  EXPECT_EQ(b, kEchoRequestBytes);
}

TEST(IcmpWireTest, Parse) {
  icmp_wire::Fields f = {};
  ASSERT_TRUE(icmp_wire::Parse(ViewOf(kEchoRequestBytes), &f));
  ExpectSameIcmp(f, kEchoRequestFields);
}

TEST(IcmpWireTest, EmitWritesTheHeader) {
  Bytes b(icmp_wire::kHeaderSize, 0xEE);
  ASSERT_TRUE(icmp_wire::Emit(kEchoRequestFields, MutViewOf(b)));
  EXPECT_EQ(b, kEchoRequestHeader);
}

TEST(IcmpWireTest, ShortBuffersAreNeitherParsedNorWrittenPastTheirEnd) {
  for (std::uint32_t n : {0u, 1u, 4u, 7u}) {
    SCOPED_TRACE(n);
    icmp_wire::Fields f = kEchoRequestFields;
    f.sequence = 0x7777;
    EXPECT_FALSE(icmp_wire::Parse(tcpip_wire::View(kEchoRequest, n), &f));
    EXPECT_EQ(f.sequence, 0x7777) << "untouched";
    EXPECT_EQ(icmp_wire::Message(tcpip_wire::View(kEchoRequest, n)).Sequence(), 0);
    Bytes room(icmp_wire::kHeaderSize, 0xEE);
    EXPECT_FALSE(icmp_wire::Emit(kEchoRequestFields, tcpip_wire::MutView(room.data(), n)));
    EXPECT_EQ(room, Bytes(icmp_wire::kHeaderSize, 0xEE)) << "nothing written";
  }
}

// ---- The responder ------------------------------------------------------------------------

TEST(IcmpChecksumTest, TheReplysChecksumFromTheRequests) {
  struct Case {
    std::uint16_t request, reply;
  } cases[] = {
      {0x1234, 0x1A34},  // no carry
      {0xF7FF, 0xFFFF},  // no overflow
      {0xFA12, 0x0213},  // the first byte overflows into the second
      {0xF9FF, 0x0200},  // both overflow, the carry comes round to the first
      {0xF800, 0x0001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ICMPReplyChecksum(c.request), c.reply) << std::hex << c.request;
  }
}

TEST_F(IcmpTest, EchoRequestsOfEverySizeAreAnsweredWithTheirData) {
  for (std::size_t size : {0u, 1u, 56u, 57u, 1000u, 1471u, 1472u}) {
    SCOPED_TRACE(size);
    const Bytes data = Pattern(size, static_cast<std::uint8_t>(size));
    const std::uint16_t seq = static_cast<std::uint16_t>(size + 1);
    const auto sent = Exchange(Echo(data, 0xBEEF, seq));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReplyData(sent[0], 0xBEEF, seq), data);
    EXPECT_EQ(sent[0].size(), 14u + 28 + size);
  }
  EXPECT_EQ(ICMPEchoReplies(), 7u);
}

TEST_F(IcmpTest, TheDerivedChecksumMatchesAComputedOneForManyRequests) {
  for (std::uint16_t seq = 0; seq < 300; ++seq) {
    const Bytes data = Pattern(seq % 64, static_cast<std::uint8_t>(seq * 13));
    const auto sent = Exchange(Echo(data, static_cast<std::uint16_t>(seq * 257), seq));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(ReplyData(sent[0], static_cast<std::uint16_t>(seq * 257), seq), data);
  }
}

TEST_F(IcmpTest, ARequestWithIpOptionsIsAnsweredWithoutThem) {
  Ipv4Fields ip;
  ip.options = {0x07, 0x07, 0x04, 0x00};  // a record-route option with no room, and EOL
  const Bytes data = Pattern(56);
  const auto sent = Exchange(Echo(data, 1, 2, ip));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ReplyData(sent[0], 1, 2), data);
  EXPECT_EQ(Ipv4Of(sent[0]).TotalLength(), 20 + 8 + 56);
}

TEST_F(IcmpTest, OtherMessagesAreLeftAlone) {
  const struct {
    const char* name;
    std::uint8_t type, code;
  } cases[] = {{"echo reply", 0, 0}, {"timestamp", 13, 0}, {"echo with code 1", 8, 1},
               {"destination unreachable", 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t before = Drops(ICMP_DROP_NOT_ECHO);
    EXPECT_TRUE(Exchange(Echo(Pattern(8), 1, 1, Ipv4Fields{}, c.type, c.code)).empty());
    EXPECT_EQ(Drops(ICMP_DROP_NOT_ECHO), before + 1);
  }
}

struct NoReplyCase {
  const char* name;
  std::function<Bytes()> frame;
  ICMP_RX_DROP drop;
};

TEST_F(IcmpTest, RequestsThatGetNoReply) {
  auto from = [](Ip src) {
    Ipv4Fields ip;
    ip.src = src;
    return ip;
  };
  auto to = [](Ip dst) {
    Ipv4Fields ip;
    ip.dst = dst;
    return ip;
  };
  const NoReplyCase cases[] = {
      {"bad checksum",
       [] {
         Bytes f = Echo(Pattern(20));
         f[TCPIP_MAC_HEADER_SIZE + ipv4_wire::kMinSize + icmp_wire::kChecksum] ^= 0x40;
         return f;
       },
       ICMP_DROP_CHECKSUM},
      {"from 0.0.0.0", [&] { return Echo(Pattern(8), 1, 1, from(Ip{{0, 0, 0, 0}})); },
       ICMP_DROP_SOURCE},
      {"to 255.255.255.255", [&] { return Echo(Pattern(8), 1, 1, to(kBroadcast)); },
       ICMP_DROP_DESTINATION},
      {"to the subnet broadcast", [&] { return Echo(Pattern(8), 1, 1, to(kSubnetBroadcast)); },
       ICMP_DROP_DESTINATION},
      {"to 224.0.0.1", [&] { return Echo(Pattern(8), 1, 1, to(Ip{{224, 0, 0, 1}})); },
       ICMP_DROP_DESTINATION},
  };
  for (const NoReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t before = Drops(c.drop);
    const unsigned discards = testmac::stats().discardCalls;
    EXPECT_TRUE(Exchange(c.frame()).empty());
    EXPECT_EQ(Drops(c.drop), before + 1);
    EXPECT_EQ(testmac::stats().discardCalls, discards + 1) << "the frame is released";
  }
}

// An echo request from a group hardware address (found by the frame fuzz
// target): the reply would have gone to every member of the group.
TEST_F(IcmpTest, ARequestFromAGroupHardwareAddressIsNotAnswered) {
  const MAC_ADDR group = {{0x93, 0x93, 0x93, 0x12, 0x35, 0x56}};
  const Bytes echo = Ipv4Packet(Ipv4Fields{}, IcmpMessage(8, 0, 3, 3, Pattern(56)));
  EXPECT_TRUE(Exchange(EthFrame(kOurMac, group, 0x0800, echo)).empty());
  EXPECT_EQ(Exchange(EthFrame(kOurMac, kPeerMac, 0x0800, echo)).size(), 1u)
      << "the same request from a station is answered";
}

// Without an address (the DHCP client has none yet) nothing is echoed: a
// reply would go out from 0.0.0.0. The sentinel behind each is a request
// for the address the board has once it has one.
TEST_F(IcmpTest, WithoutAnAddressNothingIsEchoed) {
  TCPIP_STACK_DeInit();
  netConfig_.startFlags = TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON;
  Start();
  for (const Ip& to : {Ip{{0, 0, 0, 0}}, kBroadcast, kOurIp}) {
    Ipv4Fields ip;
    ip.dst = to;
    EXPECT_TRUE(Exchange(Echo(Pattern(8), 5, 5, ip)).empty());
  }
}

TEST_F(IcmpTest, MessagesShorterThanTheirHeaderAreNotRead) {
  for (std::size_t n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    const Bytes msg = IcmpMessage(8, 0, 1, 1, {});
    const Bytes cut(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(n));
    const std::uint32_t before = Drops(ICMP_DROP_SHORT);
    EXPECT_TRUE(Exchange(EthFrame(kOurMac, kPeerMac, 0x0800, Ipv4Packet(Ipv4Fields{}, cut))).empty());
    EXPECT_EQ(Drops(ICMP_DROP_SHORT), before + 1);
  }
}

TEST_F(IcmpTest, AHeaderClaimingMoreThanTheFrameEchoesNothing) {
  // A total length beyond the frame would have the reply carry whatever
  // the controller's buffer held behind it.
  Ipv4Fields ip;
  ip.totalLength = 20 + 8 + 1400;
  const std::uint32_t before = TCPIP_IPV4_DropCount(IPV4_DROP_TOTAL_LENGTH_LONG);
  EXPECT_TRUE(Exchange(Echo(Pattern(8), 1, 1, ip)).empty());
  EXPECT_EQ(TCPIP_IPV4_DropCount(IPV4_DROP_TOTAL_LENGTH_LONG), before + 1);
}

TEST_F(IcmpTest, ABusyTransmitterMeansNoReplyNotAQueuedOne) {
  testmac::script().txReady = false;
  const std::uint32_t before = Drops(ICMP_DROP_TX_BUSY);
  EXPECT_TRUE(Exchange(Echo(Pattern(56))).empty());
  EXPECT_EQ(Drops(ICMP_DROP_TX_BUSY), before + 1);
  testmac::script().txReady = true;
  RunFor(2000);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 0);
}

TEST_F(IcmpTest, NoMemoryForTheReply) {
  // Room for the reply's record and header but not for a large payload.
  void* room = _TCPIP_HEAP_Malloc(Heap(), 400);
  ASSERT_NE(room, nullptr);
  std::vector<void*> hog;
  for (std::size_t size : {4096u, 1024u, 256u, 64u, 8u}) {
    while (void* b = _TCPIP_HEAP_Malloc(Heap(), size)) hog.push_back(b);
  }
  (void)_TCPIP_HEAP_Free(Heap(), room);
  const std::uint32_t before = Drops(ICMP_DROP_NO_MEMORY);
  EXPECT_TRUE(Exchange(Echo(Pattern(1472))).empty());
  EXPECT_EQ(Drops(ICMP_DROP_NO_MEMORY), before + 1);
  for (void* b : hog) (void)_TCPIP_HEAP_Free(Heap(), b);
  (void)TakeConsole();
  // Memory back: answered again.
  EXPECT_EQ(Exchange(Echo(Pattern(1472))).size(), 1u);
}

TEST_F(IcmpTest, AReplyThatMustWaitForTheLinkIsSentOrFreedByItsAcknowledgement) {
  testmac::script().link = false;
  ASSERT_TRUE(RunUntil([this] { return !_TCPIPStackIsNetLinked(If0()); },
                       [this] { RunFor(10); }, 50));
  EXPECT_TRUE(Exchange(Echo(Pattern(56), 9, 9)).empty());
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 1);
  testmac::script().link = true;
  RunFor(1500);
  const auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ReplyData(sent[0], 9, 9), Pattern(56));
  // The heap baseline is checked when the test ends: the queued reply was
  // freed by its acknowledgement.
}

TEST_F(IcmpTest, ARequestInABroadcastFrameIsAnsweredToTheSender) {
  // A request from the peer for the board, arriving in a broadcast frame,
  // is answered to the peer's hardware address.
  Bytes f = Echo(Pattern(8), 3, 3);
  eth_wire::HeaderMut(MutViewOf(f)).SetDestination(kBcastMac);
  const auto sent = Exchange(f);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(SameMac(EthOf(sent[0]).Destination(), kPeerMac));
}

}  // namespace
