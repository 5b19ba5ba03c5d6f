// The NetBIOS name service packet (RFC 1002, section 4.2): a 12-byte
// header laid out as DNS's, then the questions and resource records. A
// NetBIOS name travels first-level encoded (RFC 1001, 14.1): its 16 bytes
// become a label of 32 characters, high half first: "Each 4-bit,
// half-octet of the NetBIOS name is treated as an 8-bit, right-adjusted,
// zero-filled binary number. This number is added to value of the ASCII
// character 'A'", so every character is one of 'A' to 'P'. The labels of
// the name's scope and the root label (a zero byte) follow. A question ends with its type and class; the positive answer of
// a name query carries one NB record: the name, type, class, time to live,
// data length, then the NB flags and the address.
//
// The service reads a query straight from its UDP socket, so the views are
// made over the pieces it has read: the header, a name's label, a
// question's type and class. The answer is built whole, 62 bytes.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/core/tcpip_wire.h"

namespace nbns_wire {

// ---- The header ------------------------------------------------------------------------
inline constexpr std::uint32_t kTransactionId = 0;       // 16 bits, NAME_TRN_ID
inline constexpr std::uint32_t kFlags = 2;               // 16 bits: R, OPCODE, NM_FLAGS, RCODE
inline constexpr std::uint32_t kQuestions = 4;           // 16 bits, QDCOUNT
inline constexpr std::uint32_t kAnswers = 6;             // 16 bits, ANCOUNT
inline constexpr std::uint32_t kAuthorityRecords = 8;    // 16 bits, NSCOUNT
inline constexpr std::uint32_t kAdditionalRecords = 10;  // 16 bits, ARCOUNT
inline constexpr std::uint32_t kHeaderSize = 12;
static_assert(kAdditionalRecords + 2 == kHeaderSize);

// The flags word: R (a response) is the top bit, the OPCODE the four below.
inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kOpcodeMask = 0x7800;
inline constexpr std::uint16_t kOpcodeQuery = 0x0000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;  // NM_FLAGS AA
// A positive name query response: R set, opcode query, authoritative.
inline constexpr std::uint16_t kFlagsPositiveAnswer = kFlagResponse | kOpcodeQuery | kFlagAuthoritative;

// ---- Names -------------------------------------------------------------------------------
inline constexpr std::uint32_t kNameSize = 16;          // a NetBIOS name's bytes
inline constexpr std::uint8_t kEncodedLabel = 32;       // its first-level encoded label
inline constexpr std::uint32_t kEncodedNameSize = 34;   // length byte, label, root label
static_assert(1 + kEncodedLabel + 1 == kEncodedNameSize && kEncodedLabel == 2 * kNameSize);
inline constexpr std::uint8_t kLabelTypeBits = 0xC0;    // both set: a label string pointer
inline constexpr std::uint8_t kEncodingBase = 'A';      // a half-octet of 0 ...
inline constexpr std::uint8_t kEncodingLast = 'P';      // ... and of 15

// ---- After a question's name ---------------------------------------------------------
inline constexpr std::uint32_t kQuestionType = 0;   // 16 bits
inline constexpr std::uint32_t kQuestionClass = 2;  // 16 bits
inline constexpr std::uint32_t kQuestionTailSize = 4;
static_assert(kQuestionClass + 2 == kQuestionTailSize);

inline constexpr std::uint16_t kTypeNb = 0x0020;      // general name service resource record
inline constexpr std::uint16_t kTypeNbstat = 0x0021;  // node status
inline constexpr std::uint16_t kClassIn = 0x0001;

// ---- The positive answer, offsets from the start of the packet ---------------------------
inline constexpr std::uint32_t kAnswerName = kHeaderSize;                       // 34 bytes, RR_NAME
inline constexpr std::uint32_t kAnswerType = kAnswerName + kEncodedNameSize;    // 16 bits
inline constexpr std::uint32_t kAnswerClass = kAnswerType + 2;                  // 16 bits
inline constexpr std::uint32_t kAnswerTtl = kAnswerClass + 2;                   // 32 bits, seconds
inline constexpr std::uint32_t kAnswerDataLength = kAnswerTtl + 4;              // 16 bits, RDLENGTH
inline constexpr std::uint32_t kAnswerNbFlags = kAnswerDataLength + 2;          // 16 bits
inline constexpr std::uint32_t kAnswerAddress = kAnswerNbFlags + 2;             // 4 bytes, NB_ADDRESS
inline constexpr std::uint32_t kAnswerSize = kAnswerAddress + 4;
inline constexpr std::uint16_t kAnswerDataSize = 6;                             // NB flags and address
static_assert(kAnswerSize == 62 && kAnswerAddress + 4 - kAnswerNbFlags == kAnswerDataSize);

// The NB flags the board answers with: a unique name (G clear), ONT bits 11.
inline constexpr std::uint16_t kNbFlagsAnswer = 0x6000;

// ---- The header's view -----------------------------------------------------------------
// Reads the header's fields; a field that is not all there reads as 0
// (ask Complete() first).
class Header {
 public:
  constexpr explicit Header(tcpip_wire::View v) : v_(v) {}

  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kHeaderSize); }
  [[nodiscard]] constexpr std::uint16_t TransactionId() const { return v_.U16(kTransactionId); }
  [[nodiscard]] constexpr std::uint16_t Flags() const { return v_.U16(kFlags); }
  [[nodiscard]] constexpr std::uint16_t Questions() const { return v_.U16(kQuestions); }
  [[nodiscard]] constexpr std::uint16_t Answers() const { return v_.U16(kAnswers); }
  [[nodiscard]] constexpr std::uint16_t AuthorityRecords() const { return v_.U16(kAuthorityRecords); }
  [[nodiscard]] constexpr std::uint16_t AdditionalRecords() const { return v_.U16(kAdditionalRecords); }

 private:
  tcpip_wire::View v_;
};

