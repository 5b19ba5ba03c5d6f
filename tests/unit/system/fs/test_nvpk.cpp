// The page-image reader over the media layer and the EEPROM model, on
// images built here: opening by name and by index, hash collisions, the
// handle table, seeks and short reads, crafted records that point outside
// the partition, media failures, and restarting on a rewritten partition.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim/devices/eeprom.h"
#include "system/drivers/drv_media.h"
#include "system/fs/nvpk.h"
#include "tests/unit/support/storage_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPartStart = sim::Eeprom::kImageOffsetWifi;  // the Wi-Fi image's "nvpk2"
constexpr std::uint32_t kPartSize = sim::Eeprom::kImageSizeWifi;
constexpr std::uint8_t kRead = 0x03;

static_assert(NVPKNameHash("a") == 194);
static_assert(NVPKNameHash("ab") == 584);
static_assert(NVPKNameHash("abc") == NVPKNameHash("aca"), "the collision the tests rely on");
static_assert(NVPKNameHash("vfgwvtfwvxgr") == NVPKNameHash(""), "a name with the empty name's hash");

struct File {
  std::string name;
  std::string content;
  std::uint16_t flags = 0;
};

void PutLe(Bytes& b, std::size_t at, std::uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Header, hashes, FAT, then the names, then the contents.
Bytes BuildImage(const std::vector<File>& files) {
  const std::uint32_t n = static_cast<std::uint32_t>(files.size());
  Bytes img(8 + 24 * n);
  std::memcpy(img.data(), "NVPK\x02\x01", 6);
  PutLe(img, 6, n, 2);
  std::vector<std::uint32_t> nameAt, dataAt;
  for (const File& f : files) {
    nameAt.push_back(static_cast<std::uint32_t>(img.size()));
    img.insert(img.end(), f.name.begin(), f.name.end());
    img.push_back(0);
  }
  for (const File& f : files) {
    dataAt.push_back(static_cast<std::uint32_t>(img.size()));
    img.insert(img.end(), f.content.begin(), f.content.end());
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    PutLe(img, 8 + 2 * i, NVPKNameHash(files[i].name.c_str()), 2);
    const std::size_t r = 8 + 2 * n + 22 * i;
    PutLe(img, r + 0, nameAt[i], 4);
    PutLe(img, r + 4, dataAt[i], 4);
    PutLe(img, r + 8, static_cast<std::uint32_t>(files[i].content.size()), 4);
    PutLe(img, r + 12, 0x5F000000u + i, 4);
    PutLe(img, r + 16, 0, 4);
    PutLe(img, r + 20, files[i].flags, 2);
  }
  return img;
}

// Field offsets in a FAT record.
constexpr unsigned kString = 0, kData = 4, kLen = 8;
void SetField(Bytes& img, std::uint32_t fileIndex, unsigned field, std::uint32_t v) {
  const std::uint32_t n = img[6] | img[7] << 8;
  PutLe(img, 8 + 2 * n + 22 * fileIndex + field, v, 4);
}

class NvpkTest : public smtest::StorageTest {
 protected:
  void TearDown() override {
    NVPKDeinit();
    StorageTest::TearDown();
  }

  void Load(const Bytes& image) {
    ASSERT_TRUE(Chip().Program(kPartStart, image.data(), image.size(), nullptr));
    ASSERT_TRUE(NVPKInit());
  }

  static std::string ReadAll(NVPK_HANDLE h) {
    std::string out;
    std::uint8_t buf[64];
    for (unsigned guard = 0; guard < 1000; ++guard) {
      const std::uint32_t n = NVPKGetArray(h, buf, sizeof buf);
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(buf), n);
    }
    return out;
  }

  // The content of the file `name`, or "<none>".
  static std::string Content(const char* name) {
    const NVPK_HANDLE h = NVPKOpen(name);
    if (h == NVPK_NO_HANDLE) return "<none>";
    std::string s = ReadAll(h);
    NVPKClose(h);
    return s;
  }

  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

  // The (offset, number) pairs of a page's index file, found as the server
  // finds it: the file after the page, read one 32-bit value at a time.
  static Pairs IndexOf(const char* page) {
    Pairs pairs;
    const NVPK_HANDLE p = NVPKOpen(page);
    if (p == NVPK_NO_HANDLE) {
      ADD_FAILURE() << page << " is not in the image";
      return pairs;
    }
    EXPECT_EQ(NVPKGetFlags(p) & NVPK_FLAG_HAS_INDEX, NVPK_FLAG_HAS_INDEX);
    const NVPK_HANDLE idx = NVPKOpenID(static_cast<std::uint16_t>(NVPKGetID(p) + 1));
    EXPECT_NE(idx, NVPK_NO_HANDLE);
    std::uint32_t offset = 0, number = 0;
    for (unsigned guard = 0; guard < 64 && NVPKGetLong(idx, &offset); ++guard) {
      EXPECT_TRUE(NVPKGetLong(idx, &number)) << "an offset without its number";
      pairs.emplace_back(offset, number);
    }
    NVPKClose(idx);
    NVPKClose(p);
    return pairs;
  }
};

