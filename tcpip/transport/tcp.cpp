// TCP sockets: the module's start and stop, the socket table, opening,
// binding, the connection hash, and every way a connection ends (the
// graceful disconnect, the abort, the close that either frees a socket or
// sends a server socket back to listening).
#include <cstdlib>
#include <cstring>

#include "common/lfsr.h"
#include "platform/vrx.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "tcpip/core/tcpip_atomic.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/transport/tcp_private.h"

const TCP_MODULE_CONFIG tcpConfigDefault = {6, 512, 512};

TCB_STUB** TCBStubs = nullptr;
std::uint32_t TcpSockets = 0;
int tcpInitCount = 0;
TCPIP_HEAP_HANDLE tcpHeapH = nullptr;
SystemTickHandle tcpTimerHandle = nullptr;
volatile std::uint32_t tcpTickPending = 0;
std::uint16_t tcpDefTxSize = 0;
std::uint16_t tcpDefRxSize = 0;
std::uint16_t tcpMssLocal = 0;
std::uint16_t tcpMssNonLocal = 0;

namespace {

constexpr int kDefaultSockets = 6;

void* Alloc(std::size_t n, int line) {
  return _TCPIP_HEAP_MallocDebug(tcpHeapH, n, TCPIP_MODULE_TCP, line);
}

void Free(const void* p) {
  if (p != nullptr) (void)_TCPIP_HEAP_FreeDebug(tcpHeapH, p, TCPIP_MODULE_TCP);
}

bool IsConnectedState(std::uint16_t state) {
  return state == TCP_ESTABLISHED || state == TCP_FIN_WAIT_1 || state == TCP_FIN_WAIT_2 ||
         state == TCP_CLOSE_WAIT;
}

}  // namespace

// ---- Module entries ---------------------------------------------------------------------------

bool TCPInit(const TCPIP_STACK_MODULE_CTRL* stackInit, const TCP_MODULE_CONFIG* pTcpInit) {
  if (stackInit == nullptr) return false;
  if (stackInit->stackAction == TCPIP_STACK_ACTION_IF_UP) return true;
  if (tcpInitCount > 0) {
    ++tcpInitCount;
    return true;
  }
  if (stackInit->memH == nullptr) {
    _SYS_ERROR(__LINE__, __FILE__, "TCP NULL dynamic allocation handle");
    return false;
  }
  tcpHeapH = stackInit->memH;
  const TCP_MODULE_CONFIG* cfg = pTcpInit != nullptr ? pTcpInit : &tcpConfigDefault;
  const int nSockets = cfg->nSockets > 0 ? cfg->nSockets : kDefaultSockets;
  tcpDefTxSize = cfg->sktTxBuffSize;
  tcpDefRxSize = cfg->sktRxBuffSize;
  TCBStubs = static_cast<TCB_STUB**>(_TCPIP_HEAP_CallocDebug(
      tcpHeapH, static_cast<std::size_t>(nSockets), sizeof(TCB_STUB*), TCPIP_MODULE_TCP, __LINE__));
  if (TCBStubs == nullptr) {
    _SYS_ERROR(__LINE__, __FILE__, " TCP Dynamic allocation failed");
    tcpHeapH = nullptr;
    return false;
  }
  TcpSockets = static_cast<std::uint32_t>(nSockets);
  tcpTimerHandle = SYS_TICK_TimerCreate(_TcpTmoHandler);
  if (tcpTimerHandle == nullptr) {
    _TcpCleanup();
    tcpHeapH = nullptr;
    return false;
  }
  (void)_TCPIPStackTake(tcpTickPending);
  // The next whole number of ticks at or above 5 ms.
  const std::uint32_t rate = static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(_SystemTickResolution) * TCP_TICK_MS + 999u) / 1000u);
  (void)SYS_TICK_TimerSetRate(tcpTimerHandle, rate);
  tcpMssLocal = TCP_MSS_LOCAL;
  tcpMssNonLocal = TCP_MSS_NON_LOCAL;
  _TcpClearDropCounts();
  _TcpClearRetransmissionCount();
  tcpInitCount = 1;
  return true;
}

void TCPDeInit(const TCPIP_STACK_MODULE_CTRL* stackInit) {
  if (stackInit == nullptr || tcpInitCount <= 0) return;
  for (std::uint32_t i = 0; i < TcpSockets && TCBStubs != nullptr; ++i) {
    TCB_STUB* s = TCBStubs[i];
    if (s != nullptr && s->pSktNet != nullptr && s->pSktNet == stackInit->pNetIf) _TcpAbort(s, true);
  }
  if (stackInit->stackAction == TCPIP_STACK_ACTION_DEINIT && --tcpInitCount == 0) {
    _TcpCleanup();
    tcpHeapH = nullptr;
  }
}

