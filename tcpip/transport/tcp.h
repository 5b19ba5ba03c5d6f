// TCP: a fixed table of socket slots, each open socket with its record, a
// circular transmit FIFO and a circular receive FIFO from the stack heap and
// one IPv4 transmit packet through which every segment it sends travels.
//
// A server socket listens on a port and serves one connection at a time,
// going back to listening when it ends (several server sockets on one port
// serve several connections at once; there is no backlog). A client socket
// has its next hop resolved by ARP, then sends its SYN. Nothing reaches the
// application but through the FIFOs and the socket state: there are no
// callbacks. The module tick (every 5 ms, rounded up to whole system ticks)
// does everything time-driven.
//
// What this TCP does not do, by design: there is no TIME-WAIT (a closed
// server socket listens again at once, a client socket is freed); a
// segment for which no socket exists is dropped without a reset; an idle
// connection sends keep-alives after 10 s and ends after six unanswered
// ones; a socket in CLOSE-WAIT sends its FIN by itself 200 ms after the
// peer's FIN; initial sequence numbers come from the stack's shared LFSR;
// every destination counts as local, so a SYN always offers an MSS of 1460.
//
// What every call returns by connection state:
//   TCPIsPutReady, TCPPut, TCPPutArray: the free space or the bytes written
//     in ESTABLISHED and CLOSE-WAIT; 0 in every other state and for an
//     invalid handle.
//   TCPIsGetReady, TCPGet, TCPGetArray, TCPDiscard: the unread data in
//     every state (data received earlier stays readable until the socket is
//     reset or freed); 0 for an invalid handle.
//   TCPIsConnected: true in ESTABLISHED, FIN-WAIT-1, FIN-WAIT-2 and
//     CLOSE-WAIT.
//   TCPDisconnect: false only when the send failed with a negative result
//     (the state then stays); true otherwise, also when there is nothing to
//     do.
//   TCPWasReset: true once after each reset to idle, and always for an
//     invalid handle.
// A handle is invalid when it is negative, at or above the number of
// slots, or names an empty slot. A client socket that the peer resets or
// that completes its close is freed at once, and its handle is invalid from
// then on until a later open reuses the slot.
//
// Everything runs in the main loop except _TcpTmoHandler (tick interrupt).
#pragma once

#include <cstdint>

#include "system/sys_tick.h"
#include "tcpip/core/tcpip_netif.h"
#include "tcpip/ipv4/ipv4_packet.h"

// Index into the socket table; TCP_SOCKET_INVALID (-1) is no socket.
using TCP_SOCKET = std::int16_t;
inline constexpr TCP_SOCKET TCP_SOCKET_INVALID = -1;
// A port number, in host order in every call.
using TCP_PORT = std::uint16_t;

enum TCP_OPEN_TYPE : std::uint8_t {
  TCP_OPEN_SERVER = 0,
  TCP_OPEN_CLIENT = 1,
};

// The module's configuration record. nSockets 0 counts as 6.
struct TCP_MODULE_CONFIG {
  int nSockets;                  // socket slots
  std::uint16_t sktTxBuffSize;   // transmit FIFO of every socket opened, in bytes
  std::uint16_t sktRxBuffSize;   // receive FIFO
};
// {6, 512, 512}: what a none configuration selects.
extern const TCP_MODULE_CONFIG tcpConfigDefault;

enum TCP_SOCKET_OPTION : std::uint8_t {
  TCP_OPTION_LINGER = 0,          // optParam: TCP_OPTION_LINGER_DATA
  TCP_OPTION_KEEPPALIVE = 1,      // not supported
  TCP_OPTION_RX_BUFF = 2,         // optParam: the receive FIFO size as a value
  TCP_OPTION_TX_BUFF = 3,         // optParam: the transmit FIFO size as a value
  TCP_OPTION_RX_TMO = 4,          // not supported
  TCP_OPTION_TX_TMO = 5,          // not supported
  TCP_OPTION_NODELAY = 6,         // optParam not none: send at once after every write
  TCP_OPTION_EXCLUSIVE_ADDRESS = 7,  // not supported
};

