// UDP: a small table of sockets addressed by index, for the stack's
// services (DHCP client, DNS client, NetBIOS name service, announcement).
//
// Sending: each socket owns one IPv4 transmit packet (ipv4_packet.h) into
// which its datagrams are written; IPv4 completes and sends it. A client
// socket opened with a unicast destination resolves its next hop by ARP in
// the per-interface task before it reports itself connected; a broadcast or
// multicast destination needs no resolution (its hardware address follows
// from the address).
//
// Receiving: a datagram is not copied. Once its length and checksum are
// good and a socket takes it, it stays in the controller's receive buffer
// and the socket's user reads it through the MAC object. Each interface
// holds at most one datagram; the receive dispatch reads no further frame
// of that interface in the pass, and releases the datagram before the
// first frame of the next pass (or the user releases it earlier).
//
// The active-socket model: making a socket ready for writing
// (UDPIsTxPutReady) or reading (UDPIsGetReady) makes it the active socket
// of its interface and that interface the last used one; the put, get,
// count and flush calls that follow act on that active socket. Each user
// completes its prepare-write-flush or prepare-read sequence within one
// call of its task, so no other user comes in between.
//
// Every operation first maps the socket index to its record and fails
// (false, 0, -1 or nothing) for an index outside the table or a socket that
// is not open; only UDPIsConnected accepts a closed one (false). IPv6 is
// refused wherever an address type is given. Main loop only.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_netif.h"
#include "tcpip/ipv4/ipv4_packet.h"
#include "tcpip/transport/udp_wire.h"

// Index into the socket table; INVALID_UDP_SOCKET for none.
using UDP_SOCKET = std::int16_t;
inline constexpr UDP_SOCKET INVALID_UDP_SOCKET = -1;
// A port in host order.
using UDP_PORT = std::uint16_t;

inline constexpr std::uint16_t UDP_HEADER_SIZE = udp_wire::kHeaderSize;
// Ephemeral ports (RFC 6335): 49152 to 65535.
inline constexpr UDP_PORT UDP_EPHEMERAL_FIRST = 49152;
inline constexpr std::uint32_t UDP_EPHEMERAL_COUNT = 16384;

// The module's configuration record. The buffer sizes are kept for the
// record's layout only: sockets have no buffers of their own.
struct UDP_MODULE_CONFIG {
  int nSockets;                 // 8
  std::uint16_t sktTxBuffSize;  // 512, not used
  std::uint16_t sktRxBuffSize;  // 512, not used
};

enum UDP_STATE : std::uint8_t {
  UDP_CLOSED = 0,
  UDP_GATEWAY_SEND_ARP = 1,  // a client about to (re)start resolving its next hop
  UDP_GATEWAY_GET_ARP = 2,   // waiting for ARP's answer
  UDP_OPENED = 3,            // the next hop's hardware address is in the packet
};

enum UDP_OPEN_TYPE : std::uint8_t {
  UDP_OPEN_SERVER = 0,
  UDP_OPEN_CLIENT = 1,
};

// Only the first two are honoured; the others answer false.
enum UDP_SOCKET_OPTION : std::uint8_t {
  UDP_OPTION_STRICT_PORT = 0,
  UDP_OPTION_STRICT_NET = 1,
  UDP_OPTION_NET_BCAST = 2,
  UDP_OPTION_LTD_BCAST = 3,
  UDP_OPTION_LINGER = 4,
  UDP_OPTION_RX_BUFF = 5,
  UDP_OPTION_TX_BUFF = 6,
  UDP_OPTION_RX_TMO = 7,
  UDP_OPTION_TX_TMO = 8,
  UDP_OPTION_EXCLUSIVE_ADDRESS = 9,
};

enum UDP_SOCKET_BCAST_TYPE : std::uint8_t {
  UDP_BCAST_NETWORK_LIMITED = 0,   // 255.255.255.255
  UDP_BCAST_NETWORK_DIRECTED = 1,  // the interface's network broadcast
};

// The UDP header's fields in host order.
struct UDP_HEADER {
  UDP_PORT SourcePort;
  UDP_PORT DestinationPort;
  std::uint16_t Length;  // header and payload
  std::uint16_t Checksum;
};

struct UDP_SOCKET_FLAGS {
  std::uint8_t bRemoteHostIsROM : 1;  // not used
  std::uint8_t looseRemPort : 1;      // datagrams from any source port are taken
  std::uint8_t looseNetIf : 1;        // datagrams on any interface are taken
  std::uint8_t unused : 5;
};
static_assert(sizeof(UDP_SOCKET_FLAGS) == 1);