void _TcpCleanup() {
  if (TCBStubs != nullptr) {
    for (std::uint32_t i = 0; i < TcpSockets; ++i) {
      if (TCBStubs[i] != nullptr) _TcpAbort(TCBStubs[i], true);
    }
    Free(TCBStubs);
    TCBStubs = nullptr;
  }
  TcpSockets = 0;
  if (tcpTimerHandle != nullptr) {
    (void)SYS_TICK_TimerDelete(tcpTimerHandle);
    tcpTimerHandle = nullptr;
  }
  // After the last stop the pending test answers false.
  (void)_TCPIPStackTake(tcpTickPending);
}

// ---- The table ---------------------------------------------------------------------------------

TCB_STUB* _TcpSocketChk(TCP_SOCKET hTCP) {
  if (hTCP < 0 || static_cast<std::uint32_t>(hTCP) >= TcpSockets || TCBStubs == nullptr) {
    return nullptr;
  }
  return TCBStubs[hTCP];
}

bool _TcpIsLiveSocket(const void* p) {
  if (p == nullptr || TCBStubs == nullptr) return false;
  for (std::uint32_t i = 0; i < TcpSockets; ++i) {
    if (TCBStubs[i] == p) return true;
  }
  return false;
}

TCP_PORT TcpAllocateEphemeralPort() {
  TCP_PORT candidate =
      static_cast<TCP_PORT>(TCP_EPHEMERAL_FIRST + (std::rand() % TCP_EPHEMERAL_COUNT));
  for (unsigned tries = 0; tries < TCP_EPHEMERAL_COUNT; ++tries) {
    if (TCPIsAvailablePort(candidate)) return candidate;
    candidate = candidate == 0xFFFF ? TCP_EPHEMERAL_FIRST : static_cast<TCP_PORT>(candidate + 1);
  }
  return 0;
}

bool TCPIsAvailablePort(TCP_PORT port) {
  for (std::uint32_t i = 0; i < TcpSockets && TCBStubs != nullptr; ++i) {
    if (TCBStubs[i] != nullptr && TCBStubs[i]->localPort == port) return false;
  }
  return true;
}

std::uint16_t TcpConnectionHash(const IPV4_ADDR* remoteAddress, TCP_PORT remotePort,
                                TCP_PORT localPort) {
  const std::uint8_t* a = remoteAddress->v;
  const std::uint32_t sum = (a[0] + 256u * a[1]) + (a[2] + 256u * a[3]) + remotePort;
  return static_cast<std::uint16_t>((sum & 0xFFFFu) ^ localPort);
}

std::uint16_t TcpClientIpv4RemoteHash(const IPV4_ADDR* remoteAddress, const TCB_STUB* pSkt) {
  return TcpConnectionHash(remoteAddress, pSkt->remotePort, pSkt->localPort);
}

// ---- Opening -----------------------------------------------------------------------------------

void _TcpSocketInitialize(TCB_STUB* pSkt, TCP_SOCKET hTCP, std::uint8_t* txBuff,
                          std::uint16_t txBuffSize, std::uint8_t* rxBuff, std::uint16_t rxBuffSize) {
  std::memset(pSkt, 0, sizeof(*pSkt));
  pSkt->sktIx = hTCP;
  pSkt->txStart = txBuff;
  pSkt->txEnd = txBuff + txBuffSize + 1;
  pSkt->rxStart = rxBuff;
  pSkt->rxEnd = rxBuff + rxBuffSize;
  pSkt->wRemoteMSS = TCP_DEFAULT_MSS;
  TCBStubs[hTCP] = pSkt;
}

