// 32-bit Fowler-Noll-Vo hashes of a byte string: FNV-1 (the ARP cache picks
// its bucket with it) and FNV-1a. Both start from the offset basis and take
// the bytes in memory order; an empty key hashes to the offset basis.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t FNV_32_OFFSET_BASIS = 0x811C9DC5u;
inline constexpr std::uint32_t FNV_32_PRIME = 0x01000193u;  // 16777619

// FNV-1: per byte, multiply by the prime, then XOR the byte in.
[[nodiscard]] std::uint32_t fnv_32_hash(const void* key, std::size_t keyLen);
// FNV-1a: per byte, XOR the byte in, then multiply by the prime.
[[nodiscard]] std::uint32_t fnv_32a_hash(const void* key, std::size_t keyLen);
