// The DNS views against one annotated fixture: the header and a record's
// fixed part, deconstruct, construct, parse, emit, short buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "tcpip/services/dns_wire.h"

namespace {

// Checks the DNS wire code against fixed byte arrays, so each expected number can be traced to its
// bytes. kHeader and kHeaderFields state the same header twice, and a change to one must be made
// in the other. Single accessors and whole-struct calls are held to the same bytes, in both
// directions.
constexpr std::uint8_t kHeader[dns_wire::kHeaderSize] = {
    0x12, 0x34,  // identifier
    0x81, 0x80,  // a response, recursion desired and available, no error
    0x00, 0x01,  // one question
    0x00, 0x02,  // two answers
    0x00, 0x00,  // no authority records
    0x00, 0x03,  // three additional records
};
constexpr dns_wire::HeaderFields kHeaderFields = {0x1234, 0x8180, 1, 2, 0, 3};

// Multi-byte fields are big-endian: 0x00000E10 is 14 * 256 + 16 = 3600. The widths add up to 2 + 2
// + 4 + 2 = 10 bytes.
constexpr std::uint8_t kRecord[dns_wire::kRecordFixedSize] = {
    0x00, 0x01,              // type A
    0x00, 0x01,              // class IN
    0x00, 0x00, 0x0E, 0x10,  // TTL 3600
    0x00, 0x04,              // RDLENGTH 4
};

TEST(DnsWireTest, AccessorsReadTheHeader) {
  const dns_wire::Header h(tcpip_wire::View(kHeader, sizeof kHeader));
  ASSERT_TRUE(h.Complete());
  EXPECT_EQ(h.Id(), 0x1234);
  EXPECT_EQ(h.Flags(), 0x8180);
  EXPECT_EQ(h.Questions(), 1);
  EXPECT_EQ(h.Answers(), 2);
  EXPECT_EQ(h.AuthorityRecords(), 0);
  EXPECT_EQ(h.AdditionalRecords(), 3);
}

TEST(DnsWireTest, SettersWriteTheHeader) {
  std::uint8_t room[dns_wire::kHeaderSize];
  // A nonzero fill exposes a setter that writes nothing; over zeros, a dead SetAuthorityRecords(0)
  // would still compare equal.
  std::memset(room, 0xEE, sizeof room);
  const dns_wire::HeaderMut h(tcpip_wire::MutView(room, sizeof room));
  h.SetId(0x1234);
  h.SetFlags(0x8180);
  h.SetQuestions(1);
  h.SetAnswers(2);
  h.SetAuthorityRecords(0);
  h.SetAdditionalRecords(3);
  EXPECT_EQ(std::memcmp(room, kHeader, sizeof room), 0);
}

TEST(DnsWireTest, ParseAndEmitRoundTheFixtures) {
  dns_wire::HeaderFields f{};
  ASSERT_TRUE(dns_wire::Parse(tcpip_wire::View(kHeader, sizeof kHeader), &f));
  EXPECT_EQ(f.TransactionID, kHeaderFields.TransactionID);
  EXPECT_EQ(f.Answers, kHeaderFields.Answers);
  EXPECT_EQ(f.AdditionalRecords, kHeaderFields.AdditionalRecords);
  std::uint8_t room[dns_wire::kHeaderSize] = {};
  ASSERT_TRUE(dns_wire::Emit(kHeaderFields, tcpip_wire::MutView(room, sizeof room)));
  EXPECT_EQ(std::memcmp(room, kHeader, sizeof room), 0);

  dns_wire::RecordFields r{};
  ASSERT_TRUE(dns_wire::ParseRecord(tcpip_wire::View(kRecord, sizeof kRecord), &r));
  EXPECT_EQ(r.ResponseType, dns_wire::kTypeA);
  EXPECT_EQ(r.ResponseClass, dns_wire::kClassIn);
  EXPECT_EQ(r.ResponseTTL, 3600u);
  EXPECT_EQ(r.ResponseLen, 4);
  std::uint8_t rroom[dns_wire::kRecordFixedSize] = {};
  // Emits what ParseRecord produced, so the checks on r above matter: without them, matching
  // mistakes in both directions could cancel out.
  ASSERT_TRUE(dns_wire::EmitRecord(r, tcpip_wire::MutView(rroom, sizeof rroom)));
  EXPECT_EQ(std::memcmp(rroom, kRecord, sizeof rroom), 0);
}

TEST(DnsWireTest, ShortBuffersAreRefusedWhole) {
  dns_wire::HeaderFields f{};
  // 77 is neither the fixture's 2 nor 0, so a partial parse and a cleared struct would both show.
  f.Answers = 77;
  // One byte short of the 12-byte header.
  EXPECT_FALSE(dns_wire::Parse(tcpip_wire::View(kHeader, 11), &f));
  EXPECT_EQ(f.Answers, 77) << "untouched";
  dns_wire::RecordFields r{};
  EXPECT_FALSE(dns_wire::ParseRecord(tcpip_wire::View(kRecord, 9), &r));
  std::uint8_t room[11];
  std::memset(room, 0xEE, sizeof room);
  EXPECT_FALSE(dns_wire::Emit(kHeaderFields, tcpip_wire::MutView(room, sizeof room)));
  // Type and class take two bytes each, so 3 is one short.
  EXPECT_FALSE(dns_wire::EmitQuestionTail(1, 1, tcpip_wire::MutView(room, 3)));
  // Covers both refused emits, which share this buffer.
  for (std::uint8_t b : room) EXPECT_EQ(b, 0xEE);
}

}  // namespace