const std::vector<File> kThree = {{"index.htm", "<html>home</html>", 0x0002},
                                  {"index.idx", std::string("\x05\0\0\0\x07\0\0\0", 8)},
                                  {"logo.gif", "GIF89a....", 0x0001}};

// ---- Opening ---------------------------------------------------------------------

TEST_F(NvpkTest, NineFilesEachOpensItsOwnAndTheHashTableIsReadInEights) {
  std::vector<File> files;
  for (int i = 0; i < 9; ++i)
    files.push_back({"f" + std::to_string(i) + ".htm", std::string(10 + i * 7, static_cast<char>('a' + i))});
  Load(BuildImage(files));
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const NVPK_HANDLE h = NVPKOpen(files[i].name.c_str());
    ASSERT_NE(h, NVPK_NO_HANDLE);
    EXPECT_EQ(NVPKGetID(h), i);
    EXPECT_EQ(NVPKGetSize(h), files[i].content.size());
    EXPECT_EQ(ReadAll(h), files[i].content);
    NVPKClose(h);
  }

  Chip().SetLogging(true);
  const NVPK_HANDLE h = NVPKOpen("f8.htm");
  ASSERT_NE(h, NVPK_NO_HANDLE);
  std::vector<unsigned> hashReads;
  for (const auto& t : Chip().Log())
    if (t.command == kRead && t.data.size() == 16) hashReads.push_back(t.address);
  EXPECT_EQ(hashReads, (std::vector<unsigned>{kPartStart + 8, kPartStart + 8 + 16}));
  NVPKClose(h);
}

TEST_F(NvpkTest, CollidingHashesAreTellApartByName) {
  Load(BuildImage({{"aca", "second"}, {"abc", "first"}, {"b", "third"}}));
  EXPECT_EQ(Content("abc"), "first");
  EXPECT_EQ(Content("aca"), "second");
  EXPECT_EQ(Content("b"), "third");
  EXPECT_EQ(Content("acb"), "<none>");
}

TEST_F(NvpkTest, NamesMatchWhole) {
  Load(BuildImage(kThree));
  EXPECT_EQ(Content("index.htm"), "<html>home</html>");
  EXPECT_EQ(NVPKOpen("index"), NVPK_NO_HANDLE);  // a prefix of a stored name
  EXPECT_EQ(NVPKOpen("index.htm2"), NVPK_NO_HANDLE);
  EXPECT_EQ(NVPKOpen("INDEX.HTM"), NVPK_NO_HANDLE);
  EXPECT_EQ(NVPKOpen(""), NVPK_NO_HANDLE);
  EXPECT_EQ(NVPKOpenID(3), NVPK_NO_HANDLE);  // N files: index N is none
  const NVPK_HANDLE h = NVPKOpenID(2);
  ASSERT_NE(h, NVPK_NO_HANDLE);
  EXPECT_EQ(ReadAll(h), "GIF89a....");
  EXPECT_EQ(NVPKGetFlags(h), 0x0001);
  NVPKClose(h);
}

TEST_F(NvpkTest, PageAndItsIndexFile) {
  Load(BuildImage(kThree));
  EXPECT_EQ(IndexOf("index.htm"), (Pairs{{5, 7}}));
}

