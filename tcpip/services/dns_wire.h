// The DNS message (RFC 1035, section 4): a 12-byte header, then the
// question, answer, authority and additional sections. A name is a run of
// labels, each a length byte (at most 63) and that many bytes, ended by a
// zero byte or by a compression pointer: two bytes whose first two bits are
// set and whose other 14 bits are an offset from the start of the message.
// A question ends with its type and class, a resource record with its type,
// class, time to live and data length, then the data.
//
// The client reads a reply straight from its UDP socket, so the views are
// made over the pieces it has read: the header, a record's fixed part.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_wire.h"

namespace dns_wire {

// ---- The header ------------------------------------------------------------------------
inline constexpr std::uint32_t kId = 0;                   // 16 bits
inline constexpr std::uint32_t kFlags = 2;                // 16 bits: QR, opcode, AA, TC, RD, RA, RCODE
inline constexpr std::uint32_t kQuestions = 4;            // 16 bits, QDCOUNT
inline constexpr std::uint32_t kAnswers = 6;              // 16 bits, ANCOUNT
inline constexpr std::uint32_t kAuthorityRecords = 8;     // 16 bits, NSCOUNT
inline constexpr std::uint32_t kAdditionalRecords = 10;   // 16 bits, ARCOUNT
inline constexpr std::uint32_t kHeaderSize = 12;
static_assert(kAdditionalRecords + 2 == kHeaderSize);

// A standard query with recursion desired.
inline constexpr std::uint16_t kFlagsQueryRecursive = 0x0100;

// ---- Names ---------------------------------------------------------------------------
inline constexpr std::uint8_t kPointerBits = 0xC0;     // both top bits: a compression pointer
inline constexpr std::uint8_t kMaxLabel = 63;           // "labels 63 octets or less"
inline constexpr std::uint32_t kMaxName = 255;          // "names 255 octets or less", wire form
inline constexpr std::uint32_t kMaxNameText = 253;      // the same name as dotted text
inline constexpr std::uint16_t kPointerOffsetMask = 0x3FFF;

// ---- After a question's name ---------------------------------------------------------
inline constexpr std::uint32_t kQuestionType = 0;   // 16 bits
inline constexpr std::uint32_t kQuestionClass = 2;  // 16 bits
inline constexpr std::uint32_t kQuestionTailSize = 4;

// ---- After a resource record's name ----------------------------------------------------
inline constexpr std::uint32_t kRecordType = 0;    // 16 bits
inline constexpr std::uint32_t kRecordClass = 2;   // 16 bits
inline constexpr std::uint32_t kRecordTtl = 4;     // 32 bits
inline constexpr std::uint32_t kRecordLength = 8;  // 16 bits, RDLENGTH
inline constexpr std::uint32_t kRecordFixedSize = 10;
static_assert(kRecordLength + 2 == kRecordFixedSize);

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeCname = 5;
inline constexpr std::uint16_t kTypeMx = 15;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kClassIn = 1;

// Reads the header's fields; a field that is not all there reads as 0
// (ask Complete() first).
class Header {
 public:
  constexpr explicit Header(tcpip_wire::View v) : v_(v) {}

  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kHeaderSize); }
  [[nodiscard]] constexpr std::uint16_t Id() const { return v_.U16(kId); }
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

  constexpr void SetId(std::uint16_t v) const { m_.SetU16(kId, v); }
  constexpr void SetFlags(std::uint16_t v) const { m_.SetU16(kFlags, v); }
  constexpr void SetQuestions(std::uint16_t v) const { m_.SetU16(kQuestions, v); }
  constexpr void SetAnswers(std::uint16_t v) const { m_.SetU16(kAnswers, v); }
  constexpr void SetAuthorityRecords(std::uint16_t v) const { m_.SetU16(kAuthorityRecords, v); }
  constexpr void SetAdditionalRecords(std::uint16_t v) const { m_.SetU16(kAdditionalRecords, v); }

 private:
  tcpip_wire::MutView m_;
};

// The header's fields in host order (DNS_HEADER).
struct HeaderFields {
  std::uint16_t TransactionID;
  std::uint16_t Flags;
  std::uint16_t Questions;
  std::uint16_t Answers;
  std::uint16_t AuthoritativeRecords;
  std::uint16_t AdditionalRecords;
};

[[nodiscard]] constexpr bool Parse(tcpip_wire::View v, HeaderFields* f) {
  const Header h(v);
  if (!h.Complete()) return false;
  f->TransactionID = h.Id();
  f->Flags = h.Flags();
  f->Questions = h.Questions();
  f->Answers = h.Answers();
  f->AuthoritativeRecords = h.AuthorityRecords();
  f->AdditionalRecords = h.AdditionalRecords();
  return true;
}

[[nodiscard]] constexpr bool Emit(const HeaderFields& f, tcpip_wire::MutView out) {
  const HeaderMut h(out);
  if (!h.Complete()) return false;
  h.SetId(f.TransactionID);
  h.SetFlags(f.Flags);
  h.SetQuestions(f.Questions);
  h.SetAnswers(f.Answers);
  h.SetAuthorityRecords(f.AuthoritativeRecords);
  h.SetAdditionalRecords(f.AdditionalRecords);
  return true;
}

// A resource record's fixed part, behind its name (DNS_ANSWER_HEADER).
struct RecordFields {
  std::uint16_t ResponseType;
  std::uint16_t ResponseClass;
  std::uint32_t ResponseTTL;
  std::uint16_t ResponseLen;
};

[[nodiscard]] constexpr bool ParseRecord(tcpip_wire::View v, RecordFields* f) {
  if (!v.Has(0, kRecordFixedSize)) return false;
  f->ResponseType = v.U16(kRecordType);
  f->ResponseClass = v.U16(kRecordClass);
  f->ResponseTTL = v.U32(kRecordTtl);
  f->ResponseLen = v.U16(kRecordLength);
  return true;
}

[[nodiscard]] constexpr bool EmitRecord(const RecordFields& f, tcpip_wire::MutView out) {
  if (!out.Has(0, kRecordFixedSize)) return false;
  out.SetU16(kRecordType, f.ResponseType);
  out.SetU16(kRecordClass, f.ResponseClass);
  out.SetU32(kRecordTtl, f.ResponseTTL);
  out.SetU16(kRecordLength, f.ResponseLen);
  return true;
}

// A question's type and class.
[[nodiscard]] constexpr bool EmitQuestionTail(std::uint16_t type, std::uint16_t cls,
                                              tcpip_wire::MutView out) {
  if (!out.Has(0, kQuestionTailSize)) return false;
  out.SetU16(kQuestionType, type);
  out.SetU16(kQuestionClass, cls);
  return true;
}

}  // namespace dns_wire