// One socket. A localPort of 0 marks a free slot.
struct UDP_SOCKET_DCPT {
  std::uint32_t remoteHost;  // cleared with the record; the destination lives in the packet
  UDP_PORT remotePort;       // destination of sent datagrams; the source port expected
  UDP_PORT localPort;        // source of sent datagrams, the port received on
  TCPIP_NET_IF* pSktNet;     // the interface bound to; none: unbound
  UDP_STATE smState;
  SYS_TICK retryInterval;    // a client's current ARP retry interval, ticks
  std::uint8_t retryCount;   // times the interval was doubled
  UDP_SOCKET_FLAGS flags;
  IP_ADDRESS_TYPE addType;   // IPv4 once the packet exists
  SYS_TICK eventTime;        // tick count when the last resolution started
  IPV4_PACKET* pTxPkt;
};

struct UDP_DCPT_FLAGS {
  std::uint8_t bFirstRead : 1;     // the held datagram has not been positioned for reading
  std::uint8_t bWasDiscarded : 1;  // nothing is held
  std::uint8_t unused : 6;
};

// One per interface, by interface index.
struct UDP_DCPT {
  UDP_SOCKET activeUDPSocket;   // the interface's active socket
  std::uint16_t UDPRxCount;     // payload bytes of the held datagram
  std::uint16_t wGetOffset;     // payload bytes already read (or the position set)
  UDP_SOCKET LastPutSocket;     // last prepared for writing since the last flush
  UDP_DCPT_FLAGS Flags;
  UDP_SOCKET SocketWithRxData;  // the socket the held datagram belongs to
};

// Why a received datagram was dropped, one counter each, in the order of
// the checks.
enum UDP_RX_DROP : std::uint8_t {
  UDP_DROP_SHORT = 0,   // fewer than 8 bytes of header arrived
  UDP_DROP_LENGTH,      // Length below 8 or beyond the bytes that arrived
  UDP_DROP_CHECKSUM,
  UDP_DROP_OWN_SOURCE,  // sent from an address of ours (0.0.0.0 while we have none)
  UDP_DROP_NO_SOCKET,   // no socket takes it (or none could be re-aimed)
  UDP_DROP_COUNT,
};

// ---- Module entries ----------------------------------------------------------------------
// True; false when the heap is missing or memory is short (reported).
[[nodiscard]] bool UDPInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl,
                           const UDP_MODULE_CONFIG* pUdpInit);
void UDPDeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl);
// Per interface and pass, before the receive dispatch: the ARP resolution
// of the client sockets bound to it.
void UDPTask(TCPIP_NET_IF* pNetIf);

// ---- Sockets ------------------------------------------------------------------------------
// A socket that takes datagrams to `localPort` (0: an ephemeral port) from
// anyone on any interface; the sender of the last one becomes the
// destination. A `localAddress` other than 0.0.0.0 must be an address of
// an enabled interface, which the socket is then bound to.
[[nodiscard]] UDP_SOCKET UDPOpenServer(IP_ADDRESS_TYPE addType, UDP_PORT localPort,
                                       const IP_MULTI_ADDRESS* localAddress);
// A socket to `remotePort` of `remoteAddress` (none: no destination yet,
// connected at once), from an ephemeral port, on the default interface.
[[nodiscard]] UDP_SOCKET UDPOpenClient(IP_ADDRESS_TYPE addType, UDP_PORT remotePort,
                                       const IP_MULTI_ADDRESS* remoteAddress);
// Frees the slot, its packet (unless IPv4 still holds it: its
// acknowledgement frees it) and a datagram held for it, and forgets it as
// any interface's active or last-written socket.
void UDPClose(UDP_SOCKET s);
[[nodiscard]] bool UDPIsConnected(UDP_SOCKET s);
// A new local port (0: ephemeral; a port in use by any open socket, this
// one included, is refused) and the interface of `localAddress` (none or
// 0.0.0.0: the default interface).
[[nodiscard]] bool UDPBind(UDP_SOCKET s, IP_ADDRESS_TYPE addType, UDP_PORT localPort,
                           const IP_MULTI_ADDRESS* localAddress);
// As UDPSetDestinationIPAddress, then the remote port.
[[nodiscard]] bool UDPRemoteBind(UDP_SOCKET s, IP_ADDRESS_TYPE addType, UDP_PORT remotePort,
                                 const IP_MULTI_ADDRESS* remoteAddress);