// The packer gives index files an empty name, so the record after its page
// is reached by index only: neither an empty name nor another name with the
// empty name's hash opens it.
TEST_F(NvpkTest, IndexFileWithoutANameIsReachedOnlyFromItsPage) {
  const File page{"page.htm", "a~pot~b", NVPK_FLAG_HAS_INDEX};
  const File index{"", std::string("\x01\0\0\0\x1c\0\0\0", 8)};
  for (bool zeroNamePresent : {true, false}) {
    SCOPED_TRACE(zeroNamePresent);
    std::vector<File> files = {page, index};
    if (zeroNamePresent) files.push_back({"vfgwvtfwvxgr", "zero"});
    Load(BuildImage(files));
    EXPECT_EQ(NVPKOpen(""), NVPK_NO_HANDLE);
    EXPECT_EQ(Content("vfgwvtfwvxgr"), zeroNamePresent ? "zero" : "<none>");
    EXPECT_EQ(IndexOf("page.htm"), (Pairs{{1, 28}}));
  }
}

TEST_F(NvpkTest, SixteenHandlesThenNone) {
  Load(BuildImage(kThree));
  NVPK_HANDLE h[16];
  for (unsigned i = 0; i < 16; ++i) {
    h[i] = NVPKOpen("logo.gif");
    ASSERT_EQ(h[i], i + 1);
  }
  EXPECT_EQ(NVPKOpen("logo.gif"), NVPK_NO_HANDLE);
  EXPECT_EQ(NVPKOpenID(0), NVPK_NO_HANDLE);
  NVPKClose(0);
  NVPKClose(NVPK_NO_HANDLE);
  NVPKClose(17);
  EXPECT_EQ(NVPKOpen("logo.gif"), NVPK_NO_HANDLE);  // nothing was freed
  NVPKClose(5);
  EXPECT_EQ(NVPKOpen("index.htm"), 5);
  EXPECT_EQ(NVPKGetID(5), 0);
}

// ---- Reading and seeking -------------------------------------------------------------

struct SeekCase {
  const char* name;
  std::uint32_t from;  // position before (a seek from the start)
  NVPK_SEEK_MODE mode;
  std::uint32_t offset;
  bool moves;
  std::uint32_t position;  // after
};

const SeekCase kSeeks[] = {
    {"start at the length", 3, NVPK_SEEK_START, 10, true, 10},
    {"start beyond", 3, NVPK_SEEK_START, 11, false, 3},
    {"end 0", 3, NVPK_SEEK_END, 0, true, 10},
    {"end at the length", 3, NVPK_SEEK_END, 10, true, 0},
    {"end beyond", 3, NVPK_SEEK_END, 11, false, 3},
    {"forward to the end", 3, NVPK_SEEK_FORWARD, 7, true, 10},
    {"forward beyond", 3, NVPK_SEEK_FORWARD, 8, false, 3},
    {"rewind to the start", 4, NVPK_SEEK_REWIND, 4, true, 0},
    {"rewind beyond", 4, NVPK_SEEK_REWIND, 5, false, 4},
    {"rewind by nearly 2^32", 4, NVPK_SEEK_REWIND, 0xFFFFFFF0u, false, 4},
    {"unknown mode", 4, static_cast<NVPK_SEEK_MODE>(4), 0, false, 4},
};

TEST_F(NvpkTest, Seeks) {
  Load(BuildImage({{"a", "xx"}, {"digits.txt", "0123456789"}}));
  for (const SeekCase& c : kSeeks) {
    SCOPED_TRACE(c.name);
    const NVPK_HANDLE h = NVPKOpen("digits.txt");
    ASSERT_NE(h, NVPK_NO_HANDLE);
    ASSERT_TRUE(NVPKSeek(h, c.from, NVPK_SEEK_START));
    EXPECT_EQ(NVPKSeek(h, c.offset, c.mode), c.moves);
    EXPECT_EQ(NVPKGetPosition(h), c.position);
    EXPECT_EQ(ReadAll(h), std::string("0123456789").substr(c.position));
    NVPKClose(h);
  }
  EXPECT_FALSE(NVPKSeek(NVPK_NO_HANDLE, 0, NVPK_SEEK_START));
}

