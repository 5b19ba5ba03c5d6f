// The discovery announcement: lets a discovery tool on the local network
// find the board. Whenever an interface obtains or renews its DHCP lease,
// loses its link or has its DHCP client disabled, and whenever a tool
// sends a discovery request (a datagram whose first byte is 'D') from UDP
// port 30303 to the board's port 30303, the board broadcasts one record
// (announce_wire.h: hardware address, driver name, host name, IPv4
// address) to port 30303 of the interface's subnet.
//
// Requests only set the interface's bit in a mask, so any number of them
// before the sender runs give one record. The listener (TCPIP_ANNOUNCE_Task,
// per interface after the receive dispatch) takes the requests; the sender
// (TCPIP_ANNOUNCE_Send, an asynchronous task the stack runs while a bit is
// set) serves the bits: an interface that is up and linked gets its record,
// one that is not has its request dropped. When UDP has no socket or no
// room for the record, the bits stay and a later pass sends it.
//
// Main loop only; the DHCP client calls the handler from its own calls.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_netif.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/transport/udp.h"

inline constexpr UDP_PORT ANNOUNCE_PORT = 30303;

// The module's configuration record: no fields; the table passes none.
struct TCPIP_ANNOUNCE_MODULE_CONFIG {
  std::uint8_t unused;
};

enum TCPIP_ANNOUNCE_SM : std::uint8_t {
  DISCOVERY_HOME = 0,
  DISCOVERY_LISTEN = 1,
  DISCOVERY_REQUEST_RECEIVED = 2,
  DISCOVERY_DISABLED = 3,  // not entered
};

// Field types of the record (announce_wire.h).
enum ANNOUNCE_FIELD_PAYLOAD : std::uint8_t {
  ANNOUNCE_FIELD_TRUNCATED = 1,  // never sent
  ANNOUNCE_FIELD_MAC_ADDR = 2,
  ANNOUNCE_FIELD_MAC_TYPE = 3,
  ANNOUNCE_FIELD_HOST_NAME = 4,
  ANNOUNCE_FIELD_IPV4_ADDRESS = 5,
  ANNOUNCE_FIELD_IPV6_UNICAST = 6,    // reserved
  ANNOUNCE_FIELD_IPV6_MULTICAST = 7,  // reserved
};

struct TCPIP_ANNOUNCE_DCPT {
  TCPIP_ANNOUNCE_SM sm;  // the listener's state
  UDP_SOCKET skt;        // the listener's socket, -1 when none
};

// Requests that gave no record, one counter each.
enum ANNOUNCE_RX_DROP : std::uint8_t {
  ANNOUNCE_DROP_NOT_REQUEST = 0,  // a datagram to the port whose first byte is not 'D'
  ANNOUNCE_DROP_NOT_LINKED,       // the interface was down, unlinked or without an address when its bit was served
  ANNOUNCE_DROP_COUNT,
};

// ---- Module entries ------------------------------------------------------------------------
// False when the handler cannot be registered with the DHCP client.
[[nodiscard]] bool TCPIP_ANNOUNCE_Init(const TCPIP_STACK_MODULE_CTRL* stackCtrl,
                                       const TCPIP_ANNOUNCE_MODULE_CONFIG* announceData);
void TCPIP_ANNOUNCE_DeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl);
// The listener, one step per call; false for none, or when nothing came.
bool TCPIP_ANNOUNCE_Task(TCPIP_NET_IF* pNetIf);
// True while an announcement is pending for some interface.
[[nodiscard]] bool TCPIP_ANNOUNCE_TaskPending();
// The sender.
void TCPIP_ANNOUNCE_Send();
// The DHCP client's events: a lease obtained or renewed, the link lost, the
// client disabled ask for a record; the others are ignored.
void ANNOUNCE_Notify(TCPIP_NET_HANDLE hNet, DHCP_EVENT_TYPE evType, const void* param);

// ---- For tests ------------------------------------------------------------------------------
[[nodiscard]] const TCPIP_ANNOUNCE_DCPT* TCPIP_ANNOUNCE_State();
[[nodiscard]] std::uint32_t TCPIP_ANNOUNCE_RequestMask();
[[nodiscard]] std::uint32_t TCPIP_ANNOUNCE_DropCount(ANNOUNCE_RX_DROP reason);
