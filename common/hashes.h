// Incremental MD5 (RFC 1321) and SHA-1 (FIPS 180-1) over a running sum that
// the caller owns. Initialise once, add data in calls of up to 65535 bytes,
// calculate whenever a digest is needed: calculating leaves the sum as it
// was, so more data may follow and a later digest covers everything added.
//
// The module shares one 64-byte scratch block between all sums: it is not
// re-entrant, and no interrupt routine may use it.
#pragma once

#include <cstdint>

enum HASH_TYPE : std::uint8_t {
  HASH_MD5 = 0,
  HASH_SHA1 = 1,
};

struct HASH_SUM {
  std::uint32_t h0, h1, h2, h3, h4;  // chaining state; MD5 uses h0..h3
  std::uint32_t bytesSoFar;          // message bytes added (wraps after 2^32 - 1)
  std::uint8_t partialBlock[64];     // the first bytesSoFar % 64 bytes are pending
  HASH_TYPE hashType;                // set by the initialisation, informative only
};

inline constexpr unsigned MD5_DIGEST_SIZE = 16;
inline constexpr unsigned SHA1_DIGEST_SIZE = 20;

void MD5Initialize(HASH_SUM* theSum);
void MD5AddData(HASH_SUM* theSum, const std::uint8_t* data, std::uint16_t len);
// Writes MD5_DIGEST_SIZE bytes.
void MD5Calculate(const HASH_SUM* theSum, std::uint8_t* result);

void SHA1Initialize(HASH_SUM* theSum);
void SHA1AddData(HASH_SUM* theSum, const std::uint8_t* data, std::uint16_t len);
// Writes SHA1_DIGEST_SIZE bytes.
void SHA1Calculate(const HASH_SUM* theSum, std::uint8_t* result);
