// The NetBIOS name service views against one annotated fixture, a positive
// name query response for DUREDUZUR<00> at 192.168.77.2: deconstruct,
// construct, parse, emit; the name's first-level encoding; a question's
// type and class; short buffers and labels no encoding gives.
#include <gtest/gtest.h>

#include <cstring>

#include "tcpip/services/nbns_wire.h"

namespace {

// "DUREDUZUR", six spaces, the 16th byte 0x00 (the workstation service).
constexpr std::uint8_t kName[nbns_wire::kNameSize] = {'D', 'U', 'R', 'E', 'D', 'U', 'Z', 'U',
                                                      'R', ' ', ' ', ' ', ' ', ' ', ' ', 0x00};

constexpr std::uint8_t kAnswer[nbns_wire::kAnswerSize] = {
    0x4A, 0x2B,  // transaction identifier
    0x84, 0x00,  // a response, opcode query, authoritative
    0x00, 0x00,  // no questions
    0x00, 0x01,  // one answer
    0x00, 0x00,  // no authority records
    0x00, 0x00,  // no additional records
    0x20,        // a label of 32 characters, each a half-octet plus 'A':
    'E', 'E', 'F', 'F', 'F', 'C', 'E', 'F',  // D U R E
    'E', 'E', 'F', 'F', 'F', 'K', 'F', 'F',  // D U Z U
    'F', 'C', 'C', 'A', 'C', 'A', 'C', 'A',  // R, three spaces
    'C', 'A', 'C', 'A', 'C', 'A', 'A', 'A',  // three spaces, 0x00
    0x00,                    // the root label: no scope
    0x00, 0x20,              // type NB
    0x00, 0x01,              // class IN
    0x00, 0x00, 0x00, 0x00,  // TTL 0
    0x00, 0x06,              // six bytes of data
    0x60, 0x00,              // NB flags: unique, ONT 11
    192, 168, 77, 2,         // the address
};

nbns_wire::Answer FixtureAnswer() {
  nbns_wire::Answer a{};
  a.transactionId = 0x4A2B;
  a.flags = 0x8400;
  std::memcpy(a.name, kName, sizeof kName);
  a.ttl = 0;
  a.nbFlags = 0x6000;
  a.address.v[0] = 192;
  a.address.v[1] = 168;
  a.address.v[2] = 77;
  a.address.v[3] = 2;
  return a;
}

TEST(NbnsWireTest, AccessorsReadTheHeader) {
  const nbns_wire::Header h(tcpip_wire::View(kAnswer, sizeof kAnswer));
  ASSERT_TRUE(h.Complete());
  EXPECT_EQ(h.TransactionId(), 0x4A2B);
  EXPECT_EQ(h.Flags(), nbns_wire::kFlagsPositiveAnswer);
  EXPECT_EQ(h.Questions(), 0);
  EXPECT_EQ(h.Answers(), 1);
  EXPECT_EQ(h.AuthorityRecords(), 0);
  EXPECT_EQ(h.AdditionalRecords(), 0);
  std::uint8_t name[nbns_wire::kNameSize] = {};
  ASSERT_TRUE(nbns_wire::DecodeName(tcpip_wire::View(kAnswer + nbns_wire::kAnswerName + 1, 32), name));
  EXPECT_EQ(std::memcmp(name, kName, sizeof name), 0);
}

TEST(NbnsWireTest, SettersWriteTheHeaderAndTheNameItsLabel) {
  std::uint8_t room[nbns_wire::kAnswerSize];
  std::memset(room, 0xEE, sizeof room);
  const nbns_wire::HeaderMut h(tcpip_wire::MutView(room, sizeof room));
  h.SetTransactionId(0x4A2B);
  h.SetFlags(0x8400);
  h.SetQuestions(0);
  h.SetAnswers(1);
  h.SetAuthorityRecords(0);
  h.SetAdditionalRecords(0);
  EXPECT_EQ(std::memcmp(room, kAnswer, nbns_wire::kHeaderSize), 0);
  ASSERT_TRUE(nbns_wire::EmitName(kName, tcpip_wire::MutView(room + nbns_wire::kAnswerName, 34)));
  EXPECT_EQ(std::memcmp(room + nbns_wire::kAnswerName, kAnswer + nbns_wire::kAnswerName, 34), 0);
}

TEST(NbnsWireTest, ParseAndEmitRoundTheFixture) {
  nbns_wire::Answer a{};
  ASSERT_TRUE(nbns_wire::ParseAnswer(tcpip_wire::View(kAnswer, sizeof kAnswer), &a));
  const nbns_wire::Answer want = FixtureAnswer();
  EXPECT_EQ(a.transactionId, want.transactionId);
  EXPECT_EQ(a.flags, want.flags);
  EXPECT_EQ(std::memcmp(a.name, want.name, sizeof a.name), 0);
  EXPECT_EQ(a.ttl, 0u);
  EXPECT_EQ(a.nbFlags, 0x6000);
  EXPECT_EQ(a.address.Val, want.address.Val);

  std::uint8_t room[nbns_wire::kAnswerSize] = {};
  ASSERT_TRUE(nbns_wire::EmitAnswer(want, tcpip_wire::MutView(room, sizeof room)));
  EXPECT_EQ(std::memcmp(room, kAnswer, sizeof room), 0);

  nbns_wire::HeaderFields f{};
  ASSERT_TRUE(nbns_wire::Parse(tcpip_wire::View(kAnswer, sizeof kAnswer), &f));
  EXPECT_EQ(f.TransactionID, 0x4A2B);
  EXPECT_EQ(f.Answers, 1);
  std::uint8_t header[nbns_wire::kHeaderSize] = {};
  ASSERT_TRUE(nbns_wire::Emit(f, tcpip_wire::MutView(header, sizeof header)));
  EXPECT_EQ(std::memcmp(header, kAnswer, sizeof header), 0);
}

TEST(NbnsWireTest, AQuestionsTypeAndClass) {
  constexpr std::uint8_t kTail[] = {0x00, 0x21, 0x00, 0x01};  // NBSTAT, IN
  nbns_wire::QuestionTail t{};
  ASSERT_TRUE(nbns_wire::ParseQuestionTail(tcpip_wire::View(kTail, sizeof kTail), &t));
  EXPECT_EQ(t.type, nbns_wire::kTypeNbstat);
  EXPECT_EQ(t.cls, nbns_wire::kClassIn);
  std::uint8_t room[4] = {};
  ASSERT_TRUE(nbns_wire::EmitQuestionTail(t, tcpip_wire::MutView(room, sizeof room)));
  EXPECT_EQ(std::memcmp(room, kTail, sizeof room), 0);
  EXPECT_FALSE(nbns_wire::ParseQuestionTail(tcpip_wire::View(kTail, 3), &t));
}

TEST(NbnsWireTest, OnlyQueriesAreQueries) {
  EXPECT_TRUE(nbns_wire::IsQuery(0x0110));   // recursion desired, broadcast
  EXPECT_TRUE(nbns_wire::IsQuery(0x0000));
  EXPECT_FALSE(nbns_wire::IsQuery(0x8400));  // a response
  EXPECT_FALSE(nbns_wire::IsQuery(0x2910));  // opcode 5, a registration
  EXPECT_FALSE(nbns_wire::IsQuery(0x3000));  // opcode 6, a release
}

TEST(NbnsWireTest, LabelsNoEncodingGivesAndShortBuffersAreRefused) {
  std::uint8_t name[nbns_wire::kNameSize];
  std::memset(name, 0x77, sizeof name);
  std::uint8_t label[32];
  std::memcpy(label, kAnswer + nbns_wire::kAnswerName + 1, sizeof label);
  // 'U' is 'A' + 20: "UE" would read as 0x44 with the bits kept to 8, but
  // no encoder writes it.
  label[0] = 'U';
  EXPECT_FALSE(nbns_wire::DecodeName(tcpip_wire::View(label, sizeof label), name));
  label[0] = 'e';  // lower case is not the encoding either
  EXPECT_FALSE(nbns_wire::DecodeName(tcpip_wire::View(label, sizeof label), name));
  label[0] = 'E';
  EXPECT_FALSE(nbns_wire::DecodeName(tcpip_wire::View(label, 31), name));
  EXPECT_EQ(name[0], 0x77) << "untouched";

  nbns_wire::Answer a{};
  a.ttl = 99;
  EXPECT_FALSE(nbns_wire::ParseAnswer(tcpip_wire::View(kAnswer, sizeof kAnswer - 1), &a));
  EXPECT_EQ(a.ttl, 99u) << "untouched";
  std::uint8_t scoped[sizeof kAnswer];
  std::memcpy(scoped, kAnswer, sizeof kAnswer);
  scoped[nbns_wire::kAnswerName + 33] = 3;  // a label where the root label should be
  EXPECT_FALSE(nbns_wire::ParseAnswer(tcpip_wire::View(scoped, sizeof scoped), &a));

  std::uint8_t room[nbns_wire::kAnswerSize];
  std::memset(room, 0xEE, sizeof room);
  EXPECT_FALSE(nbns_wire::EmitAnswer(FixtureAnswer(), tcpip_wire::MutView(room, sizeof room - 1)));
  EXPECT_FALSE(nbns_wire::EmitName(kName, tcpip_wire::MutView(room, 33)));
  nbns_wire::HeaderFields f{};
  EXPECT_FALSE(nbns_wire::Parse(tcpip_wire::View(kAnswer, 11), &f));
  EXPECT_FALSE(nbns_wire::Emit(f, tcpip_wire::MutView(room, 11)));
  for (std::uint8_t b : room) ASSERT_EQ(b, 0xEE) << "nothing written";
}

}  // namespace
