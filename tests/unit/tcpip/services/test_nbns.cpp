// The NetBIOS name service on the stack with the test MAC: the answer and
// where it goes, a table of queries that get their answers or silence
// (each silence with the counter of its reason), a transmitter that stays
// busy, an interface without an address, and the socket's life.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tcpip/services/nbns.h"
#include "tcpip/services/nbns_wire.h"
#include "tests/unit/support/testmac/testmac.h"
#include "tests/unit/tcpip/transport/udp_fixture.h"

namespace {

using nettest::Bytes;
using nettest::Ip;
using nettest::Put16;
using udptest::UdpFields;

constexpr std::uint16_t kId = 0x4A2B;
constexpr std::uint16_t kFlagsQuery = 0x0100;           // recursion desired
constexpr std::uint16_t kFlagsBroadcastQuery = 0x0110;  // and the broadcast bit
constexpr Ip kFarIp = {{10, 9, 8, 7}};

// A NetBIOS name: the text padded with spaces to 15, then the suffix.
std::string NetbiosName(const std::string& text, std::uint8_t suffix = 0x00) {
  std::string n = text;
  n.resize(15, ' ');
  n.push_back(static_cast<char>(suffix));
  return n;
}

// The first-level encoding, written out here (RFC 1001, 14.1): two
// characters from 'A' per byte, high half first.
Bytes Label(const std::string& name) {
  Bytes b;
  for (unsigned char c : name) {
    b.push_back(static_cast<std::uint8_t>('A' + (c >> 4)));
    b.push_back(static_cast<std::uint8_t>('A' + (c & 0x0F)));
  }
  return b;
}

// A question's name: the label with its length, the scope's labels, the
// root label.
Bytes Name(const Bytes& label, const std::vector<std::string>& scope = {}) {
  Bytes b = {static_cast<std::uint8_t>(label.size())};
  b.insert(b.end(), label.begin(), label.end());
  for (const std::string& s : scope) {
    b.push_back(static_cast<std::uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  b.push_back(0);
  return b;
}

Bytes OurName() { return Name(Label(NetbiosName("DUREDUZUR"))); }

Bytes Question(const Bytes& name, std::uint16_t type = 0x0020, std::uint16_t cls = 0x0001) {
  Bytes q = name;
  Put16(q, type);
  Put16(q, cls);
  return q;
}

// The header with `count` questions (-1: as many as given), then them.
Bytes Query(const std::vector<Bytes>& questions, int count = -1, std::uint16_t flags = kFlagsQuery) {
  Bytes b;
  Put16(b, kId);
  Put16(b, flags);
  Put16(b, static_cast<std::uint16_t>(count >= 0 ? count : static_cast<int>(questions.size())));
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, 0);
  for (const Bytes& q : questions) b.insert(b.end(), q.begin(), q.end());
  return b;
}

UdpFields From(const Ip& src = nettest::kPeerIp, const Ip& dst = nettest::kOurIp) {
  UdpFields f;
  f.src = src;
  f.dst = dst;
  f.srcPort = 5000;
  f.dstPort = NBNS_PORT;
  if (dst == nettest::kBroadcast || dst == nettest::kSubnetBroadcast) f.dstMac = nettest::kBcastMac;
  return f;
}

class NbnsTest : public udptest::UdpTest {
 protected:
  void SetUp() override {
    UdpTest::SetUp();
    Start();
    ASSERT_EQ(NBNSState()->sm, NBNS_LISTEN);
  }

  // The answers the board sent to the query (the datagrams from port 137).
  std::vector<udptest::SentUdp> Ask(const Bytes& query, const UdpFields& from = From()) {
    Inject(udptest::UdpFrame(from, query));
    Pass();
    std::vector<udptest::SentUdp> out;
    for (const udptest::SentUdp& d : Datagrams(TakeSent())) {
      if (d.srcPort == NBNS_PORT) out.push_back(d);
    }
    return out;
  }

  static std::vector<std::uint32_t> Drops() {
    std::vector<std::uint32_t> d;
    for (int r = 0; r < NBNS_DROP_COUNT; ++r) d.push_back(NBNSDropCount(static_cast<NBNS_RX_DROP>(r)));
    return d;
  }
  // The one reason whose counter moved, by one; NBNS_DROP_COUNT for none;
  // a failure for anything else.
  static NBNS_RX_DROP Moved(const std::vector<std::uint32_t>& before) {
    const std::vector<std::uint32_t> after = Drops();
    NBNS_RX_DROP moved = NBNS_DROP_COUNT;
    for (int r = 0; r < NBNS_DROP_COUNT; ++r) {
      if (after[r] == before[r]) continue;
      EXPECT_EQ(after[r], before[r] + 1) << "reason " << r;
      EXPECT_EQ(static_cast<int>(moved), static_cast<int>(NBNS_DROP_COUNT)) << "a second counter moved: " << r;
      moved = static_cast<NBNS_RX_DROP>(r);
    }
    return moved;
  }
};

TEST_F(NbnsTest, TheAnswerGoesToTheSenderWithTheInterfacesAddress) {
  const auto answers = Ask(Query({Question(OurName())}, -1, kFlagsBroadcastQuery),
                           From(nettest::kPeerIp, nettest::kSubnetBroadcast));
  ASSERT_EQ(answers.size(), 1u);
  const udptest::SentUdp& d = answers[0];
  EXPECT_EQ(d.dst, nettest::kPeerIp);
  EXPECT_TRUE(nettest::SameMac(d.dstMac, nettest::kPeerMac));
  EXPECT_EQ(d.dstPort, 5000) << "to the port the query came from";
  EXPECT_EQ(d.src, nettest::kOurIp) << "from our address, not the broadcast";
  EXPECT_TRUE(d.checksumOk);
  ASSERT_EQ(d.payload.size(), nbns_wire::kAnswerSize);
  nbns_wire::Answer a{};
  ASSERT_TRUE(nbns_wire::ParseAnswer(nettest::ViewOf(d.payload), &a));
  EXPECT_EQ(a.transactionId, kId);
  EXPECT_EQ(a.flags, 0x8400);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.name), 16), NetbiosName("DUREDUZUR"));
  EXPECT_EQ(a.ttl, 0u);
  EXPECT_EQ(a.nbFlags, 0x6000);
  EXPECT_EQ(nettest::IpOf(a.address), nettest::kOurIp);
}

