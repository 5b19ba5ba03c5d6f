// What the TCP module's files share among themselves (and with its tests):
// the socket record, the module state, the FIFO arithmetic and the
// internal services of sockets (tcp.cpp), reception (tcp_rx.cpp),
// transmission (tcp_tx.cpp), the FIFO calls (tcp_fifo.cpp) and the module
// tick (tcp_timer.cpp). Nothing outside the module includes it.
//
// FIFO rules. A ring of size + 1 bytes holds at most size bytes.
//   Transmit: txEnd = txStart + size + 1 (exclusive). In ring order txTail
//   (oldest byte not yet acknowledged), txUnackedTail (next byte to send),
//   txHead (where the application writes). txTail..txUnackedTail is sent
//   and unacknowledged, txUnackedTail..txHead written and unsent.
//   Receive: rxEnd = rxStart + size (the last byte, inclusive). rxTail is
//   the next byte the application reads, rxHead where the next in-order
//   byte goes. While a hole is open the out-of-order data lies from
//   rxHead + sHoleSize for wFutureDataSize bytes.
// Positions in a ring are only ever compared through the byte counts
// between them (the helpers below), never as pointers: across the wrap a
// pointer that is "lower" may be further on.
#pragma once

#include <cstdint>

#include "tcpip/transport/tcp.h"
#include "tcpip/transport/tcp_wire.h"

enum TCP_STATE : std::uint16_t {
  TCP_GATEWAY_SEND_ARP = 0,  // client: an ARP request for the next hop is due
  TCP_GATEWAY_GET_ARP = 1,   // client: waiting for the ARP answer
  TCP_LISTEN = 2,
  TCP_SYN_SENT = 3,
  TCP_SYN_RECEIVED = 4,
  TCP_ESTABLISHED = 5,
  TCP_FIN_WAIT_1 = 6,
  TCP_FIN_WAIT_2 = 7,
  TCP_CLOSING = 8,
  TCP_CLOSE_WAIT = 9,
  TCP_LAST_ACK = 10,
  // A client whose connection the keep-alive ended; the slot stays
  // allocated until the application closes it.
  TCP_CLOSED_BUT_RESERVED = 11,
};

// Results of the internal segment send and of the internal disconnect.
enum _TCP_SEND_RES : std::int8_t {
  _TCP_SEND_OK = 0,
  _TCP_SEND_NOT_CONN = 1,
  _TCP_SEND_MAC_BUSY = 2,   // nothing sent, nothing changed: try again later
  _TCP_SEND_NO_SPACE = -1,  // no room for a SYN's option
  _TCP_SEND_NO_PKT = -2,    // the socket has no packet header
};

// The third argument of _TcpSend (a bit set).
inline constexpr std::uint8_t TCP_SEND_RESET_TIMERS = 0x01;  // retransmission timer back to 1 s
inline constexpr std::uint8_t TCP_SEND_KEEP_ALIVE = 0x02;
// A zero-window probe: one byte goes out although the peer's window is 0.
inline constexpr std::uint8_t TCP_SEND_PROBE = 0x04;

struct TCB_STUB_FLAGS {
  std::uint16_t vUnackedKeepalives : 3;  // keep-alives sent with nothing received since
  std::uint16_t bServer : 1;             // listens again when it closes
  std::uint16_t bTimerEnabled : 1;       // retransmission timer; clear: eventTime is the keep-alive deadline
  std::uint16_t bTimer2Enabled : 1;      // auto-transmit or window-update timer
  std::uint16_t bDelayedACKTimerEnabled : 1;
  std::uint16_t bOneSegmentReceived : 1;  // one data segment waits for its delayed ACK
  std::uint16_t bHalfFullFlush : 1;       // TCPPutArray's half-full flush done since the last send
  std::uint16_t bTXASAP : 1;              // send at the next tick, restarting the retransmission timer
  std::uint16_t bTXASAPWithoutTimerReset : 1;  // send at the next tick, leaving it
  std::uint16_t bTXFIN : 1;               // a FIN follows the queued data
  std::uint16_t bSocketReset : 1;         // reset to idle since TCPWasReset last said so
  std::uint16_t unused : 3;
};
static_assert(sizeof(TCB_STUB_FLAGS) == 2, "one 16-bit word");

