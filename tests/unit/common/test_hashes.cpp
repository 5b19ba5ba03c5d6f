// MD5 and SHA-1 against digests computed independently with Python's
// hashlib (hashlib.md5(m).hexdigest(), hashlib.sha1(m).hexdigest()).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/hashes.h"

namespace {

struct Algo {
  const char* name;
  void (*init)(HASH_SUM*);
  void (*add)(HASH_SUM*, const std::uint8_t*, std::uint16_t);
  void (*calc)(const HASH_SUM*, std::uint8_t*);
  unsigned size;
};

const Algo kMd5{"MD5", MD5Initialize, MD5AddData, MD5Calculate, MD5_DIGEST_SIZE};
const Algo kSha1{"SHA1", SHA1Initialize, SHA1AddData, SHA1Calculate, SHA1_DIGEST_SIZE};

std::string Hex(const std::uint8_t* d, unsigned n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += kDigits[d[i] >> 4];
    s += kDigits[d[i] & 15];
  }
  return s;
}

std::string Digest(const Algo& a, const HASH_SUM& sum) {
  std::uint8_t out[20];
  a.calc(&sum, out);
  return Hex(out, a.size);
}

// Adds `msg` in calls of at most `piece` bytes.
void AddInPieces(const Algo& a, HASH_SUM* sum, const std::vector<std::uint8_t>& msg,
                 std::size_t piece) {
  for (std::size_t off = 0; off < msg.size(); off += piece) {
    std::size_t n = std::min(piece, msg.size() - off);
    a.add(sum, msg.data() + off, static_cast<std::uint16_t>(n));
  }
}

std::string HashOf(const Algo& a, const std::vector<std::uint8_t>& msg, std::size_t piece) {
  HASH_SUM sum;
  std::memset(&sum, 0xA5, sizeof sum);  // no reliance on a zeroed sum
  a.init(&sum);
  AddInPieces(a, &sum, msg, piece == 0 ? std::max<std::size_t>(msg.size(), 1) : piece);
  return Digest(a, sum);
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Message bytes for the length cases: byte i is (i * 7 + 3) & 0xff.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return m;
}

TEST(Hashes, PublishedVectors) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> msg;
    std::size_t piece;
    const char* md5;
    const char* sha1;
  };
  const Case cases[] = {
      {"empty", {}, 0, "d41d8cd98f00b204e9800998ecf8427e",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", Bytes("abc"), 0, "900150983cd24fb0d6963f7d28e17f72",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // The largest call the interface allows, so the last call is partial.
      {"a million a", std::vector<std::uint8_t>(1000000, 'a'), 65535,
       "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HashOf(kMd5, c.msg, c.piece), c.md5) << c.what;
    EXPECT_EQ(HashOf(kSha1, c.msg, c.piece), c.sha1) << c.what;
  }
}

// Lengths around the block end: 55 leaves room for the marker and the
// length, 56 and 63 push the length into a block of its own, 64 needs a
// whole padding block, 119 and 120 repeat that in the second block.
TEST(Hashes, BlockBoundariesInPieces) {
  struct Case {
    std::size_t len;
    const char* md5;
    const char* sha1;
  };
  const Case cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b", "ddf57317ef34bfee3b6df83d359098930eb278bc"},
      {56, "46c9907fc908ee68b1e7b8e71286a518", "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
      {63, "a62f6d59e837867693f042f5b8f5a236", "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
      {64, "7160b8fb5e9e4023d549c3971fbaeead", "bede92be29c3874e1b54ddc77988d606fc857a8e"},
      {65, "70bd662e7aefbda85a0f7244167b7897", "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
      {119, "e84905d4214f4d1ca56c2cdcc152b143", "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc", "82134b02fb3f702491be9bed581eeab59334acb2"},
  };
  const std::size_t pieces[] = {0 /* whole */, 1, 63, 64};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> msg = Pattern(c.len);
    for (std::size_t piece : pieces) {
      EXPECT_EQ(HashOf(kMd5, msg, piece), c.md5) << "len " << c.len << " piece " << piece;
      EXPECT_EQ(HashOf(kSha1, msg, piece), c.sha1) << "len " << c.len << " piece " << piece;
    }
  }
}

// A digest is a look at the running sum, not its end: the sum's bytes stay
// as they were, and later data extends the same message.
TEST(Hashes, CalculateLeavesTheSumRunning) {
  struct Case {
    const Algo* algo;
    const char* abc;
    const char* abcdef;
  };
  const Case cases[] = {
      {&kMd5, "900150983cd24fb0d6963f7d28e17f72", "e80b5017098950fc58aad83c8c14978e"},
      {&kSha1, "a9993e364706816aba3e25717850c26c9cd0d89d",
       "1f8ac10f23c5b5bc1167bda84b833e5c057a77d2"},
  };
  for (const Case& c : cases) {
    const Algo& a = *c.algo;
    HASH_SUM sum;
    a.init(&sum);
    a.add(&sum, reinterpret_cast<const std::uint8_t*>("abc"), 3);
    HASH_SUM before;
    std::memcpy(&before, &sum, sizeof sum);
    EXPECT_EQ(Digest(a, sum), c.abc) << a.name;
    EXPECT_EQ(Digest(a, sum), c.abc) << a.name << " twice";
    EXPECT_EQ(std::memcmp(&before, &sum, sizeof sum), 0) << a.name;
    a.add(&sum, reinterpret_cast<const std::uint8_t*>("def"), 3);
    EXPECT_EQ(Digest(a, sum), c.abcdef) << a.name << " after more data";
  }
}

// Two sums worked on in turn share only the scratch block, which no digest
// depends on between calls.
TEST(Hashes, InterleavedSums) {
  std::vector<std::uint8_t> msg = Pattern(120);
  HASH_SUM md5, sha1;
  MD5Initialize(&md5);
  SHA1Initialize(&sha1);
  for (std::size_t off = 0; off < msg.size(); off += 40) {
    MD5AddData(&md5, msg.data() + off, 40);
    SHA1AddData(&sha1, msg.data() + off, 40);
    (void)Digest(kSha1, sha1);
  }
  EXPECT_EQ(Digest(kMd5, md5), "e3eb5a6c8669ea01a8c185b8abc8a5dc");
  EXPECT_EQ(Digest(kSha1, sha1), "82134b02fb3f702491be9bed581eeab59334acb2");
  EXPECT_EQ(md5.hashType, HASH_MD5);
  EXPECT_EQ(sha1.hashType, HASH_SHA1);
}

}  // namespace