TEST_F(NvpkTest, ShortRemaindersEndTheFile) {
  Load(BuildImage({{"digits.txt", "0123456789"}}));
  NVPK_HANDLE h = NVPKOpen("digits.txt");
  ASSERT_TRUE(NVPKSeek(h, 4, NVPK_SEEK_END));
  EXPECT_EQ(NVPKGetArray(h, nullptr, 10), 4u);  // skipped
  EXPECT_EQ(NVPKGetArray(h, nullptr, 10), 0u);
  std::uint8_t c = 0;
  EXPECT_FALSE(NVPKGet(h, &c));

  ASSERT_TRUE(NVPKSeek(h, 2, NVPK_SEEK_END));
  std::uint32_t v = 0xAABBCCDDu;
  EXPECT_FALSE(NVPKGetLong(h, &v));
  EXPECT_EQ(v, 0xAABB3938u);  // '8' and '9' in the low-order bytes
  EXPECT_EQ(NVPKGetPosition(h), 10u);

  ASSERT_TRUE(NVPKSeek(h, 0, NVPK_SEEK_START));
  EXPECT_TRUE(NVPKGetLong(h, &v));
  EXPECT_EQ(v, 0x33323130u);
  EXPECT_TRUE(NVPKGet(h, nullptr));  // skips '4'
  EXPECT_TRUE(NVPKGet(h, &c));
  EXPECT_EQ(c, '5');
  NVPKClose(h);
}

TEST_F(NvpkTest, FilenameIsCopiedWithoutATerminator) {
  Load(BuildImage(kThree));
  const NVPK_HANDLE h = NVPKOpen("index.htm");
  std::uint8_t buf[20];
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_TRUE(NVPKGetFilename(h, buf, 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "inde");
  EXPECT_EQ(buf[4], 0xAA);
  EXPECT_TRUE(NVPKGetFilename(h, buf, sizeof buf));
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "index.htm");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 10, 9), "index.idx");  // what follows in the image
  NVPKClose(h);
  EXPECT_FALSE(NVPKGetFilename(h, buf, 4));
}

TEST_F(NvpkTest, AccessorsOfFreeHandles) {
  Load(BuildImage(kThree));
  for (NVPK_HANDLE h : {NVPK_HANDLE{3}, NVPK_HANDLE{17}, NVPK_NO_HANDLE}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(NVPKGetFlags(h), 0);
    EXPECT_EQ(NVPKGetSize(h), 0u);
    EXPECT_EQ(NVPKGetStartAddr(h), 0xFFFFFFFFu);
    EXPECT_EQ(NVPKGetEndAddr(h), 0xFFFFFFFFu);
    EXPECT_EQ(NVPKGetArray(h, nullptr, 1), 0u);
    EXPECT_EQ(NVPKGetID(h), 0xFFFF);  // no file's index
    EXPECT_EQ(NVPKGetPosition(h), 0u);
    std::uint8_t name[4];
    EXPECT_FALSE(NVPKGetFilename(h, name, sizeof name));
  }
  const Bytes img = BuildImage(kThree);
  const NVPK_HANDLE h = NVPKOpen("logo.gif");
  const std::uint32_t data = img[8 + 6 + 44 + 4] | img[8 + 6 + 44 + 5] << 8;
  EXPECT_EQ(NVPKGetStartAddr(h), data);
  EXPECT_EQ(NVPKGetEndAddr(h), data + 10);
  NVPKClose(h);
}

// ---- What the reader does not trust ---------------------------------------------------

struct HostileCase {
  const char* name;
  unsigned field;
  std::uint32_t value;
  std::uint32_t len;  // written to the length when the field is the data offset
};

const HostileCase kHostile[] = {
    {"name at the partition's end", kString, kPartSize, 0},
    {"name far beyond", kString, 0xFFFFFFFFu, 0},
    {"data beyond", kData, kPartSize + 1, 0},
    {"data plus length beyond", kData, kPartSize - 10, 11},
    {"length wraps", kData, 100, 0xFFFFFFF0u},
    {"ends at 0xFFFFFFFF", kData, 0x7FFFFFFFu, 0x80000000u},
};

