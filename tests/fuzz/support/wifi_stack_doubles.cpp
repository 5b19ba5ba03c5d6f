// What the Wi-Fi driver reaches of the stack beyond its core, for the Wi-Fi
// fuzz target: module tables without a protocol module (the target runs
// none) and ARP's resolution, which the driver's gratuitous ARP asks for.
// As the driver's unit tests have them, without their failing allocation:
// the fuzz targets wrap the heap calls for their own count.
#include "tcpip/core/tcpip_modules.h"
#include "tcpip/ipv4/arp.h"

constinit const std::span<const TCPIP_STACK_MODULE_ENTRY> TCPIP_STACK_MODULE_ENTRY_TBL{};
constinit const std::span<const TCPIP_STACK_ASYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_ASYNC_TBL{};
constinit const std::span<const TCPIP_STACK_SYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_SYNC_TBL{};
constinit const std::span<const TCPIP_STACK_GENERIC_MODULE_ENTRY> TCPIP_STACK_MODULE_GENERIC_TBL{};
constinit const std::span<const TCPIP_STACK_CONN_EVENT_ENTRY> TCPIP_STACK_CONN_EVENT_TBL{};
constinit const TCPIP_STACK_RX_MODULES TCPIP_STACK_MODULE_RX_TBL = {};
bool (*const _TCPIPStackZcllEnable)(TCPIP_NET_HANDLE hNet) = nullptr;

ARP_RESULT ARPResolve(TCPIP_NET_HANDLE, const IPV4_ADDR*) { return ARP_RES_ENTRY_NEW; }
