// Stack helpers: text parsers, the NetBIOS name, Base64 and the Internet
// checksum over memory. See tcpip_helpers.h.
#include "tcpip/core/tcpip_helpers.h"

#include <cstring>

#include "common/helpers.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The 6-bit value of a Base64 character of either alphabet, or -1.
int Base64Value(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

std::uint64_t FoldTo16(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  return sum;
}

std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Only called on 4-byte aligned addresses: a single word load.
std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, __builtin_assume_aligned(p, 4), sizeof v);
  return v;
}

}  // namespace

bool TCPIP_HELPER_StringToIPAddress(const char* str, IPV4_ADDR* addr) {
  addr->Val = 0;
  int part = 0;
  int digits = 0;
  unsigned value = 0;
  for (char c; (c = *str++) != '\0';) {
    if (c == '.' && digits > 0) {
      // A fourth '.' would leave the last octet to whatever follows it
      // ("1.2.3.4." would read as 1.2.3.0): no address has five parts.
      if (part == 3 || value > 255) return false;
      addr->v[part++] = static_cast<std::uint8_t>(value);
      value = 0;
      digits = 0;
    } else if (IsDigit(c) && digits < 3) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      digits++;
    } else {
      return false;
    }
  }
  // The last part is stored in the fourth octet whatever its index, so
  // "10.5" is 10.0.0.5. An empty last part is a 0: "1.2." is 1.2.0.0, and
  // an empty text (a form field left blank) is 0.0.0.0.
  if (value > 255) return false;
  addr->v[3] = static_cast<std::uint8_t>(value);
  return true;
}

bool TCPIP_HELPER_StringToMACAddress(const char* str, std::uint8_t* macAddr) {
  for (int i = 0; i < 6; i++) {
    if (!IsHexDigit(str[0]) || !IsHexDigit(str[1])) return false;
    macAddr[i] = hexatob(static_cast<std::uint16_t>((static_cast<std::uint8_t>(str[0]) << 8) |
                                                    static_cast<std::uint8_t>(str[1])));
    const char sep = str[2];
    if (sep == '\0') return i == 5;
    if (i == 5 || (sep != ':' && sep != '-')) return false;
    str += 3;
  }
  return false;
}

TCPIP_MAC_POWER_MODE TCPIP_Helper_StringToPowerMode(const char* str) {
  if (str == nullptr) return TCPIP_MAC_POWER_NONE;
  for (const TCPIP_MAC_POWER_ENTRY& row : TCPIP_MAC_POWER_TBL)
    if (row.name != nullptr && std::strcmp(row.name, str) == 0) return row.mode;
  return TCPIP_MAC_POWER_NONE;
}

void TCPIP_Helper_FormatNetBIOSName(std::uint8_t* name) {
  constexpr std::size_t kNameLen = 15;
  name[kNameLen] = '\0';
  char* text = reinterpret_cast<char*>(name);
  strupr(text);
  for (std::size_t i = std::strlen(text); i < kNameLen; i++) name[i] = ' ';
}

std::uint16_t TCPIP_Helper_Base64Decode(const std::uint8_t* cSourceData, std::uint16_t wSourceLen,
                                        std::uint8_t* cDestData, std::uint16_t wDestLen) {
  // Decoding in place (destination = source) works because output byte k
  // is started only while source byte k or a later one is being decoded,
  // and each source byte is read before anything is written.
  std::uint16_t count = 0;
  int state = 0;
  for (std::uint16_t i = 0; i < wSourceLen; i++) {
    const int v = Base64Value(cSourceData[i]);
    if (v < 0) continue;
    const auto bits = static_cast<std::uint8_t>(v);
    switch (state) {
      case 0:
        if (count >= wDestLen) return count;
        cDestData[count++] = static_cast<std::uint8_t>(bits << 2);
        state = 1;
        break;
      case 1:
        cDestData[count - 1] |= static_cast<std::uint8_t>(bits >> 4);
        if (count >= wDestLen) return count;
        cDestData[count++] = static_cast<std::uint8_t>(bits << 4);
        state = 2;
        break;
      case 2:
        cDestData[count - 1] |= static_cast<std::uint8_t>(bits >> 2);
        if (count >= wDestLen) return count;
        cDestData[count++] = static_cast<std::uint8_t>(bits << 6);
        state = 3;
        break;
      default:
        cDestData[count - 1] |= bits;
        state = 0;
        break;
    }
  }
  return count;
}

std::uint16_t TCPIP_Helper_CalcIPChecksum(const std::uint8_t* buffer, std::uint16_t count,
                                          std::uint16_t seed) {
  std::uint64_t sum = 0;
  const std::uint8_t* p = buffer;
  std::size_t n = count;
  bool swapped = false;

  if (n < 4) {
    for (; n >= 2; p += 2, n -= 2) sum += Load16(p);
  } else {
    // From an odd address, the words are summed as they lie in aligned
    // memory: every byte then sits in the other half of its word, which
    // swaps the two bytes of the folded sum (RFC 1071, byte-order
    // independence); the first byte is the high half of its word.
    if (reinterpret_cast<std::uintptr_t>(p) & 1u) {
      sum += std::uint32_t{p[0]} << 8;
      p++;
      n--;
      swapped = true;
    }
    if ((reinterpret_cast<std::uintptr_t>(p) & 2u) && n >= 2) {
      sum += Load16(p);
      p += 2;
      n -= 2;
    }
    // Aligned words, 32 bits at a time; each adds its two 16-bit halves
    // at once, since 2^16 is 1 in one's-complement arithmetic.
    for (; n >= 32; p += 32, n -= 32) {
      sum += std::uint64_t{Load32(p)} + Load32(p + 4) + Load32(p + 8) + Load32(p + 12) +
             Load32(p + 16) + Load32(p + 20) + Load32(p + 24) + Load32(p + 28);
    }
    if (n >= 16) {
      sum += std::uint64_t{Load32(p)} + Load32(p + 4) + Load32(p + 8) + Load32(p + 12);
      p += 16;
      n -= 16;
    }
    if (n >= 8) {
      sum += std::uint64_t{Load32(p)} + Load32(p + 4);
      p += 8;
      n -= 8;
    }
    if (n >= 4) {
      sum += Load32(p);
      p += 4;
      n -= 4;
    }
    if (n >= 2) {
      sum += Load16(p);
      p += 2;
      n -= 2;
    }
  }
  if (n != 0) sum += p[0];  // a final odd byte is the low half of its word

  sum = FoldTo16(sum);
  if (swapped) sum = TCPIP_HELPER_htons(static_cast<std::uint16_t>(sum));
  sum = FoldTo16(sum + seed);
  return static_cast<std::uint16_t>(~sum);
}

bool TCPIP_Helper_ChecksumsVerify(std::uint16_t pseudoChecksum, std::uint16_t dataChecksum) {
  std::uint32_t total = std::uint32_t{static_cast<std::uint16_t>(~pseudoChecksum)} +
                        static_cast<std::uint16_t>(~dataChecksum);
  total = (total & 0xFFFFu) + (total >> 16);
  return total == 0xFFFFu;
}
