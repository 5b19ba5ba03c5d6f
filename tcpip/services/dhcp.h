// The DHCP client (RFC 2131): for each interface whose start flags ask for
// it, it obtains an address, mask, gateway and DNS servers, counts the lease
// down and renews it; it tells registered handlers how it goes.
//
// One step of an interface's state machine per stack pass (DHCPTask, before
// the receive dispatch); the link events come through
// DHCPConnectionHandler. It talks UDP from the client port (68) to the
// server port (67). A reply is parsed straight from the socket into locals
// and only an accepted one changes the record: it must come back for our
// transaction and hardware address, carry a server identifier (the one of
// the accepted offer, past the offer) and, when it is an offer or an
// acknowledgement, a usable address; offers are taken only while one is
// awaited.
//
// The lease is counted from v - v/32 seconds of a granted v (about 97 %).
// When it runs out the client makes three renewal attempts, broadcast from
// its address with ciaddr set (by then it is past T2, rebinding, RFC 2131
// 4.4.5), a reply time-out apart, then starts again with a DHCPDISCOVER;
// the interface keeps its address meanwhile.
//
// While the client waits for an offer or an acknowledgement it asks IPv4 to
// let a server's unicast reply to our hardware address through (RFC 2131
// 4.1), since the interface may have no address, or another one, then.
//
// Main loop only; handlers are called synchronously from DHCPTask,
// DHCPConnectionHandler and DHCPDisable and must not register or
// deregister handlers.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_netif.h"
#include "tcpip/transport/udp.h"

// The module's configuration record (the application's row holds the same
// values as the built-in default).
struct DHCP_MODULE_CONFIG {
  bool dhcpEnable;  // not read: the interface's start flags decide
  int dhcpTmo;      // seconds to wait for each reply (2)
  int dhcpCliPort;  // 68
  int dhcpSrvPort;  // 67
};

enum DHCP_EVENT_TYPE : std::uint8_t {
  DHCP_EVENT_DISCOVER = 1,          // a DHCPDISCOVER was sent
  DHCP_EVENT_BOUND = 2,             // a lease was obtained or renewed
  DHCP_EVENT_LEASE_EXPIRED = 3,
  DHCP_EVENT_CONN_LOST = 4,         // the link went down
  DHCP_EVENT_SERVICE_DISABLED = 5,  // the client was disabled
};

// Called with the interface, the event and the registration's parameter.
using DHCP_EVENT_HANDLER = void (*)(TCPIP_NET_HANDLE hNet, DHCP_EVENT_TYPE evType,
                                    const void* param);
using DHCP_HANDLE = const void*;

enum SM_DHCP : std::uint8_t {
  SM_DHCP_IDLE = 0,  // waits for the link-established event
  SM_DHCP_WAIT_LINK = 1,
  SM_DHCP_GET_SOCKET = 2,
  SM_DHCP_SEND_DISCOVERY = 3,
  SM_DHCP_GET_OFFER = 4,
  SM_DHCP_SEND_REQUEST = 5,
  SM_DHCP_GET_REQUEST_ACK = 6,
  SM_DHCP_BOUND = 7,
  // The three renewal pairs are consecutive: one step on moves from each
  // send state to its wait state and from each wait state to the next send.
  SM_DHCP_SEND_RENEW = 8,
  SM_DHCP_GET_RENEW_ACK = 9,
  SM_DHCP_SEND_RENEW2 = 10,
  SM_DHCP_GET_RENEW_ACK2 = 11,
  SM_DHCP_SEND_RENEW3 = 12,
  SM_DHCP_GET_RENEW_ACK3 = 13,
};

struct DHCP_CLIENT_FLAGS {
  std::uint8_t bDHCPEnabled : 1;
  std::uint8_t bIsBound : 1;
  std::uint8_t bOfferReceived : 1;
  std::uint8_t bDHCPServerDetected : 1;  // a reply of 250 bytes or more came while an offer was awaited
  std::uint8_t bUseUnicastMode : 1;      // the broadcast flag is clear in the current exchange
  std::uint8_t reserved : 3;
};

struct DHCP_VALID_VALUES {
  std::uint8_t IPAddress : 1;
  std::uint8_t Gateway : 1;
  std::uint8_t Mask : 1;
  std::uint8_t DNS : 1;
  std::uint8_t DNS2 : 1;
  std::uint8_t HostName : 1;  // never set
  std::uint8_t spare : 2;
};

// One interface's client.
struct DHCP_CLIENT_VARS {
  UDP_SOCKET hDHCPSocket;  // -1 when none
  SM_DHCP smState;
  SYS_TICK dwTimer;         // tick of the last send, or the base of the current lease second
  std::uint32_t dwLeaseTime;  // lease seconds still to count
  std::uint32_t dwServerID;   // option 54 of the accepted offer, first byte most significant
  IPV4_ADDR tempIPAddress;
  IPV4_ADDR tempGateway;
  IPV4_ADDR tempMask;
  IPV4_ADDR tempDNS;
  IPV4_ADDR tempDNS2;
  TCPIP_UINT32_VAL transactionID;
  DHCP_CLIENT_FLAGS flags;
  DHCP_VALID_VALUES validValues;
};

// What a reply parse rejected, one counter each (tests assert which moved).
enum DHCP_RX_DROP : std::uint8_t {
  DHCP_DROP_SHORT = 0,       // the fixed part or an option runs past the data
  DHCP_DROP_NOT_REPLY,       // op is not BOOTREPLY
  DHCP_DROP_XID,             // another transaction
  DHCP_DROP_CHADDR,          // another client
  DHCP_DROP_OPTION_LENGTH,   // an option with a length it cannot have
  DHCP_DROP_NO_SERVER_ID,
  DHCP_DROP_SERVER_ID,       // not the server of the accepted offer
  DHCP_DROP_BAD_ADDRESS,     // an address, mask or router the board cannot work with
  DHCP_DROP_UNEXPECTED,      // an offer when none is awaited, or no message type
  DHCP_DROP_COUNT,
};

// ---- Module entries -------------------------------------------------------------------------
[[nodiscard]] bool DHCPInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl,
                            const DHCP_MODULE_CONFIG* pDhcpConfig);
void DHCPDeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl);
void DHCPTask(TCPIP_NET_IF* pNetIf);
void DHCPConnectionHandler(TCPIP_NET_IF* pNetIf, TCPIP_EVENT connEvent);

// ---- Application and driver entries (a none handle answers false) -----------------------------
// Starts the client when no address service runs on the interface.
bool DHCPEnable(TCPIP_NET_HANDLE hNet);
// Stops it; the interface returns to its static address.
bool DHCPDisable(TCPIP_NET_HANDLE hNet);
[[nodiscard]] bool DHCPIsEnabled(TCPIP_NET_HANDLE hNet);
[[nodiscard]] bool DHCPIsBound(TCPIP_NET_HANDLE hNet);
// None when the module is not running or the heap has no room; hNet none
// means every interface.
[[nodiscard]] DHCP_HANDLE DHCPRegisterHandler(TCPIP_NET_HANDLE hNet, DHCP_EVENT_HANDLER handler,
                                              const void* hParam);
bool DHCPDeRegisterHandler(DHCP_HANDLE hDhcp);

// ---- For tests ------------------------------------------------------------------------------
[[nodiscard]] const DHCP_CLIENT_VARS* DHCPClientOf(const TCPIP_NET_IF* pNetIf);
[[nodiscard]] std::uint32_t DHCPDropCount(DHCP_RX_DROP reason);