struct TCB_STUB_FLAGS2 {
  std::uint16_t bFINSent : 1;
  std::uint16_t bSYNSent : 1;       // a repeated SYN reuses the initial sequence number
  std::uint16_t bRXNoneACKed1 : 1;  // first duplicate ACK seen
  std::uint16_t bRXNoneACKed2 : 1;  // second
  std::uint16_t openAddType : 2;    // IP_ADDRESS_TYPE given at open
  std::uint16_t nonLinger : 1;      // drop unsent data when disconnecting
  std::uint16_t nonGraceful : 1;    // TCPClose resets at once
  std::uint16_t seqInc : 1;         // MySEQ already counts our FIN
  std::uint16_t forceKill : 1;      // freed when it closes, even a server socket
  std::uint16_t forceFlush : 1;     // no-delay option
  std::uint16_t zeroWindowProbe : 1;  // a probe of the peer's zero window is out
  std::uint16_t probeAnswered : 1;    // and the peer answered it
  std::uint16_t unused : 2;
};
static_assert(sizeof(TCB_STUB_FLAGS2) == 2, "one 16-bit word");

// The socket record, zeroed at open.
struct TCB_STUB {
  std::uint8_t* txStart;
  std::uint8_t* txEnd;          // one past the last byte
  std::uint8_t* txHead;
  std::uint8_t* txTail;
  std::uint8_t* txUnackedTail;
  std::uint8_t* rxStart;
  std::uint8_t* rxEnd;          // the last byte
  std::uint8_t* rxHead;
  std::uint8_t* rxTail;
  SYS_TICK eventTime;       // retransmission deadline while it runs, else the keep-alive deadline
  SYS_TICK eventTime2;      // auto-transmit / window update; in the ARP states the last request
  SYS_TICK delayedACKTime;
  SYS_TICK closeWaitTime;   // CLOSE-WAIT (for the application) and FIN-WAIT-2 deadline
  std::uint16_t smState;    // TCP_STATE
  TCB_STUB_FLAGS Flags;
  std::uint16_t remoteHash;  // connection hash; the local port while listening
  TCPIP_NET_IF* pSktNet;     // none: any interface
  IPV4_PACKET* pTxPkt;
  IP_ADDRESS_TYPE addType;   // IPv4 whenever the socket has a packet
  SYS_TICK retryInterval;    // ticks
  std::uint32_t MySEQ;       // sequence number of the byte at txUnackedTail
  std::uint32_t RemoteSEQ;   // next sequence number expected from the peer
  TCP_PORT remotePort;
  TCP_PORT localPort;
  std::uint16_t remoteWindow;  // bytes the peer still accepts, counted from MySEQ
  std::uint16_t localWindow;   // window advertised in the last segment sent
  std::uint16_t wFutureDataSize;  // out-of-order data held beyond the hole
  std::int16_t sHoleSize;         // bytes missing before it; -1: no hole
  std::uint16_t wRemoteMSS;
  std::uint16_t localMSS;
  TCP_SOCKET sktIx;
  TCB_STUB_FLAGS2 flags;
  std::uint8_t retryCount;
};

// ---- Module state (tcp.cpp) --------------------------------------------------------------
extern TCB_STUB** TCBStubs;
extern std::uint32_t TcpSockets;
extern int tcpInitCount;
extern TCPIP_HEAP_HANDLE tcpHeapH;
extern SystemTickHandle tcpTimerHandle;
// Module ticks not yet served (written by the tick interrupt).
extern volatile std::uint32_t tcpTickPending;
extern std::uint16_t tcpDefTxSize;
extern std::uint16_t tcpDefRxSize;
extern std::uint16_t tcpMssLocal;
extern std::uint16_t tcpMssNonLocal;

