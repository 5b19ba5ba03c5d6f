// The network stack as the application and the stack's modules see it:
// start and tear-down from the configuration tables, the task that the main
// loop runs on every pass, the interfaces and their addresses, and the
// handlers of interface events.
//
// Everything runs in the main loop except where a comment says otherwise.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_heap.h"
#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/core/tcpip_mac.h"

// Module identifiers (the failure messages print them in decimal). MAC
// drivers are numbered from TCPIP_MODULE_MAC_NONE.
enum TCPIP_STACK_MODULE : std::uint16_t {
  TCPIP_MODULE_NONE = 0,
  TCPIP_MODULE_IPV4 = 1,
  TCPIP_MODULE_ICMP = 2,
  TCPIP_MODULE_ARP = 3,
  TCPIP_MODULE_UDP = 7,
  TCPIP_MODULE_TCP = 8,
  TCPIP_MODULE_DHCP_CLIENT = 9,
  TCPIP_MODULE_DHCP_SERVER = 10,
  TCPIP_MODULE_ANNOUNCE = 11,
  TCPIP_MODULE_DNS_CLIENT = 12,
  TCPIP_MODULE_ZCLL = 14,
  TCPIP_MODULE_NBNS = 16,
  TCPIP_MODULE_HTTP_SERVER = 20,
  TCPIP_MODULE_TCPIP_MANAGER = 31,  // the manager's own allocations
  TCPIP_MODULE_MAC_NONE = 0x1000,
  TCPIP_MODULE_MAC_QEL9000 = 0x1020,  // the Ethernet controller
  TCPIP_MODULE_MAC_WRX700 = 0x1050,   // the Wi-Fi module
};

// Why a module's initialisation or de-initialisation is called. This system
// passes only INIT (start) and DEINIT (tear-down).
enum TCPIP_STACK_ACTION : std::uint8_t {
  TCPIP_STACK_ACTION_INIT = 0,
  TCPIP_STACK_ACTION_REINIT = 1,
  TCPIP_STACK_ACTION_DEINIT = 2,
  TCPIP_STACK_ACTION_IF_UP = 3,
  TCPIP_STACK_ACTION_IF_DOWN = 4,
};

// Start flags of an interface's configuration.
enum TCPIP_NETWORK_CONFIG_FLAGS : std::uint8_t {
  TCPIP_NETWORK_CONFIG_NONE = 0,
  TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON = 1,
  TCPIP_NETWORK_CONFIG_ZCLL_ON = 2,
  TCPIP_NETWORK_CONFIG_DHCP_SERVER_ON = 4,
};

// The text configuration of one interface. `interface` names the MAC
// driver (and finds the interface again later). A `macAddr` of none, all
// zeros or "02:8a:5c:00:00:00" lets the driver use the controller's own
// address. A none address text leaves that address 0.0.0.0.
struct TCPIP_NETWORK_CONFIG {
  const char* interface;
  const char* hostName;
  const char* macAddr;
  const char* ipAddr;
  const char* ipMask;
  const char* gateway;
  const char* priDNS;
  const char* secondDNS;
  const char* powerMode;  // only "full" starts
  TCPIP_NETWORK_CONFIG_FLAGS startFlags;
};

// A row of the application's module configuration table: the module's own
// configuration record, or none for its built-in defaults.
struct TCPIP_STACK_MODULE_CONFIG {
  TCPIP_STACK_MODULE moduleId;
  const void* configData;
};

// An interface as the application holds it: the address of its record.
using TCPIP_NET_HANDLE = const void*;

struct TCPIP_NET_IF;

// What the manager passes to every module's and driver's initialisation
// and de-initialisation.
struct TCPIP_STACK_MODULE_CTRL {
  int nIfs;                         // interfaces the stack was started with
  int nMdls;                        // rows of the application's module table
  TCPIP_HEAP_HANDLE memH;           // the stack heap: modules allocate from it
  TCPIP_NET_IF* pNetIf;             // the interface being brought up or down
  int netIx;                        // its 0-based index
  TCPIP_STACK_ACTION stackAction;   // why the call is made
  TCPIP_MAC_POWER_MODE powerMode;   // FULL at start, DOWN at tear-down
};

// An IPv4 address with its hardware address.
struct NODE_INFO {
  IPV4_ADDR IPAddr;
  MAC_ADDR MACAddr;
};

