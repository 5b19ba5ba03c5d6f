// Storage description of the Wi-Fi image: the Wi-Fi driver's configuration
// record at address 0, the stack's settings, then the page image.
#include "system/drivers/drv_media.h"

namespace {

// Each entry gives name, start offset and size in bytes; this one covers 0 to 139.
constexpr MEDIA_STORAGE_PARTITION_INFO MEDIA_STORAGE_WIFI_STORAGE_PARTITION = {"wifi_storage", 0, 140};
constexpr MEDIA_STORAGE_PARTITION_INFO MEDIA_STORAGE_TCPIP_STORAGE_PARTITION = {"tcpip_storage", 140, 340};
// NVPKInit opens this partition by its name, so the string must equal NVPK_PARTITION_NAME. Image
// offsets count from byte 480 here.
constexpr MEDIA_STORAGE_PARTITION_INFO MEDIA_STORAGE_NVPK_IMAGE_PARTITION = {"nvpk2", 480, 32288};

constexpr const MEDIA_STORAGE_PARTITION_INFO* MEDIA_STORAGE_PARTITION_TABLE[] = {
    &MEDIA_STORAGE_WIFI_STORAGE_PARTITION,
    &MEDIA_STORAGE_TCPIP_STORAGE_PARTITION,
    &MEDIA_STORAGE_NVPK_IMAGE_PARTITION,
};

// Checks 140 = 140, 140 + 340 = 480 and 480 + 32288 = 32768, so resizing one partition means
// moving or resizing its neighbours too.
static_assert(MEDIA_STORAGE_WIFI_STORAGE_PARTITION.partSize == MEDIA_STORAGE_TCPIP_STORAGE_PARTITION.partStartOffset &&
                  MEDIA_STORAGE_TCPIP_STORAGE_PARTITION.partStartOffset +
                          MEDIA_STORAGE_TCPIP_STORAGE_PARTITION.partSize ==
                      MEDIA_STORAGE_NVPK_IMAGE_PARTITION.partStartOffset &&
                  MEDIA_STORAGE_NVPK_IMAGE_PARTITION.partStartOffset + MEDIA_STORAGE_NVPK_IMAGE_PARTITION.partSize ==
                      32768,
              "the partitions follow each other and end with the EEPROM");

}  // namespace

// The Ethernet configuration defines this same symbol, so an image links only one of them. The
// partition count, 3 here, follows the table.
const MEDIA_STORAGE_CONFIG MEDIA_STORAGE_CONFIGURATION = {
    {"eeprom", DRV_MEDIA_EEPROM, 0, 32768},
    sizeof MEDIA_STORAGE_PARTITION_TABLE / sizeof MEDIA_STORAGE_PARTITION_TABLE[0],
    MEDIA_STORAGE_PARTITION_TABLE,
};
