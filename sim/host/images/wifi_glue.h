// The Wi-Fi images' board: the Wi-Fi module wired as the board support
// says, with a simulated access point on the wire that matches the
// firmware's default Wi-Fi configuration (its SSID, WPA2 with the
// wifi.passphrase setting, the WPS PIN of wifi.wps_pin) unless the --ap-*
// options say otherwise; on the control socket the access point ("ap") and
// the module's and the access point's counters ("counters").
#pragma once

#include <string>

#include "sim/host/control.h"
#include "sim/host/options.h"

namespace sim::host::images {

// After the settings are in. False with a reason (never a key) for an
// option it cannot use.
[[nodiscard]] bool SetUpWifiDevices(const Options& options, std::string* error);
void AddWifiCommands(ControlServer& server);

}  // namespace sim::host::images
