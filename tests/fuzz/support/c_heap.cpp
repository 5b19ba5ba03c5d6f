/*
 * Each wrapper passes its call to the real allocator and adjusts one shared counter by the result,
 * so a target finds blocks left behind by comparing LiveBlocks before and after a run.
 */
#include "tests/fuzz/support/c_heap.h"

#include <cstdlib>

extern "C" {
void* __real_malloc(std::size_t n);
void* __real_calloc(std::size_t n, std::size_t size);
void* __real_realloc(void* p, std::size_t n);
void __real_free(void* p);
}

namespace {
long live = 0;
}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t n) {
  void* p = __real_malloc(n);
  if (p != nullptr) ++live;
  return p;
}

void* __wrap_calloc(std::size_t n, std::size_t size) {
  void* p = __real_calloc(n, size);
  if (p != nullptr) ++live;
  return p;
}

void* __wrap_realloc(void* p, std::size_t n) {
  void* q = __real_realloc(p, n);
  // A block resized or moved is still one block, and a failed resize leaves the old one in place,
  // so neither changes the count.
  if (p == nullptr && q != nullptr) ++live;  // as malloc
  if (p != nullptr && n == 0 && q == nullptr) --live;  // as free
  return q;
}

void __wrap_free(void* p) {
  if (p != nullptr) --live;
  __real_free(p);
}

}  // extern "C"

namespace fuzzheap {

long LiveBlocks() { return live; }

}  // namespace fuzzheap
