// The tcp_lab firmware on the Wi-Fi image's board: the lab's entry, the
// Wi-Fi module with its simulated access point on the wire
// (sim/host/images/wifi_glue.h), on the control socket the access point,
// the module's counters and TCP's drop counters, and the application's
// settings record (the static address of the tests).
#include "sim/devices/eeprom.h"
#include "sim/host/control.h"
#include "sim/host/image.h"
#include "sim/host/images/firmware_glue.h"
#include "sim/host/images/wifi_glue.h"
#include "tests/system/tcp_lab/tcp_lab_glue.h"

int tcp_lab_main();

namespace {

void AddControlCommands(sim::host::ControlServer& server) {
  sim::host::images::AddWifiCommands(server);
  tcplab::AddLabDrops(server);
}

}  // namespace

namespace sim::host {

const Image kImage = {
    "tcp_lab_wifi",
    tcp_lab_main,
    sim::Eeprom::kImageOffsetWifi,
    sim::Eeprom::kImageSizeWifi,
    images::SetUpWifiDevices,
    AddControlCommands,
    images::ApplyAppSetting,
    false,  // no DHCP client: the tests give it a static address
    false,  // no web server
    -1,     // no heartbeat LED
};

}  // namespace sim::host
