// Pin-level view of the I/O ports, for device models (chip selects, the LCD
// bus, buttons). Implemented by the GPIO model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace sim::pins {

enum Port : std::uint8_t { A = 0, B, C, D, E, F, G };

// The level on the pin: the latch when the pin is an output, otherwise the
// external drive, the pull-up (1) or, floating, 0.
[[nodiscard]] bool Level(Port port, unsigned bit);
[[nodiscard]] bool IsOutput(Port port, unsigned bit);
// Something outside drives an input pin (a button); nullopt releases it.
void Drive(Port port, unsigned bit, std::optional<bool> level);
// Whether the board has an external pull-up on the pin (RA7's button).
void SetExternalPullUp(Port port, unsigned bit, bool on);
// Called (at the write that changed it) whenever the pin's level changes.
using Listener = std::function<void(bool level)>;
int Listen(Port port, unsigned bit, Listener fn);
void Unlisten(int id);

}  // namespace sim::pins
