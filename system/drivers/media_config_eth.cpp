// Storage description of the Ethernet image: the 32 KiB EEPROM holds the
// stack's settings and, behind them, the page image.
#include "system/drivers/drv_media.h"

namespace {

constexpr MEDIA_STORAGE_PARTITION_INFO MEDIA_STORAGE_TCPIP_STORAGE_PARTITION = {"tcpip_storage", 0, 200};
constexpr MEDIA_STORAGE_PARTITION_INFO MEDIA_STORAGE_NVPK_IMAGE_PARTITION = {"nvpk2", 200, 32568};

constexpr const MEDIA_STORAGE_PARTITION_INFO* MEDIA_STORAGE_PARTITION_TABLE[] = {
    &MEDIA_STORAGE_TCPIP_STORAGE_PARTITION,
    &MEDIA_STORAGE_NVPK_IMAGE_PARTITION,
};

static_assert(MEDIA_STORAGE_NVPK_IMAGE_PARTITION.partStartOffset + MEDIA_STORAGE_NVPK_IMAGE_PARTITION.partSize ==
                  32768,
              "the page image ends with the EEPROM");

}  // namespace

const MEDIA_STORAGE_CONFIG MEDIA_STORAGE_CONFIGURATION = {
    {"eeprom", DRV_MEDIA_EEPROM, 0, 32768},
    sizeof MEDIA_STORAGE_PARTITION_TABLE / sizeof MEDIA_STORAGE_PARTITION_TABLE[0],
    MEDIA_STORAGE_PARTITION_TABLE,
};