TEST_F(NvpkTest, RecordsPointingOutsideThePartitionAreNotFound) {
  for (const HostileCase& c : kHostile) {
    SCOPED_TRACE(c.name);
    Bytes img = BuildImage(kThree);
    SetField(img, 1, c.field, c.value);
    if (c.field == kData) SetField(img, 1, kLen, c.len);
    Load(img);
    EXPECT_EQ(NVPKOpen("index.idx"), NVPK_NO_HANDLE);
    EXPECT_EQ(NVPKOpenID(1), NVPK_NO_HANDLE);
    EXPECT_EQ(Content("index.htm"), "<html>home</html>");
    EXPECT_EQ(Content("logo.gif"), "GIF89a....");
  }
}

// A record is checked when its file is opened. A seek reloads it, so one
// rewritten behind the reader's back may reach past the partition's end:
// a read then counts, and moves by, only the bytes the media layer
// delivered.
TEST_F(NvpkTest, ReadCountsOnlyTheBytesDelivered) {
  Bytes img = BuildImage(kThree);
  Load(img);
  const NVPK_HANDLE h = NVPKOpen("logo.gif");
  ASSERT_NE(h, NVPK_NO_HANDLE);
  SetField(img, 2, kData, kPartSize - 4);
  SetField(img, 2, kLen, 10);
  ASSERT_TRUE(Chip().Program(kPartStart, img.data(), img.size(), nullptr));
  const std::uint8_t tail[4] = {'t', 'a', 'i', 'l'};
  ASSERT_TRUE(Chip().Program(kPartStart + kPartSize - 4, tail, 4, nullptr));
  EXPECT_EQ(Content("index.htm"), "<html>home</html>");  // the cache holds another record now

  ASSERT_TRUE(NVPKSeek(h, 0, NVPK_SEEK_START));
  std::uint8_t buf[10] = {};
  EXPECT_EQ(NVPKGetArray(h, buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "tail");
  EXPECT_EQ(NVPKGetPosition(h), 4u);
  EXPECT_EQ(NVPKGetArray(h, buf, sizeof buf), 0u);  // the partition's end
  NVPKClose(h);
}

TEST_F(NvpkTest, FileEndingExactlyAtThePartitionEndIsServed) {
  Bytes img = BuildImage(kThree);
  SetField(img, 2, kData, kPartSize - 4);
  SetField(img, 2, kLen, 4);
  Load(img);
  const std::uint8_t tail[4] = {'t', 'a', 'i', 'l'};
  ASSERT_TRUE(Chip().Program(kPartStart + kPartSize - 4, tail, 4, nullptr));
  EXPECT_EQ(Content("logo.gif"), "tail");
}

TEST_F(NvpkTest, NameAtThePartitionEndIsReadOnlyAsFarAsItGoes) {
  Bytes img = BuildImage(kThree);
  SetField(img, 2, kString, kPartSize - 3);
  PutLe(img, 8 + 2 * 2, NVPKNameHash("zz"), 2);
  Load(img);
  const std::uint8_t name[3] = {'z', 'z', 0};
  ASSERT_TRUE(Chip().Program(kPartStart + kPartSize - 3, name, 3, nullptr));
  const NVPK_HANDLE h = NVPKOpenID(2);
  ASSERT_NE(h, NVPK_NO_HANDLE);
  std::uint8_t buf[20];
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_TRUE(NVPKGetFilename(h, buf, sizeof buf));
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "zz");
  EXPECT_EQ(buf[3], 0xAA);  // nothing beyond the partition
  NVPKClose(h);
  EXPECT_EQ(Content("zz"), "GIF89a....");
  // A name that runs into the end without its NUL matches nothing.
  const std::uint8_t open[3] = {'z', 'z', 'z'};
  ASSERT_TRUE(Chip().Program(kPartStart + kPartSize - 3, open, 3, nullptr));
  PutLe(img, 8 + 2 * 2, NVPKNameHash("zzz"), 2);
  ASSERT_TRUE(Chip().Program(kPartStart, img.data(), img.size(), nullptr));
  EXPECT_EQ(NVPKOpen("zzz"), NVPK_NO_HANDLE);
}

struct HeaderCase {
  const char* name;
  std::uint32_t at;
  std::uint8_t value;
};

