// The demo page image, as the build packed it from web/, read back through
// the firmware's reader over the media layer, the EEPROM driver and the
// EEPROM model, in the image partition of each firmware image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <system_error>
#include <string>
#include <vector>

#include "sim/devices/eeprom.h"
#include "system/drivers/drv_media.h"
#include "system/fs/nvpk.h"
#include "system/sys_clk.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/seed_recorder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Numbers 0 to 57 are the variables the firmware's HTTPPrint knows.
constexpr std::uint32_t kVariables = 58;
// The server reads a file in pieces of at most this many bytes.
constexpr std::uint32_t kChunk = 64;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of the site, by its name in the image ('/' separated).
std::vector<std::string> SiteFiles() {
  std::vector<std::string> names;
  const std::filesystem::path root(SM_WEB_DIR);
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) names.push_back(it->path().lexically_relative(root).generic_string());
  EXPECT_FALSE(ec) << SM_WEB_DIR << ": " << ec.message();
  std::sort(names.begin(), names.end());
  return names;
}

bool IsPage(const std::string& name) {
  for (const char* ext : {".htm", ".html", ".cgi", ".xml"}) {
    const std::string e(ext);
    if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

// Offsets of the opening '~' of each variable (tildes pair up in order).
std::vector<std::uint32_t> VariableOffsets(const Bytes& page) {
  std::vector<std::uint32_t> offsets;
  bool open = false;
  for (std::uint32_t i = 0; i < page.size(); ++i) {
    if (page[i] != '~') continue;
    if (!open) offsets.push_back(i);
    open = !open;
  }
  EXPECT_FALSE(open) << "a '~' without its partner";
  return offsets;
}

// Reads the rest of an open file the way the server does.
Bytes ReadAll(NVPK_HANDLE h) {
  Bytes out;
  std::uint8_t buf[kChunk];
  for (unsigned guard = 0; guard < 4096; ++guard) {
    const std::uint32_t n = NVPKGetArray(h, buf, kChunk);
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

struct Partition {
  const char* image;
  std::uint32_t offset;
  std::uint32_t size;
};

void PrintTo(const Partition& p, std::ostream* os) {
  *os << p.image << ": " << p.size << " bytes at " << p.offset;
}

const Partition kPartitions[] = {
    {"wifi", sim::Eeprom::kImageOffsetWifi, sim::Eeprom::kImageSizeWifi},
    {"ethernet", sim::Eeprom::kImageOffsetEthernet, sim::Eeprom::kImageSizeEthernet},
};

class NvpkImageTest : public smtest::BoardTest, public ::testing::WithParamInterface<Partition> {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    _SystemClockFreq = SYS_CLK_UNKNOWN;
    eeprom_ = std::make_unique<sim::Eeprom>();
    std::string error;
    ASSERT_TRUE(eeprom_->ProgramImageFile(SM_DEMO_NVPK, GetParam().offset, GetParam().size, &error)) << error;
    const std::vector<std::uint8_t>& mem = eeprom_->Contents();
    smtest::seeds::Erasable("eeprom", mem.data(), mem.size());
    smtest::seeds::Erasable("nvpk", mem.data() + GetParam().offset, GetParam().size);

    // The partition table of the image under test: the page image behind
    // whatever the image keeps before it.
    part_ = {NVPK_PARTITION_NAME, GetParam().offset, GetParam().size};
    before_ = {"settings", 0, GetParam().offset};
    table_[0] = &before_;
    table_[1] = &part_;
    config_ = {{"eeprom", DRV_MEDIA_EEPROM, 0, sim::Eeprom::kSize}, 2, table_};
    ASSERT_EQ(DRV_MEDIA_Initialize(0, &config_), DRV_MEDIA_MODULE_OBJ_READY);
    ASSERT_TRUE(NVPKInit());
  }

  void TearDown() override {
    NVPKDeinit();
    eeprom_.reset();
    BoardTest::TearDown();
  }

  std::unique_ptr<sim::Eeprom> eeprom_;
  MEDIA_STORAGE_PARTITION_INFO part_{};
  MEDIA_STORAGE_PARTITION_INFO before_{};
  const MEDIA_STORAGE_PARTITION_INFO* table_[2] = {};
  MEDIA_STORAGE_CONFIG config_{};
};

TEST_P(NvpkImageTest, EveryFileReadsBackByteForByte) {
  const std::filesystem::path root(SM_WEB_DIR);
  const std::vector<std::string> files = SiteFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const NVPK_HANDLE h = NVPKOpen(name.c_str());
    ASSERT_NE(h, NVPK_NO_HANDLE);
    EXPECT_EQ(NVPKGetFlags(h) & NVPK_FLAG_GZIP, 0u) << "the demo stores every file as it is";
    const Bytes source = ReadFile(root / name);
    EXPECT_EQ(NVPKGetSize(h), source.size());
    EXPECT_EQ(ReadAll(h), source);

    std::uint8_t stored[NVPK_NAME_SPAN + 1] = {};
    ASSERT_TRUE(NVPKGetFilename(h, stored, NVPK_NAME_SPAN));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored)), name);
    NVPKClose(h);
  }
}

