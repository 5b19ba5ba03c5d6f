// The UDP header (RFC 768): source port, destination port, the length of
// header and data, and the checksum over the pseudo header, the header and
// the data. The data follows the 8 header bytes.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_wire.h"

namespace udp_wire {

// Field offsets from the start of the datagram.
inline constexpr std::uint32_t kSourcePort = 0;       // 16 bits
inline constexpr std::uint32_t kDestinationPort = 2;  // 16 bits
inline constexpr std::uint32_t kLength = 4;           // 16 bits, header and data in bytes
inline constexpr std::uint32_t kChecksum = 6;         // 16 bits; 0: the sender computed none
inline constexpr std::uint32_t kData = 8;
inline constexpr std::uint32_t kHeaderSize = 8;
static_assert(kChecksum + 2 == kHeaderSize && kData == kHeaderSize);

// Reads the header's fields; a field that is not all there reads as 0 (ask
// Complete() first). Nothing here checks that the values make sense.
class Header {
 public:
  constexpr explicit Header(tcpip_wire::View v) : v_(v) {}

  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kHeaderSize); }
  [[nodiscard]] constexpr std::uint16_t SourcePort() const { return v_.U16(kSourcePort); }
  [[nodiscard]] constexpr std::uint16_t DestinationPort() const { return v_.U16(kDestinationPort); }
  [[nodiscard]] constexpr std::uint16_t Length() const { return v_.U16(kLength); }
  [[nodiscard]] constexpr std::uint16_t Checksum() const { return v_.U16(kChecksum); }

 private:
  tcpip_wire::View v_;
};

// Writes the fields into the room it is given; a field that does not fit
// is not written.
class HeaderMut : public Header {
 public:
  constexpr explicit HeaderMut(tcpip_wire::MutView m) : Header(m.Read()), m_(m) {}

  constexpr void SetSourcePort(std::uint16_t v) const { m_.SetU16(kSourcePort, v); }
  constexpr void SetDestinationPort(std::uint16_t v) const { m_.SetU16(kDestinationPort, v); }
  constexpr void SetLength(std::uint16_t v) const { m_.SetU16(kLength, v); }
  constexpr void SetChecksum(std::uint16_t v) const { m_.SetU16(kChecksum, v); }

 private:
  tcpip_wire::MutView m_;
};

// The header's fields in host order.
struct Fields {
  std::uint16_t sourcePort;
  std::uint16_t destinationPort;
  std::uint16_t length;
  std::uint16_t checksum;
};

// False (and `f` untouched) when the 8 header bytes are not all there.
[[nodiscard]] constexpr bool Parse(tcpip_wire::View v, Fields* f) {
  const Header h(v);
  if (!h.Complete()) return false;
  f->sourcePort = h.SourcePort();
  f->destinationPort = h.DestinationPort();
  f->length = h.Length();
  f->checksum = h.Checksum();
  return true;
}

// The header, the checksum field as `f` holds it; false (and nothing
// written) when the room holds fewer than 8 bytes.
[[nodiscard]] constexpr bool Emit(const Fields& f, tcpip_wire::MutView out) {
  const HeaderMut h(out);
  if (!h.Complete()) return false;
  h.SetSourcePort(f.sourcePort);
  h.SetDestinationPort(f.destinationPort);
  h.SetLength(f.length);
  h.SetChecksum(f.checksum);
  return true;
}

}  // namespace udp_wire
