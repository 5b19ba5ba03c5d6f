// The TCP module tick: the tick timer only counts, and TCPTick does, for
// every socket, whatever became due: sends marked for the next tick, the
// auto-transmit and window-update timer, the delayed ACK, the CLOSE-WAIT
// and FIN-WAIT-2 deadlines, keep-alives, the ARP resolution of a client's
// next hop, and retransmission with exponential back-off and per-state
// retry limits.
#include "tcpip/core/tcpip_atomic.h"
#include "tcpip/ipv4/arp.h"
#include "tcpip/transport/tcp_private.h"

namespace {

std::uint32_t retransmissions = 0;

struct TickChoice {
  std::uint8_t flags = 0;
  // Send without the reset-timers flag, and (step 11) rewind and count a
  // retransmission.
  bool resend = false;
  bool close = false;
};

void EndIdleConnection(TCB_STUB* s) {
  // Six keep-alives went unanswered: the peer is gone. A FIN, then a
  // reset; a server socket listens again, a client stays reserved until
  // its application closes it.
  if (s->flags.forceKill) {
    _TcpAbort(s, true);
    return;
  }
  const bool wasServer = s->Flags.bServer != 0;
  (void)_TcpDisconnect(s, true);
  s->Flags.bServer = 1;  // so that the close below does not free it
  _TcpAbort(s, false);
  if (!wasServer) {
    s->Flags.bServer = 0;
    s->smState = TCP_CLOSED_BUT_RESERVED;
  }
}

// Step 10: what the expired retransmission timer does in each state.
void Expired(TCB_STUB* s, SYS_TICK now, TickChoice* c) {
  IPV4_PACKET* pkt = s->pTxPkt;
  switch (s->smState) {
    case TCP_GATEWAY_SEND_ARP: {
      s->eventTime2 = now;
      const IPV4_ADDR dest = TCPIP_IPV4_GetDestAddress(pkt);
      (void)ARPResolve(s->pSktNet, &dest);
      s->smState = TCP_GATEWAY_GET_ARP;
      break;
    }
    case TCP_GATEWAY_GET_ARP: {
      const IPV4_ADDR dest = TCPIP_IPV4_GetDestAddress(pkt);
      if (pkt != nullptr && ARPIsResolved(s->pSktNet, &dest, &pkt->remoteMACAddr)) {
        c->flags = TCP_SYN;
        c->resend = false;
        s->smState = TCP_SYN_SENT;
      } else if (now - s->eventTime2 > s->retryInterval) {
        if (s->retryCount < TCP_MAX_ARP_BACKOFFS) {
          ++s->retryCount;
          s->retryInterval *= 2;
        }
        s->smState = TCP_GATEWAY_SEND_ARP;
      }
      break;
    }
    case TCP_SYN_SENT:
      // No limit: the intervals grow to 32 s and stay there.
      c->flags = TCP_SYN;
      c->resend = true;
      if (s->retryCount >= TCP_SYN_SENT_BACKOFF_RETRIES) {
        s->retryCount = TCP_SYN_SENT_BACKOFF_RETRIES;
        s->retryInterval = TcpMsToTicks(TCP_SYN_SENT_MAX_MS);
      }
      break;
    case TCP_SYN_RECEIVED:
      if (s->retryCount < TCP_MAX_SYN_RETRIES) {
        c->flags = TCP_SYN | TCP_ACK;
        c->resend = true;
      } else if (s->Flags.bServer) {
        c->flags = TCP_RST | TCP_ACK;
        c->close = true;
      } else {
        c->flags = TCP_SYN;
      }
      break;
    case TCP_ESTABLISHED:
    case TCP_CLOSE_WAIT:
      if (s->retryCount < TCP_MAX_RETRIES) {
        c->flags = TCP_ACK;
        c->resend = true;
      } else {
        s->smState = TCP_FIN_WAIT_1;
        c->flags = TCP_FIN | TCP_ACK;
      }
      break;
    case TCP_FIN_WAIT_1:
    case TCP_LAST_ACK:
      if (s->retryCount < TCP_MAX_RETRIES) {
        c->flags = TCP_FIN | TCP_ACK;
        c->resend = true;
      } else {
        c->flags = TCP_RST | TCP_ACK;
        c->close = true;
      }
      break;
    case TCP_CLOSING:
      if (s->retryCount < TCP_MAX_RETRIES) {
        c->flags = TCP_ACK;
        c->resend = true;
      } else {
        c->flags = TCP_RST | TCP_ACK;
        c->close = true;
      }
      break;
    default:  // LISTEN, FIN-WAIT-2, CLOSED-BUT-RESERVED
      break;
  }
}

// Step 11 with the resend choice: a retransmission from the oldest
// unacknowledged byte.
void Retransmit(TCB_STUB* s, std::uint8_t flags) {
  // RFC 1122 4.2.2.17: the zero window is probed "as long as the receiving
  // TCP continues to send acknowledgments in response to the probe
  // segments"; a probe the peer answered is not a failed retransmission.
  const bool answeredProbe = s->flags.zeroWindowProbe && s->flags.probeAnswered;
  s->flags.probeAnswered = 0;
  if (!answeredProbe) ++s->retryCount;
  ++retransmissions;
  s->retryInterval *= 2;
  if (s->flags.zeroWindowProbe && s->retryInterval > TcpMsToTicks(TCP_PROBE_MAX_MS)) {
    s->retryInterval = TcpMsToTicks(TCP_PROBE_MAX_MS);
  }
  const std::uint32_t inFlight = TcpTxInFlight(s);
  s->MySEQ -= inFlight;
  const std::uint32_t win = std::uint32_t{s->remoteWindow} + inFlight;
  s->remoteWindow = static_cast<std::uint16_t>(win > 0xFFFFu ? 0xFFFFu : win);
  s->txUnackedTail = s->txTail;
  const bool probe = s->remoteWindow == 0 && TcpTxUnsent(s) != 0;
  (void)_TcpSend(s, flags, probe ? TCP_SEND_PROBE : 0);
}

void TickSocket(TCB_STUB* s, SYS_TICK now) {
  TickChoice c;
  if ((s->Flags.bTXASAP || s->Flags.bTXASAPWithoutTimerReset) && TCP_IsTxReady(s)) {
    c.flags = TCP_ACK;
    c.resend = s->Flags.bTXASAPWithoutTimerReset != 0;
  }
  if (s->Flags.bTimer2Enabled && TcpTimeReached(now, s->eventTime2)) c.flags = TCP_ACK;
  if (s->Flags.bDelayedACKTimerEnabled && TcpTimeReached(now, s->delayedACKTime)) c.flags = TCP_ACK;
  if (s->smState == TCP_CLOSE_WAIT && TcpTimeReached(now, s->closeWaitTime)) {
    // The application did not close within 200 ms of the peer's FIN. The
    // FIN is recorded and the retransmission timer runs, so a controller
    // busy right now delays it but cannot lose it.
    c.flags = TCP_FIN | TCP_ACK;
    s->smState = TCP_LAST_ACK;
    s->Flags.bTXFIN = 1;
    _TcpArmRetransmission(s);
  }
  if (s->smState == TCP_FIN_WAIT_2 && TcpTimeReached(now, s->closeWaitTime)) {
    (void)_TcpSend(s, TCP_RST | TCP_ACK, TCP_SEND_RESET_TIMERS);
    _TcpCloseSocket(s);
    return;
  }
  if (c.flags != 0) (void)_TcpSend(s, c.flags, c.resend ? 0 : TCP_SEND_RESET_TIMERS);

  if (!s->Flags.bTimerEnabled) {
    // Only an established connection has work here: its keep-alive.
    if (s->smState == TCP_ESTABLISHED && TcpTimeReached(now, s->eventTime)) {
      if (s->Flags.vUnackedKeepalives >= TCP_MAX_UNACKED_KEEP_ALIVES) {
        EndIdleConnection(s);
      } else {
        (void)_TcpSend(s, TCP_ACK, TCP_SEND_KEEP_ALIVE);
        s->eventTime = now + TcpMsToTicks(TCP_KEEP_ALIVE_MS);
      }
    }
    return;
  }
  if (!TcpTimeReached(now, s->eventTime)) return;

  TickChoice e = c;
  e.flags = 0;
  Expired(s, now, &e);
  if (e.flags != 0) {
    c = e;
  } else {
    // Nothing chosen here: the choice of steps 2 to 5 goes out once more
    // (a due ACK in FIN-WAIT-2, for one).
    c.close = e.close;
  }
  if (c.flags != 0) {
    if (c.resend) {
      Retransmit(s, c.flags);
    } else {
      (void)_TcpSend(s, c.flags, TCP_SEND_RESET_TIMERS);
    }
  }
  if (c.close) _TcpCloseSocket(s);
}

}  // namespace

void _TcpTmoHandler(SYS_TICK /*currSysTick*/) { tcpTickPending = tcpTickPending + 1; }

bool TCPTaskPending() { return tcpTickPending != 0; }

void TCPTick() {
  // Taken at the start: a tick that comes during the pass stays pending
  // for the next one instead of being wiped out at the end.
  (void)_TCPIPStackTake(tcpTickPending);
  if (TCBStubs == nullptr) return;
  const SYS_TICK now = _SystemTickCount;
  for (std::uint32_t i = 0; i < TcpSockets; ++i) {
    TCB_STUB* s = TCBStubs[i];
    if (s != nullptr) TickSocket(s, now);
  }
}

std::uint32_t TCPRetransmissionCount() { return retransmissions; }

void _TcpClearRetransmissionCount() { retransmissions = 0; }
