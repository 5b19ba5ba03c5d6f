// The C library's own string headers come first: the helpers' names must
// not collide with extensions some of them declare.
#include <cstring>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "common/helpers.h"
#include "tests/unit/common/c_library_strupr.h"

namespace {

TEST(Helpers, Hexatob) {
  struct Case {
    std::uint16_t chars;
    std::uint8_t value;
  };
  const Case cases[] = {
      {0x3466, 0x4F},  // "4f"
      {0x4130, 0xA0},  // "A0"
      {0x6666, 0xFF},  // "ff"
      {0x4646, 0xFF},  // "FF"
      {0x3030, 0x00},  // "00"
      {0x3961, 0x9A},  // "9a"
      {0x3067, 0x10},  // "0g": not a digit, but the value is defined ('g' counts 16)
  };
  for (const Case& c : cases) EXPECT_EQ(hexatob(c.chars), c.value) << std::hex << c.chars;
}

TEST(Helpers, HexDigits) {
  struct Case {
    std::uint8_t b;
    char high, low;
  };
  const Case cases[] = {{0xC3, 'c', '3'}, {0x0A, '0', 'a'}, {0xF9, 'f', '9'}, {0x00, '0', '0'}};
  for (const Case& c : cases) {
    EXPECT_EQ(btohexa_high(c.b), c.high) << int{c.b};
    EXPECT_EQ(btohexa_low(c.b), c.low) << int{c.b};
  }
}

TEST(Helpers, Uitoa) {
  struct Case {
    std::uint16_t v;
    const char* text;
  };
  const Case cases[] = {{0, "0"},      {7, "7"},         {10, "10"},
                        {1000, "1000"}, {10001, "10001"}, {65535, "65535"}};
  for (const Case& c : cases) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    uitoa(c.v, buf);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(buf[std::strlen(c.text) + 1], 'x') << "writes nothing past the NUL";
  }
}

TEST(Helpers, Strupr) {
  char s[] = "Host-name_az{`@\x80\xe1";
  EXPECT_EQ(strupr(s), s);
  EXPECT_STREQ(s, "HOST-NAME_AZ{`@\x80\xe1");
}

// A C library's strupr and stricmppgm2ram in the same program neither
// clash with the helpers at link time nor take their callers.
TEST(Helpers, NamesLiveBesideACLibrarysOwn) {
  char s[] = "abc";
  EXPECT_EQ(strupr(s), s);
  EXPECT_STREQ(s, "ABC");
  EXPECT_EQ(stricmppgm2ram("abc", "ABC"), 0);
  EXPECT_EQ(CLibraryStrupr(s), nullptr);
  EXPECT_EQ(CLibraryStricmppgm2ram("abc", "ABC"), 42);
}

TEST(Helpers, Stricmppgm2ram) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  const Case cases[] = {
      {"host", "HOST", 0}, {"ab", "abc", -1}, {"abc", "ab", 1},  {"b", "A", 1},
      {"A", "b", -1},      {"", "", 0},       {"", "a", -1},     {"[", "a", 1},   // '[' follows 'Z'
      {"\x80", "a", 1},   // bytes compare unsigned
      {"htm", "HTML", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stricmppgm2ram(c.a, c.b), c.result) << '"' << c.a << "\" vs \"" << c.b << '"';
}

}  // namespace
