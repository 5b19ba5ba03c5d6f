// The module configuration table both images start the stack from: the
// protocol modules' records (identical in both images) and, last, the
// image's MAC driver with its configuration record.
#include <iterator>

#include "rondelk/app_config.h"
#include "tcpip/ipv4/arp.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/services/http.h"
#include "tcpip/transport/tcp.h"
#include "tcpip/transport/udp.h"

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

}  // namespace

// The rows of the modules, in table order. The driver's row reads two objects
// of the image's configuration, both constant initialised: this table,
// initialised at start-up, finds them set.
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
    {APP_MAC_MODULE, APP_MAC_MODULE_CONFIG},
};
const int TCPIP_STACK_MODULE_CONFIG_TBL_COUNT = static_cast<int>(std::size(TCPIP_STACK_MODULE_CONFIG_TBL));