struct TCP_OPTION_LINGER_DATA {
  bool lingerEnable;     // false: unsent data is dropped when disconnecting
  bool gracefulEnable;   // false: TCPClose resets the connection at once
  std::uint16_t lingerTmo;  // not used
};

// The ways TCPAdjustFIFOSize may divide a socket's buffer space.
enum TCP_ADJUST_FLAGS : std::uint8_t {
  TCP_ADJUST_GIVE_REST_TO_RX = 0x01,
  TCP_ADJUST_GIVE_REST_TO_TX = 0x02,
  TCP_ADJUST_PRESERVE_RX = 0x04,
  TCP_ADJUST_PRESERVE_TX = 0x08,
  TCP_ADJUST_TX_ONLY = 0x10,
  TCP_ADJUST_RX_ONLY = 0x20,
};
[[nodiscard]] constexpr TCP_ADJUST_FLAGS operator|(TCP_ADJUST_FLAGS a, TCP_ADJUST_FLAGS b) {
  return static_cast<TCP_ADJUST_FLAGS>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

// ---- Module entries -------------------------------------------------------------------
// Once per interface brought up; the first call allocates the socket table
// and the module's tick timer from the configuration (none: the default).
// False without a heap, or when the table or the timer cannot be had.
[[nodiscard]] bool TCPInit(const TCPIP_STACK_MODULE_CTRL* stackInit,
                           const TCP_MODULE_CONFIG* pTcpInit);
// Aborts the sockets bound to the interface going down; the last call frees
// every socket, the table and the timer.
void TCPDeInit(const TCPIP_STACK_MODULE_CTRL* stackInit);
// The tick timer's callback (tick interrupt): counts a module tick.
void _TcpTmoHandler(SYS_TICK currSysTick);
[[nodiscard]] bool TCPTaskPending();
// Everything time-driven, for every socket: pending sends, the auto-transmit
// and window-update timer, the delayed ACK, the CLOSE-WAIT and FIN-WAIT-2
// deadlines, keep-alives, a client's ARP, retransmission.
void TCPTick();
// One received segment, the read pointer at its first byte, `len` the IPv4
// payload length, `localIP` the datagram's destination. The frame is
// released before it returns; the answer is always true.
bool TCPProcessIPv4(TCPIP_NET_IF* pPktIf, NODE_INFO* remote, IPV4_ADDR* localIP, std::uint16_t len);

// ---- Opening and closing --------------------------------------------------------------
// A socket listening on `localPort` (0: an ephemeral port), on the interface
// that owns `localAddress` when one other than 0.0.0.0 is given. IPv6 and an
// address that no interface owns give TCP_SOCKET_INVALID, as does a full
// table or the heap running out.
[[nodiscard]] TCP_SOCKET TCPOpenServer(IP_ADDRESS_TYPE addType, TCP_PORT localPort,
                                       const IP_MULTI_ADDRESS* localAddress);
// A socket that connects to `remoteAddress` (none: 0.0.0.0) and
// `remotePort` from an ephemeral port, on the default interface: the next
// module tick asks ARP for the next hop, then the SYN goes out.
[[nodiscard]] TCP_SOCKET TCPOpenClient(IP_ADDRESS_TYPE addType, TCP_PORT remotePort,
                                       const IP_MULTI_ADDRESS* remoteAddress);
[[nodiscard]] bool TCPIsConnected(TCP_SOCKET hTCP);
// Reports and clears the reset-to-idle mark.
[[nodiscard]] bool TCPWasReset(TCP_SOCKET hTCP);
// A graceful close: the queued data, then a FIN; the socket stays open (a
// server socket listens again when the close completes).
bool TCPDisconnect(TCP_SOCKET hTCP);
// Closes and frees the socket when the close completes (at once when it is
// not connected, or when the linger option asked for no graceful close).
void TCPClose(TCP_SOCKET hTCP);
// The interface the socket is bound to; none for an invalid handle or an
// unbound socket.
[[nodiscard]] TCPIP_NET_HANDLE TCPSocketGetNet(TCP_SOCKET hTCP);

// ---- Writing ---------------------------------------------------------------------------
// The free transmit space, flushing first when a quarter of the FIFO waits
// unsent.
[[nodiscard]] std::uint16_t TCPIsPutReady(TCP_SOCKET hTCP);
std::uint16_t TCPPut(TCP_SOCKET hTCP, std::uint8_t byte);
std::uint16_t TCPPutArray(TCP_SOCKET hTCP, const std::uint8_t* data, std::uint16_t len);
// Writes the text without its NUL; answers the first byte not written.
const std::uint8_t* TCPPutString(TCP_SOCKET hTCP, const std::uint8_t* data);
// Sends one segment of queued data now (the rest follows from the tick).
void TCPFlush(TCP_SOCKET hTCP);

// ---- Reading ---------------------------------------------------------------------------
[[nodiscard]] std::uint16_t TCPIsGetReady(TCP_SOCKET hTCP);
std::uint16_t TCPGet(TCP_SOCKET hTCP, std::uint8_t* byte);
// Up to `len` bytes into `buffer` (none: they are dropped).
std::uint16_t TCPGetArray(TCP_SOCKET hTCP, std::uint8_t* buffer, std::uint16_t len);
std::uint16_t TCPDiscard(TCP_SOCKET hTCP);
[[nodiscard]] std::uint16_t TCPGetRxFIFOFree(TCP_SOCKET hTCP);
// The offset from the next unread byte of the first match of the pattern
// that starts at or after `wStart` and ends within the first `wSearchLen`
// bytes from there (0: all the unread data); 0xFFFF when there is none, 0
// for an invalid handle or an empty pattern. With bTextCompare, letters
// match either case.
[[nodiscard]] std::uint16_t TCPFindArray(TCP_SOCKET hTCP, const std::uint8_t* cFindArray,
                                         std::uint16_t wLen, std::uint16_t wStart,
                                         std::uint16_t wSearchLen, bool bTextCompare);
[[nodiscard]] std::uint16_t TCPFind(TCP_SOCKET hTCP, std::uint8_t cFind, std::uint16_t wStart,
                                    std::uint16_t wSearchLen, bool bTextCompare);
inline constexpr std::uint16_t TCP_FIND_NONE = 0xFFFF;

// ---- Options and buffers -----------------------------------------------------------------
bool TCPSetOptions(TCP_SOCKET hTCP, TCP_SOCKET_OPTION option, void* optParam);
// Re-divides the socket's buffer space (each side at least 25 bytes); false
// with the socket unchanged when the flags contradict each other, memory
// runs out or the data to keep does not fit.
bool TCPAdjustFIFOSize(TCP_SOCKET hTCP, std::uint16_t wMinRXSize, std::uint16_t wMinTXSize,
                       TCP_ADJUST_FLAGS vFlags);

// ---- For tests ---------------------------------------------------------------------------
// Why a received segment was dropped before any socket saw it, one counter
// each, in the order the checks are made.
enum TCP_RX_DROP : std::uint8_t {
  TCP_DROP_SHORT = 0,        // fewer than 20 bytes
  TCP_DROP_ADDRESS,          // not to the interface's own unicast address, or from 0.0.0.0 or port 0
  TCP_DROP_CHECKSUM,
  TCP_DROP_DATA_OFFSET,      // a data offset below 5, or a header longer than the segment
  TCP_DROP_NO_SOCKET,        // no connection and no listener (no reset is sent)
  TCP_DROP_NO_PACKET,        // a listener had no packet for the connection and none could be had
  TCP_DROP_COUNT,
};
// Segments dropped for the reason since the module started.
[[nodiscard]] std::uint32_t TCPDropCount(TCP_RX_DROP reason);
// Segments sent again because the retransmission timer ran out (a SYN, a
// SYN-ACK, data, a FIN, a zero-window probe), over every socket since the
// module started: a load that lost nothing on the wire leaves it alone.
[[nodiscard]] std::uint32_t TCPRetransmissionCount();
