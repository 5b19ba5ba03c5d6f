// A device on an SPI channel. The channel model exchanges one byte each way
// per transfer; the device tracks its own chip-select pin through sim::pins.
// Implemented by the SPI channel model (sim/devices/spi.cpp).
#pragma once

#include <cstdint>

namespace sim::spi {

class Slave {
 public:
  virtual ~Slave() = default;
  // One full-duplex byte: `mosi` in, the returned byte out. Called only while
  // the device's chip select is active, which the device checks itself.
  virtual std::uint8_t Exchange(std::uint8_t mosi) = 0;
};

// Several devices may share a channel; each answers only while selected, and
// the channel ORs nothing: the first selected device answers, none gives 0xFF.
void Attach(unsigned channel, Slave* slave);
void Detach(unsigned channel, Slave* slave);
// Whether the slave is selected (it tells the bus through this).
void SetSelected(Slave* slave, bool selected);

}  // namespace sim::spi