// STRICT_PORT and STRICT_NET: strict when optParam is not none (the pointer
// is a switch, never read).
[[nodiscard]] bool UDPSetOptions(UDP_SOCKET s, UDP_SOCKET_OPTION option, void* optParam);
// The destination becomes a broadcast, its hardware address ff:ff:ff:ff:ff:ff.
// DIRECTED needs `hNet` up.
[[nodiscard]] bool UDPSetBcastIPV4Address(UDP_SOCKET s, UDP_SOCKET_BCAST_TYPE bcastType,
                                          TCPIP_NET_HANDLE hNet);
// The destination address (none: 0.0.0.0). A unicast destination keeps the
// hardware address the socket has (no new resolution); a broadcast or
// multicast one gets its own.
[[nodiscard]] bool UDPSetDestinationIPAddress(UDP_SOCKET s, IP_ADDRESS_TYPE addType,
                                              const IP_MULTI_ADDRESS* remoteAddress);
// The source address of the next datagram only.
[[nodiscard]] bool UDPSetSourceIPAddress(UDP_SOCKET s, IP_ADDRESS_TYPE addType,
                                         const IP_MULTI_ADDRESS* localAddress);
// Binds the socket (and its packet) to the interface and makes it that
// interface's active socket; none only unbinds it.
void UDPSocketSetNet(UDP_SOCKET s, TCPIP_NET_HANDLE hNet);

// ---- Writing: UDPIsTxPutReady, UDPPut/UDPPutArray, UDPFlush ---------------------------------
// Prepares the socket for writing `count` bytes and answers how many can be
// written; 0 unless the socket is open, bound, connected (its next hop
// known) and the controller can take a frame.
[[nodiscard]] std::uint16_t UDPIsTxPutReady(UDP_SOCKET s, std::uint16_t count);
std::uint16_t UDPPutArray(UDP_SOCKET s, const std::uint8_t* cData, std::uint16_t wDataLen);
std::uint16_t UDPPut(UDP_SOCKET s, std::uint8_t v);
// 8 plus the payload written so far.
[[nodiscard]] std::uint16_t UDPGetTxCount(UDP_SOCKET s);
// Sends the datagram built; answers its UDP length, 0 when nothing was done.
// A datagram that cannot go out now waits in IPv4's queue; the socket then
// writes its next one into a copy of its packet.
std::uint16_t UDPFlush(UDP_SOCKET s);
// Moves the controller's write pointer (legacy; the datagram being built is
// not changed).
bool UDPSetTxOffset(UDP_SOCKET s, std::uint16_t wOffset);
void UDPResetHeader(UDP_HEADER* h);

// ---- Reception -----------------------------------------------------------------------------
// The receive dispatch, protocol 17, the read pointer just behind the IPv4
// header; `len` is the IPv4 payload length. True when a socket holds the
// datagram (the frame stays in the controller); false when it was dropped
// (and released).
[[nodiscard]] bool UDPProcessIPv4(TCPIP_NET_IF* pNetIf, NODE_INFO* remote, IPV4_ADDR* localIP,
                                  std::uint16_t len);
// Releases the datagram the interface holds, if any (none ignored).
void UDPDiscardNet(TCPIP_NET_IF* pNetIf);

// ---- Reading: UDPIsGetReady, UDPGet/UDPGetArray, UDPDiscard --------------------------------
// Prepares the socket for reading: the unread payload bytes of the datagram
// held for it, 0 if none.
[[nodiscard]] std::uint16_t UDPIsGetReady(UDP_SOCKET s);
// Reads up to wDataLen unread bytes (none cData: skips them); answers the
// count. Nothing past the datagram's end is ever read.
std::uint16_t UDPGetArray(UDP_SOCKET s, std::uint8_t* cData, std::uint16_t wDataLen);
std::uint16_t UDPGet(UDP_SOCKET s, std::uint8_t* v);
// Releases the datagram the socket's interface holds.
void UDPDiscard(UDP_SOCKET s);
// The read position := `wOffset` bytes into the payload.
void UDPSetRxOffset(UDP_SOCKET s, std::uint16_t wOffset);

// ---- For tests ------------------------------------------------------------------------------
[[nodiscard]] std::uint32_t UDPDropCount(UDP_RX_DROP reason);
// The socket's record (open or not); none outside the table.
[[nodiscard]] const UDP_SOCKET_DCPT* UDPSocketInfo(UDP_SOCKET s);
// The interface's receive state; none before the module started.
[[nodiscard]] const UDP_DCPT* UDPNetDcpt(const TCPIP_NET_IF* pNetIf);
