/*
 * Added bytes collect in the sum's own 64-byte partialBlock, and whenever that fills, the MD5 or
 * SHA-1 compression folds it into the chaining words. A digest call works on local copies of those
 * words: it pads the pending bytes in the shared lastBlock, appends the bit length and compresses
 * there, so the sum stays untouched. Both algorithms share the buffering, padding and start-up
 * code and differ in the compression passed in and in byte order. A sum must be initialised first
 * and then stay with one algorithm's calls, because hashType is not checked here.
 */
#include "common/hashes.h"

#include <cstring>

namespace {

// The one scratch block: the MD5 finish builds its last block(s) here and
// the SHA-1 compression keeps its message schedule here as a ring of 16
// words (host order, reached through memcpy so the bytes may alias).
std::uint8_t lastBlock[64];

// n must be 1 to 31, since n = 0 would shift right by 32, which is undefined. The callers here
// rotate by 1 to 30.
std::uint32_t Rotl(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32u - n)); }

// Works byte by byte, so p needs no alignment and the host's byte order does not matter. The casts
// come before the shifts because a promoted int could overflow at << 24.
std::uint32_t LoadLe(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t LoadBe(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

void StoreLe(std::uint8_t* p, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8u * i));
}

void StoreBe(std::uint8_t* p, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24u - 8u * i));
}

// Masking with 15 folds a round number onto the 16 slots: round 18 uses slot 2, bytes 8 to 11.
std::uint32_t RingGet(unsigned i) {
  std::uint32_t w;
  std::memcpy(&w, &lastBlock[4u * (i & 15u)], 4);
  return w;
}

void RingSet(unsigned i, std::uint32_t w) { std::memcpy(&lastBlock[4u * (i & 15u)], &w, 4); }

// ---- MD5 ------------------------------------------------------------------

constexpr std::uint8_t kMd5Shift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// floor(abs(sin(i + 1)) * 2^32).
constexpr std::uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Runs the 64 steps on working copies and adds them to the chaining words at the end. It only
// reads the block, so unlike the SHA-1 compression it leaves lastBlock intact.
void MD5HashBlock(const std::uint8_t* data, std::uint32_t* h0, std::uint32_t* h1,
                  std::uint32_t* h2, std::uint32_t* h3) {
  std::uint32_t a = *h0, b = *h1, c = *h2, d = *h3;
  for (unsigned i = 0; i < 64; ++i) {
    std::uint32_t f;
    unsigned g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits all 16 message words in its own order; this one starts 1, 6, 11, 0.
      g = (5u * i + 1u) & 15u;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3u * i + 5u) & 15u;
    } else {
      f = c ^ (b | ~d);
      g = (7u * i) & 15u;
    }
    // The old d is saved because it becomes the new a, while the sum below still needs the old a.
    std::uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kMd5Sine[i] + LoadLe(data + 4u * g), kMd5Shift[i]);
    a = t;
  }
  *h0 += a;
  *h1 += b;
  *h2 += c;
  *h3 += d;
}

// ---- SHA-1 ----------------------------------------------------------------

