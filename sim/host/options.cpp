/*
 * Turns the simulator's command line into an Options value, and supplies the help text and the
 * default port forwards. ParseOptions makes one pass over the arguments, filling a local Options;
 * checks that involve several options wait until the pass is over, and only then is the result
 * moved to the caller. On the way it collects the arguments to hand to a restarted simulator. A
 * failure returns false with a reason, while a help request returns true early without delivering
 * options, so a caller must look at the help flag before using the result.
 */
#include "sim/host/options.h"

#include <cstdlib>
#include <cstring>

namespace sim::host {
namespace {

// Accepts plain decimal digits only, so signs, blanks and an empty string fail. Six digits at most
// keep the value at or below 999999, which an int holds without overflow. Besides descriptors it
// also reads the restart count and the access point's channel.
bool ParseFd(const std::string& s, int* out) {
  if (s.empty() || s.size() > 6) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Shifts the digits so far up one place and adds the next: "42" goes 0, 4, 42.
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// The empty string is refused first because strtod would read it as 0 with nothing left over,
// which would pass the checks below.
bool ParseSeconds(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // Text left after the number, as in "5s", fails, and so does text that is no number, since end
  // then stays at its start. !(v >= 0) also catches NaN, which v < 0 would let through; the upper
  // bound stops infinity.
  if (end == nullptr || *end != '\0' || !(v >= 0) || v > 1e9) return false;
  *out = v;
  return true;
}

}  // namespace

// The first field is true for UDP, then come the host port and the board port. The --forward entry
// in Usage spells out the same three, so change both together.
std::vector<net::Forward> DefaultForwards() {
  return {
      {false, 8080, 80},      // the web server
      {true, 30303, 30303},   // the discovery announcement
      {true, 10137, 137},     // the NetBIOS name service
  };
}

// The raw literal is printed exactly as laid out here, line breaks included. The options a restart
// sets (--restarts, --wire-state and the --fd- ones) are accepted by ParseOptions but not listed.
std::string Usage(const std::string& program) {
  return "usage: " + program + R"( [options]

Runs the firmware on the simulated board. The console (UART 2) is the
terminal; board status (LEDs, display, resets) goes to standard error.

  --net user          user-mode networking (default; no privileges): slirp
                      offers the board 10.0.2.15 by DHCP (to an image with a
                      DHCP client), DNS at 10.0.2.3; host ports on 127.0.0.1
                      are forwarded to the board
  --forward P:H:B     forward host port H to board port B, P tcp or udp
                      (repeatable; replaces the defaults tcp:8080:80,
                      udp:30303:30303, udp:10137:137)
  --guest-forward A:P=SOCKET
                      the board's TCP connections to 10.0.2.A:P (user-mode
                      networking) reach the service on the host's Unix
                      socket SOCKET (repeatable; ./run reaches its cloud
                      and weather services this way)
  --net tap:NAME      the board on the TAP device NAME (root or a device
                      made for you; for network namespaces and bridges)
  --net none          no network (the cable is plugged into nothing)
  --eeprom FILE       keep the EEPROM in FILE (32768 bytes, created erased);
                      without it the EEPROM starts erased and lasts until
                      the program ends (board resets keep it)
  --page-image FILE   program this page image into the EEPROM's image
                      partition before the board starts
  --settings FILE     key = value settings for the firmware (see
                      rondelk/SETTINGS.md)
  --setting KEY=VALUE one setting, applied after the file (repeatable)
  --control PATH      the control socket (see sim/host/control.h): buttons,
                      potentiometer, LEDs, display, cable, reset
  --pcap FILE         record the wire to FILE (pcap, opens in Wireshark)
  --impair SPEC       impair the wire (test equipment, off by default):
                      loss, duplicate, reorder, corrupt (rates, "5%" or
                      "0.05"), delay and jitter (times, "20ms"), seed=N;
                      to-board. or from-board. before a name for one
                      direction; e.g. loss=5%,delay=20ms,jitter=10ms,seed=7.
                      The same seed replays the same impairments. The
                      control socket's "wire" command reads and changes
                      them and "wire counters" says what they did
  --mac ADDR          the network controller's (or Wi-Fi module's) factory
                      address
  --ap-ssid NAME      the Wi-Fi image's simulated access point: its SSID
                      (default BENCHAP_8, as the firmware's default Wi-Fi
                      configuration),
  --ap-security MODE  its security: open, wep40, wep104, wpa, wpa2 (the
                      default) or wpa-wpa2,
  --ap-key KEY        its pass phrase or key (default: the firmware's
                      wifi.passphrase setting; a WEP key as 5 or 13
                      characters or 10 or 26 hex digits), never printed,
  --ap-wps-pin PIN    the PIN of its WPS PIN method (default: the
                      firmware's wifi.wps_pin setting; "off" for none),
  --ap-bssid ADDR     its BSSID (default 02:57:41:50:00:01),
  --ap-channel N      its channel (default 6); the control socket's "ap"
                      command silences it, deauthenticates the board or
                      changes its key
  --time live|virtual live: the host's clock (default); virtual: simulated
                      time that jumps over idle stretches (tests, scripts)
  --exit-after S      stop cleanly after S seconds of board time
  --console terminal|pipe|pty
                      the console on the terminal in raw mode (default when
                      standard input is a terminal), on standard input and
                      output as they are (default otherwise), or on a new
                      pseudo-terminal whose path is printed
  --raw-console       on the terminal, pass the Backspace key's DEL (0x7f)
                      on as it is; by default it reaches the board as BS
                      (0x08), the key the board's console erases with, as a
                      serial terminal set to "backspace sends ^H" does
                      (pipes and pseudo-terminals are never translated)
  --status all|no-heartbeat|none
                      status lines for every LED and display change, for
                      all but the heartbeat LED's blinking (default), or
                      for none of them
  --help              this text

A reset (the console's "reset" command, the control socket's) restarts the
firmware from scratch; the EEPROM, the console, the network attachment, the
capture, the wire's impairments and the control socket stay. The console's
"q" ends its command processor until the next reset.
)";
}

