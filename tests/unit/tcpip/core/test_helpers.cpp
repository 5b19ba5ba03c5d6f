// The stack helpers: address and power-mode parsers, the NetBIOS name,
// Base64 decoding (in place too), byte order and the Internet checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tcpip/core/tcpip_helpers.h"
#include "tests/unit/support/inet_checksum.h"

namespace {

// ---- IPv4 addresses -------------------------------------------------------------

struct IpCase {
  const char* text;
  bool ok;
  std::array<std::uint8_t, 4> octets;  // also on failure: what was parsed so far
};

const IpCase kIpCases[] = {
    {"192.168.2.105", true, {192, 168, 2, 105}},
    {"255.255.255.255", true, {255, 255, 255, 255}},
    {"0.0.0.0", true, {0, 0, 0, 0}},
    {"001.002.003.004", true, {1, 2, 3, 4}},
    {"10.5", true, {10, 0, 0, 5}},  // the last part goes to the fourth octet
    {"1.2.3", true, {1, 2, 0, 3}},
    {"7", true, {0, 0, 0, 7}},
    {"256.1.1.1", false, {0, 0, 0, 0}},
    {"1.2.3.256", false, {1, 2, 3, 0}},
    {"1.2.3.4 ", false, {1, 2, 3, 0}},
    {"1.2.3.4/24", false, {1, 2, 3, 0}},
    {"1..2", false, {1, 0, 0, 0}},
    {".1.2.3", false, {0, 0, 0, 0}},
    {"1234.1.1.1", false, {0, 0, 0, 0}},
    {"1.2.3.4.", false, {1, 2, 3, 0}},  // a fourth '.' is never a valid end
    {"1.2.3.4.5", false, {1, 2, 3, 0}},
    {"1.2.", true, {1, 2, 0, 0}},  // an empty last part is a 0
    {"1.2.3.", true, {1, 2, 3, 0}},
    {"", true, {0, 0, 0, 0}},      // a blank form field
    {".", false, {0, 0, 0, 0}},
    {"a.b.c.d", false, {0, 0, 0, 0}},
    {"-1.2.3.4", false, {0, 0, 0, 0}},
    {"1.2.3.4x", false, {1, 2, 3, 0}},
};

TEST(StringToIPAddress, Table) {
  for (const IpCase& c : kIpCases) {
    SCOPED_TRACE(c.text);
    IPV4_ADDR a;
    a.Val = 0xDEADBEEF;  // cleared first, whatever the outcome
    EXPECT_EQ(TCPIP_HELPER_StringToIPAddress(c.text, &a), c.ok);
    EXPECT_EQ(a.v[0], c.octets[0]);
    EXPECT_EQ(a.v[1], c.octets[1]);
    EXPECT_EQ(a.v[2], c.octets[2]);
    EXPECT_EQ(a.v[3], c.octets[3]);
  }
}

TEST(StringToIPAddress, FirstOctetIsTheFirstByteInMemory) {
  IPV4_ADDR a;
  ASSERT_TRUE(TCPIP_HELPER_StringToIPAddress("192.168.2.105", &a));
  EXPECT_EQ(a.Val, 0x6902A8C0u);  // network order on a little-endian CPU
  EXPECT_EQ(a.w[0], 0xA8C0u);
}

// ---- Hardware addresses ----------------------------------------------------------------

struct MacCase {
  const char* text;
  bool ok;
  int written;  // bytes stored before the answer
};

const MacCase kMacCases[] = {
    {"02:8a:5c:00:00:00", true, 6},
    {"02-8A-5C-00-00-00", true, 6},
    {"02:8A-5c:00-00:00", true, 6},
    {"02:8a:5c:00:00", false, 5},
    {"02:8a:5c:00:00:00:", false, 6},
    {"02:8a:5c:00:00:00x", false, 6},
    {"028a5c000000", false, 1},
    {"02:8a:5c:00:00:0", false, 5},
    {"02:8a:5c:00:00:0g", false, 5},
    {"02 8a:5c:00:00:00", false, 1},
    {"2:8a:5c:00:00:00", false, 0},
    {"", false, 0},
};

TEST(StringToMACAddress, Table) {
  constexpr std::uint8_t kExpect[6] = {0x02, 0x8A, 0x5C, 0x00, 0x00, 0x00};
  for (const MacCase& c : kMacCases) {
    SCOPED_TRACE(c.text);
    std::uint8_t mac[7];
    std::memset(mac, 0xEE, sizeof mac);
    EXPECT_EQ(TCPIP_HELPER_StringToMACAddress(c.text, mac), c.ok);
    for (int i = 0; i < 7; i++) {
      EXPECT_EQ(mac[i], i < c.written ? kExpect[i] : 0xEE) << "byte " << i;
    }
  }
}

// ---- Power modes ---------------------------------------------------------------------

TEST(StringToPowerMode, ExactNamesOnly) {
  const struct {
    const char* text;
    TCPIP_MAC_POWER_MODE mode;
  } cases[] = {
      {"full", TCPIP_MAC_POWER_FULL}, {"low", TCPIP_MAC_POWER_LOW},
      {"down", TCPIP_MAC_POWER_DOWN}, {"FULL", TCPIP_MAC_POWER_NONE},
      {"Full", TCPIP_MAC_POWER_NONE}, {"full ", TCPIP_MAC_POWER_NONE},
      {"ful", TCPIP_MAC_POWER_NONE},  {"", TCPIP_MAC_POWER_NONE},
      {nullptr, TCPIP_MAC_POWER_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    EXPECT_EQ(TCPIP_Helper_StringToPowerMode(c.text), c.mode);
  }
}

// ---- NetBIOS names ----------------------------------------------------------------------

TEST(FormatNetBIOSName, UpperCasedAndPaddedToFifteen) {
  const struct {
    const char* in;  // up to 16 bytes are copied in, as the interface load does
    const char* out;
  } cases[] = {
      {"qntlboard", "QNTLBOARD      "},
      {"DUREDUZUR", "DUREDUZUR      "},
      {"abcdefghijklmnopqrst", "ABCDEFGHIJKLMNO"},
      {"my-board_1", "MY-BOARD_1     "},
      {"", "               "},
      {"exactly15chars!", "EXACTLY15CHARS!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The text, NUL-filled to 16 bytes, as the callers hand it over.
    std::uint8_t name[16] = {};
    std::memcpy(name, c.in, std::min(std::strlen(c.in), sizeof name));
    TCPIP_Helper_FormatNetBIOSName(name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 15), c.out);
    EXPECT_EQ(name[15], 0);
  }
}

TEST(FormatNetBIOSName, BytesAfterTheTextBecomeSpaces) {
  std::uint8_t name[16] = {'a', 'b', 0, 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z'};
  TCPIP_Helper_FormatNetBIOSName(name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 16), std::string("AB             ") + '\0');
}

// ---- Base64 -----------------------------------------------------------------------------

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct B64Case {
  const char* what;
  std::string in;
  std::uint16_t destLen;
  std::string out;  // the bytes written and counted
};

const B64Case kB64Cases[] = {
    {"one group", "TWFu", 16, "Man"},
    {"one pad: the leftover byte counts", "TWE=", 16, std::string("Ma\0", 3)},
    {"two pads", "TQ==", 16, std::string("M\0", 2)},
    {"credentials", "Z3Vlc3Q6bGV0bWVpbjI=", 32, std::string("guest:letmein2\0", 15)},
    {"line breaks and spaces", "TW\r\nFu T\tWFu\n", 16, "ManMan"},
    {"destination of 2", "TWFuTWFu", 2, "Ma"},
    {"destination of 3", "TWFuTWFu", 3, "Man"},
    {"destination of 4", "TWFuTWFu", 4, "ManM"},
    {"URL-safe alphabet", "-_-_", 16, "\xFB\xFF\xBF"},
    {"standard alphabet", "+/+/", 16, "\xFB\xFF\xBF"},
    {"only padding and junk", "==*!", 16, ""},
    {"empty", "", 16, ""},
    {"no room", "TWFu", 0, ""},
};

TEST(Base64Decode, Table) {
  for (const B64Case& c : kB64Cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> src = Bytes(c.in);
    std::vector<std::uint8_t> dst(c.destLen + 4, 0xEE);
    const std::uint16_t n = TCPIP_Helper_Base64Decode(
        src.data(), static_cast<std::uint16_t>(src.size()), dst.data(), c.destLen);
    ASSERT_EQ(n, c.out.size());
    EXPECT_EQ(std::string(dst.begin(), dst.begin() + n), c.out);
    for (std::size_t i = n; i < dst.size(); i++) EXPECT_EQ(dst[i], 0xEE) << "written past " << n;
  }
}

TEST(Base64Decode, InPlaceGivesTheSameBytes) {
  for (const B64Case& c : kB64Cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> buf = Bytes(c.in);
    const std::uint16_t len = static_cast<std::uint16_t>(buf.size());
    const std::uint16_t n = TCPIP_Helper_Base64Decode(
        buf.data(), len, buf.data(), std::min<std::uint16_t>(c.destLen, len));
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + n), c.out.substr(0, n));
    EXPECT_EQ(n, std::min<std::size_t>(c.out.size(), len));
  }
}