void _TcpSocketSetIdleState(TCB_STUB* pSkt) {
  pSkt->remoteHash = pSkt->localPort;
  pSkt->txHead = pSkt->txTail = pSkt->txUnackedTail = pSkt->txStart;
  pSkt->rxHead = pSkt->rxTail = pSkt->rxStart;

  TCB_STUB_FLAGS& F = pSkt->Flags;
  F.vUnackedKeepalives = 0;
  F.bTimerEnabled = 0;
  F.bTimer2Enabled = 0;
  F.bDelayedACKTimerEnabled = 0;
  F.bOneSegmentReceived = 0;
  F.bHalfFullFlush = 0;
  F.bTXASAP = 0;
  F.bTXASAPWithoutTimerReset = 0;
  F.bTXFIN = 0;
  F.bSocketReset = 1;
  TCB_STUB_FLAGS2& f = pSkt->flags;
  f.bFINSent = 0;
  f.seqInc = 0;
  f.bSYNSent = 0;
  f.bRXNoneACKed1 = 0;
  f.bRXNoneACKed2 = 0;
  f.zeroWindowProbe = 0;
  f.probeAnswered = 0;

  const std::uint32_t high = LFSRRand();
  const std::uint32_t low = LFSRRand();
  pSkt->MySEQ = (high << 16) + low;
  pSkt->sHoleSize = -1;
  pSkt->wFutureDataSize = 0;
  pSkt->remoteWindow = 1;
  // A server socket coming back is no longer bound to the interface it
  // served.
  pSkt->pSktNet = nullptr;
}

TCP_SOCKET TCPOpen(IP_ADDRESS_TYPE addType, TCP_OPEN_TYPE opType, TCP_PORT port,
                   const IP_MULTI_ADDRESS* hostAddress) {
  if (TcpSockets == 0 || TCBStubs == nullptr) return TCP_SOCKET_INVALID;
  TCP_PORT localPort = opType == TCP_OPEN_CLIENT ? 0 : port;
  const TCP_PORT remotePort = opType == TCP_OPEN_CLIENT ? port : 0;
  if (localPort == 0) {
    localPort = TcpAllocateEphemeralPort();
    if (localPort == 0) return TCP_SOCKET_INVALID;
  }
  TCP_SOCKET slot = TCP_SOCKET_INVALID;
  for (std::uint32_t i = 0; i < TcpSockets; ++i) {
    if (TCBStubs[i] == nullptr) {
      slot = static_cast<TCP_SOCKET>(i);
      break;
    }
  }
  if (slot == TCP_SOCKET_INVALID) return TCP_SOCKET_INVALID;

  auto* pSkt = static_cast<TCB_STUB*>(Alloc(sizeof(TCB_STUB), __LINE__));
  auto* txBuff = static_cast<std::uint8_t*>(Alloc(std::size_t{tcpDefTxSize} + 1u, __LINE__));
  auto* rxBuff = static_cast<std::uint8_t*>(Alloc(std::size_t{tcpDefRxSize} + 1u, __LINE__));
  if (pSkt == nullptr || txBuff == nullptr || rxBuff == nullptr) {
    Free(rxBuff);
    Free(txBuff);
    Free(pSkt);
    return TCP_SOCKET_INVALID;
  }
  _TcpSocketInitialize(pSkt, slot, txBuff, tcpDefTxSize, rxBuff, tcpDefRxSize);
  _TcpSocketSetIdleState(pSkt);
  pSkt->pTxPkt = TCPv4AllocateTxPacketStruct(pSkt, pSkt->pSktNet);
  if (pSkt->pTxPkt == nullptr) {
    _TcpSocketKill(pSkt);
    return TCP_SOCKET_INVALID;
  }
  pSkt->flags.openAddType = static_cast<std::uint16_t>(addType & 0x3u);

  if (opType == TCP_OPEN_SERVER) {
    pSkt->localPort = localPort;
    pSkt->Flags.bServer = 1;
    pSkt->smState = TCP_LISTEN;
    pSkt->remoteHash = localPort;
  } else {
    pSkt->localPort = localPort;
    pSkt->remotePort = remotePort;
    // The retransmission timer is due at once: the next tick asks ARP.
    pSkt->eventTime = _SystemTickCount;
    pSkt->Flags.bTimerEnabled = 1;
    IPV4_ADDR remote{};
    if (hostAddress != nullptr) remote = hostAddress->v4Add;
    pSkt->remoteHash = TcpClientIpv4RemoteHash(&remote, pSkt);
    TCPIP_IPV4_SetDestAddress(pSkt->pTxPkt, remote.Val);
    TCPIP_IPV4_SetPacketIPProtocol(pSkt->pTxPkt);
    pSkt->retryCount = 0;
    pSkt->retryInterval = _SystemTickResolution / 4;
    pSkt->smState = TCP_GATEWAY_SEND_ARP;
  }
  return slot;
}

