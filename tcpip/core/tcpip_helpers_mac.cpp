// The Internet checksum over a controller's buffer. See tcpip_helpers_mac.h.
#include "tcpip/core/tcpip_helpers_mac.h"

namespace {

constexpr std::uint16_t kChunk = 20;

}  // namespace

std::uint16_t TCPIP_Helper_CalcMACBufferIPChecksum(TCPIP_MAC_HANDLE hMac, std::uint16_t len) {
  // Up to 32768 words of at most 0xFFFF each: the sum fits 32 bits, and two
  // folds bring any such sum to 16 bits.
  std::uint32_t sum = 0;
  std::uint8_t chunk[kChunk];
  while (len != 0) {
    const std::uint16_t n = len < kChunk ? len : kChunk;
    // A driver never reads past the current frame; what it could not read
    // is not there, so the sum ends with the bytes it gave.
    std::uint16_t got = MACGetArray(hMac, chunk, n);
    if (got > n) got = n;
    // Every chunk but the last is even; an odd one ends with a zero byte.
    if (got % 2 != 0) chunk[got] = 0;
    for (std::uint16_t i = 0; i < got; i += 2)
      sum += static_cast<std::uint32_t>(chunk[i] | (chunk[i + 1] << 8));
    if (got < n) break;
    len = static_cast<std::uint16_t>(len - n);
  }
  sum = (sum & 0xFFFFu) + (sum >> 16);
  sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}