std::string Encode(const std::vector<std::uint8_t>& in) {
  static const char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | ((i + 1 < in.size() ? in[i + 1] : 0) << 8) |
                            (i + 2 < in.size() ? in[i + 2] : 0);
    out += kAlpha[(v >> 18) & 63];
    out += kAlpha[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlpha[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlpha[v & 63] : '=';
  }
  return out;
}

// Random data of every length up to 60, encoded by a reference encoder
// (with a line break every 8 characters), decodes back in place.
TEST(Base64Decode, InPlaceRoundTripOfRandomData) {
  std::mt19937 rng(7);
  for (std::size_t len = 0; len <= 60; len++) {
    SCOPED_TRACE(len);
    std::vector<std::uint8_t> data(len);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::string text;
    const std::string enc = Encode(data);
    for (std::size_t i = 0; i < enc.size(); i++) {
      if (i != 0 && i % 8 == 0) text += "\r\n";
      text += enc[i];
    }
    std::vector<std::uint8_t> buf = Bytes(text);
    const std::uint16_t n = TCPIP_Helper_Base64Decode(
        buf.data(), static_cast<std::uint16_t>(buf.size()), buf.data(),
        static_cast<std::uint16_t>(buf.size()));
    // A padded tail adds one counted byte of leftover zero bits.
    ASSERT_EQ(n, len + (len % 3 == 0 ? 0 : 1));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
    if (n > len) {
      EXPECT_EQ(buf[len], 0);
    }
  }
}

// ---- Byte order --------------------------------------------------------------------------

static_assert(TCPIP_HELPER_htons(0x1234) == 0x3412);
static_assert(TCPIP_HELPER_htons(0x00FF) == 0xFF00);
static_assert(TCPIP_HELPER_htonl(0x12345678u) == 0x78563412u);
static_assert(TCPIP_HELPER_htonl(0x000000FFu) == 0xFF000000u);

TEST(ByteOrder, NetworkOrderIsTheWireOrder) {
  const std::uint16_t s = TCPIP_HELPER_htons(0x0800);
  const std::uint32_t l = TCPIP_HELPER_htonl(0xC0A80001u);
  std::uint8_t b[6];
  std::memcpy(b, &s, 2);
  std::memcpy(b + 2, &l, 4);
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(b[1], 0x00);
  EXPECT_EQ(b[2], 0xC0);
  EXPECT_EQ(b[5], 0x01);
  EXPECT_EQ(TCPIP_HELPER_htons(s), 0x0800);
}

// ---- Checksum --------------------------------------------------------------------------

// What the stack's routine must answer: the tests' RFC 1071 reference
// (wire order) with the seed and the result in the routine's memory order.
std::uint16_t ReferenceSum(const std::uint8_t* p, std::size_t n, std::uint16_t seed) {
  return smtest::InMemoryOrder(smtest::InetChecksum(p, n, smtest::InMemoryOrder(seed)));
}

TEST(InetChecksumReference, TheNumericalExampleOfRfc1071) {
  // RFC 1071, 3: the bytes 00 01 f2 03 f4 f5 f6 f7 sum to ddf2 (as
  // 0001 + f203 + f4f5 + f6f7 = 2ddf0, folded), so the checksum is 220d.
  const std::uint8_t b[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  EXPECT_EQ(smtest::InetChecksum(b, 8), 0x220D);
  // An odd length pads the last byte with a zero on its right:
  // 0001 + f200 = f201.
  EXPECT_EQ(smtest::InetChecksum(b, 3), 0x0DFE);
  // A sum carried from a first part: ~checksum is the partial sum.
  EXPECT_EQ(smtest::InetChecksum(b + 4, 4, static_cast<std::uint16_t>(~smtest::InetChecksum(b, 4))),
            0x220D);
  std::uint8_t held[10] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7, 0, 0};
  smtest::StoreInetChecksum(held, sizeof held, 8);
  EXPECT_EQ(held[8], 0x22);
  EXPECT_EQ(held[9], 0x0D);
  EXPECT_TRUE(smtest::InetChecksumVerifies(held, sizeof held));
}

TEST(CalcIPChecksum, MatchesTheByteSumForEveryLengthAndAlignment) {
  std::mt19937 rng(1071);
  alignas(8) std::uint8_t buf[2048 + 8];
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 64; n++) lengths.push_back(n);
  for (std::size_t n : {127, 128, 129, 575, 1499, 1500, 2048}) lengths.push_back(n);
  for (std::size_t off = 0; off < 4; off++) {
    for (std::size_t n : lengths) {
      for (std::uint16_t seed : {0x0000, 0x1234, 0xFFFF}) {
        SCOPED_TRACE(::testing::Message() << "offset " << off << " length " << n << " seed " << seed);
        EXPECT_EQ(TCPIP_Helper_CalcIPChecksum(buf + off, static_cast<std::uint16_t>(n), seed),
                  ReferenceSum(buf + off, n, seed));
      }
    }
  }
}