TCP_SOCKET TCPOpenServer(IP_ADDRESS_TYPE addType, TCP_PORT localPort,
                         const IP_MULTI_ADDRESS* localAddress) {
  if (addType == IP_ADDRESS_TYPE_IPV6) return TCP_SOCKET_INVALID;
  TCPIP_NET_IF* pNet = nullptr;
  if (localAddress != nullptr && localAddress->v4Add.Val != 0) {
    pNet = _TCPIPStackIpAddToNet(&localAddress->v4Add, false);
    if (pNet == nullptr) return TCP_SOCKET_INVALID;
  }
  const TCP_SOCKET h = TCPOpen(addType, TCP_OPEN_SERVER, localPort, localAddress);
  if (h != TCP_SOCKET_INVALID && pNet != nullptr) _TcpSocketBind(TCBStubs[h], pNet);
  return h;
}

TCP_SOCKET TCPOpenClient(IP_ADDRESS_TYPE addType, TCP_PORT remotePort,
                         const IP_MULTI_ADDRESS* remoteAddress) {
  if (addType == IP_ADDRESS_TYPE_IPV6) return TCP_SOCKET_INVALID;
  const TCP_SOCKET h = TCPOpen(addType, TCP_OPEN_CLIENT, remotePort, remoteAddress);
  if (h != TCP_SOCKET_INVALID) {
    _TcpSocketBind(TCBStubs[h],
                   _TCPIPStackHandleToNet(TCPIP_STACK_GetDefaultNet()));
  }
  return h;
}

void _TcpSocketBind(TCB_STUB* pSkt, TCPIP_NET_IF* pNet) {
  pSkt->pSktNet = pNet;
  if (pSkt->addType == IP_ADDRESS_TYPE_IPV4 && pSkt->pTxPkt != nullptr) {
    pSkt->pTxPkt->netIfH = pNet;
  }
}

// ---- State --------------------------------------------------------------------------------------

bool TCPIsConnected(TCP_SOCKET hTCP) {
  const TCB_STUB* s = _TcpSocketChk(hTCP);
  return s != nullptr && IsConnectedState(s->smState);
}

bool TCPWasReset(TCP_SOCKET hTCP) {
  TCB_STUB* s = _TcpSocketChk(hTCP);
  if (s == nullptr) return true;
  const bool reset = s->Flags.bSocketReset != 0;
  s->Flags.bSocketReset = 0;
  return reset;
}

TCPIP_NET_HANDLE TCPSocketGetNet(TCP_SOCKET hTCP) {
  const TCB_STUB* s = _TcpSocketChk(hTCP);
  return s != nullptr ? s->pSktNet : nullptr;
}

// ---- Closing ------------------------------------------------------------------------------------

void _TcpDiscardTx(TCB_STUB* pSkt) {
  pSkt->txHead = pSkt->txTail = pSkt->txUnackedTail = pSkt->txStart;
}

_TCP_SEND_RES _TcpDisconnect(TCB_STUB* pSkt, bool signalFIN) {
  switch (pSkt->smState) {
    case TCP_FIN_WAIT_1:
    case TCP_FIN_WAIT_2:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
      return _TCP_SEND_OK;

    case TCP_SYN_RECEIVED:
    case TCP_ESTABLISHED:
    case TCP_CLOSE_WAIT: {
      if (pSkt->flags.nonLinger) _TcpDiscardTx(pSkt);
      // The FIN is recorded before anything is sent: a busy controller then
      // delays it, but can no longer lose it (every later segment that
      // carries the last queued byte carries the FIN too).
      if (signalFIN) pSkt->Flags.bTXFIN = 1;
      _TCP_SEND_RES res = _TCP_SEND_OK;
      if (signalFIN || TcpTxUnsent(pSkt) != 0) {
        // While the controller is busy the segment is sent again at once,
        // for as long as a frame can take on the line: a frame of another
        // connection is out by then. Marking it for the module tick
        // instead would leave it to a tick that finds the controller free,
        // and under load the frame sent just before each tick keeps it
        // busy there, so that a response's last segment could wait for
        // hundreds of milliseconds.
        const std::uint32_t start = PLAT_CoreTimerGet();
        const std::uint32_t wait = SYS_CLK_ClockGet() / 2000000u * TCP_DISCONNECT_WAIT_US;
        for (;;) {
          const std::uint32_t unsent = TcpTxUnsent(pSkt);
          res = _TcpSend(pSkt, TCP_ACK, TCP_SEND_RESET_TIMERS);
          if (res < 0) return res;
          if (res == _TCP_SEND_MAC_BUSY) {
            if (static_cast<std::uint32_t>(PLAT_CoreTimerGet() - start) < wait) continue;
            // Still busy: the module tick sends as soon as the controller
            // takes frames, and the retransmission timer stands behind it.
            pSkt->Flags.bTXASAP = 1;
            _TcpArmRetransmission(pSkt);
            break;
          }
          // Nothing more left the queue (no heap for the bytes to go with
          // the segment): another pass would only send the same bare ACK
          // again; the retransmission timer brings the bytes out.
          const std::uint32_t left = TcpTxUnsent(pSkt);
          if (pSkt->remoteWindow == 0 || left == 0 || left == unsent) break;
        }
      }
      pSkt->smState = pSkt->smState == TCP_CLOSE_WAIT ? TCP_LAST_ACK : TCP_FIN_WAIT_1;
      return res;
    }

    case TCP_CLOSED_BUT_RESERVED:
      _TcpCloseSocket(pSkt);
      return _TCP_SEND_OK;

    default:  // the ARP states, LISTEN, SYN-SENT
      return _TCP_SEND_NOT_CONN;
  }
}

