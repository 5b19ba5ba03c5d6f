/*
 * Holds the NVPK reader against a second, independent reading of the same image. CheckReader
 * builds a Reference from the raw bytes, then has CheckFile open files by number and by name and
 * compare record, name, contents and the limits of seeks and reads; CheckHandles last uses up the
 * handles. The reader is reached only through its own calls, so it must already be working on the
 * same bytes as the image passed in. Each check closes what it opened, because CheckHandles counts
 * on every handle being free.
 */
#include "tests/fuzz/support/nvpk_check.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "system/fs/nvpk.h"
#include "tests/fuzz/support/fuzz_check.h"

namespace fuzznvpk {
namespace {

// The server's read size.
constexpr std::uint32_t kChunk = 64;
// Fills a buffer before the reader gets it, so that a byte written beyond the expected length
// shows as a change.
constexpr std::uint8_t kUnwritten = 0xA5;

using Bytes = std::vector<std::uint8_t>;

// Reads n bytes, lowest first: 34 12 in hex gives 0x1234. The caller keeps n to at most 4 and the
// bytes within b.
std::uint32_t Le(const Bytes& b, std::size_t at, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// The image as the format describes it.
struct Reference {
  // Borrowed, not copied: the image must outlive this object and stay unchanged.
  const Bytes& part;
  std::uint32_t files = 0;

  // A wrong signature or version leaves files at 0, and the image then counts as one without
  // files.
  explicit Reference(const Bytes& p) : part(p) {
    const auto size = static_cast<std::uint32_t>(p.size());
    if (size < NVPK_HEADER_SIZE || std::memcmp(p.data(), NVPK_SIGNATURE, 4) != 0 ||
        p[4] != NVPK_VERSION_MAJOR || p[5] != NVPK_VERSION_MINOR) {
      return;
    }
    const std::uint32_t n = Le(p, 6, 2);
    // All or nothing: when the hashes and records of n files do not fit, no file counts, not even
    // those whose records would fit.
    if (NVPK_HEADER_SIZE + (NVPK_HASH_SIZE + NVPK_FAT_RECORD_SIZE) * n <= size) files = n;
  }

  std::uint32_t Size() const { return static_cast<std::uint32_t>(part.size()); }
  std::uint16_t Hash(std::uint32_t i) const {
    return static_cast<std::uint16_t>(Le(part, NVPK_HEADER_SIZE + NVPK_HASH_SIZE * i, 2));
  }
  // The records follow the whole hash table, so their place depends on files: with 3 files, record
  // 1 starts after the header, 3 hashes and 1 record. i must be below files.
  NVPK_FAT_RECORD Record(std::uint32_t i) const {
    const std::size_t r = NVPK_HEADER_SIZE + NVPK_HASH_SIZE * files + NVPK_FAT_RECORD_SIZE * i;
    return {Le(part, r, 4), Le(part, r + 4, 4), Le(part, r + 8, 4), Le(part, r + 12, 4),
            Le(part, r + 16, 4), static_cast<std::uint16_t>(Le(part, r + 20, 2))};
  }
  // Compares by subtraction because data + len can wrap: 16 + 0xFFFFFFF8 is 8 in 32 bits. Testing
  // data first keeps the subtraction from going below zero. An empty file at the very end is
  // inside, but a name needs at least one byte.
  bool InPartition(const NVPK_FAT_RECORD& r) const {
    return r.string < Size() && r.data <= Size() && r.len <= Size() - r.data;
  }
  // The bytes a name is read from: at most 255, never past the partition.
  std::uint32_t NameSpan(const NVPK_FAT_RECORD& r) const {
    // Needs a record that passed InPartition, or the subtraction wraps. A name that starts 10
    // bytes before the end has a span of 10.
    return std::min(NVPK_NAME_SPAN, Size() - r.string);
  }
  // The stored name, when it ends within its span and is not empty.
  bool Name(const NVPK_FAT_RECORD& r, std::string* name) const {
    const std::uint32_t span = NameSpan(r);
    const auto* from = part.data() + r.string;
    const void* nul = std::memchr(from, 0, span);
    if (nul == nullptr || nul == from) return false;
    name->assign(reinterpret_cast<const char*>(from), static_cast<const std::uint8_t*>(nul) - from);
    return true;
  }
  // The file NVPKOpen must find for `name`: the first with its hash and
  // its name that lies in the partition; files when there is none.
  std::uint32_t FirstNamed(const std::string& name) const {
    const std::uint16_t hash = NVPKNameHash(name.c_str());
    for (std::uint32_t i = 0; i < files; ++i) {
      if (Hash(i) != hash) continue;
      const NVPK_FAT_RECORD r = Record(i);
      std::string stored;
      // InPartition has to come first, as Name relies on the string offset being inside the image.
      if (InPartition(r) && Name(r, &stored) && stored == name) return i;
    }
    return files;
  }
};

// Reads `n` bytes from where the handle stands in the server's pieces and
// compares them with the partition's from `at`.
void ReadAndCompare(NVPK_HANDLE h, const Reference& ref, std::uint32_t at, std::uint32_t n) {
  std::uint8_t buf[kChunk];
  std::uint32_t done = 0;
  while (done < n) {
    // The last piece takes the rest: 150 bytes are read as 64, 64 and 22.
    const std::uint32_t want = std::min(kChunk, n - done);
    std::memset(buf, kUnwritten, sizeof buf);
    const std::uint32_t got = NVPKGetArray(h, buf, want);
    // Also keeps the loop moving, since a read that returned 0 would never finish it.
    FUZZ_CHECK(got == want, "a read of %u bytes at %u of a file gave %u", want, at + done, got);
    FUZZ_CHECK(std::memcmp(buf, ref.part.data() + at + done, got) == 0,
               "the bytes read at %u are not the partition's", at + done);
    // Looks at the one byte after the data. A full buffer has no such byte, so that case is let
    // through first.
    FUZZ_CHECK(got == sizeof buf || buf[got] == kUnwritten, "a read wrote past what it counted");
    done += got;
  }
}

void CheckFile(std::uint32_t i, const Reference& ref, const Limits& limits) {
  const NVPK_FAT_RECORD r = ref.Record(i);
  const NVPK_HANDLE h = NVPKOpenID(static_cast<std::uint16_t>(i));
  // A file outside the partition must be refused, and nothing is left to compare.
  if (!ref.InPartition(r)) {
    FUZZ_CHECK(h == NVPK_NO_HANDLE, "file %u lies outside the partition but opened", i);
    return;
  }
  FUZZ_CHECK(h != NVPK_NO_HANDLE && h >= 1 && h <= NVPK_MAX_HANDLES, "file %u did not open (%u)", i, h);
  FUZZ_CHECK(NVPKGetID(h) == i && NVPKGetSize(h) == r.len && NVPKGetStartAddr(h) == r.data &&
                 NVPKGetEndAddr(h) == r.data + r.len && NVPKGetFlags(h) == r.flags &&
                 NVPKGetPosition(h) == 0,
             "file %u's record is not the image's", i);

  // Its name: exactly the bytes of its span, nothing written beyond.
  std::uint8_t name[NVPK_NAME_SPAN + 1];
  // One byte longer than the size passed to the reader, so even a name of full span leaves a byte
  // to watch.
  std::memset(name, kUnwritten, sizeof name);
  FUZZ_CHECK(NVPKGetFilename(h, name, NVPK_NAME_SPAN), "file %u's name cannot be had", i);
  const std::uint32_t span = ref.NameSpan(r);
  FUZZ_CHECK(std::memcmp(name, ref.part.data() + r.string, span) == 0, "file %u's name is not the image's", i);
  FUZZ_CHECK(std::all_of(name + span, name + sizeof name, [](std::uint8_t c) { return c == kUnwritten; }),
             "file %u's name was written past its %u bytes", i, span);

  // The start, then the end: no read, and no seek, beyond it.
  const std::uint32_t head = std::min(r.len, limits.headBytes);
  // Leaves the position at head, from which the three refused seeks below are measured. Each goes
  // one byte too far and must not move the position: in a file of 300 bytes read to 100, 201
  // forward is refused.
  ReadAndCompare(h, ref, r.data, head);
  FUZZ_CHECK(NVPKGetPosition(h) == head, "file %u stands at %u after %u bytes", i, NVPKGetPosition(h), head);
  FUZZ_CHECK(!NVPKSeek(h, r.len + 1, NVPK_SEEK_START) && NVPKGetPosition(h) == head,
             "file %u sought past its end", i);
  FUZZ_CHECK(!NVPKSeek(h, head + 1, NVPK_SEEK_REWIND) && NVPKGetPosition(h) == head,
             "file %u rewound before its start", i);
  FUZZ_CHECK(!NVPKSeek(h, r.len - head + 1, NVPK_SEEK_FORWARD) && NVPKGetPosition(h) == head,
             "file %u skipped past its end", i);
  const std::uint32_t mid = r.len / 2;
  FUZZ_CHECK(NVPKSeek(h, mid, NVPK_SEEK_START) && NVPKGetPosition(h) == mid, "file %u: a seek to %u", i, mid);
  std::uint32_t word = 0xFFFFFFFFu;
  const bool whole = NVPKGetLong(h, &word);
  // The read succeeds only with 4 bytes left: a file of 7 bytes has 4 after its middle at 3, one
  // of 6 has only 3.
  FUZZ_CHECK(whole == (r.len - mid >= 4), "file %u: a 32-bit read at %u of %u", i, mid, r.len);
  if (whole) FUZZ_CHECK(word == Le(ref.part, r.data + mid, 4), "file %u: the 32-bit value at %u", i, mid);
  // Rewinds by the current position, so it holds wherever the 32-bit read left the handle, whether
  // it succeeded or not.
  FUZZ_CHECK(NVPKSeek(h, NVPKGetPosition(h), NVPK_SEEK_REWIND) && NVPKGetPosition(h) == 0,
             "file %u did not rewind to its start", i);
  FUZZ_CHECK(NVPKSeek(h, r.len, NVPK_SEEK_FORWARD) && NVPKGetPosition(h) == r.len,
             "file %u did not skip to its end", i);
  std::uint8_t c = 0;
  FUZZ_CHECK(!NVPKGet(h, &c) && NVPKGetArray(h, nullptr, 1) == 0, "file %u read past its end", i);
  // In a short file the tail overlaps the head already read, or is the whole file.
  const std::uint32_t tail = std::min(r.len, limits.tailBytes);
  FUZZ_CHECK(NVPKSeek(h, tail, NVPK_SEEK_END) && NVPKGetPosition(h) == r.len - tail,
             "file %u: a seek to %u before its end", i, tail);
  ReadAndCompare(h, ref, r.data + r.len - tail, tail);
  FUZZ_CHECK(!NVPKGet(h, &c), "file %u read past its end", i);
  NVPKClose(h);
  FUZZ_CHECK(NVPKGetSize(h) == 0 && NVPKGetID(h) == 0xFFFF && NVPKGetArray(h, &c, 1) == 0,
             "a closed handle still answers");

  // By name: the first file of that hash and name.
  std::string stored;
  if (ref.Name(r, &stored)) {
    // Not necessarily i: if files 2 and 5 share a name and hash, both lead to 2. If the stored
    // hash does not belong to the name, there may be no match at all, and the name must then open
    // nothing.
    const std::uint32_t want = ref.FirstNamed(stored);
    const NVPK_HANDLE byName = NVPKOpen(stored.c_str());
    FUZZ_CHECK(byName != NVPK_NO_HANDLE || want == ref.files, "file %u's name opens nothing", i);
    if (byName != NVPK_NO_HANDLE) {
      FUZZ_CHECK(NVPKGetID(byName) == want, "file %u's name opened file %u, not %u", i, NVPKGetID(byName), want);
      NVPKClose(byName);
    }
  }
}

// Opens one file over and over, the first within the limit that lies in the partition; without one
// there is nothing to test.
void CheckHandles(const Reference& ref, const Limits& limits) {
  std::uint32_t open = ref.files;
  for (std::uint32_t i = 0; i < ref.files && i < limits.files; ++i) {
    if (ref.InPartition(ref.Record(i))) {
      open = i;
      break;
    }
  }
  if (open == ref.files) return;
  NVPK_HANDLE held[NVPK_MAX_HANDLES];
  for (NVPK_HANDLE& h : held) {
    h = NVPKOpenID(static_cast<std::uint16_t>(open));
    FUZZ_CHECK(h != NVPK_NO_HANDLE, "fewer than %u handles", NVPK_MAX_HANDLES);
  }
  for (unsigned a = 0; a < NVPK_MAX_HANDLES; ++a) {
    for (unsigned b = a + 1; b < NVPK_MAX_HANDLES; ++b) FUZZ_CHECK(held[a] != held[b], "a handle given twice");
  }
  // With all handles taken, another open must fail rather than hand out one in use.
  FUZZ_CHECK(NVPKOpenID(static_cast<std::uint16_t>(open)) == NVPK_NO_HANDLE, "a seventeenth handle");
  for (NVPK_HANDLE h : held) NVPKClose(h);
}

}  // namespace

void CheckReader(const Bytes& part, const Limits& limits) {
  const Reference ref(part);
  // File numbers start at 0, so the count is the first number that must not open. For a rejected
  // image that is file 0.
  FUZZ_CHECK(NVPKOpenID(static_cast<std::uint16_t>(ref.files)) == NVPK_NO_HANDLE,
             "a file past the last one (%u) opened", ref.files);
  FUZZ_CHECK(NVPKOpen("") == NVPK_NO_HANDLE, "the empty name opened a file");
  for (std::uint32_t i = 0; i < ref.files && i < limits.files; ++i) CheckFile(i, ref, limits);
  // The last file is checked even beyond the limit: with 50 files and a limit of 10, files 0 to 9
  // and 49 are. With no more files than the limit, the loop has already covered it.
  if (ref.files > limits.files) CheckFile(ref.files - 1, ref, limits);
  CheckHandles(ref, limits);
}

}  // namespace fuzznvpk
