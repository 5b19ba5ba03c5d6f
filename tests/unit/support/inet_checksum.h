// The Internet checksum for the tests to build and check checksums with,
// written from RFC 1071 alone and sharing nothing with the firmware's
// TCPIP_Helper_CalcIPChecksum (which sums in memory order, word at a time):
// here the octets are paired in wire order, one pair at a time.
//
// RFC 1071: "Adjacent octets to be checksummed are paired to form 16-bit
// integers, and the 1's complement sum of these 16-bit integers is
// formed." "If the total length is odd, the received data is padded with
// one octet of zeros for computing the checksum." "To generate a
// checksum, the checksum field itself is cleared, the 16-bit 1's
// complement sum is computed over the octets concerned, and the 1's
// complement of this sum is placed in the checksum field. To check a
// checksum, the 1's complement sum is computed over the same set of
// octets, including the checksum field. If the result is all 1 bits (-0
// in 1's complement arithmetic), the check succeeds."
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace smtest {

// The checksum of `n` octets, continuing a 1's complement sum `partial`
// (both as 16-bit values, the first octet of a pair the high byte): the
// value of the checksum field as the wire carries it, most significant
// byte first.
inline std::uint16_t InetChecksum(const std::uint8_t* p, std::size_t n,
                                  std::uint16_t partial = 0) {
  std::uint64_t sum = partial;
  for (std::size_t i = 0; i < n; i += 2) {
    const std::uint64_t high = p[i];
    const std::uint64_t low = i + 1 < n ? p[i + 1] : 0;  // the zero octet of padding
    sum += (high << 8) | low;
  }
  while ((sum >> 16) != 0) sum = (sum & 0xFFFFu) + (sum >> 16);  // end-around carry
  return static_cast<std::uint16_t>(~sum);
}

inline std::uint16_t InetChecksum(const std::vector<std::uint8_t>& b, std::size_t from,
                                  std::size_t n) {
  return InetChecksum(b.data() + from, n);
}

// True when the octets hold their own correct checksum: the sum over them
// is all 1 bits, so its complement is 0.
inline bool InetChecksumVerifies(const std::uint8_t* p, std::size_t n) {
  return InetChecksum(p, n) == 0;
}

inline bool InetChecksumVerifies(const std::vector<std::uint8_t>& b, std::size_t from,
                                 std::size_t n) {
  return from + n <= b.size() && InetChecksumVerifies(b.data() + from, n);
}

// Generates the checksum of `n` octets at `p` into the 2-byte field at
// `field` (an offset inside them), clearing the field first.
inline void StoreInetChecksum(std::uint8_t* p, std::size_t n, std::size_t field) {
  p[field] = 0;
  p[field + 1] = 0;
  const std::uint16_t c = InetChecksum(p, n);
  p[field] = static_cast<std::uint8_t>(c >> 8);
  p[field + 1] = static_cast<std::uint8_t>(c);
}

// The firmware's form of a checksum or partial sum: its bytes as they lie in
// the field, read as a little-endian word (the firmware's processor is
// little-endian and its checksum is stored into the field as it is).
constexpr std::uint16_t InMemoryOrder(std::uint16_t wire) {
  return static_cast<std::uint16_t>((wire >> 8) | (wire << 8));
}

}  // namespace smtest
