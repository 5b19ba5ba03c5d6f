// The discovery announcement's record: the UDP payload the board
// broadcasts to port 30303 of its subnet, a run of fields, each a type
// byte, its value and CR LF:
//
//   2 (MAC address)  6 bytes, the interface's hardware address
//   3 (MAC type)     the text of the interface's driver ("QEL9000", "WRX700")
//   4 (host name)    the NetBIOS name as text (15 characters, space padded)
//   5 (IPv4 address) 4 bytes, network order
//
// A record may also carry a truncated field (type 1, no value) behind the
// hardware address; the board never sends one. The texts carry no
// terminator: each ends at its CR LF. A discovery tool asks for the record
// with a datagram whose first byte is 'D'.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/core/tcpip_wire.h"

namespace announce_wire {

// Field types (ANNOUNCE_FIELD_PAYLOAD).
inline constexpr std::uint8_t kFieldTruncated = 1;
inline constexpr std::uint8_t kFieldMacAddr = 2;
inline constexpr std::uint8_t kFieldMacType = 3;
inline constexpr std::uint8_t kFieldHostName = 4;
inline constexpr std::uint8_t kFieldIpv4Address = 5;
inline constexpr std::uint8_t kFieldIpv6Unicast = 6;    // reserved
inline constexpr std::uint8_t kFieldIpv6Multicast = 7;  // reserved

inline constexpr std::uint8_t kTerminator[2] = {'\r', '\n'};
inline constexpr std::uint32_t kTerminatorSize = 2;
inline constexpr std::uint8_t kRequest = 'D';

// The fixed part, offsets from the start of the record: the hardware
// address field, then the MAC type field's type byte and text.
inline constexpr std::uint32_t kMacAddrType = 0;  // 8 bits, 2
inline constexpr std::uint32_t kMacAddr = 1;      // 6 bytes
inline constexpr std::uint32_t kMacAddrEnd = 7;   // CR LF
inline constexpr std::uint32_t kMacTypeType = 9;  // 8 bits, 3
inline constexpr std::uint32_t kMacTypeText = 10;
static_assert(kMacAddr + sizeof(MAC_ADDR) == kMacAddrEnd && kMacAddrEnd + kTerminatorSize == kMacTypeType);
// Everything but the two texts: four type bytes, four CR LFs, the hardware
// and the IPv4 address.
inline constexpr std::uint32_t kFixedSize = 4 + 4 * kTerminatorSize + sizeof(MAC_ADDR) + sizeof(IPV4_ADDR);
static_assert(kFixedSize == 22);

// A record's fields. The texts point into the record they were read from
// (or into what the record is built from) and carry no terminator.
struct Fields {
  MAC_ADDR macAddr;
  const std::uint8_t* macType;
  std::uint32_t macTypeLength;
  const std::uint8_t* hostName;
  std::uint32_t hostNameLength;
  IPV4_ADDR ipv4Address;  // network order
  bool truncated;         // a truncated field follows the hardware address
};

// The record's size for these fields.
[[nodiscard]] constexpr std::uint32_t Size(const Fields& f) {
  return kFixedSize + f.macTypeLength + f.hostNameLength + (f.truncated ? 1 + kTerminatorSize : 0);
}

namespace detail {

[[nodiscard]] constexpr bool IsTerminator(tcpip_wire::View v, std::uint32_t off) {
  return v.Has(off, kTerminatorSize) && v.U8(off) == kTerminator[0] && v.U8(off + 1) == kTerminator[1];
}

// The text of a field from `off` up to its CR LF; the offset past the CR
// LF, or 0 when there is none.
[[nodiscard]] constexpr std::uint32_t Text(tcpip_wire::View v, std::uint32_t off, const std::uint8_t** text,
                                           std::uint32_t* len) {
  for (std::uint32_t end = off; v.Has(end, kTerminatorSize); ++end) {
    if (IsTerminator(v, end)) {
      *text = v.Data() + off;
      *len = end - off;
      return end + kTerminatorSize;
    }
  }
  return 0;
}

}  // namespace detail

// Reads a whole record in the order above; false (and `f` untouched) when
// a field is missing, out of order, or the record goes on past the last.
[[nodiscard]] constexpr bool Parse(tcpip_wire::View v, Fields* f) {
  Fields r{};
  if (v.U8(kMacAddrType) != kFieldMacAddr || !v.Has(kMacAddr, sizeof(MAC_ADDR)) ||
      !detail::IsTerminator(v, kMacAddrEnd)) {
    return false;
  }
  for (std::uint32_t i = 0; i < sizeof(MAC_ADDR); ++i) r.macAddr.v[i] = v.U8(kMacAddr + i);
  std::uint32_t off = kMacTypeType;
  if (v.U8(off) == kFieldTruncated) {
    if (!v.Has(off, 1) || !detail::IsTerminator(v, off + 1)) return false;
    r.truncated = true;
    off += 1 + kTerminatorSize;
  }
  if (!v.Has(off, 1) || v.U8(off) != kFieldMacType) return false;
  off = detail::Text(v, off + 1, &r.macType, &r.macTypeLength);
  if (off == 0 || !v.Has(off, 1) || v.U8(off) != kFieldHostName) return false;
  off = detail::Text(v, off + 1, &r.hostName, &r.hostNameLength);
  if (off == 0 || !v.Has(off, 1) || v.U8(off) != kFieldIpv4Address || !v.Has(off + 1, sizeof(IPV4_ADDR)) ||
      !detail::IsTerminator(v, off + 1 + sizeof(IPV4_ADDR)) ||
      v.Length() != off + 1 + sizeof(IPV4_ADDR) + kTerminatorSize) {
    return false;
  }
  for (std::uint32_t i = 0; i < sizeof(IPV4_ADDR); ++i) r.ipv4Address.v[i] = v.U8(off + 1 + i);
  *f = r;
  return true;
}

// Writes the record; false (and nothing written) when the room is short.
[[nodiscard]] inline bool Emit(const Fields& f, tcpip_wire::MutView out) {
  if (!out.Has(0, Size(f))) return false;
  std::uint32_t off = 0;
  const auto field = [&](std::uint8_t type, const void* value, std::uint32_t len) {
    out.SetU8(off, type);
    (void)out.Put(off + 1, value, len);
    (void)out.Put(off + 1 + len, kTerminator, kTerminatorSize);
    off += 1 + len + kTerminatorSize;
  };
  field(kFieldMacAddr, f.macAddr.v, sizeof(MAC_ADDR));
  if (f.truncated) field(kFieldTruncated, nullptr, 0);
  field(kFieldMacType, f.macType, f.macTypeLength);
  field(kFieldHostName, f.hostName, f.hostNameLength);
  field(kFieldIpv4Address, f.ipv4Address.v, sizeof(IPV4_ADDR));
  return true;
}

}  // namespace announce_wire
