#include "tests/unit/rondelk/realloc_fail.h"

#include <cstddef>

extern "C" {
void* __real_realloc(void* p, std::size_t size);
void* __wrap_realloc(void* p, std::size_t size);
}

namespace {
bool failNext = false;
}  // namespace

extern "C" void* __wrap_realloc(void* p, std::size_t size) {
  if (failNext) {
    failNext = false;
    return nullptr;
  }
  return __real_realloc(p, size);
}

namespace rondelktest {

void FailNextRealloc() { failNext = true; }

}  // namespace rondelktest
