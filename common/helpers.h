// Text and number conversions shared by the web server, the stack helpers
// and the application.
//
// strupr and stricmppgm2ram carry names that some C libraries also use for
// their own extensions. They are declared here with C++ linkage, so their
// symbols never meet a C library's strupr at link time; callers get them
// from this header by their plain names.
#pragma once

#include <cstdint>

// Two ASCII hexadecimal digits, the high-order digit in the high byte
// (0x3466, "4f", gives 0x4F). Digits are not checked: other characters give
// meaningless but defined values.
[[nodiscard]] std::uint8_t hexatob(std::uint16_t asciiChars);
// Lower-case hexadecimal digit of the high or the low four bits.
[[nodiscard]] char btohexa_high(std::uint8_t b);
[[nodiscard]] char btohexa_low(std::uint8_t b);
// Decimal text of `value` and a NUL; `buffer` holds at least 6 bytes.
void uitoa(std::uint16_t value, char* buffer);
// Upper-cases a to z in place; answers `s`.
char* strupr(char* s);
// 0 when equal, 1 when `a` sorts after `b`, -1 before, ignoring the case
// of a to z (a shorter string sorts first).
[[nodiscard]] std::int8_t stricmppgm2ram(const char* a, const char* b);
