// The DNS client against scripted servers on the test MAC: the query it
// sends, the answers it takes (compressed names, CNAME chains, the answer
// section only), the replies it refuses as malformed or unusable (each the
// failure of the server that sent it), the move to the second server, the
// names it refuses to ask for, and the one-user claim.
#include <gtest/gtest.h>

#include <string>

#include "tcpip/services/dns.h"
#include "tcpip/services/dns_wire.h"
#include "tests/unit/tcpip/transport/udp_fixture.h"

namespace {

using nettest::Bytes;
using nettest::Ip;
using nettest::Put16;

constexpr Ip kDns1 = {{192, 168, 77, 1}};  // the fixture's gateway, its primary server
constexpr Ip kDns2 = {{192, 168, 77, 3}};
constexpr MAC_ADDR kDns1Mac = {{0x52, 0x54, 0x00, 0x00, 0x00, 0x01}};
constexpr MAC_ADDR kDns2Mac = {{0x52, 0x54, 0x00, 0x00, 0x00, 0x03}};
constexpr Ip kAnswer = {{198, 51, 100, 7}};
const char kName[] = "board.example";

// ---- Message pieces ---------------------------------------------------------------------------

Bytes Name(const std::string& dotted) {
  // Each label goes out behind its length byte, and a zero byte ends the name: "board.example"
  // becomes 5 board 7 example 0, 15 bytes.
  Bytes b;
  std::size_t start = 0;
  while (start < dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    // The last label has no dot behind it, so it runs to the end of the text; start then lies past
    // the size and the loop stops.
    if (dot == std::string::npos) dot = dotted.size();
    b.push_back(static_cast<std::uint8_t>(dot - start));
    b.insert(b.end(), dotted.begin() + static_cast<std::ptrdiff_t>(start),
             dotted.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  b.push_back(0);
  return b;
}

// A compression pointer is two bytes with the top two bits set and the offset in the other 14, so
// offsets must stay below 0x4000. Offset 12 gives C0 0C, offset 300 gives C1 2C.
Bytes Pointer(std::uint16_t offset) {
  return Bytes{static_cast<std::uint8_t>(0xC0 | (offset >> 8)), static_cast<std::uint8_t>(offset)};
}

// The owner comes already encoded, so it can be a full name or a pointer. RDLENGTH is taken from
// the data and is therefore right; a case that needs a wrong one spells its bytes out.
Bytes Record(const Bytes& owner, std::uint16_t type, const Bytes& data, std::uint16_t cls = 1) {
  Bytes b = owner;
  Put16(b, type);
  Put16(b, cls);
  b.insert(b.end(), {0, 0, 0x0E, 0x10});  // TTL 3600
  Put16(b, static_cast<std::uint16_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes A(const Bytes& owner, const Ip& ip) { return Record(owner, 1, Bytes(ip.v, ip.v + 4)); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// The question the fixture's queries carry: the name at offset 12.
Bytes Question(const std::string& name = kName, std::uint16_t type = 1) {
  Bytes q = Name(name);
  Put16(q, type);
  Put16(q, 1);
  return q;
}
constexpr std::uint16_t kQuestionName = 12;

// The header's section counts, kept apart from the body so that a test can announce more records
// than it sends. The defaults fit one question with one A record.
struct Counts {
  std::uint16_t qd = 1;
  std::uint16_t an = 1;
  std::uint16_t ns = 0;
  std::uint16_t ar = 0;
};

// A query the board sent.
struct Query {
  // Kept whole because a reply has to go back to the source port the query came from.
  udptest::SentUdp udp;
  std::uint16_t id;
  std::uint16_t flags;
  std::uint16_t qd;
  Bytes question;  // name, type and class
};

class DnsTest : public udptest::UdpTest {
 protected:
  // The configuration is filled in before Start(). Both servers become neighbours whatever the two
  // strings say, so a test that needs a server nobody answers for must name a third address.
  void StartWith(const char* primary, const char* secondary) {
    netConfig_.priDNS = primary;
    netConfig_.secondDNS = secondary;
    Start();
    AddNeighbour(kDns1, kDns1Mac);
    AddNeighbour(kDns2, kDns2Mac);
  }
  // Many tests end with the client still claimed. The claim is given back here, before the base
  // fixture goes down, so that the next test's DNSBeginUsage does not find it busy.
  void TearDown() override {
    (void)DNSEndUsage(nullptr);
    UdpTest::TearDown();
  }

  // Claims the client and starts resolving `name`.
  void Resolve(const char* name, DNS_RESOLVE_TYPE type = DNS_TYPE_A) {
    // A failed ASSERT leaves only this helper, not the test that called it; the test runs on with
    // the failure recorded.
    ASSERT_EQ(DNSBeginUsage(If0()), DNS_RES_OK);
    ASSERT_EQ(DNSResolve(name, type), DNS_RES_OK);
  }

  // The queries sent within `ms`.
  std::vector<Query> Queries(std::uint64_t ms) {
    RunAnswering(ms);
    std::vector<Query> out;
    for (const udptest::SentUdp& d : Datagrams(TakeAnswering())) {
      // Other traffic is skipped, and so is a payload shorter than the 12-byte header, which the
      // Header view below reads.
      if (d.dstPort != 53 || d.payload.size() < 12) continue;
      const dns_wire::Header h(nettest::ViewOf(d.payload));
      // The question is everything behind the header, so stray bytes after the class would make a
      // comparison with Question() fail.
      Query q{d, h.Id(), h.Flags(), h.Questions(), nettest::BytesOf(nettest::ViewOf(d.payload).From(dns_wire::kHeaderSize))};
      out.push_back(q);
    }
    return out;
  }
  // Waits (at most `ms`) for the query the client sends next, to `server`.
  Query NextQuery(const Ip& server = kDns1, std::uint64_t ms = 300) {
    // Lives outside the lambda because each poll takes the sent frames away; a query found in one
    // round would be lost to the check afterwards.
    std::vector<Query> qs;
    (void)RunUntilTrue([&] {
      for (const Query& q : Queries(0)) qs.push_back(q);
      return !qs.empty();
    }, ms);
    // Exactly one: two queries seen in the same poll count as a failure too.
    EXPECT_EQ(qs.size(), 1u);
    // With no query there is nothing to index. The empty Query lets the test go on to its end,
    // already marked as failed.
    if (qs.empty()) return Query{};
    EXPECT_EQ(qs[0].udp.dst, server);
    return qs[0];
  }

  // The reply to `q`: header with `counts` (and `flags`), then `body`.
  Bytes ReplyBytes(const Query& q, const Counts& counts, const Bytes& body, std::uint16_t flags = 0x8180) {
    // The header is written into its 12 bytes first and the body appended after it, so offsets
    // within the message are 12 plus the offset in the body. The default flags 0x8180 mean a
    // response, recursion desired and available, response code 0.
    Bytes m(dns_wire::kHeaderSize);
    EXPECT_TRUE(dns_wire::Emit({q.id, flags, counts.qd, counts.an, counts.ns, counts.ar}, nettest::MutViewOf(m)));
    m.insert(m.end(), body.begin(), body.end());
    return m;
  }
  // Sends the message as the server would: from port 53 to the port the query left from, with the
  // MAC that belongs to the address. An address other than kDns2 gets the first server's MAC.
  void Deliver(const Query& q, const Bytes& message, const Ip& from = kDns1) {
    udptest::UdpFields u;
    u.src = from;
    u.srcMac = from == kDns2 ? kDns2Mac : kDns1Mac;
    u.srcPort = 53;
    u.dstPort = q.udp.srcPort;
    Inject(udptest::UdpFrame(u, message));
    Pass();  // the client reads it right after the dispatch
  }
  void Reply(const Query& q, const Counts& counts, const Bytes& body, const Ip& from = kDns1) {
    Deliver(q, ReplyBytes(q, counts, body), from);
  }

  // Asks for kName, so it serves only tests that resolve exactly that text. Unless the client
  // fills in an address, *ip becomes 0.0.0.0.
  static DNS_RESULT Result(Ip* ip = nullptr) {
    IPV4_ADDR a{};
    const DNS_RESULT r = DNSIsResolved(kName, &a);
    if (ip != nullptr) *ip = Ip{{a.v[0], a.v[1], a.v[2], a.v[3]}};
    return r;
  }
};

// ---- The query ---------------------------------------------------------------------------------

TEST_F(DnsTest, ADottedAddressResolvesAtOnce) {
  StartWith("192.168.77.1", "0.0.0.0");
  Resolve("192.168.2.1");
  IPV4_ADDR a{};
  // No pass of the stack lies between the call and the result; the half second of silence below
  // shows that no server was asked either.
  EXPECT_EQ(DNSIsResolved("192.168.2.1", &a), DNS_RES_OK);
  EXPECT_EQ(a.v[0], 192);
  EXPECT_EQ(a.v[3], 1);
  EXPECT_TRUE(Queries(500).empty());
}

TEST_F(DnsTest, TheQueryAsksTheServerForTheNameAndTheCompressedAnswerIsTaken) {
  StartWith("192.168.77.1", "0.0.0.0");
  Resolve("Board.example/index.htm");
  const Query q = NextQuery();
  EXPECT_EQ(q.udp.dstPort, 53);
  EXPECT_EQ(q.flags, 0x0100) << "a standard query, recursion desired";
  EXPECT_EQ(q.qd, 1);
  EXPECT_EQ(q.udp.payload.size(), 12u + Question("Board.example").size());
  EXPECT_EQ(q.question, Question("Board.example")) << "the path is not part of the name";
  // The path is cut from the question only. The result is looked up by the text given to
  // DNSResolve, so the bare host name finds nothing.
  EXPECT_EQ(DNSIsResolved("Board.example/index.htm", nullptr), DNS_RES_PENDING);
  EXPECT_EQ(DNSIsResolved("Board.example", nullptr), DNS_RES_NO_ENTRY) << "another text";

  // The owner is a pointer to the question's name, in another case.
  Reply(q, Counts{}, Cat({Question("board.EXAMPLE"), A(Pointer(kQuestionName), kAnswer)}));
  IPV4_ADDR a{};
  EXPECT_EQ(DNSIsResolved("Board.example/index.htm", &a), DNS_RES_OK);
  EXPECT_EQ(a.v[0], kAnswer.v[0]);
  EXPECT_EQ(a.v[3], kAnswer.v[3]);
  EXPECT_EQ(DNSReplyCount(DNS_REPLY_ANSWERED), 1u);
}

TEST_F(DnsTest, TheAddressOfTheCnameTargetIsTakenAndNoOtherOwnersOne) {
  StartWith("192.168.77.1", "0.0.0.0");
  Resolve(kName);
  const Query q = NextQuery();
  const Bytes question = Question();
  // Type 5 is CNAME. The question takes 15 + 4 = 19 bytes, so the target name starts at 12 + 19 +
  // 2 + 10 = 43, and the last record's owner points there.
  const Bytes alias = Record(Pointer(kQuestionName), 5, Name("real.example"));
  // Where the CNAME's target name lies: behind the question, the alias's
  // owner pointer (2) and its fixed part (10).
  const auto target = static_cast<std::uint16_t>(12 + question.size() + 2 + 10);
  // Stands between the alias and the wanted record, so a client that takes the first A record it
  // meets returns this address and fails.
  const Ip other = {{203, 0, 113, 9}};
  Reply(q, Counts{1, 3, 0, 0},
        Cat({question, alias, A(Name("elsewhere.example"), other), A(Pointer(target), kAnswer)}));
  Ip got{};
  EXPECT_EQ(Result(&got), DNS_RES_OK);
  EXPECT_EQ(got, kAnswer);
}

// ---- Replies that do not answer ------------------------------------------------------------------

TEST_F(DnsTest, AReplyWithAnotherIdIsDroppedAndTheWaitGoesOn) {
  StartWith("192.168.77.1", "0.0.0.0");
  Resolve(kName);
  Query q = NextQuery();
  Query wrong = q;
  // Only the id differs; ports, addresses and question stay right, so nothing else can cause the
  // drop. The cast wraps 65535 to 0.
  wrong.id = static_cast<std::uint16_t>(q.id + 1);
  Reply(wrong, Counts{}, Cat({Question(), A(Pointer(kQuestionName), Ip{{6, 6, 6, 6}})}));
  EXPECT_EQ(DNSReplyCount(DNS_REPLY_FOREIGN_ID), 1u);
  EXPECT_EQ(Result(), DNS_RES_PENDING);
  // The query is still open after the foreign reply, and the right id is accepted without a new
  // query.
  Reply(q, Counts{}, Cat({Question(), A(Pointer(kQuestionName), kAnswer)}));
  Ip got{};
  EXPECT_EQ(Result(&got), DNS_RES_OK);
  EXPECT_EQ(got, kAnswer);
}

// Each reply is the only server's failure at once: no waiting for a
// time-out, and no read beyond the datagram.
TEST_F(DnsTest, MalformedOrUnusableRepliesFailTheirServer) {
  struct Case {
    const char* what;
    Counts counts;
    Bytes body;
    DNS_REPLY_OUTCOME outcome;
    std::size_t cut = 0;  // bytes taken off the end of the whole message
  };
  const Bytes q = Question();
  // Type 28 is AAAA, with 16 bytes of address.
  const Bytes aaaa = Record(Pointer(kQuestionName), 28, Bytes(16, 0x20));
  // Some numbers behind the cases: the first answer starts at 12 + 19 = 31, so a pointer to 31
  // points to itself, and 300 lies past the end. The label announces 40 bytes where 2 follow.
  // RDLENGTH 0xFFF0 claims 65520 bytes where 4 follow. 0x40 has the top bits 01, neither a label
  // (00) nor a pointer (11). The 11-byte datagram is a bare header less one byte.
  const Case cases[] = {
      {"an AAAA answer before the A one ends the section", Counts{1, 2, 0, 0},
       Cat({q, aaaa, A(Pointer(kQuestionName), kAnswer)}), DNS_REPLY_NO_ANSWER},
      {"the A record only in the additional section", Counts{1, 0, 0, 1}, Cat({q, A(Pointer(kQuestionName), kAnswer)}),
       DNS_REPLY_NO_ANSWER},
      {"glue in the authority section", Counts{1, 0, 1, 0}, Cat({q, A(Name("ns.example"), kAnswer)}),
       DNS_REPLY_NO_ANSWER},
      {"an A record for another name", Counts{1, 1, 0, 0}, Cat({q, A(Name("other.example"), kAnswer)}),
       DNS_REPLY_NO_ANSWER},
      {"NXDOMAIN", Counts{1, 0, 0, 0}, q, DNS_REPLY_NO_ANSWER},
      {"65535 answers and one record", Counts{1, 65535, 0, 0}, Cat({q, A(Name("other.example"), kAnswer)}),
       DNS_REPLY_MALFORMED},
      {"65535 questions", Counts{65535, 1, 0, 0}, Cat({q, A(Pointer(kQuestionName), kAnswer)}), DNS_REPLY_MALFORMED},
      {"an 11-byte datagram", Counts{1, 1, 0, 0}, Bytes{}, DNS_REPLY_MALFORMED, 1},
      {"a pointer to itself", Counts{1, 1, 0, 0}, Cat({q, A(Pointer(static_cast<std::uint16_t>(12 + q.size())), kAnswer)}),
       DNS_REPLY_MALFORMED},
      {"a pointer forward", Counts{1, 1, 0, 0}, Cat({q, A(Pointer(300), kAnswer)}), DNS_REPLY_MALFORMED},
      {"a label past the end", Counts{1, 1, 0, 0}, Cat({q, Bytes{40, 'a', 'b'}}), DNS_REPLY_MALFORMED},
      {"a name without its end", Counts{1, 1, 0, 0}, Cat({q, Bytes{3, 'a', 'b', 'c'}}), DNS_REPLY_MALFORMED},
      {"a huge RDLENGTH", Counts{1, 1, 0, 0},
       Cat({q, Pointer(kQuestionName), Bytes{0, 1, 0, 1, 0, 0, 0, 1, 0xFF, 0xF0, 198, 51, 100, 7}}),
       DNS_REPLY_MALFORMED},
      {"a reserved label type", Counts{1, 1, 0, 0}, Cat({q, Bytes{0x40, 0}, Bytes(10, 0)}), DNS_REPLY_MALFORMED},
  };
  // One start serves all cases. The reply counters therefore run on from case to case, and each
  // round compares with the value read just before its delivery.
  StartWith("192.168.77.1", "0.0.0.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Resolve(kName);
    const Query query = NextQuery();
    Bytes m = ReplyBytes(query, c.counts, c.body);
    // Cut after the message is complete, so it can reach into the header when the body is empty.
    m.resize(m.size() - c.cut);
    const std::uint32_t before = DNSReplyCount(c.outcome);
    Deliver(query, m);
    EXPECT_EQ(DNSReplyCount(c.outcome), before + 1);
    // Deliver() makes a single pass, so the failure has come without a wait. A refused reply ends
    // in the same result as a silent server, since no second one is set.
    EXPECT_EQ(Result(), DNS_RES_SERVER_TMO);
    (void)DNSEndUsage(If0());
  }
}

// ---- The servers ------------------------------------------------------------------------------

TEST_F(DnsTest, APrimaryThatStaysSilentHandsOverToTheSecondaryAfterASecond) {
  StartWith("192.168.77.1", "192.168.77.3");
  Resolve(kName);
  (void)NextQuery(kDns1);
  // Taken once the first query has been seen, so the gap measures the wait for the primary: 500
  // ticks of 2 ms are 1000 ms, and the upper bound of 560 is 1120 ms.
  const SYS_TICK asked = _SystemTickCount;
  // The default limit of 300 ms would run out before the primary's second is over.
  const Query second = NextQuery(kDns2, 3000);
  const SYS_TICK gap = _SystemTickCount - asked;
  EXPECT_GT(gap, 500u) << "more than a second (2 ms ticks)";
  EXPECT_LE(gap, 560u) << "and the secondary's next hop resolved at once";
  Reply(second, Counts{}, Cat({Question(), A(Pointer(kQuestionName), kAnswer)}), kDns2);
  EXPECT_EQ(Result(), DNS_RES_OK);
}

TEST_F(DnsTest, AnNxdomainFromThePrimaryMovesToTheSecondary) {
  StartWith("192.168.77.1", "192.168.77.3");
  Resolve(kName);
  const Query first = NextQuery(kDns1);
  // The low four bits of the flags are the response code; 0x8183 carries 3, NXDOMAIN.
  Deliver(first, ReplyBytes(first, Counts{1, 0, 0, 0}, Question(), 0x8183));
  // Still pending, where a lone server's failure would have ended the resolution: the secondary is
  // yet to be asked.
  EXPECT_EQ(Result(), DNS_RES_PENDING);
  const Query second = NextQuery(kDns2);
  Reply(second, Counts{}, Cat({Question(), A(Pointer(kQuestionName), kAnswer)}), kDns2);
  EXPECT_EQ(Result(), DNS_RES_OK);
}

TEST_F(DnsTest, WithThePrimaryUnsetOnlyTheSecondaryIsAsked) {
  StartWith("0.0.0.0", "192.168.77.3");
  Resolve(kName);
  const Query q = NextQuery(kDns2);
  Reply(q, Counts{}, Cat({Question(), A(Pointer(kQuestionName), kAnswer)}), kDns2);
  EXPECT_EQ(Result(), DNS_RES_OK);
}

TEST_F(DnsTest, WithNoServerSetTheResolutionFailsInOneStep) {
  StartWith("0.0.0.0", "0.0.0.0");
  // DNSResolve still accepts the name; the lack of a server shows only after the next pass.
  Resolve(kName);
  Pass();
  EXPECT_EQ(Result(), DNS_RES_SERVER_TMO);
  EXPECT_TRUE(Queries(500).empty());
}

TEST_F(DnsTest, AServerWhoseAddressNobodyAnswersGivesAnOpenTimeOut) {
  StartWith("192.168.77.44", "192.168.77.3");
  Resolve(kName);
  RunAnswering(1100);
  EXPECT_EQ(Result(), DNS_RES_OPEN_TMO) << "the second server is not tried then";
}

// ---- Names and the claim -------------------------------------------------------------------------

TEST_F(DnsTest, NamesThatCannotBeAskedAreRefusedWithoutAQuery) {
  StartWith("192.168.77.1", "0.0.0.0");
  const std::string label63(63, 'a');
  // Three labels of 63, three dots and 61 more make 253 characters. Encoded, that is 255 bytes
  // with the first length byte and the closing zero, the most a DNS name may take.
  const std::string long253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(long253.size(), 253u);
  struct Case {
    std::string name;
    bool asked;
  };
  // Pairs around each limit: a label of 63 against 64, a name of 253 against 254. An empty label
  // is refused at the front and in the middle, while a single dot at the end is accepted.
  const Case cases[] = {
      {label63 + ".example", true},
      {std::string(64, 'a') + ".example", false},
      {"a..example", false},
      {".example", false},
      {"", false},
      {long253, true},
      {long253 + "c", false},
      {"board.example.", true},  // a fully qualified name: the root is its end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    // Resolve() expects DNS_RES_OK for the refused names too; the refusal shows only in
    // DNSIsResolved, as no entry.
    Resolve(c.name.c_str());
    EXPECT_EQ(DNSIsResolved(c.name.c_str(), nullptr), c.asked ? DNS_RES_PENDING : DNS_RES_NO_ENTRY);
    // The reply never comes, yet 300 ms is short enough that the query is not repeated and the
    // count stays at one.
    EXPECT_EQ(Queries(300).size(), c.asked ? 1u : 0u);
    (void)DNSEndUsage(If0());
  }
}

TEST_F(DnsTest, OneUserAtATime) {
  StartWith("192.168.77.1", "0.0.0.0");
  EXPECT_EQ(DNSIsResolved(kName, nullptr), DNS_RES_NO_ENTRY) << "idle";
  Resolve(kName);
  // The refused second claim must not disturb the resolution under way; the pending result below
  // checks that.
  EXPECT_EQ(DNSBeginUsage(If0()), DNS_RES_BUSY);
  EXPECT_EQ(DNSIsResolved("other.example", nullptr), DNS_RES_NO_ENTRY);
  EXPECT_EQ(Result(), DNS_RES_PENDING);
  EXPECT_EQ(DNSEndUsage(If0()), DNS_RES_OK);
  // Giving the claim back drops the resolution with it, so the name that was pending is now
  // unknown.
  EXPECT_EQ(DNSIsResolved(kName, nullptr), DNS_RES_NO_ENTRY);
  // Shows the client can be claimed again after the release. TearDown() ends this claim.
  EXPECT_EQ(DNSBeginUsage(nullptr), DNS_RES_OK) << "the interface used last";
}

}  // namespace
