// The Ethernet images on the board (rondelk and rondelk_debug, which
// differ only in what the firmware links; SM_IMAGE_NAME says which): the
// firmware's entry, the EEPROM's image partition, the Ethernet controller
// on the wire, on the control socket the controller's counters and cable
// and the stack's drop counters, and the application's settings record.
#include <cstdio>
#include <string>

#include "bsp/trellisk/vrxq/bsp_ethernet.h"
#include "rondelk/app_settings.h"
#include "rondelk/app_tasks.h"
#include "sim/devices/eeprom.h"
#include "sim/devices/qel9000.h"
#include "sim/devices/spi.h"
#include "sim/host/control.h"
#include "sim/host/image.h"
#include "sim/host/images/firmware_glue.h"
#include "sim/host/options.h"

int rondelk_main();

// The program's name in messages: the image's target gives it; another
// program built on this glue (a test-only image) is named as the image.
#ifndef SM_IMAGE_NAME
#define SM_IMAGE_NAME "rondelk"
#endif

namespace {

sim::Qel9000* controller = nullptr;

// The controller wired as the board support says, the same description
// the firmware's configuration hands its driver.
constexpr QEL9000_WIRING kBoardWiring = {
    BSP_ETHERNET.spiChannel, BSP_ETHERNET.interrupt, BSP_ETHERNET.chipSelect,
    BSP_ETHERNET.reset,      BSP_ETHERNET.strap,     BSP_ETHERNET.crossover,
};

bool SetUpDevices(const sim::host::Options& options, std::string* error) {
  if (options.ap.Given()) {
    *error = "the --ap-* options are for the Wi-Fi image (rondelk_wifi)";
    return false;
  }
  controller = new sim::Qel9000(kBoardWiring);
  if (options.mac.empty()) return true;
  std::uint8_t address[6];
  if (!sim::host::images::ParseFactoryAddress(options.mac, address, error)) return false;
  if (!controller->SetFactoryAddress(address)) {
    *error = "--mac " + options.mac + " is the address the firmware's configuration uses to ask for the controller's own";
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
                  "rx_dropped_count=%u tx_frames=%u tx_no_link=%u link_changes=%u resets=%u spi_frames=%u "
                  "spi_bytes=%llu spi_byte_ns=%llu",
                  controller->LinkUp() ? "up" : "down", controller->Pending(), c.rxFrames, c.rxReleased, dropped,
                  c.rxDroppedOff, c.rxDroppedNoLink, c.rxDroppedFilter, c.rxDroppedTooLong, c.rxDroppedRingFull,
                  c.rxDroppedCount, c.txFrames, c.txNoLink, c.linkChanges, c.hardwareResets, c.spiFrames,
                  static_cast<unsigned long long>(c.spiBytes),
                  static_cast<unsigned long long>(sim::spi::ByteTime(kBoardWiring.spiChannel)));
    *reply = text;
    return true;
  });
  sim::host::images::AddStackCommands(server);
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
  // The host names must fit the records of the application tasks' version
  // this image links.
  APP_SETTINGS_LimitHostNames(RONDELK_HOST_NAME_MAX);
  return sim::host::images::ApplyAppSetting(key, value);
}

}  // namespace

namespace sim::host {

const Image kImage = {
    SM_IMAGE_NAME,
    rondelk_main,
    sim::Eeprom::kImageOffsetEthernet,
    sim::Eeprom::kImageSizeEthernet,
    SetUpDevices,
    AddControlCommands,
    ApplySetting,
    true,  // the DHCP client
    true,  // the web server
    0,  // the heartbeat: LED 0, twice a second
    APP_SETTINGS_Problem,
    true,  // the NetBIOS name service
    true,  // the discovery announcement
};

}  // namespace sim::host
