// The protocol modules built into the images, in the order the manager
// starts them (it stops them in reverse), their per-pass tasks and the
// receive path. Each protocol module adds its rows here as it joins the
// stack; until then its frames are skipped and it has no work. The test
// build dns_lab repeats these rows in its own tables
// (tests/system/dns_lab/dns_lab_tables.cpp), beside its lab module.
#include "tcpip/core/tcpip_modules.h"

#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/icmp.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/services/announce.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/services/dhcp_hooks.h"
#include "tcpip/services/dns.h"
#include "tcpip/services/http.h"
#include "tcpip/services/nbns.h"
#include "tcpip/transport/tcp.h"
#include "tcpip/transport/udp.h"

namespace {

constexpr TCPIP_STACK_MODULE_ENTRY kModuleRows[] = {
    {TCPIP_MODULE_IPV4,
     [](const TCPIP_STACK_MODULE_CTRL* c, const void* d) {
       return TCPIP_IPV4_Initialize(c, static_cast<const IPV4_MODULE_CONFIG*>(d));
     },
     TCPIP_IPV4_DeInitialize},
    {TCPIP_MODULE_ICMP,
     [](const TCPIP_STACK_MODULE_CTRL* c, const void* d) {
       return ICMPInitialize(c, static_cast<const ICMP_MODULE_GONFIG*>(d));
     },
     ICMPDeinitialize},
    {TCPIP_MODULE_ARP,
     [](const TCPIP_STACK_MODULE_CTRL* c, const void* d) {
       return ARPInitialize(c, static_cast<const ARP_MODULE_CONFIG*>(d));
     },
     ARPDeinitialize},
    {TCPIP_MODULE_UDP,
     [](const TCPIP_STACK_MODULE_CTRL* c, const void* d) {
       return UDPInit(c, static_cast<const UDP_MODULE_CONFIG*>(d));
     },
     UDPDeInit},
    {TCPIP_MODULE_TCP,
     [](const TCPIP_STACK_MODULE_CTRL* c, const void* d) {
       return TCPInit(c, static_cast<const TCP_MODULE_CONFIG*>(d));
     },
     TCPDeInit},
    {TCPIP_MODULE_DHCP_CLIENT,
     [](const TCPIP_STACK_MODULE_CTRL* c, const void* d) {
       return DHCPInit(c, static_cast<const DHCP_MODULE_CONFIG*>(d));
     },
     DHCPDeInit},
    {TCPIP_MODULE_ANNOUNCE,
     [](const TCPIP_STACK_MODULE_CTRL* c, const void* d) {
       return TCPIP_ANNOUNCE_Init(c, static_cast<const TCPIP_ANNOUNCE_MODULE_CONFIG*>(d));
     },
     TCPIP_ANNOUNCE_DeInit},
    {TCPIP_MODULE_DNS_CLIENT,
     [](const TCPIP_STACK_MODULE_CTRL* c, const void* d) {
       return DNSClientInit(c, static_cast<const DNS_CLIENT_MODULE_CONFIG*>(d));
     },
     DNSClientDeInit},
    {TCPIP_MODULE_NBNS,
     [](const TCPIP_STACK_MODULE_CTRL* c, const void* d) {
       return NBNSInit(c, static_cast<const NBNS_MODULE_CONFIG*>(d));
     },
     NBNSDeInit},
    {TCPIP_MODULE_HTTP_SERVER,
     [](const TCPIP_STACK_MODULE_CTRL* c, const void* d) {
       return HTTPInit(c, static_cast<const HTTP_MODULE_CONFIG*>(d));
     },
     HTTPDeInit},
};

constexpr TCPIP_STACK_ASYNC_MODULE_ENTRY kAsyncRows[] = {
    {TCPIP_IPV4_TaskPending, TCPIP_IPV4_Task},
    {ARPTaskPending, ARPTask},
    {TCPTaskPending, TCPTick},
    {TCPIP_ANNOUNCE_TaskPending, TCPIP_ANNOUNCE_Send},
};

// After the receive dispatch: the announcement's listener, the DNS client,
// the name service, then the HTTP server.
constexpr TCPIP_STACK_SYNC_MODULE_ENTRY kSyncRows[] = {
    {TCPIP_ANNOUNCE_Task},
    {DNSClientTask},
    {NBNSTask},
    {HTTPServer},
};

// Before the receive dispatch: the DHCP client, then UDP's resolution of
// client sockets.
constexpr TCPIP_STACK_GENERIC_MODULE_ENTRY kGenericRows[] = {
    {DHCPTask},
    {UDPTask},
};

constexpr TCPIP_STACK_CONN_EVENT_ENTRY kConnRows[] = {
    {DHCPConnectionHandler},
};

}  // namespace

constinit const std::span<const TCPIP_STACK_MODULE_ENTRY> TCPIP_STACK_MODULE_ENTRY_TBL{kModuleRows};
constinit const std::span<const TCPIP_STACK_ASYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_ASYNC_TBL{
    kAsyncRows};
constinit const std::span<const TCPIP_STACK_SYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_SYNC_TBL{kSyncRows};
constinit const std::span<const TCPIP_STACK_GENERIC_MODULE_ENTRY> TCPIP_STACK_MODULE_GENERIC_TBL{
    kGenericRows};
constinit const std::span<const TCPIP_STACK_CONN_EVENT_ENTRY> TCPIP_STACK_CONN_EVENT_TBL{kConnRows};
constinit const TCPIP_STACK_RX_MODULES TCPIP_STACK_MODULE_RX_TBL = {
    UDPDiscardNet,         // udpDiscardNet
    TCPIP_IPV4_GetHeader,  // ipv4GetHeader
    ICMPProcess,           // icmpProcess
    TCPProcessIPv4,        // tcpProcess
    UDPProcessIPv4,        // udpProcess
    [](TCPIP_NET_IF* pIf) { (void)ARPProcess(pIf); },  // arpProcess
};
bool (*const _TCPIPStackZcllEnable)(TCPIP_NET_HANDLE hNet) = ZCLLEnable;