TEST(CalcIPChecksum, AllOnesDataCarriesAroundIntoTheFold) {
  alignas(8) std::uint8_t buf[1500 + 4];
  std::memset(buf, 0xFF, sizeof buf);
  for (std::size_t off = 0; off < 4; off++) {
    SCOPED_TRACE(off);
    EXPECT_EQ(TCPIP_Helper_CalcIPChecksum(buf + off, 1500, 0), ReferenceSum(buf + off, 1500, 0));
    EXPECT_EQ(TCPIP_Helper_CalcIPChecksum(buf + off, 1499, 0xFFFF),
              ReferenceSum(buf + off, 1499, 0xFFFF));
  }
}

TEST(CalcIPChecksum, IPv4HeaderVector) {
  const std::uint8_t header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                   0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
  for (std::size_t off = 0; off < 4; off++) {
    SCOPED_TRACE(off);
    alignas(8) std::uint8_t buf[24];
    std::memcpy(buf + off, header, sizeof header);
    const std::uint16_t sum = TCPIP_Helper_CalcIPChecksum(buf + off, 20, 0);
    std::memcpy(buf + off + 10, &sum, 2);  // stored as is
    EXPECT_EQ(buf[off + 10], 0xB8);
    EXPECT_EQ(buf[off + 11], 0x61);
    EXPECT_EQ(TCPIP_Helper_CalcIPChecksum(buf + off, 20, 0), 0);
  }
}