class HeaderMut : public Header {
 public:
  constexpr explicit HeaderMut(tcpip_wire::MutView m) : Header(m.Read()), m_(m) {}

  constexpr void SetTransactionId(std::uint16_t v) const { m_.SetU16(kTransactionId, v); }
  constexpr void SetFlags(std::uint16_t v) const { m_.SetU16(kFlags, v); }
  constexpr void SetQuestions(std::uint16_t v) const { m_.SetU16(kQuestions, v); }
  constexpr void SetAnswers(std::uint16_t v) const { m_.SetU16(kAnswers, v); }
  constexpr void SetAuthorityRecords(std::uint16_t v) const { m_.SetU16(kAuthorityRecords, v); }
  constexpr void SetAdditionalRecords(std::uint16_t v) const { m_.SetU16(kAdditionalRecords, v); }

 private:
  tcpip_wire::MutView m_;
};

// The header's fields in host order (_NBNS_HEADER).
struct HeaderFields {
  std::uint16_t TransactionID;
  std::uint16_t Flags;
  std::uint16_t Questions;
  std::uint16_t Answers;
  std::uint16_t AuthoritativeRecords;
  std::uint16_t AdditionalRecords;
};

// False (and `f` untouched) when the 12 header bytes are not all there.
[[nodiscard]] constexpr bool Parse(tcpip_wire::View v, HeaderFields* f) {
  const Header h(v);
  if (!h.Complete()) return false;
  f->TransactionID = h.TransactionId();
  f->Flags = h.Flags();
  f->Questions = h.Questions();
  f->Answers = h.Answers();
  f->AuthoritativeRecords = h.AuthorityRecords();
  f->AdditionalRecords = h.AdditionalRecords();
  return true;
}

// False (and nothing written) when the room holds fewer than 12 bytes.
[[nodiscard]] constexpr bool Emit(const HeaderFields& f, tcpip_wire::MutView out) {
  const HeaderMut h(out);
  if (!h.Complete()) return false;
  h.SetTransactionId(f.TransactionID);
  h.SetFlags(f.Flags);
  h.SetQuestions(f.Questions);
  h.SetAnswers(f.Answers);
  h.SetAuthorityRecords(f.AuthoritativeRecords);
  h.SetAdditionalRecords(f.AdditionalRecords);
  return true;
}

// A query (R clear) with the query opcode; the other flags (recursion
// desired, broadcast) do not matter to the answer.
[[nodiscard]] constexpr bool IsQuery(std::uint16_t flags) {
  return (flags & (kFlagResponse | kOpcodeMask)) == kOpcodeQuery;
}

