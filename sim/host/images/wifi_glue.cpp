/*
 * Builds the simulated Wi-Fi side of the board and lets a test disturb it through the control
 * socket. Set-up creates the module, merges settings and options into one access point
 * configuration, and puts that on the air only after it has been checked as a whole. The command
 * handlers reach both objects through two file-level pointers, so set-up must have succeeded
 * before a command runs; the launcher keeps that order. They address the access point as index 0,
 * the only one added here.
 */
#include "sim/host/images/wifi_glue.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bsp/trellisk/vrxq/bsp_wifi.h"
#include "rondelk/app_settings.h"
#include "sim/devices/wrx700.h"
#include "sim/devices/wrx700_ap.h"
#include "sim/host/images/firmware_glue.h"

namespace sim::host::images {
namespace {

// Both are set during set-up and stay for the life of the process. A board reset replaces the
// whole process, so they are built afresh then. After a failed set-up air is still null.
sim::Wrx700* module = nullptr;
sim::AccessPoints* air = nullptr;

// The module wired as the board support says, the same description the
// firmware's configuration hands its driver.
constexpr WRX700_WIRING kBoardWiring = {BSP_WIFI.spiChannel, BSP_WIFI.chipSelect, BSP_WIFI.reset,
                                        BSP_WIFI.hibernate};

// The address the firmware's configuration uses to ask for the module's
// own.
constexpr std::uint8_t kOwnAddressMarker[6] = {0x02, 0x8a, 0x5c, 0x00, 0x00, 0x00};

// A key as it is given: a WEP key as its 5 or 13 bytes or as 10 or 26 hex
// digits, anything else as the text itself.
sim::Wrx700Bytes KeyBytes(sim::ApSecurity security, const std::string& text) {
  const bool wep = security == sim::ApSecurity::kWep40 || security == sim::ApSecurity::kWep104;
  // Text keys for WEP have 5 or 13 characters, so 10 or 26 hex digits cannot be mistaken for one.
  // "0123456789" becomes the five bytes 01 23 45 67 89 under WEP, but stays ten characters under
  // WPA.
  if (wep && (text.size() == 10 || text.size() == 26) &&
      text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    sim::Wrx700Bytes key;
    // Both lengths are even and the characters are known to be hex digits, so substr yields full
    // pairs and stoul has no reason to throw.
    for (std::size_t i = 0; i < text.size(); i += 2)
      key.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return key;
  }
  // A key of unsuitable length is not refused here; both callers pass the result on to
  // ApConfigProblem.
  return sim::Wrx700Bytes(text.begin(), text.end());
}

}  // namespace

bool SetUpWifiDevices(const Options& options, std::string* error) {
  module = new sim::Wrx700(kBoardWiring);
  if (!options.mac.empty()) {
    std::uint8_t address[6];
    if (!ParseFactoryAddress(options.mac, address, error)) return false;
    const std::array<std::uint8_t, 6> mac = {address[0], address[1], address[2], address[3], address[4], address[5]};
    // Both addresses have an even first byte and so get through ParseFactoryAddress; they need
    // this test of their own.
    if (std::equal(mac.begin(), mac.end(), kOwnAddressMarker) ||
        std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; })) {
      *error = "--mac " + options.mac + " is an address the firmware's configuration uses to ask for the module's own";
      return false;
    }
    module->SetFactoryAddress(mac);
  }

  // The access point as the firmware's default configuration expects it:
  // its SSID, WPA2 with the default pass phrase, and the WPS PIN, both from
  // the settings (which are in by now).
  const APP_SETTINGS* settings = APP_SETTINGS_Get();
  // Later sources override earlier ones: the structure's defaults, then the settings, then the
  // --ap-* options. Without an option, the SSID, security, channel and BSSID stay at the defaults.
  sim::AccessPointConfig ap;
  ap.key.assign(settings->wifiPassphrase, settings->wifiPassphrase + std::strlen(settings->wifiPassphrase));
  ap.wpsPin = settings->wifiWpsPin;
  const AccessPointOptions& o = options.ap;
  if (!o.ssid.empty()) ap.ssid = o.ssid;
  // Must come before the key is read, since KeyBytes needs the final security to tell hex digits
  // from text.
  if (!o.security.empty() && !sim::ParseApSecurity(o.security, &ap.security)) {
    *error = "--ap-security needs open, wep40, wep104, wpa, wpa2 or wpa-wpa2, not '" + o.security + "'";
    return false;
  }
  // The flag and not the text says whether a key was given, so an empty one is judged below too.
  // An open network without a key option drops the pass phrase taken from the settings.
  if (o.keyGiven) ap.key = KeyBytes(ap.security, o.key);
  else if (ap.security == sim::ApSecurity::kOpen) ap.key.clear();
  if (!o.wpsPin.empty()) ap.wpsPin = o.wpsPin == "off" ? "" : o.wpsPin;
  if (o.channel >= 0) ap.channel = static_cast<std::uint8_t>(o.channel);
  if (!o.bssid.empty()) {
    std::uint8_t b[6];
    // The parser's own reason speaks of --mac, so it is discarded and one naming --ap-bssid is
    // written.
    std::string why;
    if (!ParseFactoryAddress(o.bssid, b, &why)) {
      *error = "--ap-bssid needs a unicast address like 02:57:41:50:00:01, not '" + o.bssid + "'";
      return false;
    }
    std::copy(b, b + 6, ap.bssid.begin());
  }
  // The reason names the option, never the key's or the PIN's value.
  if (const std::string problem = sim::ApConfigProblem(ap); !problem.empty()) {
    *error = "the access point's configuration: " + problem;
    return false;
  }
  air = new sim::AccessPoints(module);
  air->Add(ap);
  return true;
}

