// The 32-bit FNV-1 and FNV-1a hashes against the published test values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tcpip/core/hash_fnv.h"

namespace {

struct Vector {
  std::string key;
  std::uint32_t fnv1;
  std::uint32_t fnv1a;
};

TEST(FnvTest, PublishedVectors) {
  const Vector vectors[] = {
      {"", 0x811C9DC5u, 0x811C9DC5u},  // the offset basis
      {"a", 0x050C5D7Eu, 0xE40C292Cu},
      {"foobar", 0x31F0B262u, 0xBF9CF968u},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.key);
    EXPECT_EQ(fnv_32_hash(v.key.data(), v.key.size()), v.fnv1);
    EXPECT_EQ(fnv_32a_hash(v.key.data(), v.key.size()), v.fnv1a);
  }
}

TEST(FnvTest, AnEmptyKeyIsNotRead) {
  EXPECT_EQ(fnv_32_hash(nullptr, 0), FNV_32_OFFSET_BASIS);
  EXPECT_EQ(fnv_32a_hash(nullptr, 0), FNV_32_OFFSET_BASIS);
}

TEST(FnvTest, ArpBucketOfAnAddressInNetworkOrder) {
  // The ARP cache's bucket: FNV-1 of the four octets in wire order,
  // modulo its 5 slots.
  const std::uint8_t a[4] = {192, 168, 77, 2};
  const std::uint8_t b[4] = {192, 168, 77, 1};
  EXPECT_EQ(fnv_32_hash(a, 4), 0x3D156BF4u);
  EXPECT_EQ(fnv_32_hash(a, 4) % 5, 3u);
  EXPECT_EQ(fnv_32_hash(b, 4) % 5, 1u);
}

TEST(FnvTest, OrderOfXorAndMultiplyMatters) {
  const std::uint8_t k[2] = {0x01, 0x02};
  EXPECT_NE(fnv_32_hash(k, 2), fnv_32a_hash(k, 2));
}

}  // namespace
