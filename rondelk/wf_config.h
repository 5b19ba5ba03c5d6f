// The application's Wi-Fi event callback: the management events of the
// Wi-Fi driver, reported on the console.
#pragma once

#include <cstdint>

// `event` is a Wi-Fi event code (never 0 from the main loop) with its
// info. A code the driver never stores stops the firmware.
void WF_ProcessEvent(std::uint8_t event, std::uint16_t eventInfo);