void AddWifiCommands(ControlServer& server) {
  server.AddCommand(
      "ap", "ap [silence|restore|deauth REASON|key KEY]",
      [](const std::vector<std::string>& args, std::string* reply) {
        if (args.size() == 1) {
          *reply = air->Describe(0);
          return true;
        }
        if (args.size() == 2 && (args[1] == "silence" || args[1] == "restore")) {
          // One call serves both words: true for silence, false for restore.
          air->Silence(0, args[1] == "silence");
          return true;
        }
        if (args.size() == 3 && args[1] == "deauth") {
          const std::string& r = args[2];
          // Digits only and at most three of them keep stoul from throwing. "007" passes as 7,
          // "128" and "-1" are refused, and what remains fits the byte passed on.
          if (r.empty() || r.size() > 3 || r.find_first_not_of("0123456789") != std::string::npos ||
              std::stoul(r) > 127) {
            *reply = "ap deauth needs an IEEE 802.11 reason, 0 to 127";
            return false;
          }
          if (!air->Deauthenticate(0, static_cast<std::uint8_t>(std::stoul(r)))) {
            *reply = "the module is not joined to the access point";
            return false;
          }
          return true;
        }
        if (args.size() == 3 && args[1] == "key") {
          // Works on a copy, so a refused key leaves the access point with the one it had.
          sim::AccessPointConfig c = air->Config(0);
          c.key = KeyBytes(c.security, args[2]);
          if (const std::string problem = sim::ApConfigProblem(c); !problem.empty()) {
            *reply = problem;  // never the key itself
            return false;
          }
          air->SetKey(0, c.key);
          return true;
        }
        *reply = "ap, ap silence, ap restore, ap deauth REASON or ap key KEY";
        return false;
      });
  server.AddCommand("counters", "counters", [](const std::vector<std::string>&, std::string* reply) {
    const sim::Wrx700::Counters& c = module->counters();
    const sim::AccessPoints::Counters& a = air->counters();
    char text[512];
    // Seventeen numbers of up to ten digits and their names fit in 512 characters. When adding
    // fields check the size again, as snprintf cuts a longer line without notice.
    std::snprintf(text, sizeof text,
                  "state=%u rx_frames=%u rx_dropped=%u rx_dropped_no_link=%u rx_dropped_filter=%u "
                  "rx_dropped_bad=%u rx_dropped_queue_full=%u tx_frames=%u tx_dropped=%u requests=%u "
                  "indications=%u resets=%u joins=%u joined=%u ap_to_module=%u ap_from_module=%u ap_dropped=%u",
                  module->ConnectionState(), c.rxFrames, c.rxDropped, c.rxDroppedNoLink, c.rxDroppedFilter,
                  c.rxDroppedBad, c.rxDroppedQueueFull, c.txFrames, c.txDropped, c.requests, c.indications,
                  c.resets, a.joins, a.joined, a.toModule, a.fromModule, a.dropped);
    *reply = text;
    return true;
  });
}


}  // namespace sim::host::images
