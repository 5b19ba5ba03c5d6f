// What a firmware image gives the launcher: the firmware's entry (its
// main, renamed for this board), where its page image lives in the EEPROM,
// the set-up of its network device (the control socket's commands for it,
// its factory address), the way into its application's settings, and
// what of the network's services it runs.
#pragma once

#include <cstdint>
#include <string>

namespace sim::host {

class ControlServer;
struct Options;

// What the application made of one setting.
enum class SettingResult : std::uint8_t { kOk, kUnknownKey, kBadValue };

struct Image {
  const char* name;                 // the program's name in messages
  int (*firmwareMain)();            // returns only when the start failed
  std::uint32_t pageImageOffset;    // the image partition in the EEPROM
  std::uint32_t pageImageSize;
  // Puts the image's own devices on the board (its network device, with the
  // factory address from --mac, and what the options say of what is behind
  // it). False with a reason for an option it cannot use. The settings are
  // in by then.
  bool (*setUpDevices)(const Options& options, std::string* error);
  // The device's own commands on the control socket.
  void (*addControlCommands)(ControlServer& server);
  // Hands one key = value line of the --settings file to the application's
  // settings record, before the firmware starts. A bad value leaves the
  // record as it was.
  SettingResult (*applySetting)(const char* key, const char* value);
  // What the firmware runs, so that the start-up lines promise nothing
  // the image does not have.
  bool dhcpClient;   // asks for its address by DHCP
  bool webServer;    // serves HTTP on port 80
  int heartbeatLed;  // the LED it blinks by itself (-1 for none)
  // Once every line is in: what is wrong with the settings taken
  // together (a text naming the keys, never a value), or none. None: the
  // image checks no settings together.
  const char* (*settingsProblem)();
  // The UDP services the firmware runs (an image that leaves them out runs
  // neither).
  bool nameService = false;   // answers NetBIOS name queries on UDP port 137
  bool announcement = false;  // answers discovery requests on UDP port 30303
};

// Defined by the image's glue (sim/host/images/).
extern const Image kImage;

}  // namespace sim::host
