// The Ethernet image on the board: the firmware's entry, the EEPROM's image
// partition, the Ethernet controller on the wire, the controller's counters
// and cable on the control socket, and the application's settings record.
#include <cstdio>
#include <string>

#include "bsp/trellisk/vrxq/bsp_ethernet.h"
#include "rondelk/app_settings.h"
#include "sim/devices/eeprom.h"
#include "sim/devices/qel9000.h"
#include "sim/host/control.h"
#include "sim/host/image.h"

int rondelk_main();

namespace {

sim::Qel9000* controller = nullptr;

bool ParseMac(const std::string& text, std::uint8_t out[6]) {
  unsigned b[6];
  char tail = 0;
  if (text.size() != 17 ||
      std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
    return false;
  for (unsigned i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(b[i]);
  return true;
}

// The controller wired as the board support says, the same description
// the firmware's configuration hands its driver.
constexpr QEL9000_WIRING kBoardWiring = {
    BSP_ETHERNET.spiChannel, BSP_ETHERNET.interrupt, BSP_ETHERNET.chipSelect,
    BSP_ETHERNET.reset,      BSP_ETHERNET.strap,     BSP_ETHERNET.crossover,
};

bool SetUpDevices(const std::string& mac, std::string* error) {
  controller = new sim::Qel9000(kBoardWiring);
  if (mac.empty()) return true;
  std::uint8_t address[6];
  if (!ParseMac(mac, address)) {
    *error = "--mac needs an address like 02:51:e9:00:90:01, not '" + mac + "'";
    return false;
  }
  if ((address[0] & 1u) != 0) {
    *error = "--mac " + mac + " is a multicast address";
    return false;
  }
  if (!controller->SetFactoryAddress(address)) {
    *error = "--mac " + mac + " is the address the firmware's configuration uses to ask for the controller's own";
    return false;
  }
  return true;
}

void AddControlCommands(sim::host::ControlServer& server) {
  server.AddCommand("counters", "counters", [](const std::vector<std::string>&, std::string* reply) {
    const sim::Qel9000::Counters& c = controller->counters();
    const std::uint32_t dropped = c.rxDroppedOff + c.rxDroppedNoLink + c.rxDroppedFilter + c.rxDroppedTooLong +
                                  c.rxDroppedRingFull + c.rxDroppedCount;
    char text[512];
    std::snprintf(text, sizeof text,
                  "link=%s pending=%u rx_frames=%u rx_released=%u rx_dropped=%u rx_dropped_off=%u "
                  "rx_dropped_no_link=%u rx_dropped_filter=%u rx_dropped_too_long=%u rx_dropped_ring_full=%u "
                  "rx_dropped_count=%u tx_frames=%u tx_no_link=%u link_changes=%u resets=%u",
                  controller->LinkUp() ? "up" : "down", controller->Pending(), c.rxFrames, c.rxReleased, dropped,
                  c.rxDroppedOff, c.rxDroppedNoLink, c.rxDroppedFilter, c.rxDroppedTooLong, c.rxDroppedRingFull,
                  c.rxDroppedCount, c.txFrames, c.txNoLink, c.linkChanges, c.hardwareResets);
    *reply = text;
    return true;
  });
  server.AddCommand("cable", "cable [any|straight|crossed]", [](const std::vector<std::string>& args,
                                                                 std::string* reply) {
    using Cable = sim::Qel9000::Cable;
    if (args.size() == 1) {
      const Cable c = controller->CableSetting();
      *reply = c == Cable::kAny ? "any" : c == Cable::kStraight ? "straight" : "crossed";
      return true;
    }
    if (args.size() != 2 || (args[1] != "any" && args[1] != "straight" && args[1] != "crossed")) {
      *reply = "cable any, straight or crossed";
      return false;
    }
    controller->SetCable(args[1] == "any" ? Cable::kAny : args[1] == "straight" ? Cable::kStraight : Cable::kCrossed);
    return true;
  });
}

sim::host::SettingResult ApplySetting(const char* key, const char* value) {
  switch (APP_SETTINGS_Set(key, value)) {
    case APP_SETTING_OK: return sim::host::SettingResult::kOk;
    case APP_SETTING_UNKNOWN_KEY: return sim::host::SettingResult::kUnknownKey;
    case APP_SETTING_BAD_VALUE: break;
  }
  return sim::host::SettingResult::kBadValue;
}

}  // namespace

namespace sim::host {

const Image kImage = {
    "rondelk",
    rondelk_main,
    sim::Eeprom::kImageOffsetEthernet,
    sim::Eeprom::kImageSizeEthernet,
    SetUpDevices,
    AddControlCommands,
    ApplySetting,
};

}  // namespace sim::host