// ---- Start, tear-down and the task ------------------------------------------

// Starts the stack: the private heap, one interface record per
// configuration row, every interface brought up (its driver, then every
// protocol module), the stack's 100 ms tick. True at once when the stack
// is already running. No table (`pUsrConfig` none) selects the built-in
// one-interface configuration; a table with `nNets` of 0 or less is
// refused (false, nothing printed). On any failure everything done so far
// is undone and the answer is false; a later call may try again.
[[nodiscard]] bool TCPIP_STACK_Init(const TCPIP_NETWORK_CONFIG* pUsrConfig, int nNets,
                                    const TCPIP_STACK_MODULE_CONFIG* pModConfig, int nModules);
// Brings every interface down (modules in reverse order, then the driver)
// and frees everything the stack took. Nothing when it is not running.
void TCPIP_STACK_DeInit();
// One pass of the stack's work. Before a successful start only the
// modules' asynchronous tasks run.
void TCPIP_STACK_Task();

// ---- Interface events (the Wi-Fi image) ----------------------------------------

// A handler of interface events. It may run in the Wi-Fi module's interrupt
// (receive pending and transmit done), so it must be short and only record
// what it is given.
using TCPIP_STACK_EVENT_HANDLER = void (*)(TCPIP_NET_HANDLE hNet, TCPIP_EVENT events,
                                           const void* hParam);
using TCPIP_EVENT_HANDLE = const void*;

// Calls `handler` with the whole event set whenever an event of `evMask`
// is recorded for the interface. None for an unknown interface, a none
// handler or when the stack heap has no room. Handlers stay registered
// until the stack is torn down.
[[nodiscard]] TCPIP_EVENT_HANDLE TCPIP_STACK_RegisterHandler(TCPIP_NET_HANDLE hNet,
                                                             TCPIP_EVENT evMask,
                                                             TCPIP_STACK_EVENT_HANDLER handler,
                                                             const void* hParam);

// ---- Finding interfaces ------------------------------------------------------------
// A handle from the application is accepted only when it is one of the
// stack's interface records; anything else counts as none.

// The first interface whose driver carries this interface name (exact,
// case-sensitive); it need not be up. None for none or an unknown name.
[[nodiscard]] TCPIP_NET_HANDLE TCPIP_STACK_NetHandle(const char* interface);
// The interface name of the interface's driver ("WRX700", "QEL9000").
[[nodiscard]] const char* TCPIP_STACK_NetName(TCPIP_NET_HANDLE hNet);
// The interface with this index; none outside 0 .. interfaces - 1.
[[nodiscard]] TCPIP_NET_HANDLE TCPIP_STACK_IxToNet(int netIx);
// The number of interfaces the stack was started with (0 before).
[[nodiscard]] int TCPIP_STACK_NetworksNo();
// The first interface that came up.
[[nodiscard]] TCPIP_NET_HANDLE TCPIP_STACK_GetDefaultNet();

// ---- Addresses of an interface that is up (0 or none otherwise) --------------------
// Addresses are 32-bit words holding the bytes in network order.
[[nodiscard]] std::uint32_t TCPIP_STACK_NetAddress(TCPIP_NET_HANDLE hNet);
[[nodiscard]] std::uint32_t TCPIP_STACK_NetMask(TCPIP_NET_HANDLE hNet);
[[nodiscard]] std::uint32_t TCPIP_STACK_NetGatewayAddress(TCPIP_NET_HANDLE hNet);
[[nodiscard]] std::uint32_t TCPIP_STACK_NetPriDNSAddress(TCPIP_NET_HANDLE hNet);
[[nodiscard]] std::uint32_t TCPIP_STACK_NetSecondDNSAddress(TCPIP_NET_HANDLE hNet);
// The directed broadcast: (address AND mask) OR NOT mask.
[[nodiscard]] std::uint32_t TCPIP_STACK_NetBcastAddress(TCPIP_NET_HANDLE hNet);
// 15 characters, upper case, padded with spaces.
[[nodiscard]] const char* TCPIP_STACK_NetBIOSName(TCPIP_NET_HANDLE hNet);
// The 6 bytes of the interface's hardware address.
[[nodiscard]] const std::uint8_t* TCPIP_STACK_NetMacAddress(TCPIP_NET_HANDLE hNet);