void SHA1HashBlock(const std::uint8_t* data, std::uint32_t* h0, std::uint32_t* h1,
                   std::uint32_t* h2, std::uint32_t* h3, std::uint32_t* h4) {
  // Word i is read whole before it is written back, so this also converts
  // lastBlock in place when the block is the scratch block itself.
  for (unsigned i = 0; i < 16; ++i) RingSet(i, LoadBe(data + 4u * i));

  std::uint32_t a = *h0, b = *h1, c = *h2, d = *h3, e = *h4;
  for (unsigned t = 0; t < 80; ++t) {
    std::uint32_t w;
    if (t < 16) {
      w = RingGet(t);
    } else {
      // Slot t & 15 still holds word t - 16 here, so RingGet(t) reads that word before RingSet
      // replaces it. At t = 16 the slots read are 13, 8, 2 and 0.
      w = Rotl(RingGet(t - 3) ^ RingGet(t - 8) ^ RingGet(t - 14) ^ RingGet(t), 1);
      RingSet(t, w);
    }
    std::uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    // Computed before the shuffle below, which overwrites the values it uses.
    std::uint32_t temp = Rotl(a, 5) + f + e + k + w;
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  *h0 += a;
  *h1 += b;
  *h2 += c;
  *h3 += d;
  *h4 += e;
}

// ---- Shared ---------------------------------------------------------------

using BlockFn = void (*)(HASH_SUM* sum);

void Md5Block(HASH_SUM* s) { MD5HashBlock(s->partialBlock, &s->h0, &s->h1, &s->h2, &s->h3); }
void Sha1Block(HASH_SUM* s) {
  SHA1HashBlock(s->partialBlock, &s->h0, &s->h1, &s->h2, &s->h3, &s->h4);
}

// Keeps the rule that bytesSoFar % 64 bytes are pending. With 60 pending and 10 added, four bytes
// complete a block, it is compressed, and six remain at the front; 70 & 63 is also 6. A len of 0
// changes nothing.
void AddData(HASH_SUM* sum, const std::uint8_t* data, std::uint16_t len, BlockFn block) {
  // Must be read before bytesSoFar grows, or the new bytes would land in the wrong place.
  unsigned pos = sum->bytesSoFar & 63u;
  sum->bytesSoFar += len;
  for (std::uint16_t i = 0; i < len; ++i) {
    sum->partialBlock[pos++] = data[i];
    if (pos == 64u) {
      block(sum);
      pos = 0;
    }
  }
}

// Copies the pending bytes and the 0x80 marker into lastBlock; when the
// length no longer fits, zero-fills and compresses that block first. Leaves
// lastBlock zeroed up to byte 56, ready for the length.
template <typename Compress>
void PadInto(const HASH_SUM* sum, Compress compress) {
  unsigned used = sum->bytesSoFar & 63u;
  std::memcpy(lastBlock, sum->partialBlock, used);
  lastBlock[used++] = 0x80;
  // 55 pending bytes and the marker end at byte 56, so the length still fits. With 56 pending,
  // used is 57 and a second block is needed.
  if (used > 56u) {
    std::memset(lastBlock + used, 0, 64u - used);
    compress();
    used = 0;
  }
  // After an overflow the block holds old data, or the schedule SHA-1 left there, so the front is
  // cleared again. The caller fills bytes 56 to 63.
  std::memset(lastBlock + used, 0, 56u - used);
}

// RFC 1321's four initial words are also the first four of FIPS 180-1's
// five; MD5 leaves h4 as it was.
void Start(HASH_SUM* sum, HASH_TYPE type) {
  sum->h0 = 0x67452301u;
  sum->h1 = 0xEFCDAB89u;
  sum->h2 = 0x98BADCFEu;
  sum->h3 = 0x10325476u;
  // A count of 0 also empties partialBlock, whose stale bytes are never read, so it needs no
  // clearing.
  sum->bytesSoFar = 0;
  sum->hashType = type;
}

}  // namespace

void MD5Initialize(HASH_SUM* theSum) { Start(theSum, HASH_MD5); }

void MD5AddData(HASH_SUM* theSum, const std::uint8_t* data, std::uint16_t len) {
  AddData(theSum, data, len, Md5Block);
}

void MD5Calculate(const HASH_SUM* theSum, std::uint8_t* result) {
  std::uint32_t h0 = theSum->h0, h1 = theSum->h1, h2 = theSum->h2, h3 = theSum->h3;
  auto compress = [&] { MD5HashBlock(lastBlock, &h0, &h1, &h2, &h3); };
  PadInto(theSum, compress);
  // The bit count as a 64-bit little-endian number: bytesSoFar * 8 spills
  // its top three bits into byte 60.
  StoreLe(lastBlock + 56, theSum->bytesSoFar << 3);
  // 2^29 message bytes are 2^32 bits, which makes the low word 0 and this one 1.
  StoreLe(lastBlock + 60, theSum->bytesSoFar >> 29);
  compress();
  StoreLe(result + 0, h0);
  StoreLe(result + 4, h1);
  StoreLe(result + 8, h2);
  StoreLe(result + 12, h3);
}

void SHA1Initialize(HASH_SUM* theSum) {
  Start(theSum, HASH_SHA1);
  theSum->h4 = 0xC3D2E1F0u;
}

void SHA1AddData(HASH_SUM* theSum, const std::uint8_t* data, std::uint16_t len) {
  AddData(theSum, data, len, Sha1Block);
}

void SHA1Calculate(const HASH_SUM* theSum, std::uint8_t* result) {
  std::uint32_t h0 = theSum->h0, h1 = theSum->h1, h2 = theSum->h2, h3 = theSum->h3,
                h4 = theSum->h4;
  auto compress = [&] { SHA1HashBlock(lastBlock, &h0, &h1, &h2, &h3, &h4); };
  PadInto(theSum, compress);
  // SHA-1 takes the length big-endian, high word first. A 3-byte message has 24 bits, so byte 63
  // becomes 0x18 and bytes 56 to 62 become 0.
  StoreBe(lastBlock + 56, theSum->bytesSoFar >> 29);
  StoreBe(lastBlock + 60, theSum->bytesSoFar << 3);
  compress();
  StoreBe(result + 0, h0);
  StoreBe(result + 4, h1);
  StoreBe(result + 8, h2);
  StoreBe(result + 12, h3);
  StoreBe(result + 16, h4);
}
