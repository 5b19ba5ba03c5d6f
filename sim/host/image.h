// What a firmware image gives the launcher: the firmware's entry (its
// main, renamed for this board), where its page image lives in the EEPROM,
// and the set-up of its network device (the control socket's commands for
// it, its factory address).
#pragma once

#include <cstdint>
#include <string>

namespace sim::host {

class ControlServer;

struct Image {
  const char* name;                 // the program's name in messages
  int (*firmwareMain)();            // returns only when the start failed
  std::uint32_t pageImageOffset;    // the image partition in the EEPROM
  std::uint32_t pageImageSize;
  // Puts the image's own devices on the board (its network controller,
  // with the factory address from --mac, "" for the device's default).
  // False with a reason for a malformed or unusable address.
  bool (*setUpDevices)(const std::string& mac, std::string* error);
  // The device's own commands on the control socket.
  void (*addControlCommands)(ControlServer& server);
};

// Defined by the image's glue (sim/host/images/).
extern const Image kImage;

}  // namespace sim::host
