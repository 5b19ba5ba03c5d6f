// The tcp_lab image on the board: the lab firmware's entry, the Ethernet
// controller wired as the board support says, its frame counters and
// TCP's drop counters on the control socket, and the application's
// settings record (the static address of the tests).
#include <cstdio>
#include <string>

#include "bsp/trellisk/vrxq/bsp_ethernet.h"
#include "sim/devices/eeprom.h"
#include "sim/devices/qel9000.h"
#include "sim/host/control.h"
#include "sim/host/image.h"
#include "sim/host/images/firmware_glue.h"
#include "sim/host/options.h"
#include "tests/system/tcp_lab/tcp_lab_glue.h"

int tcp_lab_main();

namespace {

sim::Qel9000* controller = nullptr;

constexpr QEL9000_WIRING kBoardWiring = {
    BSP_ETHERNET.spiChannel, BSP_ETHERNET.interrupt, BSP_ETHERNET.chipSelect,
    BSP_ETHERNET.reset,      BSP_ETHERNET.strap,     BSP_ETHERNET.crossover,
};

bool SetUpDevices(const sim::host::Options& options, std::string* error) {
  const std::string& mac = options.mac;
  controller = new sim::Qel9000(kBoardWiring);
  if (mac.empty()) return true;
  unsigned b[6];
  char tail = 0;
  if (mac.size() != 17 ||
      std::sscanf(mac.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6) {
    *error = "--mac needs an address like 02:51:e9:00:90:01, not '" + mac + "'";
    return false;
  }
  std::uint8_t address[6];
  for (unsigned i = 0; i < 6; ++i) address[i] = static_cast<std::uint8_t>(b[i]);
  if ((address[0] & 1u) != 0 || !controller->SetFactoryAddress(address)) {
    *error = "--mac " + mac + " cannot be the controller's address";
    return false;
  }
  return true;
}

void AddControlCommands(sim::host::ControlServer& server) {
  tcplab::AddLabDrops(server);
  server.AddCommand("counters", "counters", [](const std::vector<std::string>&, std::string* reply) {
    const sim::Qel9000::Counters& c = controller->counters();
    const std::uint32_t dropped = c.rxDroppedOff + c.rxDroppedNoLink + c.rxDroppedFilter + c.rxDroppedTooLong +
                                  c.rxDroppedRingFull + c.rxDroppedCount;
    char text[256];
    std::snprintf(text, sizeof text,
                  "rx_frames=%u rx_dropped=%u rx_dropped_filter=%u rx_dropped_ring_full=%u tx_frames=%u",
                  c.rxFrames, dropped, c.rxDroppedFilter, c.rxDroppedRingFull, c.txFrames);
    *reply = text;
    return true;
  });
}

}  // namespace

namespace sim::host {

const Image kImage = {
    "tcp_lab",
    tcp_lab_main,
    sim::Eeprom::kImageOffsetEthernet,
    sim::Eeprom::kImageSizeEthernet,
    SetUpDevices,
    AddControlCommands,
    sim::host::images::ApplyAppSetting,
    false,  // no DHCP client: the tests give it a static address
    false,  // no web server
    -1,     // no heartbeat LED
};

}  // namespace sim::host