// ---- Constants ----------------------------------------------------------------------------
inline constexpr std::uint16_t TCP_DEFAULT_MSS = 536;  // RFC 9293 3.7.1, without the option
inline constexpr std::uint16_t TCP_MAX_MSS = 1460;     // the Ethernet payload less 40 header bytes
inline constexpr std::uint16_t TCP_MSS_LOCAL = 1460;
inline constexpr std::uint16_t TCP_MSS_NON_LOCAL = 536;
inline constexpr std::uint16_t TCP_MIN_FIFO_SIZE = 25;
inline constexpr std::uint32_t TCP_TICK_MS = 5;
inline constexpr std::uint32_t TCP_START_TIMEOUT_MS = 1000;  // first retransmission interval
inline constexpr std::uint32_t TCP_KEEP_ALIVE_MS = 10000;
inline constexpr unsigned TCP_MAX_UNACKED_KEEP_ALIVES = 6;
inline constexpr std::uint32_t TCP_AUTO_TRANSMIT_MS = 40;
inline constexpr std::uint32_t TCP_WINDOW_UPDATE_MS = 200;
inline constexpr std::uint32_t TCP_DELAYED_ACK_MS = 100;
inline constexpr std::uint32_t TCP_CLOSE_WAIT_MS = 200;
inline constexpr std::uint32_t TCP_FIN_WAIT_2_MS = 5000;
// How long a disconnect keeps trying a busy controller: the longest frame
// (1518 bytes and its preamble) takes 1.2 ms on a 10 Mbit/s line.
inline constexpr std::uint32_t TCP_DISCONNECT_WAIT_US = 1300;
inline constexpr std::uint8_t TCP_MAX_RETRIES = 5;
inline constexpr std::uint8_t TCP_MAX_SYN_RETRIES = 2;  // SYN-RECEIVED
inline constexpr std::uint8_t TCP_SYN_SENT_BACKOFF_RETRIES = 4;
inline constexpr std::uint32_t TCP_SYN_SENT_MAX_MS = 16000;
inline constexpr std::uint8_t TCP_MAX_ARP_BACKOFFS = 6;
// The longest interval between zero-window probes.
inline constexpr std::uint32_t TCP_PROBE_MAX_MS = 32000;
inline constexpr std::uint16_t TCP_EPHEMERAL_FIRST = 49152;
inline constexpr std::uint16_t TCP_EPHEMERAL_COUNT = 16384;

// d milliseconds in system ticks, rounded down.
[[nodiscard]] inline SYS_TICK TcpMsToTicks(std::uint32_t ms) {
  return static_cast<SYS_TICK>((static_cast<std::uint64_t>(_SystemTickResolution) * ms) / 1000u);
}
// A deadline is reached once now is at or past it; the signed difference
// keeps that right across the wrap of the 32-bit tick count.
[[nodiscard]] inline bool TcpTimeReached(SYS_TICK now, SYS_TICK deadline) {
  return static_cast<std::int32_t>(now - deadline) >= 0;
}

// ---- FIFO arithmetic ------------------------------------------------------------------------
// Bytes of the transmit ring (capacity + 1).
[[nodiscard]] inline std::uint32_t TcpTxRing(const TCB_STUB* s) {
  return static_cast<std::uint32_t>(s->txEnd - s->txStart);
}
// Bytes from `from` to `to` in ring order.
[[nodiscard]] inline std::uint32_t TcpTxCount(const TCB_STUB* s, const std::uint8_t* from,
                                              const std::uint8_t* to) {
  return to >= from ? static_cast<std::uint32_t>(to - from)
                    : TcpTxRing(s) - static_cast<std::uint32_t>(from - to);
}
[[nodiscard]] inline std::uint8_t* TcpTxAdvance(const TCB_STUB* s, std::uint8_t* p, std::uint32_t n) {
  const std::uint32_t at = static_cast<std::uint32_t>(p - s->txStart) + n;
  return s->txStart + at % TcpTxRing(s);
}
[[nodiscard]] inline std::uint32_t TcpTxUnsent(const TCB_STUB* s) {
  return TcpTxCount(s, s->txUnackedTail, s->txHead);
}
[[nodiscard]] inline std::uint32_t TcpTxInFlight(const TCB_STUB* s) {
  return TcpTxCount(s, s->txTail, s->txUnackedTail);
}
// Bytes of the receive ring (capacity + 1).
[[nodiscard]] inline std::uint32_t TcpRxRing(const TCB_STUB* s) {
  return static_cast<std::uint32_t>(s->rxEnd - s->rxStart) + 1u;
}
[[nodiscard]] inline std::uint8_t* TcpRxAdvance(const TCB_STUB* s, std::uint8_t* p, std::uint32_t n) {
  const std::uint32_t at = static_cast<std::uint32_t>(p - s->rxStart) + n;
  return s->rxStart + at % TcpRxRing(s);
}