TEST_F(NbnsTest, QueriesGetTheirAnswersOrSilenceForAReason) {
  Bytes cut = Query({OurName()});
  cut.resize(nbns_wire::kHeaderSize + 20);  // the label ends early
  Bytes outsideAP = Label(NetbiosName("DUREDUZUR"));
  outsideAP[0] = 'U';  // 'U' - 'A' is 20: kept to 8 bits it would read as our 'D'
  const Bytes label31 = Name(Bytes(31, 'A'));
  Bytes eleven = Query({});
  eleven.resize(11);
  struct Case {
    const char* what;
    Bytes query;
    UdpFields from;
    std::size_t answers;
    NBNS_RX_DROP moved;  // NBNS_DROP_COUNT: none
  };
  const Case cases[] = {
      {"our name, to us", Query({Question(OurName())}), From(), 1, NBNS_DROP_COUNT},
      {"our name, to 255.255.255.255", Query({Question(OurName())}, -1, kFlagsBroadcastQuery),
       From(nettest::kPeerIp, nettest::kBroadcast), 1, NBNS_DROP_COUNT},
      // One answer a datagram, however many of its questions ask for us.
      {"two questions for our name", Query({Question(OurName()), Question(OurName())}), From(), 1,
       NBNS_DROP_COUNT},
      {"thirty questions for our name", Query(std::vector<Bytes>(30, Question(OurName()))), From(), 1,
       NBNS_DROP_COUNT},
      {"no questions", Query({}), From(), 0, NBNS_DROP_COUNT},
      {"our name in lower case", Query({Question(Name(Label(NetbiosName("dureduzur"))))}), From(), 0,
       NBNS_DROP_UNKNOWN_NAME},
      {"another name", Query({Question(Name(Label(NetbiosName("OTHERBOARD"))))}), From(), 0,
       NBNS_DROP_UNKNOWN_NAME},
      {"our name for the server service (0x20)", Query({Question(Name(Label(NetbiosName("DUREDUZUR", 0x20))))}),
       From(), 0, NBNS_DROP_UNKNOWN_NAME},
      {"a label of 31", Query({Question(label31)}), From(), 0, NBNS_DROP_LABEL},
      {"a label of 33", Query({Question(Name(Bytes(33, 'E')))}), From(), 0, NBNS_DROP_LABEL},
      // The short label is skipped by its length, so the next question is
      // read from where it is.
      {"a label of 31, then our name", Query({Question(label31), Question(OurName())}), From(), 1,
       NBNS_DROP_LABEL},
      {"a character outside 'A' to 'P'", Query({Question(Name(outsideAP))}), From(), 0, NBNS_DROP_LABEL},
      {"a label string pointer", Query({Question(Bytes{0xC0, 0x0C})}), From(), 0, NBNS_DROP_LABEL},
      {"our label with a scope", Query({Question(Name(Label(NetbiosName("DUREDUZUR")), {"LAB", "EXAMPLE"}))}),
       From(), 0, NBNS_DROP_SCOPE},
      {"type NBSTAT (0x21)", Query({Question(OurName(), 0x0021)}), From(), 0, NBNS_DROP_NOT_NB},
      {"class 2", Query({Question(OurName(), 0x0020, 0x0002)}), From(), 0, NBNS_DROP_NOT_NB},
      // The count is not trusted: the questions end with the datagram.
      {"Questions 65535, one present", Query({Question(OurName())}, 65535), From(), 1, NBNS_DROP_COUNT},
      {"Questions 65535, none present", Query({}, 65535), From(), 0, NBNS_DROP_TRUNCATED},
      {"a question without its type and class", Query({OurName()}), From(), 0, NBNS_DROP_TRUNCATED},
      {"a name cut short", cut, From(), 0, NBNS_DROP_TRUNCATED},
      {"a reserved label type", Query({Question(Bytes{0x40, 0x00})}), From(), 0, NBNS_DROP_MALFORMED},
      {"a response", Query({Question(OurName())}, -1, 0x8500), From(), 0, NBNS_DROP_NOT_QUERY},
      {"a registration (opcode 5)", Query({Question(OurName())}, -1, 0x2910), From(), 0, NBNS_DROP_NOT_QUERY},
      {"from outside the subnet", Query({Question(OurName())}), From(kFarIp), 0, NBNS_DROP_OUTSIDE_SUBNET},
      {"eleven bytes", eleven, From(), 0, NBNS_DROP_SHORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint32_t> before = Drops();
    const auto answers = Ask(c.query, c.from);
    EXPECT_EQ(answers.size(), c.answers);
    EXPECT_EQ(static_cast<int>(Moved(before)), static_cast<int>(c.moved));
    for (const udptest::SentUdp& d : answers) {
      nbns_wire::Answer a{};
      EXPECT_TRUE(nbns_wire::ParseAnswer(nettest::ViewOf(d.payload), &a));
      EXPECT_EQ(nettest::IpOf(a.address), nettest::kOurIp);
      EXPECT_EQ(d.dst, c.from.src);
    }
  }
}

TEST_F(NbnsTest, ATransmitterThatStaysBusyLeavesTheQuestionUnansweredWithinMilliseconds) {
  testmac::script().txReady = false;
  const std::vector<std::uint32_t> before = Drops();
  const sim::Nanos start = sim::Now();
  EXPECT_TRUE(Ask(Query({Question(OurName())})).empty());
  EXPECT_LT(sim::Now() - start, 10000000u) << "the wait is bounded";
  EXPECT_EQ(static_cast<int>(Moved(before)), static_cast<int>(NBNS_DROP_NO_ROOM));
  testmac::script().txReady = true;
  EXPECT_EQ(Ask(Query({Question(OurName())})).size(), 1u);
}

class NbnsWithoutAddressTest : public NbnsTest {
 protected:
  void SetUp() override {
    UdpTest::SetUp();
    netConfig_.startFlags = TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON;  // no lease comes
    Start();
  }
};

TEST_F(NbnsWithoutAddressTest, NoNameIsClaimedAt0000) {
  const std::vector<std::uint32_t> before = Drops();
  EXPECT_TRUE(Ask(Query({Question(OurName())}), From(nettest::kPeerIp, nettest::kBroadcast)).empty());
  EXPECT_EQ(static_cast<int>(Moved(before)), static_cast<int>(NBNS_DROP_UNKNOWN_NAME));
}

class NbnsLifeTest : public udptest::UdpTest {};

TEST_F(NbnsLifeTest, TheSocketOpensOnTheSecondPassAndTheLastDeInitClosesIt) {
  ASSERT_TRUE(TCPIP_STACK_Init(&netConfig_, 1, nullptr, 0));
  EXPECT_EQ(NBNSState()->sm, NBNS_HOME);
  Pass();
  EXPECT_EQ(NBNSState()->sm, NBNS_OPEN_SOCKET);
  EXPECT_EQ(NBNSState()->uSkt, INVALID_UDP_SOCKET);
  Pass();
  ASSERT_EQ(NBNSState()->sm, NBNS_LISTEN);
  const UDP_SOCKET s = NBNSState()->uSkt;
  ASSERT_NE(s, INVALID_UDP_SOCKET);
  EXPECT_EQ(UDPSocketInfo(s)->localPort, NBNS_PORT);
  EXPECT_EQ(UDPSocketInfo(s)->remotePort, NBNS_PORT);
  TCPIP_STACK_DeInit();
  EXPECT_EQ(NBNSState()->sm, NBNS_HOME);
  EXPECT_EQ(NBNSState()->uSkt, INVALID_UDP_SOCKET);
  EXPECT_TRUE(NBNSTask(nullptr));
}

}  // namespace
