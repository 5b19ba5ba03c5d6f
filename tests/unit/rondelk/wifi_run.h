// One run of the whole Wi-Fi firmware on the board in virtual time, in a
// child process (see child_run.h): the Wi-Fi module's model with its
// simulated access points, the EEPROM erased or holding a stored Wi-Fi
// configuration record, the console captured byte for byte, and hooks
// that run as board events at given times (on the access points and the
// module, through WifiAir()).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/sim.h"
#include "sim/devices/wrx700.h"
#include "sim/devices/wrx700_ap.h"

int rondelk_main();

namespace rondelktest {

inline constexpr sim::Nanos kWifiMs = 1000000u;

struct WifiScenario {
  std::vector<sim::AccessPointConfig> aps = {sim::AccessPointConfig{}};
  // The 138 bytes stored at EEPROM address 0; empty: erased.
  std::vector<std::uint8_t> record;
  std::vector<std::pair<std::string, std::string>> settings;
  bool reportEveryFailure = false;  // the module's test option
  std::vector<std::pair<sim::Nanos, std::function<std::string()>>> at;
  sim::Nanos runFor = 3000 * kWifiMs;
};

struct WifiResult {
  std::string console;
  std::string misuse;
  std::string stop;  // "returned", "halted" or "ran"
  std::vector<std::string> hooks;
};

WifiResult RunWifiBoard(const WifiScenario& sc);

// In a hook: the board's access points and its module.
sim::AccessPoints& WifiAir();
sim::Wrx700& WifiModule();

}  // namespace rondelktest
