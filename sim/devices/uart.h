// UART 1 and 2 at the register level the firmware drives (MODE, STA,
// TXREG, RXREG, BRG): a 4-byte receive FIFO with overrun (while OERR is set
// the receiver drops every byte; clearing OERR empties the FIFO), a 4-byte
// transmit FIFO drained at the programmed line rate to a host sink, and
// misuse reports (writing TXREG with the transmitter off or its FIFO full,
// reading RXREG with nothing received). A board reset lets the bytes the
// transmitter had taken reach the host line (the console outlives resets);
// turning the UART or its transmitter off aborts them.
//
// Port numbers follow the firmware's: port 0 is UART 1, port 1 is UART 2
// (the console).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "sim/core/sim.h"

namespace sim::uart {

inline constexpr unsigned kPorts = 2;
inline constexpr unsigned kRxFifoDepth = 4;
inline constexpr unsigned kTxFifoDepth = 4;

// Where the bytes the firmware sends end up once they are on the line (each
// one character time after it left the FIFO). Kept across board resets.
using Sink = std::function<void(std::uint8_t)>;
void SetSink(unsigned port, Sink sink);

// Bytes that arrive on the receive line one after another at the line's
// pace (one character time at the programmed rate each), from now on.
void Feed(unsigned port, std::string_view bytes);
// A byte that has just arrived in the receiver (a test's burst).
void Inject(unsigned port, std::uint8_t byte);
// Bytes still on their way (Feed).
[[nodiscard]] std::size_t FeedPending(unsigned port);
// Bytes the receiver dropped (overrun, receiver stopped or off) since reset.
[[nodiscard]] std::size_t Dropped(unsigned port);

// The programmed line: baud rate from BRG, BRGH and the peripheral clock,
// and the time one character (start, data, parity and stop bits) takes.
[[nodiscard]] std::uint32_t BaudRate(unsigned port);
[[nodiscard]] Nanos CharTimeNs(unsigned port);

}  // namespace sim::uart