// ---- Sockets (tcp.cpp) ------------------------------------------------------------------------
// The record behind a handle; none for an invalid handle.
[[nodiscard]] TCB_STUB* _TcpSocketChk(TCP_SOCKET hTCP);
// True when `p` is the record of an open socket (compared with the table,
// so a freed record is never read).
[[nodiscard]] bool _TcpIsLiveSocket(const void* p);
[[nodiscard]] TCP_SOCKET TCPOpen(IP_ADDRESS_TYPE addType, TCP_OPEN_TYPE opType, TCP_PORT port,
                                 const IP_MULTI_ADDRESS* hostAddress);
[[nodiscard]] TCP_PORT TcpAllocateEphemeralPort();
[[nodiscard]] bool TCPIsAvailablePort(TCP_PORT port);
void _TcpSocketInitialize(TCB_STUB* pSkt, TCP_SOCKET hTCP, std::uint8_t* txBuff,
                          std::uint16_t txBuffSize, std::uint8_t* rxBuff, std::uint16_t rxBuffSize);
void _TcpSocketSetIdleState(TCB_STUB* pSkt);
void _TcpSocketKill(TCB_STUB* pSkt);
void _TcpSocketBind(TCB_STUB* pSkt, TCPIP_NET_IF* pNet);
[[nodiscard]] std::uint16_t TcpClientIpv4RemoteHash(const IPV4_ADDR* remoteAddress, const TCB_STUB* pSkt);
[[nodiscard]] std::uint16_t TcpConnectionHash(const IPV4_ADDR* remoteAddress, TCP_PORT remotePort,
                                              TCP_PORT localPort);
void _TcpDiscardTx(TCB_STUB* pSkt);
_TCP_SEND_RES _TcpDisconnect(TCB_STUB* pSkt, bool signalFIN);
void _TcpAbort(TCB_STUB* pSkt, bool forceClose);
void _TcpCloseSocket(TCB_STUB* pSkt);
void _TcpCleanup();
// Withdraws from IPv4's retry queue every packet of the socket whose
// payload lies in its transmit buffer (before that buffer is freed,
// replaced or reused for another connection).
void _TcpWithdrawQueued(TCB_STUB* pSkt);

// ---- Transmission (tcp_tx.cpp) ----------------------------------------------------------------
_TCP_SEND_RES _TcpSend(TCB_STUB* pSkt, std::uint8_t vTCPFlags, std::uint8_t vSendFlags);
void _TcpFlush(TCB_STUB* pSkt);
// Starts the retransmission timer afresh (1 s, no retries yet) when it is
// not running, so that something waiting to be sent goes out from the
// module tick.
void _TcpArmRetransmission(TCB_STUB* pSkt);
bool _TCPSendWinIncUpdate(TCB_STUB* pSkt);
[[nodiscard]] IPV4_PACKET* TCPv4AllocateTxPacketStruct(TCB_STUB* pSkt, TCPIP_NET_IF* pNet);
void _Tcpv4AckFnc(IPV4_PACKET* pkt, bool sent, void* param);
// Makes sure the socket's packet is one IPv4 does not hold queued: a queued
// one is replaced by a copy (the queued one stays with IPv4 and is freed by
// its acknowledgement). False when no copy can be had (nothing changed).
[[nodiscard]] bool _TcpEnsureOwnPacket(TCB_STUB* pSkt);
[[nodiscard]] bool TCP_IsTxReady(const TCB_STUB* pSkt);
[[nodiscard]] bool TCP_IsPacketQueued(const TCB_STUB* pSkt);

// ---- FIFO (tcp_fifo.cpp) ----------------------------------------------------------------------
[[nodiscard]] std::uint16_t _TCPIsPutReady(TCB_STUB* pSkt);
[[nodiscard]] std::uint16_t _TCPIsGetReady(const TCB_STUB* pSkt);
[[nodiscard]] std::uint16_t _TCPGetRxFIFOFree(const TCB_STUB* pSkt);

// ---- Reception (tcp_rx.cpp) ---------------------------------------------------------------------
void _TcpClearDropCounts();

// ---- Module tick (tcp_timer.cpp) ---------------------------------------------------------------
void _TcpClearRetransmissionCount();