TEST_P(NvpkImageTest, EachPageIsFollowedByItsIndexInAscendingOrder) {
  const std::filesystem::path root(SM_WEB_DIR);
  unsigned pages = 0;
  for (const std::string& name : SiteFiles()) {
    SCOPED_TRACE(name);
    const Bytes source = ReadFile(root / name);
    const std::vector<std::uint32_t> expected = IsPage(name) ? VariableOffsets(source) : std::vector<std::uint32_t>{};
    const NVPK_HANDLE page = NVPKOpen(name.c_str());
    ASSERT_NE(page, NVPK_NO_HANDLE);
    const bool flagged = (NVPKGetFlags(page) & NVPK_FLAG_HAS_INDEX) != 0;
    EXPECT_EQ(flagged, !expected.empty()) << "only pages with variables carry an index file";
    if (!flagged) {
      NVPKClose(page);
      continue;
    }
    ++pages;

    // The server opens the index as the file after the page, and reads it
    // one 32-bit value at a time.
    const NVPK_HANDLE index = NVPKOpenID(static_cast<std::uint16_t>(NVPKGetID(page) + 1));
    ASSERT_NE(index, NVPK_NO_HANDLE);
    EXPECT_EQ(NVPKGetSize(index), expected.size() * 8u);
    std::vector<std::uint32_t> offsets;
    std::uint32_t offset = 0;
    std::uint32_t number = 0;
    for (unsigned guard = 0; guard < 1024 && NVPKGetLong(index, &offset); ++guard) {
      ASSERT_TRUE(NVPKGetLong(index, &number)) << "an offset without its number";
      ASSERT_LT(offset, source.size());
      EXPECT_EQ(source[offset], '~') << "at " << offset;
      EXPECT_LT(number, kVariables) << "at " << offset;
      if (!offsets.empty()) {
        EXPECT_GT(offset, offsets.back()) << "offsets ascend";
      }
      offsets.push_back(offset);
    }
    EXPECT_EQ(offsets, expected);
    NVPKClose(index);
    NVPKClose(page);
  }
  EXPECT_GE(pages, 8u) << "the demo's pages, status.xml and leds.cgi have variables";
}

TEST_P(NvpkImageTest, TheImageHoldsTheSiteAndItsIndexFilesOnly) {
  unsigned named = 0;
  unsigned indexes = 0;
  for (std::uint16_t id = 0; id < 1024; ++id) {
    const NVPK_HANDLE h = NVPKOpenID(id);
    if (h == NVPK_NO_HANDLE) break;
    std::uint8_t stored[NVPK_NAME_SPAN + 1] = {};
    ASSERT_TRUE(NVPKGetFilename(h, stored, NVPK_NAME_SPAN));
    // An index file has an empty name, so no request can open it.
    (stored[0] == '\0' ? indexes : named) += 1;
    EXPECT_LE(NVPKGetEndAddr(h), GetParam().size);
    NVPKClose(h);
  }
  EXPECT_EQ(named, SiteFiles().size());
  EXPECT_GE(indexes, 8u);
  EXPECT_EQ(NVPKOpen(""), NVPK_NO_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Partitions, NvpkImageTest, ::testing::ValuesIn(kPartitions),
                         [](const auto& info) { return std::string(info.param.image); });

}  // namespace