const HeaderCase kHeaders[] = {
    {"signature", 3, 'X'},
    {"major version", 4, 3},
    {"minor version", 5, 0},
    // 8 + 24 * 1346 bytes of tables do not fit 32288.
    {"tables larger than the partition", 6, 0x42},
};

TEST_F(NvpkTest, BrokenHeadersAreAnEmptyImage) {
  for (const HeaderCase& c : kHeaders) {
    SCOPED_TRACE(c.name);
    Bytes img = BuildImage(kThree);
    img[c.at] = c.value;
    if (c.at == 6) img[7] = 0x05;  // 0x0542 = 1346 files
    Load(img);                     // still true: the partition opened
    EXPECT_EQ(NVPKOpen("index.htm"), NVPK_NO_HANDLE);
    EXPECT_EQ(NVPKOpenID(0), NVPK_NO_HANDLE);
  }
  Chip().Erase();
  ASSERT_TRUE(NVPKInit());
  EXPECT_EQ(NVPKOpen("index.htm"), NVPK_NO_HANDLE);
}

// A count whose tables would run past the partition is no image, even where
// the records it names happen to be readable; one that just fits is read.
TEST_F(NvpkTest, TablesMustFitThePartition) {
  for (std::uint32_t count : {1346u, 1345u}) {
    SCOPED_TRACE(count);
    Bytes img = BuildImage({{"index.htm", "<html>home</html>"}});
    const std::size_t record = 8 + 2 * 1;  // where the one-file image keeps it
    Bytes moved(img.begin() + record, img.begin() + record + 22);
    PutLe(img, 6, count, 2);
    img.resize(8 + 2 * count + 22, 0);
    std::copy(moved.begin(), moved.end(), img.begin() + 8 + 2 * count);
    ASSERT_LE(img.size(), kPartSize);
    Load(img);
    EXPECT_EQ(Content("index.htm"), count == 1345u ? "<html>home</html>" : "<none>");
  }
}

// ---- Media failures ---------------------------------------------------------------------

// The media layer started again under the running reader frees its client:
// every read fails until the partition is opened again, which hands out the
// same slot.
TEST_F(NvpkTest, FailedReadsAreNeitherCachedNorServed) {
  Load(BuildImage(kThree));
  EXPECT_EQ(Content("index.htm"), "<html>home</html>");  // caches record 0
  ASSERT_EQ(DRV_MEDIA_Initialize(0, &MEDIA_STORAGE_CONFIGURATION), DRV_MEDIA_MODULE_OBJ_READY);

  EXPECT_EQ(NVPKOpen("logo.gif"), NVPK_NO_HANDLE);  // the hash table cannot be read
  EXPECT_EQ(NVPKOpenID(2), NVPK_NO_HANDLE);         // nor the record

  DRV_MEDIA_HANDLE again = DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, "nvpk2",
                                          DRV_MEDIA_IO_INTENT_READ | DRV_MEDIA_IO_INTENT_EXCLUSIVE);
  ASSERT_NE(again, nullptr);
  const NVPK_HANDLE h = NVPKOpenID(2);
  ASSERT_NE(h, NVPK_NO_HANDLE);
  EXPECT_EQ(NVPKGetSize(h), 10u);
  EXPECT_EQ(ReadAll(h), "GIF89a....");
  NVPKClose(h);
}

TEST_F(NvpkTest, FailedReadLeavesThePosition) {
  Load(BuildImage(kThree));
  const NVPK_HANDLE h = NVPKOpen("logo.gif");
  ASSERT_TRUE(NVPKSeek(h, 3, NVPK_SEEK_START));
  ASSERT_EQ(DRV_MEDIA_Initialize(0, &MEDIA_STORAGE_CONFIGURATION), DRV_MEDIA_MODULE_OBJ_READY);
  std::uint8_t buf[4];
  EXPECT_EQ(NVPKGetArray(h, buf, 4), 0u);
  EXPECT_FALSE(NVPKGet(h, buf));
  ASSERT_NE(DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, "nvpk2", DRV_MEDIA_IO_INTENT_READ | DRV_MEDIA_IO_INTENT_EXCLUSIVE),
            nullptr);
  EXPECT_EQ(NVPKGetPosition(h), 3u);
  EXPECT_EQ(ReadAll(h), "89a....");
}