// ---- Names -------------------------------------------------------------------------------
// The 16 bytes a 32-character label encodes; false (and `name` untouched)
// when the label is shorter or holds a character outside 'A' to 'P', which
// no first-level encoding gives.
[[nodiscard]] constexpr bool DecodeName(tcpip_wire::View label, std::uint8_t* name) {
  if (!label.Has(0, kEncodedLabel)) return false;
  for (std::uint32_t i = 0; i < kEncodedLabel; ++i) {
    const std::uint8_t c = label.U8(i);
    if (c < kEncodingBase || c > kEncodingLast) return false;
  }
  for (std::uint32_t i = 0; i < kNameSize; ++i) {
    const auto high = static_cast<std::uint8_t>(label.U8(2 * i) - kEncodingBase);
    const auto low = static_cast<std::uint8_t>(label.U8(2 * i + 1) - kEncodingBase);
    name[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return true;
}

// The name encoded with no scope: the length byte 32, the label, the root
// label. False (and nothing written) when the room holds fewer than 34
// bytes.
[[nodiscard]] constexpr bool EmitName(const std::uint8_t* name, tcpip_wire::MutView out) {
  if (!out.Has(0, kEncodedNameSize)) return false;
  out.SetU8(0, kEncodedLabel);
  for (std::uint32_t i = 0; i < kNameSize; ++i) {
    out.SetU8(1 + 2 * i, static_cast<std::uint8_t>(kEncodingBase + (name[i] >> 4)));
    out.SetU8(2 + 2 * i, static_cast<std::uint8_t>(kEncodingBase + (name[i] & 0x0Fu)));
  }
  out.SetU8(kEncodedNameSize - 1, 0);
  return true;
}

// ---- A question's type and class -------------------------------------------------------
struct QuestionTail {
  std::uint16_t type;
  std::uint16_t cls;
};

[[nodiscard]] constexpr bool ParseQuestionTail(tcpip_wire::View v, QuestionTail* q) {
  if (!v.Has(0, kQuestionTailSize)) return false;
  q->type = v.U16(kQuestionType);
  q->cls = v.U16(kQuestionClass);
  return true;
}

[[nodiscard]] constexpr bool EmitQuestionTail(const QuestionTail& q, tcpip_wire::MutView out) {
  if (!out.Has(0, kQuestionTailSize)) return false;
  out.SetU16(kQuestionType, q.type);
  out.SetU16(kQuestionClass, q.cls);
  return true;
}

// ---- The positive answer ---------------------------------------------------------------
// What varies between answers; the rest is fixed: no questions, one answer,
// type NB, class IN, six bytes of data.
struct Answer {
  std::uint16_t transactionId;
  std::uint16_t flags;
  std::uint8_t name[kNameSize];
  std::uint32_t ttl;
  std::uint16_t nbFlags;
  IPV4_ADDR address;  // network order, as the interface holds it
};

// False (and `a` untouched) when the 62 bytes are not all there, the name
// is not a scope-less 32-character label of 'A' to 'P', or the counts,
// type, class or data length are not an answer's.
[[nodiscard]] constexpr bool ParseAnswer(tcpip_wire::View v, Answer* a) {
  const Header h(v);
  if (!v.Has(0, kAnswerSize) || h.Questions() != 0 || h.Answers() != 1 || h.AuthorityRecords() != 0 ||
      h.AdditionalRecords() != 0 || v.U8(kAnswerName) != kEncodedLabel ||
      v.U8(kAnswerName + kEncodedNameSize - 1) != 0 || v.U16(kAnswerType) != kTypeNb ||
      v.U16(kAnswerClass) != kClassIn || v.U16(kAnswerDataLength) != kAnswerDataSize) {
    return false;
  }
  std::uint8_t name[kNameSize] = {};
  if (!DecodeName(v.From(kAnswerName + 1), name)) return false;
  a->transactionId = h.TransactionId();
  a->flags = h.Flags();
  for (std::uint32_t i = 0; i < kNameSize; ++i) a->name[i] = name[i];
  a->ttl = v.U32(kAnswerTtl);
  a->nbFlags = v.U16(kAnswerNbFlags);
  for (std::uint32_t i = 0; i < 4; ++i) a->address.v[i] = v.U8(kAnswerAddress + i);
  return true;
}

// False (and nothing written) when the room holds fewer than 62 bytes.
[[nodiscard]] constexpr bool EmitAnswer(const Answer& a, tcpip_wire::MutView out) {
  if (!out.Has(0, kAnswerSize)) return false;
  (void)Emit({a.transactionId, a.flags, 0, 1, 0, 0}, out);
  (void)EmitName(a.name, out.From(kAnswerName));
  out.SetU16(kAnswerType, kTypeNb);
  out.SetU16(kAnswerClass, kClassIn);
  out.SetU32(kAnswerTtl, a.ttl);
  out.SetU16(kAnswerDataLength, kAnswerDataSize);
  out.SetU16(kAnswerNbFlags, a.nbFlags);
  for (std::uint32_t i = 0; i < 4; ++i) out.SetU8(kAnswerAddress + i, a.address.v[i]);
  return true;
}

}  // namespace nbns_wire