// On failure and on --help, *out keeps what it held before the call. error may be null; out and
// help may not. An option given twice keeps its last value, except those that add to a list or to
// the setting lines.
bool ParseOptions(int argc, const char* const* argv, Options* out, bool* help, std::string* error) {
  Options o;
  *help = false;
  // Returns false itself, so that a branch can record the reason and leave in one statement.
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    const std::size_t eq = arg.find('=');
    // Splits "--net=user" into name and value at the first '='. An argument without the leading
    // dashes stays whole.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    // Fetches the option's value: the part after '=' if there was one, even when empty, or else
    // the next argument, whatever it looks like. Taking the next argument advances i, so a branch
    // must call this no more than once.
    auto need = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    bool carry = true;
    // Kept because need() may move i on to the value; the copy into carried at the end of the loop
    // starts from here.
    const int first = i;
    if (name == "--help" || name == "-h") {
      *help = true;
      // Whatever follows on the line is not examined, but a mistake before --help has already been
      // reported.
      return true;
    } else if (name == "--net") {
      if (!need()) return fail("--net needs user, tap:NAME or none");
      if (value == "user") {
        o.net = NetBackend::kUser;
      } else if (value == "none") {
        o.net = NetBackend::kNone;
      } else if (value.rfind("tap:", 0) == 0 && value.size() > 4) {
        o.net = NetBackend::kTap;
        o.tap = value.substr(4);
      } else {
        return fail("--net needs user, tap:NAME or none, not '" + value + "'");
      }
    } else if (name == "--forward") {
      net::Forward f;
      std::string why;
      if (!need()) return fail("--forward needs tcp:HOSTPORT:BOARDPORT or udp:HOSTPORT:BOARDPORT");
      if (!net::ParseForward(value, &f, &why)) return fail(why);
      if (!o.forwardsGiven) o.forwards.clear();
      // Keeps the defaults from being filled in after the loop, and lets the check there refuse
      // forwards on another kind of network.
      o.forwardsGiven = true;
      o.forwards.push_back(f);
    } else if (name == "--guest-forward") {
      net::GuestForward g;
      std::string why;
      if (!need()) return fail("--guest-forward needs 10.0.2.N:PORT=SOCKET");
      if (!net::ParseGuestForward(value, &g, &why)) return fail(why);
      o.guestForwards.push_back(std::move(g));
    } else if (name == "--eeprom" || name == "--page-image" || name == "--settings" || name == "--control" ||
               name == "--pcap" || name == "--mac") {
      // An empty string in these fields looks the same as an option never given, so an empty value
      // is refused instead of being silently ignored.
      if (!need() || value.empty()) return fail(name + " needs a value");
      // The last arm takes whatever the others did not match. An option added to the condition
      // above needs its own arm here, or its value would end up in mac.
      std::string* field = name == "--eeprom"       ? &o.eeprom
                           : name == "--page-image" ? &o.pageImage
                           : name == "--settings"   ? &o.settings
                           : name == "--control"    ? &o.control
                           : name == "--pcap"       ? &o.pcap
                                                    : &o.mac;
      *field = value;
    } else if (name == "--ap-ssid" || name == "--ap-security" || name == "--ap-key" || name == "--ap-wps-pin" ||
               name == "--ap-bssid") {
      // The key and the PIN are secrets: their values appear in no message.
      if (!need() || value.empty()) return fail(name + " needs a value");
      // The security mode is stored as given, without a check against the known modes here. The
      // final else is the PIN's.
      if (name == "--ap-ssid") o.ap.ssid = value;
      else if (name == "--ap-security") o.ap.security = value;
      else if (name == "--ap-bssid") o.ap.bssid = value;
      else if (name == "--ap-key") {
        o.ap.key = value;
        o.ap.keyGiven = true;
      } else o.ap.wpsPin = value;
    } else if (name == "--ap-channel") {
      int v = 0;
      // The digits-only parser already refuses "-1", so the default of -1 can keep meaning that no
      // channel was given.
      if (!need() || !ParseFd(value, &v) || v < 1 || v > 14) return fail("--ap-channel needs a channel, 1 to 14");
      o.ap.channel = v;
    } else if (name == "--impair") {
      std::string why;
      // If need() fails, the parser is not run and why stays empty, which selects the "needs a
      // value" text; otherwise the parser's own reason is shown.
      if (!need() || !wire::ParseImpairments(value, &o.impairments, &why))
        return fail("--impair " + value + ": " + (why.empty() ? "needs a value (see --help)" : why));
    } else if (name == "--status") {
      if (!need()) return fail("--status needs all, no-heartbeat or none");
      if (value == "all") o.status = StatusLevel::kAll;
      else if (value == "no-heartbeat") o.status = StatusLevel::kNoHeartbeat;
      else if (value == "none") o.status = StatusLevel::kNone;
      else return fail("--status needs all, no-heartbeat or none, not '" + value + "'");
    } else if (name == "--raw-console") {
      // Only the "=value" form can be caught here; a separate word after the flag is handled as
      // the next argument.
      if (hasValue) return fail("--raw-console takes no value");
      o.rawConsole = true;
    } else if (name == "--wire-state") {
      if (!need()) return fail("--wire-state needs a value");
      o.wireState = value;
      // This state belongs to one restart. Carried along, an old copy would reach the next one
      // too.
      carry = false;
    } else if (name == "--setting") {
      // Only the first '=' after the option's name separates the value.
      if (!need()) return fail("--setting needs KEY=VALUE");
      const std::size_t sep = value.find('=');
      // The key must not be empty, but the value may be. A newline is refused because each setting
      // has to stay a single line in settingLines; it would start a second one.
      if (sep == std::string::npos || sep == 0 || value.find('\n') != std::string::npos)
        return fail("--setting needs KEY=VALUE");
      // "a=b=c" becomes the line "a = b=c".
      o.settingLines += value.substr(0, sep) + " = " + value.substr(sep + 1) + "\n";
    } else if (name == "--time") {
      if (!need() || (value != "live" && value != "virtual")) return fail("--time needs live or virtual");
      o.liveTime = value == "live";
    } else if (name == "--exit-after") {
      if (!need() || !ParseSeconds(value, &o.exitAfter)) return fail("--exit-after needs seconds (a number, 0 or more)");
      // Carried along, the option would grant the full time again after every board reset.
      carry = false;
    } else if (name == "--console") {
      if (!need()) return fail("--console needs terminal, pipe or pty");
      if (value == "terminal") o.console = console::Backend::kTerminal;
      else if (value == "pipe") o.console = console::Backend::kPipe;
      else if (value == "pty") o.console = console::Backend::kPty;
      else return fail("--console needs terminal, pipe or pty, not '" + value + "'");
      // Tells an explicit "terminal" apart from the field's initial value, which is the same.
      o.consoleGiven = true;
    } else if (name == "--restarts" || name == "--fd-tap" || name == "--fd-control" ||
               name == "--fd-control-client" || name == "--fd-pcap" || name == "--fd-eeprom" ||
               name == "--fd-pty-master" || name == "--fd-pty-slave" || name == "--fd-control-state" ||
               name == "--fd-eeprom-lock") {
      int v = 0;
      if (!need() || !ParseFd(value, &v)) return fail(name + " needs a number");
      // Descriptor numbers and the count hold for one restart only. Fields not named on the line
      // keep -1, which no accepted value can equal.
      carry = false;
      if (name == "--restarts") o.restarts = static_cast<unsigned>(v);
      else if (name == "--fd-tap") o.fdTap = v;
      else if (name == "--fd-control") o.fdControl = v;
      else if (name == "--fd-control-client") o.fdControlClients.push_back(v);
      else if (name == "--fd-pcap") o.fdPcap = v;
      else if (name == "--fd-eeprom") o.fdEeprom = v;
      else if (name == "--fd-pty-master") o.fdPtyMaster = v;
      else if (name == "--fd-control-state") o.fdControlState = v;
      else if (name == "--fd-eeprom-lock") o.fdEepromLock = v;
      else o.fdPtySlave = v;
    } else {
      // Plain words that no option took as a value end up here as well.
      return fail("unknown option '" + arg + "' (try --help)");
    }
    if (carry) {
      // Copies one argument for "--pcap=x" and two for "--pcap x". The order is kept, so on a
      // second parse the last of several repeated options still wins.
      for (int k = first; k <= i; ++k) o.carried.emplace_back(argv[k]);
    }
  }
  // These checks wait for the end of the loop because --net may come after --forward. The defaults
  // are filled in for every kind of network, and since forwardsGiven stays false they do not trip
  // the check below.
  if (!o.forwardsGiven) o.forwards = DefaultForwards();
  if (o.forwardsGiven && o.net != NetBackend::kUser) return fail("--forward is for --net user");
  if (!o.guestForwards.empty() && o.net != NetBackend::kUser) return fail("--guest-forward is for --net user");
  *out = std::move(o);
  return true;
}

}  // namespace sim::host