// ---- Starting and stopping ------------------------------------------------------------------

TEST_F(NvpkTest, RestartOnARewrittenPartitionServesTheNewImage) {
  Load(BuildImage(kThree));
  const NVPK_HANDLE old = NVPKOpen("index.htm");
  ASSERT_NE(old, NVPK_NO_HANDLE);

  // What the upload does: stop the reader, write through the media layer.
  NVPKDeinit();
  EXPECT_EQ(NVPKGetSize(old), 0u);  // handles went with it
  EXPECT_EQ(NVPKOpen("index.htm"), NVPK_NO_HANDLE);
  const Bytes fresh = BuildImage({{"new.htm", "brand new"}, {"index.htm", "<html>v2</html>"}});
  DRV_MEDIA_HANDLE w =
      DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, "nvpk2", DRV_MEDIA_IO_INTENT_WRITE | DRV_MEDIA_IO_INTENT_EXCLUSIVE);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(NVPKInit());  // the partition is held by the writer
  EXPECT_EQ(NVPKOpen("index.htm"), NVPK_NO_HANDLE);
  ASSERT_EQ(DRV_MEDIA_WriteSetOffset(w, 0), DRV_MEDIA_CLIENT_STATUS_READY);
  ASSERT_EQ(DRV_MEDIA_Write(w, fresh.data(), static_cast<unsigned>(fresh.size())), static_cast<int>(fresh.size()));
  EXPECT_EQ(DRV_MEDIA_WriteFlush(w), 0);
  DRV_MEDIA_Close(w);

  ASSERT_TRUE(NVPKInit());
  EXPECT_EQ(Content("new.htm"), "brand new");
  EXPECT_EQ(Content("index.htm"), "<html>v2</html>");
  EXPECT_EQ(Content("logo.gif"), "<none>");
}

TEST_F(NvpkTest, InitWhileRunningLetsItsPartitionGoFirst) {
  Load(BuildImage(kThree));
  ASSERT_TRUE(NVPKInit());
  ASSERT_TRUE(NVPKInit());
  EXPECT_EQ(Content("logo.gif"), "GIF89a....");
  // One slot is the reader's, the other is still free.
  const DRV_MEDIA_IO_INTENT rx = DRV_MEDIA_IO_INTENT_READ | DRV_MEDIA_IO_INTENT_EXCLUSIVE;
  DRV_MEDIA_HANDLE other = DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, "tcpip_storage", rx);
  EXPECT_NE(other, nullptr);
  DRV_MEDIA_Close(other);
  NVPKDeinit();
  DRV_MEDIA_HANDLE image = DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, "nvpk2", rx);
  EXPECT_NE(image, nullptr);
  DRV_MEDIA_Close(image);
}

TEST_F(NvpkTest, EveryStopAndRestartMovesTheGeneration) {
  Load(BuildImage(kThree));
  const std::uint32_t before = NVPKGeneration();
  const NVPK_HANDLE h = NVPKOpen("index.htm");
  ASSERT_NE(h, NVPK_NO_HANDLE);
  EXPECT_EQ(NVPKGeneration(), before) << "opening and reading leave it";
  ASSERT_TRUE(NVPKInit());
  const std::uint32_t restarted = NVPKGeneration();
  EXPECT_NE(restarted, before);
  // The old handle's number is issued again, to someone else's file: the
  // generation is what tells its former holder apart.
  EXPECT_EQ(NVPKOpen("logo.gif"), h);
  NVPKDeinit();
  EXPECT_NE(NVPKGeneration(), restarted);
}

TEST_F(NvpkTest, StoppedReaderOpensNothing) {
  NVPKDeinit();
  EXPECT_EQ(NVPKOpen("index.htm"), NVPK_NO_HANDLE);
  EXPECT_EQ(NVPKOpenID(0), NVPK_NO_HANDLE);
  ASSERT_EQ(DRV_MEDIA_Initialize(0, nullptr), DRV_MEDIA_MODULE_OBJ_INVALID);
  EXPECT_FALSE(NVPKInit());  // no media layer, no partition
  EXPECT_EQ(NVPKOpen("index.htm"), NVPK_NO_HANDLE);
}

}  // namespace
