// The simulator's command line: what board to build around the firmware
// (network backend, EEPROM file, settings, control socket, capture, time)
// and, after a board reset, the descriptors the restarted simulator takes
// over from its predecessor.
#pragma once

#include <string>
#include <vector>

#include "sim/core/wire.h"
#include "sim/host/console.h"
#include "sim/net/forward.h"

namespace sim::host {

enum class NetBackend : unsigned char { kUser, kTap, kNone };

// Which of the board's changes make a status line.
enum class StatusLevel : unsigned char {
  kAll,          // every LED and display change
  kNoHeartbeat,  // all but the image's heartbeat LED blinking on its own
  kNone,         // no change lines (start-up lines and errors still)
};

// The simulated access point of the Wi-Fi image, as the command line
// changes it (empty fields keep the image's defaults: those of the
// firmware's default Wi-Fi configuration).
struct AccessPointOptions {
  std::string ssid;
  std::string security;  // open, wep40, wep104, wpa, wpa2, wpa-wpa2
  std::string key;       // never printed
  bool keyGiven = false;
  std::string wpsPin;    // never printed; "off" for none
  int channel = -1;
  std::string bssid;
  [[nodiscard]] bool Given() const {
    return !ssid.empty() || !security.empty() || keyGiven || !wpsPin.empty() || channel >= 0 || !bssid.empty();
  }
};

struct Options {
  NetBackend net = NetBackend::kUser;
  std::string tap;                       // kTap: the device
  std::vector<net::Forward> forwards;    // kUser
  bool forwardsGiven = false;            // --forward replaces the defaults
  std::vector<net::GuestForward> guestForwards;  // kUser
  std::string eeprom;                    // EEPROM file (empty: erased, kept in memory)
  std::string pageImage;                 // programmed into the image partition at start
  std::string settings;                  // key = value file for the firmware's settings
  std::string settingLines;              // --setting KEY=VALUE, one "KEY = VALUE" line each
  std::string control;                   // control socket path
  std::string pcap;                      // capture file
  std::string mac;                       // the network controller's factory address
  AccessPointOptions ap;                 // the Wi-Fi image's access point
  bool liveTime = true;
  double exitAfter = -1;                 // board seconds; negative: run until stopped
  console::Backend console = console::Backend::kTerminal;
  bool consoleGiven = false;
  bool rawConsole = false;               // the terminal's DEL reaches the firmware as DEL
  StatusLevel status = StatusLevel::kNoHeartbeat;
  wire::Impairments impairments;         // --impair, off by default

  // Set by a restart (not for people).
  unsigned restarts = 0;
  int fdTap = -1;
  int fdControl = -1;
  std::vector<int> fdControlClients;
  int fdPcap = -1;
  int fdEeprom = -1;  // the EEPROM's memory file when no --eeprom was given
  int fdPtyMaster = -1;
  int fdPtySlave = -1;
  int fdControlState = -1;  // the connections' unread commands and unsent replies
  int fdEepromLock = -1;    // the EEPROM file's lock, held across the restart
  std::string wireState;    // the wire's impairment state (wire::SaveImpairmentState)

  // The arguments as given, without the restart's own and --exit-after:
  // what a restart passes on.
  std::vector<std::string> carried;
};

// The default forwards of user-mode networking: the web server and the
// board's UDP services, on host ports that need no privileges.
[[nodiscard]] std::vector<net::Forward> DefaultForwards();

// False with a reason for a bad command line; *help for --help.
[[nodiscard]] bool ParseOptions(int argc, const char* const* argv, Options* out, bool* help, std::string* error);
[[nodiscard]] std::string Usage(const std::string& program);

}  // namespace sim::host