bool TCPDisconnect(TCP_SOCKET hTCP) {
  TCB_STUB* s = _TcpSocketChk(hTCP);
  return s != nullptr && _TcpDisconnect(s, true) >= 0;
}

void TCPClose(TCP_SOCKET hTCP) {
  TCB_STUB* s = _TcpSocketChk(hTCP);
  if (s == nullptr) return;
  if (!s->flags.nonGraceful) {
    s->flags.forceKill = 1;
    const _TCP_SEND_RES res = _TcpDisconnect(s, true);
    // A busy controller is no reason to reset: the FIN is recorded and
    // goes out from the module tick.
    if (res != _TCP_SEND_OK && res != _TCP_SEND_MAC_BUSY) _TcpAbort(s, true);
  } else {
    _TcpAbort(s, true);
  }
}

void _TcpAbort(TCB_STUB* pSkt, bool forceClose) {
  switch (pSkt->smState) {
    case TCP_SYN_RECEIVED:
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT_1:
    case TCP_FIN_WAIT_2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
      _TcpDiscardTx(pSkt);
      (void)_TcpSend(pSkt, TCP_RST | TCP_ACK, 0);
      break;
    default:
      break;
  }
  if (forceClose) pSkt->flags.forceKill = 1;
  _TcpCloseSocket(pSkt);
}

void _TcpWithdrawQueued(TCB_STUB* pSkt) {
  (void)TCPIP_IPV4_WithdrawQueuedPackets(_Tcpv4AckFnc, pSkt, pSkt->txStart, TcpTxRing(pSkt));
}

void _TcpCloseSocket(TCB_STUB* pSkt) {
  const bool kill = !pSkt->Flags.bServer || pSkt->flags.forceKill;
  // A packet IPv4 still holds is left to it: its acknowledgement finds it
  // is no longer the socket's packet and frees it. Whatever queued packet
  // refers to the transmit buffer is withdrawn, since that buffer is freed
  // or carries another connection's bytes from now on.
  if (pSkt->pTxPkt != nullptr && pSkt->pTxPkt->flags.queued) pSkt->pTxPkt = nullptr;
  _TcpWithdrawQueued(pSkt);
  if (kill) {
    _TcpSocketKill(pSkt);
    return;
  }
  // A listener keeps its packet, whatever address type it was opened
  // with: the connection it serves next sends through it.
  if (pSkt->pTxPkt != nullptr) TCPIP_IPV4_ResetTransmitPacketState(pSkt->pTxPkt);
  _TcpSocketSetIdleState(pSkt);
  pSkt->addType = pSkt->pTxPkt != nullptr ? IP_ADDRESS_TYPE_IPV4
                                          : static_cast<IP_ADDRESS_TYPE>(pSkt->flags.openAddType);
  pSkt->smState = TCP_LISTEN;
}

void _TcpSocketKill(TCB_STUB* pSkt) {
  if (TCBStubs != nullptr && pSkt->sktIx >= 0 &&
      static_cast<std::uint32_t>(pSkt->sktIx) < TcpSockets && TCBStubs[pSkt->sktIx] == pSkt) {
    TCBStubs[pSkt->sktIx] = nullptr;
  }
  if (pSkt->pTxPkt != nullptr) {
    if (!pSkt->pTxPkt->flags.queued) TCPIP_IPV4_FreePacket(pSkt->pTxPkt);
    pSkt->pTxPkt = nullptr;
  }
  _TcpWithdrawQueued(pSkt);
  Free(pSkt->rxStart);
  Free(pSkt->txStart);
  Free(pSkt);
}
