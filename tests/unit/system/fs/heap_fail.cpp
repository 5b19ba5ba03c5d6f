#include "tests/unit/system/fs/heap_fail.h"

#include <cstdlib>
#include <new>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t n, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
void __real_free(void* p);
void* __wrap_malloc(std::size_t size);
void* __wrap_calloc(std::size_t n, std::size_t size);
void* __wrap_realloc(void* p, std::size_t size);
void __wrap_free(void* p);
}

namespace {

// No container here: the account must not allocate itself.
constexpr std::size_t kSlots = 64;
void* watched[kSlots];
bool watching = false;
int failIn = -1;  // successful allocations to go before the failure; -1 none
unsigned failed = 0;

bool FailNow() {
  if (failIn < 0) return false;
  if (failIn-- > 0) return false;
  ++failed;
  return true;
}

void Remember(void* p) {
  if (!watching || p == nullptr) return;
  for (void*& s : watched) {
    if (s == nullptr) {
      s = p;
      return;
    }
  }
}

void Forget(void* p) {
  if (!watching || p == nullptr) return;
  for (void*& s : watched) {
    if (s == p) s = nullptr;
  }
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
  if (FailNow()) return nullptr;
  void* p = __real_malloc(size);
  Remember(p);
  return p;
}

void* __wrap_calloc(std::size_t n, std::size_t size) {
  if (FailNow()) return nullptr;
  void* p = __real_calloc(n, size);
  Remember(p);
  return p;
}

void* __wrap_realloc(void* p, std::size_t size) {
  if (FailNow()) return nullptr;  // p stays the caller's
  void* q = __real_realloc(p, size);
  if (q != nullptr) {
    Forget(p);
    Remember(q);
  }
  return q;
}

void __wrap_free(void* p) {
  Forget(p);
  __real_free(p);
}

}  // extern "C"

namespace heapfail {

void FailAfter(int n) { failIn = n; }
void Off() { failIn = -1; }

void Watch() {
  for (void*& s : watched) s = nullptr;
  watching = true;
  failed = 0;
}

std::size_t Outstanding() {
  std::size_t n = 0;
  for (void* s : watched) n += s != nullptr;
  return n;
}

unsigned Failed() { return failed; }

}  // namespace heapfail

// C++ allocations (the board model's events, the test framework) bypass the
// wrappers, so an armed failure hits only the firmware's heap calls: in a
// static link the library's own operator new would otherwise call the
// wrapped malloc.
void* operator new(std::size_t size) {
  void* p = __real_malloc(size != 0 ? size : 1);
  if (p == nullptr) std::abort();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return __real_malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return __real_malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept { __real_free(p); }
void operator delete[](void* p) noexcept { __real_free(p); }
void operator delete(void* p, std::size_t) noexcept { __real_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __real_free(p); }
