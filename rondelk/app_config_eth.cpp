// The Ethernet image's configuration tables.
#include "rondelk/app_config.h"

#include <iterator>

#include "bsp/trellisk/vrxq/bsp_ethernet.h"
#include "tcpip/drivers/qel9000/qel90_mac.h"
#include "tcpip/ipv4/arp.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/services/http.h"
#include "tcpip/transport/tcp.h"
#include "tcpip/transport/udp.h"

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

constexpr ARP_MODULE_CONFIG arpConfigData = {
    5,      // cacheEntries
    true,   // deleteOld
    1200,   // entrySolvedTmo, seconds
    60,     // entryPendingTmo, seconds
    2,      // entryRetryTmo, seconds
    50,     // permQuota, percent
    75,     // purgeThres, percent
    3,      // purgeQuanta
};

constexpr UDP_MODULE_CONFIG udpConfigData = {
    8,    // nSockets
    512,  // sktTxBuffSize
    512,  // sktRxBuffSize
};

constexpr TCP_MODULE_CONFIG tcpConfigData = {
    6,    // nSockets
    512,  // sktTxBuffSize
    512,  // sktRxBuffSize
};

constexpr DHCP_MODULE_CONFIG dhcpConfigData = {
    true,  // dhcpEnable
    2,     // dhcpTmo, seconds
    68,    // dhcpCliPort
    67,    // dhcpSrvPort
};

// The web server: four requests at once, the data buffer its parser is
// made for, the sockets' FIFOs as TCP gives them.
constexpr HTTP_MODULE_CONFIG httpConfigData = {
    APP_HTTP_CONNECTIONS,  // nConnections
    HTTP_DATA_LEN_MIN,     // dataLen: 100
    0,                     // sktTxBuffSize: TCP's own
    0,                     // sktRxBuffSize: TCP's own
    0,                     // configFlags
};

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

// The rows of the modules, in table order.
const TCPIP_STACK_MODULE_CONFIG TCPIP_STACK_MODULE_CONFIG_TBL[] = {
    {TCPIP_MODULE_IPV4, nullptr},
    {TCPIP_MODULE_ICMP, nullptr},
    {TCPIP_MODULE_ARP, &arpConfigData},
    {TCPIP_MODULE_UDP, &udpConfigData},
    {TCPIP_MODULE_TCP, &tcpConfigData},
    {TCPIP_MODULE_DHCP_CLIENT, &dhcpConfigData},
    {TCPIP_MODULE_ANNOUNCE, nullptr},
    {TCPIP_MODULE_DNS_CLIENT, nullptr},
    {TCPIP_MODULE_NBNS, nullptr},
    {TCPIP_MODULE_HTTP_SERVER, &httpConfigData},
    {TCPIP_MODULE_MAC_QEL9000, &qel9000ConfigData},
};
const int TCPIP_STACK_MODULE_CONFIG_TBL_COUNT =
    static_cast<int>(std::size(TCPIP_STACK_MODULE_CONFIG_TBL));

const char APP_INTERFACE_NAME[] = "QEL9000";
