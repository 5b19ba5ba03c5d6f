// The Ethernet image's configuration: its interface, its driver's row and
// the controller's wiring. The controller reports no interface events.
#include "bsp/trellisk/vrxq/bsp_ethernet.h"
#include "rondelk/app_config.h"
#include "tcpip/drivers/qel9000/qel90_mac.h"

const TCPIP_NETWORK_CONFIG TCPIP_HOSTS_CONFIGURATION[TCPIP_HOSTS_CONFIGURATION_COUNT] = {
    {
        "QEL9000",            // interface
        "DUREDUZUR",          // hostName
        "02:8a:5c:00:00:00",  // macAddr: the controller's own address
        "192.168.2.105",      // ipAddr
        "255.255.255.0",      // ipMask
        "192.168.2.1",        // gateway
        "192.168.2.1",        // priDNS
        "0.0.0.0",            // secondDNS
        "full",               // powerMode
        TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON,
    },
};

namespace {

// The controller as this board connects it.
constexpr TCPIP_MODULE_MAC_QEL9000_CONFIG qel9000ConfigData = {{
    BSP_ETHERNET.spiChannel,
    BSP_ETHERNET.interrupt,
    BSP_ETHERNET.chipSelect,
    BSP_ETHERNET.reset,
    BSP_ETHERNET.strap,
    BSP_ETHERNET.crossover,
}};

}  // namespace

constinit const TCPIP_STACK_MODULE APP_MAC_MODULE = TCPIP_MODULE_MAC_QEL9000;
constinit const void* const APP_MAC_MODULE_CONFIG = &qel9000ConfigData;

const char APP_INTERFACE_NAME[] = "QEL9000";

void APP_StackEventsRegister() {}

void APP_StackEventsProcess() {}
