// The storage path on the board: the EEPROM model on SPI channel 2 with a
// write cycle of 0 (the driver's waits are tested in tests/unit/eeprom), the
// clock queries from reset, and the media layer started on the storage
// description the test binary links (the Wi-Fi image's, unless it says
// otherwise).
#pragma once

#include <cstring>
#include <optional>

#include "sim/devices/eeprom.h"
#include "system/drivers/drv_media.h"
#include "system/sys_clk.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/seed_recorder.h"

namespace smtest {

class StorageTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    _SystemClockFreq = SYS_CLK_UNKNOWN;
    chip_.emplace();
    chip_->SetCycleTime(0);
    ASSERT_EQ(DRV_MEDIA_Initialize(0, &MEDIA_STORAGE_CONFIGURATION), DRV_MEDIA_MODULE_OBJ_READY);
  }
  void TearDown() override {
    RecordSeeds();
    BoardTest::TearDown();
    chip_.reset();
  }

  // The case's EEPROM and its page image partition as the fuzz targets'
  // seeds (tests/unit/support/seed_recorder.h).
  void RecordSeeds() {
    if (!seeds::On() || !chip_) return;
    const std::vector<std::uint8_t>& mem = chip_->Contents();
    seeds::Erasable("eeprom", mem.data(), mem.size());
    const MEDIA_STORAGE_CONFIG& c = MEDIA_STORAGE_CONFIGURATION;
    for (std::uint32_t i = 0; i < c.nPartitions; ++i) {
      const MEDIA_STORAGE_PARTITION_INFO& p = *c.partTable[i];
      if (std::strcmp(p.partName, "nvpk2") == 0 && p.partStartOffset + p.partSize <= mem.size())
        seeds::Erasable("nvpk", mem.data() + p.partStartOffset, p.partSize);
    }
  }

  sim::Eeprom& Chip() { return *chip_; }

  std::optional<sim::Eeprom> chip_;
};

// The storage description the test binary links: `nPartitions` partitions,
// the last of them the page image, where the board model programs it.
inline void ExpectImagePartitionLast(std::uint32_t nPartitions, std::uint32_t offset, std::uint32_t size) {
  const MEDIA_STORAGE_CONFIG& c = MEDIA_STORAGE_CONFIGURATION;
  ASSERT_EQ(c.nPartitions, nPartitions);
  const MEDIA_STORAGE_PARTITION_INFO& image = *c.partTable[nPartitions - 1];
  EXPECT_STREQ(image.partName, "nvpk2");
  EXPECT_EQ(image.partStartOffset, offset);
  EXPECT_EQ(image.partSize, size);
  EXPECT_EQ(c.storageInfo.phySize, sim::Eeprom::kSize);
}

}  // namespace smtest
