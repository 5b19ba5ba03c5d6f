// SPI channels 1 and 2 in master mode at the register level of
// platform/regs/spi.h, with the slave side of sim/core/spi_bus.h.
//
// A write of SPIxBUF puts the byte into the transmit buffer (SPITBF); the
// shift register takes it at once when idle (SPITBE again) and the byte is
// exchanged with the selected slave once its byte time has passed: 8 clock
// periods of SCK = PBCLK / (2 * (BRG + 1)). The received byte then lands in
// the receive buffer (SPIRBF) and a queued transmit byte starts; a byte that
// arrives while the receive buffer is still full is lost and sets SPIROV
// (cleared by the firmware). Reading SPIxBUF empties the receive buffer.
// The channel raises its receive, transmit and fault interrupt flags at
// those moments; nothing on this board enables them. In live time a byte
// that nothing but the firmware's polling waits for (no channel interrupt
// enabled, no byte queued behind it) ends when the channel is next looked
// at once its time is over, without an event of its own.
//
// Reset values: SPIxCON 0, SPIxSTAT SPITBE, SPIxBRG 0, buffers empty.
// Turning the module off aborts a transfer and empties both buffers.
//
// Misuse: a buffer write while the module is off or the transmit buffer is
// full, a change of the mode bits while the module is on, the baud divisor
// rewritten or the module turned off in the middle of a byte, two slaves
// selected at once. 16- and 32-bit transfers and slave mode are not
// modelled (reported as misuse when used).
#pragma once

#include <cstdint>

#include "sim/core/sim.h"
#include "sim/core/spi_bus.h"

namespace sim::spi {

inline constexpr unsigned kChannels = 2;

// For slave models and tests: what the channel is doing now.
// A byte is in the shift register.
[[nodiscard]] bool InFlight(unsigned channel);
// The control word (SPIxCON).
[[nodiscard]] std::uint32_t Control(unsigned channel);
// SCK in Hz from the baud divisor and the peripheral clock.
[[nodiscard]] std::uint32_t ClockHz(unsigned channel);
// The time one byte takes on the wire.
[[nodiscard]] Nanos ByteTime(unsigned channel);
// Bytes the channel has clocked since the simulator started (every byte,
// whoever was selected; board resets do not clear it): with the byte time,
// what the transfers cost on the bus.
[[nodiscard]] std::uint64_t BytesClocked(unsigned channel);
// For a part that samples on the rising edge and so works in SPI mode 0 or
// 3 only: reports misuse for `who` once (sets `reported`) when the channel
// clocks in mode 1 or 2. Answers whether it reported now.
bool CheckMode0Or3(unsigned channel, const char* who, bool& reported);

}  // namespace sim::spi
