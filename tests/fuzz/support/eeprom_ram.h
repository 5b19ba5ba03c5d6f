// A link-time double of the EEPROM driver (system/drivers/drv_spi_eeprom.h)
// over a byte array, for the page-image reader's target: the media layer
// and the reader above it run unchanged, at memory speed instead of a
// modelled SPI byte at a time (the EEPROM target keeps the real driver and
// the part's model). A read that reaches past the part is a finding: the
// media layer must keep every access inside its partitions.
#pragma once

#include <cstdint>
#include <vector>

namespace fuzzeeprom {

// The part's contents (XEE_SIZE bytes, erased until set).
std::vector<std::uint8_t>& Contents();
// Reads the driver has served since the last call.
[[nodiscard]] unsigned TakeReads();

}  // namespace fuzzeeprom
