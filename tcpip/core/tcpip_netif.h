// The interface record and the stack's internal services on it: the
// configuration load, the lookups by name, index, address and driver, the
// address accessors, setters and tests the modules use, and the address
// services (DHCP client or the static address).
//
// Modules inside the stack use the record directly; these calls trust the
// pointer they are given (none is accepted and answers 0 or none). Handles
// from the application go through _TCPIPStackHandleToNet first.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_notify.h"
#include "tcpip/core/tcpip_stack.h"

// One 16-bit word of interface flags (first field = least significant bit).
// Only the main loop writes it. The interrupt-side "new event" flag lives in
// its own byte of the record (bNewTcpipEventAvlbl), so that a bit-field
// write here can never undo it; bit 7 keeps its place in the word.
struct TCPIP_STACK_NET_IF_FLAGS {
  std::uint16_t bIsDHCPEnabled : 1;     // the DHCP client serves the interface
  std::uint16_t bIsZcllEnabled : 1;
  std::uint16_t bIsDHCPSrvEnabled : 1;
  std::uint16_t bIsDNSServerAuto : 1;   // DNS servers come from the DHCP client
  std::uint16_t bInterfaceEnabled : 1;  // the interface is up
  std::uint16_t bIPv6Enabled : 1;
  std::uint16_t bIPv6InConfig : 1;
  std::uint16_t bEventBitUnused : 1;
  std::uint16_t powerMode : 3;          // TCPIP_MAC_POWER_MODE
  std::uint16_t localAndType : 2;       // TCPIP_LOCAL_MASK_TYPE
  std::uint16_t localOrType : 2;        // TCPIP_LOCAL_MASK_TYPE
  std::uint16_t reserved : 1;
};
static_assert(sizeof(TCPIP_STACK_NET_IF_FLAGS) == 2, "the flags are one 16-bit word");

// Which masks the local-network test uses.
enum TCPIP_LOCAL_MASK_TYPE : std::uint8_t {
  TCPIP_LOCAL_MASK_ZERO = 0,
  TCPIP_LOCAL_MASK_ONE = 1,  // all ones
  TCPIP_LOCAL_MASK_NET = 2,  // the interface's netMask
  TCPIP_LOCAL_MASK_SET = 3,  // localAndMask or localOrMask
};

enum TCPIP_STACK_ADDRESS_SERVICE_TYPE : std::uint8_t {
  TCPIP_STACK_ADDRESS_SERVICE_NONE = 0,
  TCPIP_STACK_ADDRESS_SERVICE_DHCPC = 1,
  TCPIP_STACK_ADDRESS_SERVICE_ZCLL = 2,
  TCPIP_STACK_ADDRESS_SERVICE_DHCPS = 3,
};

enum TCPIP_STACK_ADDRESS_SERVICE_EVENT : std::uint8_t {
  TCPIP_STACK_ADDRESS_SERVICE_EVENT_NONE = 0,
  TCPIP_STACK_ADDRESS_SERVICE_EVENT_RUN_FAIL = 1,
  TCPIP_STACK_ADDRESS_SERVICE_EVENT_CONN_LOST = 2,
  TCPIP_STACK_ADDRESS_SERVICE_EVENT_USER_STOP = 3,
};

// One network interface. The records live in one array from the stack
// heap, from TCPIP_STACK_Init to TCPIP_STACK_DeInit.
struct TCPIP_NET_IF {
  std::uint16_t size;   // not used (0)
  std::uint16_t macId;  // TCPIP_STACK_MODULE of the driver; MAC_NONE: none
  IPV4_ADDR netIPAddr;  // current addresses
  IPV4_ADDR netMask;
  IPV4_ADDR netGateway;
  IPV4_ADDR PrimaryDNSServer;
  IPV4_ADDR SecondaryDNSServer;
  IPV4_ADDR DefaultIPAddr;  // configured (static) addresses
  IPV4_ADDR DefaultMask;
  IPV4_ADDR DefaultGateway;
  IPV4_ADDR DefaultDNSServer;
  IPV4_ADDR DefaultDNSServer2;
  std::uint8_t NetBIOSName[16];  // 15 characters, upper case, space-padded, NUL
  MAC_ADDR netMACAddr;           // configured, or written by the driver
  TCPIP_STACK_NET_IF_FLAGS Flags;
  TCPIP_NETWORK_CONFIG_FLAGS startFlags;
  IPV4_ADDR localAndMask;
  IPV4_ADDR localOrMask;
  TCPIP_MAC_HANDLE hIfMac;  // the opened driver; none while down
  // Registered event handlers (TCPIP_STACK_RegisterHandler); only the
  // Wi-Fi image fills it. Appended to in the main loop, walked from the
  // Wi-Fi interrupt.
  SINGLE_LIST registeredClients;
  std::uint16_t netIfIx;  // 0-based index
  // Events recorded for the task loop. Written from interrupt context too:
  // the loop takes them only with interrupts masked.
  volatile std::uint16_t activeEvents;
  std::uint8_t linkPrev;  // link state at the last 100 ms poll
  // Set with every recorded event (from interrupt context too); in the
  // Wi-Fi image it means the driver is to be asked for its pending events.
  volatile std::uint8_t bNewTcpipEventAvlbl;
};

// The stack's interfaces; none while the stack is not running.
extern TCPIP_NET_IF* tcpipNetIf;
// The first interface that came up.
extern TCPIP_NET_IF* tcpipDefIf;

// The sender of the frame being dispatched: the driver fills MACAddr when
// the frame's header is read, IPv4 fills IPAddr when its header is read.
extern NODE_INFO remoteNode;

