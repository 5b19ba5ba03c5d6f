// The module tables: the one place where the stack manager learns which
// protocol modules exist, in which order they start and stop, which of them
// run per interface and which on their own pending test, and where received
// frames go.
//
// The protocol modules' rows live in tcpip/tcpip_modules.cpp, above every
// module they name, alone in their translation unit and their library
// (tcpip_modules; a test links its own tables in their place); a table
// holds the rows of the modules built into the image and may be empty. The
// rows that differ between the images (the MAC driver, the Wi-Fi driver's
// asynchronous task) live in the stack's variant files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tcpip/core/tcpip_stack.h"

// A protocol module's start and stop. Initialisation runs top to bottom,
// de-initialisation bottom to top.
struct TCPIP_STACK_MODULE_ENTRY {
  TCPIP_STACK_MODULE moduleId;
  // Called once per interface being brought up, with stackAction INIT,
  // powerMode FULL, that interface's pNetIf and netIx, and memH the stack
  // heap. configData is the module's row of the application's table or
  // none. False stops the start of the stack; the modules already started
  // on that interface are then de-initialised again.
  bool (*initFunc)(const TCPIP_STACK_MODULE_CTRL* stackData, const void* configData);
  // Called once per interface that the module was initialised on, with
  // stackAction DEINIT and powerMode DOWN. The module frees what it took
  // from the stack heap, deletes its tick timers, and after its last
  // de-initialisation answers false from its pending test (its pending
  // count is zeroed), so its asynchronous task no longer runs.
  void (*deInitFunc)(const TCPIP_STACK_MODULE_CTRL* stackData);
};

// A module with periodic work of its own, polled on every pass.
struct TCPIP_STACK_ASYNC_MODULE_ENTRY {
  bool (*asyncPending)();  // cheap: typically whether a tick timer fired
  void (*asyncHandler)();  // called only after asyncPending said true
};

// Per-interface work run on every pass after the receive dispatch; the
// result is not used.
struct TCPIP_STACK_SYNC_MODULE_ENTRY {
  bool (*syncHandler)(TCPIP_NET_IF* pNetIf);
};

// Per-interface work run on every pass before the receive dispatch (the
// DHCP client's step, UDP's per-interface work), in table order.
struct TCPIP_STACK_GENERIC_MODULE_ENTRY {
  void (*genericHandler)(TCPIP_NET_IF* pNetIf);
};

// Called with the interface and its whole event set whenever a connection
// event is among them.
struct TCPIP_STACK_CONN_EVENT_ENTRY {
  void (*connHandler)(TCPIP_NET_IF* pNetIf, TCPIP_EVENT connEvent);
};

// Where the receive dispatch hands frames. A none slot means the module is
// not in the image: its frames are skipped (the next header read releases
// them).
struct TCPIP_STACK_RX_MODULES {
  // Releases the datagram a UDP socket of the interface may still hold.
  void (*udpDiscardNet)(TCPIP_NET_IF* pNetIf);
  // Reads and checks the IPv4 header at the read pointer; false drops it.
  bool (*ipv4GetHeader)(TCPIP_NET_IF* pNetIf, IPV4_ADDR* localIP, NODE_INFO* remote,
                        std::uint8_t* protocol, std::uint16_t* len);
  // Protocols 1, 6 and 17, with the read pointer behind the IPv4 header and
  // `len` the IPv4 payload length. Each releases the frame itself, except
  // a UDP datagram that a socket took (answer true), which ends the pass's
  // dispatch of the interface and stays with UDP.
  void (*icmpProcess)(TCPIP_NET_IF* pNetIf, NODE_INFO* remote, std::uint16_t len);
  bool (*tcpProcess)(TCPIP_NET_IF* pNetIf, NODE_INFO* remote, IPV4_ADDR* localIP,
                     std::uint16_t len);  // result not used
  bool (*udpProcess)(TCPIP_NET_IF* pNetIf, NODE_INFO* remote, IPV4_ADDR* localIP,
                     std::uint16_t len);
  // EtherType 0x0806, with the read pointer at the ARP packet.
  void (*arpProcess)(TCPIP_NET_IF* pNetIf);
};

// A MAC driver's entries. The interface name doubles as the lookup key of
// interfaces.
struct TCPIP_STACK_MODULE_MAC_ENTRY {
  TCPIP_STACK_MODULE moduleId;
  const char* interfaceName;
  // TCPIP_MAC_RES_OK when ready, TCPIP_MAC_RES_PENDING to be called again
  // at once, a negative error otherwise.
  TCPIP_MAC_RES (*initFunc)(const TCPIP_STACK_MODULE_CTRL* stackData, const void* configData);
  TCPIP_MAC_RES (*deInitFunc)(const TCPIP_STACK_MODULE_CTRL* stackData);  // result not used
  TCPIP_MAC_HANDLE (*openFunc)(TCPIP_STACK_MODULE moduleId);               // none on failure
};

// A driver's configuration query; nothing in this system reads the table.
struct TCPIP_STACK_GET_CONFIG_MODULE_ENTRY {
  TCPIP_STACK_MODULE moduleId;
  std::size_t (*getConfig)(TCPIP_STACK_MODULE modId, void* configBuff, std::size_t buffSize,
                           std::size_t* pConfigSize);
};

// ---- tcpip/tcpip_modules.cpp ------------------------------------------------------------
extern const std::span<const TCPIP_STACK_MODULE_ENTRY> TCPIP_STACK_MODULE_ENTRY_TBL;
extern const std::span<const TCPIP_STACK_ASYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_ASYNC_TBL;
extern const std::span<const TCPIP_STACK_SYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_SYNC_TBL;
extern const std::span<const TCPIP_STACK_GENERIC_MODULE_ENTRY> TCPIP_STACK_MODULE_GENERIC_TBL;
extern const std::span<const TCPIP_STACK_CONN_EVENT_ENTRY> TCPIP_STACK_CONN_EVENT_TBL;
extern const TCPIP_STACK_RX_MODULES TCPIP_STACK_MODULE_RX_TBL;
// The link-local service an interface falls back to when its DHCP client
// stops (ZCLL_ON in its start flags); none: not in the image, the static
// address is restored at once.
extern bool (*const _TCPIPStackZcllEnable)(TCPIP_NET_HANDLE hNet);

// ---- the stack's variant files (one per image) ------------------------------------------
// The image's MAC driver.
extern const std::span<const TCPIP_STACK_MODULE_MAC_ENTRY> TCPIP_STACK_MODULE_MAC_ENTRY_TBL;
// Asynchronous rows of the image's driver, polled after the protocol
// modules' rows.
extern const std::span<const TCPIP_STACK_ASYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_ASYNC_MAC_TBL;
extern const std::span<const TCPIP_STACK_GET_CONFIG_MODULE_ENTRY>
    TCPIP_STACK_MODULE_GET_CONFIG_ENTRY_TBL;
