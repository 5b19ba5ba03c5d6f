// Small shared routines of the stack: the address types, the parsers of
// configuration and form text, the NetBIOS name formatter, Base64 decoding,
// byte order and the Internet checksum over memory.
#pragma once

#include <bit>
#include <cstdint>

// The processor is little-endian; the byte-order swaps and the checksum's
// memory-order result rely on it.
static_assert(std::endian::native == std::endian::little, "the stack assumes a little-endian CPU");

// An IPv4 address in network byte order: v[0] is the first octet of the
// dotted form.
union IPV4_ADDR {
  std::uint32_t Val;
  std::uint16_t w[2];
  std::uint8_t v[4];
};
static_assert(sizeof(IPV4_ADDR) == 4);

// A 16-bit and a 32-bit word that are also reachable byte by byte, in
// memory order (least significant byte first on this processor).
union TCPIP_UINT16_VAL {
  std::uint16_t Val;
  std::uint8_t v[2];
};
static_assert(sizeof(TCPIP_UINT16_VAL) == 2);
union TCPIP_UINT32_VAL {
  std::uint32_t Val;
  std::uint16_t w[2];
  std::uint8_t v[4];
};
static_assert(sizeof(TCPIP_UINT32_VAL) == 4);

// An IPv6 address in network byte order. The stack speaks no IPv6; the
// type only gives the address unions below room for one.
union IPV6_ADDR {
  std::uint8_t v[16];
  std::uint16_t w[8];
  std::uint32_t d[4];
};
static_assert(sizeof(IPV6_ADDR) == 16);

// An address of either family, as the socket calls and the DNS client take
// it; every operation of this stack reads and writes only v4Add.
union IP_MULTI_ADDRESS {
  IPV4_ADDR v4Add;
  IPV6_ADDR v6Add;
};
static_assert(sizeof(IP_MULTI_ADDRESS) == 16);

// A hardware address in transmission order.
struct MAC_ADDR {
  std::uint8_t v[6];
};
static_assert(sizeof(MAC_ADDR) == 6);

// Power modes of a network controller.
enum TCPIP_MAC_POWER_MODE : std::uint8_t {
  TCPIP_MAC_POWER_NONE = 0,
  TCPIP_MAC_POWER_FULL = 1,
  TCPIP_MAC_POWER_LOW = 2,
  TCPIP_MAC_POWER_DOWN = 3,
};

// The power-mode names of the configuration texts.
struct TCPIP_MAC_POWER_ENTRY {
  TCPIP_MAC_POWER_MODE mode;
  const char* name;  // none for TCPIP_MAC_POWER_NONE
};
inline constexpr TCPIP_MAC_POWER_ENTRY TCPIP_MAC_POWER_TBL[] = {
    {TCPIP_MAC_POWER_NONE, nullptr},
    {TCPIP_MAC_POWER_FULL, "full"},
    {TCPIP_MAC_POWER_LOW, "low"},
    {TCPIP_MAC_POWER_DOWN, "down"},
};

// Dotted decimal into `addr` (all four octets cleared first). A text of
// fewer than four parts puts its last number in the fourth octet ("10.5"
// gives 10.0.0.5); an empty last part counts as 0 ("1.2." gives 1.2.0.0,
// "" gives 0.0.0.0). False for an empty part before a '.' ("1..2"), a
// number above 255, a fourth digit, a fourth '.' ("1.2.3.4." included), or
// any other character (a trailing space too); octets parsed before the
// failure stay in `addr`.
[[nodiscard]] bool TCPIP_HELPER_StringToIPAddress(const char* str, IPV4_ADDR* addr);
// Six pairs of hexadecimal digits (either case) separated by ':' or '-',
// nothing after the last pair. Bytes are stored as they are parsed, so a
// failure leaves the ones already read in `macAddr`.
[[nodiscard]] bool TCPIP_HELPER_StringToMACAddress(const char* str, std::uint8_t* macAddr);
// The mode whose name equals `str` exactly (case-sensitive), or
// TCPIP_MAC_POWER_NONE for none or an unknown text.
[[nodiscard]] TCPIP_MAC_POWER_MODE TCPIP_Helper_StringToPowerMode(const char* str);
// Makes the 16 bytes at `name` a NetBIOS name: the text (at most 15
// characters) upper-cased, padded with spaces to 15, NUL at index 15.
void TCPIP_Helper_FormatNetBIOSName(std::uint8_t* name);
// Decodes Base64 (both the standard and the URL-safe alphabet; every other
// byte, '=' and white space included, is skipped) into at most wDestLen
// bytes and answers the count of bytes started. An input that ends inside a
// group counts the last started byte, which holds only the leftover bits.
// The destination may be the source itself: no byte is written before it
// has been read.
[[nodiscard]] std::uint16_t TCPIP_Helper_Base64Decode(const std::uint8_t* cSourceData,
                                                      std::uint16_t wSourceLen,
                                                      std::uint8_t* cDestData,
                                                      std::uint16_t wDestLen);

// Host order to network order and back.
[[nodiscard]] constexpr std::uint16_t TCPIP_HELPER_htons(std::uint16_t v) {
  return static_cast<std::uint16_t>((v << 8) | (v >> 8));
}
[[nodiscard]] constexpr std::uint32_t TCPIP_HELPER_htonl(std::uint32_t v) {
  return __builtin_bswap32(v);
}

// A 16-bit field of a wire format, most significant byte first, read or
// written byte by byte so that no alignment or host order is assumed.
[[nodiscard]] constexpr std::uint16_t TCPIP_Helper_GetBE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
constexpr void TCPIP_Helper_PutBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// The Internet checksum (RFC 1071) of `count` bytes, started from `seed`:
// the bytes are summed as 16-bit words in memory order (a final odd byte as
// the low byte of a word), folded and complemented. The result is stored as
// is in a checksum field in memory; over a block that holds its own correct
// checksum it is 0. Any alignment of `buffer`.
[[nodiscard]] std::uint16_t TCPIP_Helper_CalcIPChecksum(const std::uint8_t* buffer,
                                                        std::uint16_t count, std::uint16_t seed);
// Whether a transport checksum verifies: `pseudoChecksum` and
// `dataChecksum` are the complemented sums (as above) of the pseudo header
// and of the segment or datagram with its checksum field. Their plain sums
// together must be all ones; they are added and folded, not compared,
// because one's complement has two zeros.
[[nodiscard]] bool TCPIP_Helper_ChecksumsVerify(std::uint16_t pseudoChecksum, std::uint16_t dataChecksum);
