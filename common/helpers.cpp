/*
 * Converts between text and numbers with plain ASCII arithmetic, using no locale or shared state.
 */
#include "common/helpers.h"

namespace {

// 'f' (0x66) becomes 'F' (0x46), and less 0x37 that is 15.
std::uint8_t HexDigitValue(std::uint8_t c) {
  if (c > 'F') c = static_cast<std::uint8_t>(c - 0x20u);  // a..f to A..F
  return static_cast<std::uint8_t>(c < 0x3Au ? c - 0x30u : c - 0x37u);
}

// n must be below 16; 10 gives 0x61, 'a'.
char HexDigit(unsigned n) { return static_cast<char>(n < 10u ? 0x30u + n : 0x57u + n); }

std::uint8_t Upper(std::uint8_t c) {
  return c >= 0x61u && c <= 0x7Au ? static_cast<std::uint8_t>(c - 0x20u) : c;
}

}  // namespace

std::uint8_t hexatob(std::uint16_t asciiChars) {
  unsigned hi = HexDigitValue(static_cast<std::uint8_t>(asciiChars >> 8));
  unsigned lo = HexDigitValue(static_cast<std::uint8_t>(asciiChars));
  return static_cast<std::uint8_t>(hi * 16u + lo);
}

char btohexa_high(std::uint8_t b) { return HexDigit(b >> 4); }

char btohexa_low(std::uint8_t b) { return HexDigit(b & 0x0Fu); }

void uitoa(std::uint16_t value, char* buffer) {
  // The loop below skips leading zeros and would write nothing for 0.
  if (value == 0) {
    *buffer++ = '0';
  } else {
    bool started = false;
    for (unsigned div = 10000; div != 0; div /= 10u) {
      unsigned digit = (value / div) % 10u;
      // For 1205 the ten-thousands digit is skipped, but the later 0 is kept because a digit has
      // started.
      if (digit != 0 || started) {
        *buffer++ = static_cast<char>('0' + digit);
        started = true;
      }
    }
  }
  *buffer = '\0';
}

char* strupr(char* s) {
  for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(Upper(static_cast<std::uint8_t>(*p)));
  return s;
}

std::int8_t stricmppgm2ram(const char* a, const char* b) {
  for (;; ++a, ++b) {
    std::uint8_t ca = static_cast<std::uint8_t>(*a), cb = static_cast<std::uint8_t>(*b);
    // Tested before folding, so the loop stops at the shorter string's end.
    if (ca == 0 || cb == 0) return cb < ca ? 1 : ca < cb ? -1 : 0;
    ca = Upper(ca);
    cb = Upper(cb);
    if (ca != cb) return ca > cb ? 1 : -1;
  }
}
