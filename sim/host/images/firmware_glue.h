// What the product images' glue shares: the factory address of --mac, the
// stack's drop counters on the control socket and the way into the
// application's settings record.
#pragma once

#include <cstdint>
#include <string>

#include "sim/host/control.h"
#include "sim/host/image.h"

namespace sim::host::images {

// A factory address from --mac (six hexadecimal pairs with colons, not a
// group address); false with a reason.
[[nodiscard]] bool ParseFactoryAddress(const std::string& text, std::uint8_t out[6], std::string* error);
// "drops": the stack's counters of received frames dropped, one per module
// and reason; "heap": the stack heap's free bytes and its low-water mark
// ("heap restart" starts the mark again).
void AddStackCommands(ControlServer& server);
// One setting into the application's settings record.
SettingResult ApplyAppSetting(const char* key, const char* value);

}  // namespace sim::host::images
