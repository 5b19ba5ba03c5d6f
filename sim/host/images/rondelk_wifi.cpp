// The Wi-Fi image on the board: the firmware's entry, the EEPROM's image
// partition, the Wi-Fi module with its simulated access point on the wire
// (wifi_glue.h), on the control socket the access point, the module's
// counters and the stack's drop counters, and the application's settings
// record.
#include "rondelk/app_settings.h"
#include "rondelk/app_tasks.h"
#include "sim/devices/eeprom.h"
#include "sim/host/control.h"
#include "sim/host/image.h"
#include "sim/host/images/firmware_glue.h"
#include "sim/host/images/wifi_glue.h"

int rondelk_main();

namespace {

void AddControlCommands(sim::host::ControlServer& server) {
  sim::host::images::AddWifiCommands(server);
  sim::host::images::AddStackCommands(server);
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
    "rondelk_wifi",
    rondelk_main,
    sim::Eeprom::kImageOffsetWifi,
    sim::Eeprom::kImageSizeWifi,
    images::SetUpWifiDevices,
    AddControlCommands,
    ApplySetting,
    true,  // the DHCP client
    true,  // the web server
    0,     // the heartbeat: LED 0, twice a second
    APP_SETTINGS_Problem,
    true,  // the NetBIOS name service
    true,  // the discovery announcement
};

}  // namespace sim::host
