// The Ethernet image's storage description on the board: its image
// partition is where the board model programs the page image, and the
// partitions open as named.
#include "sim/devices/eeprom.h"
#include "system/drivers/drv_media.h"
#include "tests/unit/support/storage_fixture.h"

namespace {

TEST(MediaTableEthernet, ImagePartitionIsWhereTheBoardPutsIt) {
  smtest::ExpectImagePartitionLast(2, sim::Eeprom::kImageOffsetEthernet, sim::Eeprom::kImageSizeEthernet);
}

using MediaEthTest = smtest::StorageTest;

TEST_F(MediaEthTest, PartitionsOpenAndHaveTheirSizes) {
  const DRV_MEDIA_IO_INTENT rx = DRV_MEDIA_IO_INTENT_READ | DRV_MEDIA_IO_INTENT_EXCLUSIVE;
  DRV_MEDIA_HANDLE tcpip = DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, "tcpip_storage", rx);
  DRV_MEDIA_HANDLE image = DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, "nvpk2", rx);
  EXPECT_EQ(DRV_MEDIA_PartitionSize(tcpip), 200u);
  EXPECT_EQ(DRV_MEDIA_PartitionSize(image), 32568u);
  DRV_MEDIA_Close(tcpip);
  DRV_MEDIA_Close(image);
  EXPECT_EQ(DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, "wifi_storage", rx), nullptr);
}

}  // namespace
