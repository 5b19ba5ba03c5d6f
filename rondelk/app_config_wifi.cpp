// The Wi-Fi image's configuration: its interface, its driver's row and the
// driver's record (the module's wiring, and the pass phrase and WPS PIN
// from the application's settings).
#include "bsp/trellisk/vrxq/bsp_wifi.h"
#include "rondelk/app_config.h"
#include "rondelk/app_settings.h"
#include "tcpip/wifi/wrx700_mac_vrx.h"

const TCPIP_NETWORK_CONFIG TCPIP_HOSTS_CONFIGURATION[TCPIP_HOSTS_CONFIGURATION_COUNT] = {
    {
        "WRX700",             // interface
        "DUREDUZUR",          // hostName
        "02:8a:5c:00:00:00",  // macAddr: the module's own address
        "169.254.1.1",        // ipAddr
        "255.255.0.0",        // ipMask
        "169.254.1.1",        // gateway
        "169.254.1.1",        // priDNS
        "0.0.0.0",            // secondDNS
        "full",               // powerMode
        TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON,
    },
};

namespace {

// The settings are the record's own (set before the firmware starts, read
// when the driver starts): the record points into it.
const APP_SETTINGS* const kSettings = APP_SETTINGS_Get();

// The module as this board connects it, and the driver's settings.
const TCPIP_MODULE_MAC_WRX700_CONFIG wrx700ConfigData = {
    {BSP_WIFI.spiChannel, BSP_WIFI.chipSelect, BSP_WIFI.reset, BSP_WIFI.hibernate},
    kSettings->wifiPassphrase,
    kSettings->wifiWpsPin,
};

}  // namespace

constinit const TCPIP_STACK_MODULE APP_MAC_MODULE = TCPIP_MODULE_MAC_WRX700;
constinit const void* const APP_MAC_MODULE_CONFIG = &wrx700ConfigData;

const char APP_INTERFACE_NAME[] = "WRX700";