TEST(CalcIPChecksum, ABlockHoldingItsOwnChecksumChecksOutForEveryLengthAndAlignment) {
  // The checksum field at an even position of a block of any length, odd
  // ones included: the result stored as it is must make the block verify,
  // by the reference and by the routine itself.
  std::mt19937 rng(791);
  for (std::size_t n = 2; n <= 67; n++) {
    for (std::size_t off = 0; off < 4; off++) {
      for (std::size_t field : {std::size_t{0}, (n - 2) & ~std::size_t{1}}) {
        SCOPED_TRACE(::testing::Message()
                     << "length " << n << " offset " << off << " field " << field);
        alignas(8) std::uint8_t buf[72];
        for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
        std::uint8_t* blk = buf + off;
        blk[field] = blk[field + 1] = 0;
        const std::uint16_t cs = TCPIP_Helper_CalcIPChecksum(blk, static_cast<std::uint16_t>(n), 0);
        std::memcpy(blk + field, &cs, 2);
        EXPECT_TRUE(smtest::InetChecksumVerifies(blk, n));
        EXPECT_EQ(TCPIP_Helper_CalcIPChecksum(blk, static_cast<std::uint16_t>(n), 0), 0);
      }
    }
  }
}

TEST(CalcIPChecksum, ASeedCarriesTheSumOfAnEarlierPart) {
  // As the stack seeds the upper layer's sum with the pseudo header's: the
  // checksum of A then B, seeded with A's sum, is the checksum of A and B
  // together (A of even length), whatever the length of B.
  std::mt19937 rng(768);
  alignas(8) std::uint8_t buf[12 + 40];
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  const std::uint16_t seed = static_cast<std::uint16_t>(~TCPIP_Helper_CalcIPChecksum(buf, 12, 0));
  for (std::uint16_t n = 0; n <= 40; n++) {
    SCOPED_TRACE(n);
    const std::uint16_t chained = TCPIP_Helper_CalcIPChecksum(buf + 12, n, seed);
    EXPECT_EQ(chained, smtest::InMemoryOrder(smtest::InetChecksum(buf, 12u + n)));
    EXPECT_EQ(chained, TCPIP_Helper_CalcIPChecksum(buf, static_cast<std::uint16_t>(12 + n), 0));
  }
}

TEST(CalcIPChecksum, NoBytesGiveTheComplementOfTheSeed) {
  const std::uint8_t b = 0;
  for (std::uint16_t s : {0x0000, 0x1234, 0xFFFF}) {
    EXPECT_EQ(TCPIP_Helper_CalcIPChecksum(&b, 0, s), static_cast<std::uint16_t>(~s));
  }
}

}  // namespace
