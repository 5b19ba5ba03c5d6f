// The ICMP message (RFC 792) in the form the echo messages give it: type,
// code and checksum, the identifier and the sequence number, then the data.
// Every ICMP message starts with the first three; the next four bytes mean
// something else in other messages, which the board does not handle.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_wire.h"

namespace icmp_wire {

// Field offsets from the start of the message.
inline constexpr std::uint32_t kType = 0;        // 8 bits
inline constexpr std::uint32_t kCode = 1;        // 8 bits
inline constexpr std::uint32_t kChecksum = 2;    // 16 bits, over the whole message
inline constexpr std::uint32_t kIdentifier = 4;  // 16 bits (echo)
inline constexpr std::uint32_t kSequence = 6;    // 16 bits (echo)
inline constexpr std::uint32_t kData = 8;        // to the end of the message
inline constexpr std::uint32_t kHeaderSize = 8;
static_assert(kSequence + 2 == kHeaderSize && kData == kHeaderSize);

// Reads the message's fields; a field that is not all there reads as 0
// (ask Complete() first).
class Message {
 public:
  constexpr explicit Message(tcpip_wire::View v) : v_(v) {}

  // The 8-byte header is there.
  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kHeaderSize); }
  [[nodiscard]] constexpr std::uint8_t Type() const { return v_.U8(kType); }
  [[nodiscard]] constexpr std::uint8_t Code() const { return v_.U8(kCode); }
  [[nodiscard]] constexpr std::uint16_t Checksum() const { return v_.U16(kChecksum); }
  [[nodiscard]] constexpr std::uint16_t Identifier() const { return v_.U16(kIdentifier); }
  [[nodiscard]] constexpr std::uint16_t Sequence() const { return v_.U16(kSequence); }
  [[nodiscard]] constexpr tcpip_wire::View Data() const { return v_.From(kData); }

 private:
  tcpip_wire::View v_;
};

// Writes the fields into the room it is given; a field that does not fit
// is not written.
class MessageMut : public Message {
 public:
  constexpr explicit MessageMut(tcpip_wire::MutView m) : Message(m.Read()), m_(m) {}

  constexpr void SetType(std::uint8_t v) const { m_.SetU8(kType, v); }
  constexpr void SetCode(std::uint8_t v) const { m_.SetU8(kCode, v); }
  constexpr void SetChecksum(std::uint16_t v) const { m_.SetU16(kChecksum, v); }
  constexpr void SetIdentifier(std::uint16_t v) const { m_.SetU16(kIdentifier, v); }
  constexpr void SetSequence(std::uint16_t v) const { m_.SetU16(kSequence, v); }

 private:
  tcpip_wire::MutView m_;
};

// The header's fields in host order.
struct Fields {
  std::uint8_t type;
  std::uint8_t code;
  std::uint16_t checksum;
  std::uint16_t identifier;
  std::uint16_t sequence;
};

// False (and `f` untouched) when the 8 header bytes are not all there.
[[nodiscard]] constexpr bool Parse(tcpip_wire::View v, Fields* f) {
  const Message m(v);
  if (!m.Complete()) return false;
  f->type = m.Type();
  f->code = m.Code();
  f->checksum = m.Checksum();
  f->identifier = m.Identifier();
  f->sequence = m.Sequence();
  return true;
}

// The header, the checksum field as `f` holds it; false (and nothing
// written) when the room holds fewer than 8 bytes.
[[nodiscard]] constexpr bool Emit(const Fields& f, tcpip_wire::MutView out) {
  const MessageMut m(out);
  if (!m.Complete()) return false;
  m.SetType(f.type);
  m.SetCode(f.code);
  m.SetChecksum(f.checksum);
  m.SetIdentifier(f.identifier);
  m.SetSequence(f.sequence);
  return true;
}

}  // namespace icmp_wire
