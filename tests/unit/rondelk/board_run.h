// One run of the whole firmware on the board in virtual time, in a child
// process (see child_run.h): the console captured byte for byte, the test
// MAC standing in for the Ethernet controller, the EEPROM with or without
// the demo page image, and hooks that run as board events at given times.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/sim.h"

int rondelk_main();

namespace rondelktest {

inline constexpr sim::Nanos kMs = 1000000u;

struct Scenario {
  bool pageImage = true;
  bool brokenImage = false;  // the demo image with its signature spoilt
  bool mountOutOfMemory = false;  // the mount record cannot be allocated
  std::vector<std::pair<std::string, std::string>> settings;
  // Hooks at board times; what they return is added to the observations.
  std::vector<std::pair<sim::Nanos, std::function<std::string()>>> at;
  sim::Nanos runFor = 2000 * kMs;
  bool sampleLed0 = false;  // record each change of LED 0's latch bit
};

struct Result {
  std::string console;
  std::string lcd0, lcd1;  // at the end of the run
  std::vector<std::string> lcdShown;  // the display's lines after each change, "[top] [bottom]"
  std::string misuse;
  std::string stop;        // "returned", "halted" or "ran"
  std::vector<std::string> hooks;
  std::vector<sim::Nanos> led0Changes;  // board times of the changes
  std::string led0Levels;                // '1'/'0' after each change
};

Result RunBoard(const Scenario& sc);

}  // namespace rondelktest
