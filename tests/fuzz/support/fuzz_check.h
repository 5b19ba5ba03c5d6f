// Invariants of the fuzz targets. A broken one is a finding: it is named
// on standard error and the target aborts, which libFuzzer records as a
// crash with the input that caused it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

[[noreturn]] __attribute__((format(printf, 4, 5))) inline void Fail(const char* file, int line,
                                                                     const char* what,
                                                                     const char* fmt, ...) {
  std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n  ", file, line, what);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzzcheck

// FUZZ_CHECK(condition, "format", ...): the format says what was seen.
#define FUZZ_CHECK(cond, ...)                                            \
  do {                                                                   \
    if (!(cond)) fuzzcheck::Fail(__FILE__, __LINE__, #cond, __VA_ARGS__); \
  } while (0)