// The record behind a handle from outside the stack, or none when the
// handle is not exactly one of the interface records.
[[nodiscard]] TCPIP_NET_IF* _TCPIPStackHandleToNet(TCPIP_NET_HANDLE hNet);

// ---- Configuration load (TCPIP_STACK_Init) ---------------------------------------
// Loads configuration row i into record i for every row; at the first
// failure reports "Default Flash Network configuration load failed\r\n".
[[nodiscard]] bool InitNetConfig(const TCPIP_NETWORK_CONFIG* pUsrConfig, TCPIP_NET_IF* pNetIf,
                                 int nNets);
// Clears the record and fills it from the texts; false when no MAC driver
// carries the interface name.
[[nodiscard]] bool LoadDefaultConfig(const TCPIP_NETWORK_CONFIG* pUsrConfig, TCPIP_NET_IF* pNetIf);

// ---- Lookups ---------------------------------------------------------------------
[[nodiscard]] int _TCPIPStackNetIx(const TCPIP_NET_IF* pNetIf);  // -1 for none
[[nodiscard]] TCPIP_NET_IF* _TCPIPStackNetByAddress(const IPV4_ADDR* pIpAddress);
[[nodiscard]] TCPIP_NET_IF* _TCPIPStackIpAddToNet(const IPV4_ADDR* pIpAddress, bool useDefault);
[[nodiscard]] TCPIP_NET_IF* _TCPIPStackMacIdToNet(TCPIP_STACK_MODULE macId);
[[nodiscard]] TCPIP_STACK_MODULE _TCPIPStackStringToMACId(const char* str);
[[nodiscard]] const char* _TCPIPStackMACIdToString(TCPIP_STACK_MODULE macId);
[[nodiscard]] TCPIP_MAC_HANDLE _TCPIPStackNetToMac(const TCPIP_NET_IF* pNetIf);

// ---- Accessors: 0 or none unless the interface is up --------------------------------
[[nodiscard]] std::uint32_t _TCPIPStackNetAddress(const TCPIP_NET_IF* pNetIf);
[[nodiscard]] std::uint32_t _TCPIPStackNetMask(const TCPIP_NET_IF* pNetIf);
[[nodiscard]] const std::uint8_t* _TCPIPStackNetMacAddress(const TCPIP_NET_IF* pNetIf);
[[nodiscard]] bool _TCPIPStackIsNetUp(const TCPIP_NET_IF* pNetIf);
// Up, and the link was up at the last 100 ms poll.
[[nodiscard]] bool _TCPIPStackIsNetLinked(const TCPIP_NET_IF* pNetIf);

// ---- Setters (the DHCP client); they do not require the interface up ----------------
void _TCPIPStackSetNetAddress(TCPIP_NET_IF* pNetIf, const IPV4_ADDR* ipAddress,
                              const IPV4_ADDR* mask, bool setDefault);
void _TCPIPStackSetGatewayAddress(TCPIP_NET_IF* pNetIf, const IPV4_ADDR* ipAddress);
void _TCPIPStackSetPriDNSAddress(TCPIP_NET_IF* pNetIf, const IPV4_ADDR* ipAddress);
void _TCPIPStackSetSecondDNSAddress(TCPIP_NET_IF* pNetIf, const IPV4_ADDR* ipAddress);

// ---- Address tests: false for none or an interface that is not up -------------------
[[nodiscard]] bool _TCPIPStackIsAddressOfNet(const TCPIP_NET_IF* pNetIf, const IPV4_ADDR* pIpAdd);
[[nodiscard]] bool _TCPIPStackIsNetBcastAddress(const TCPIP_NET_IF* pNetIf,
                                                const IPV4_ADDR* pIpAdd);
// 255.255.255.255 or the interface's directed broadcast.
[[nodiscard]] bool _TCPIPStackIsBcastAddress(const TCPIP_NET_IF* pNetIf, const IPV4_ADDR* pIpAdd);
[[nodiscard]] bool _TCPIPStackIsLocalNetwork(const TCPIP_NET_IF* pNetIf, IPV4_ADDR destIpAdd);
// The destination filter of received IPv4 datagrams, the same in both
// images (defined with the receive dispatch): true when the destination is
// the interface's address (never 0.0.0.0), a broadcast for it or a
// multicast address.
[[nodiscard]] bool TCPIP_STACK_VerifyPktIf(const TCPIP_NET_IF* pNetIf, const IPV4_ADDR* pktDestIP);

// ---- Address services ------------------------------------------------------------------
// Clears the running services and starts the DHCP client when the flags
// ask for it; answers the service selected.
TCPIP_STACK_ADDRESS_SERVICE_TYPE _TCPIPStackAddressServiceSelect(
    TCPIP_NET_IF* pNetIf, TCPIP_NETWORK_CONFIG_FLAGS configFlags);
[[nodiscard]] bool _TCPIPStackAddressServiceCanStart(const TCPIP_NET_IF* pNetIf,
                                                     TCPIP_STACK_ADDRESS_SERVICE_TYPE adSvcType);
// A service reports that it stopped: the DHCP client's run failure or user
// stop falls back to link-local (when configured and offered) or to the
// static address. A lost connection and the DHCP server change nothing.
void _TCPIPStackAddressServiceEvent(TCPIP_NET_IF* pNetIf, TCPIP_STACK_ADDRESS_SERVICE_TYPE adSvcType,
                                    TCPIP_STACK_ADDRESS_SERVICE_EVENT evType);
// The configured address, mask and gateway become the current ones.
void _TCPIPStackAddressServiceSetDefault(TCPIP_NET_IF* pNetIf);
