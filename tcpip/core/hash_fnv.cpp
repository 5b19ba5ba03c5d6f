#include "tcpip/core/hash_fnv.h"

namespace {

// h x 16777619 as a sum of shifted copies, the way a core without a fast
// multiplier evaluates it; modulo 2^32 the result is the product.
constexpr std::uint32_t TimesPrime(std::uint32_t h) {
  return h + (h << 1) + (h << 4) + (h << 7) + (h << 8) + (h << 24);
}
static_assert(TimesPrime(1) == FNV_32_PRIME);
static_assert(TimesPrime(0xDEADBEEFu) == 0xDEADBEEFu * FNV_32_PRIME);

}  // namespace

std::uint32_t fnv_32_hash(const void* key, std::size_t keyLen) {
  const auto* p = static_cast<const std::uint8_t*>(key);
  std::uint32_t h = FNV_32_OFFSET_BASIS;
  for (std::size_t i = 0; i < keyLen; ++i) {
    h = TimesPrime(h);
    h ^= p[i];
  }
  return h;
}

std::uint32_t fnv_32a_hash(const void* key, std::size_t keyLen) {
  const auto* p = static_cast<const std::uint8_t*>(key);
  std::uint32_t h = FNV_32_OFFSET_BASIS;
  for (std::size_t i = 0; i < keyLen; ++i) {
    h ^= p[i];
    h = TimesPrime(h);
  }
  return h;
}
