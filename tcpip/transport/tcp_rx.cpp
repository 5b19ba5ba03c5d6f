// TCP reception: the checks every received segment passes before a socket
// sees it, the demultiplexer (a connected socket, or else a listener on
// the destination port, which then takes the connection), and the receive
// state machine: the handshakes, the acceptability test, acknowledgement of
// sent data with the duplicate-ACK rewind, window tracking, in-order data
// into the receive FIFO, one range of out-of-order data held beyond a
// single hole, the delayed ACK and the closing handshake.
//
// The header, options included, is read once into a local buffer and
// judged there through the wire view; payload bytes go from the controller
// straight into the receive FIFO. Every read is bounded by the segment's
// length, which IPv4 has bounded by the frame's.
#include <cstring>

#include "system/sys_debug.h"
#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/ipv4/ipv4_wire.h"
#include "tcpip/transport/tcp_private.h"

namespace {

std::uint32_t tcpDrops[TCP_DROP_COUNT] = {};

constexpr TCPIP_MAC_PTR_TYPE kReadOn = 0xFFFFFFFFu;

void Drop(TCPIP_NET_IF* pNet, TCP_RX_DROP reason) {
  ++tcpDrops[reason];
  MACDiscardRx(pNet->hIfMac);
}

// Copies `length` bytes of the received frame into `dest`: from the
// current read position (`source` kReadOn) or from an absolute buffer
// address. Answers the bytes really copied.
std::uint16_t _TcpMac2RamCopy(TCPIP_NET_IF* pNet, std::uint8_t* dest, TCPIP_MAC_PTR_TYPE source,
                              std::uint16_t length) {
  const TCPIP_MAC_HANDLE hMac = _TCPIPStackNetToMac(pNet);
  if (hMac == nullptr) {
    _SYS_ERROR(__LINE__, __FILE__, "_TcpMac2RamCopy: ETH MAC->RAM copy required with no valid MAC!");
    return 0;
  }
  if (source != kReadOn) (void)MACSetReadPtr(hMac, source);
  return MACGetArray(hMac, dest, length);
}

// Copies `n` bytes from the read position into the receive ring from `at`
// on, wrapping at its end; answers the bytes copied.
std::uint32_t CopyIntoRing(TCB_STUB* s, std::uint8_t* at, std::uint32_t n) {
  const std::uint32_t toEnd = static_cast<std::uint32_t>(s->rxEnd - at) + 1u;
  const std::uint32_t first = n < toEnd ? n : toEnd;
  std::uint32_t got = _TcpMac2RamCopy(s->pSktNet, at, kReadOn, static_cast<std::uint16_t>(first));
  if (got == first && n > first) {
    got += _TcpMac2RamCopy(s->pSktNet, s->rxStart, kReadOn, static_cast<std::uint16_t>(n - first));
  }
  return got;
}

std::uint16_t GetMaxSegSizeOption(tcpip_wire::View options) {
  tcp_wire::OptionWalker walk(options);
  std::uint8_t kind = 0;
  tcpip_wire::View data;
  while (walk.Next(&kind, &data)) {
    if (kind != tcp_wire::kOptionMss) continue;
    if (data.Length() != tcp_wire::kOptionMssLength - tcp_wire::kOptionData) return TCP_DEFAULT_MSS;
    const std::uint16_t mss = data.U16(0);
    // Below 536 the peer asks for less than every host must take (RFC
    // 1122 4.2.2.6); above 1460 a segment would not fit the frame.
    if (mss < TCP_DEFAULT_MSS) return TCP_DEFAULT_MSS;
    return mss < TCP_MAX_MSS ? mss : TCP_MAX_MSS;
  }
  return TCP_DEFAULT_MSS;
}

// Sends a RST whose sequence number is the acknowledgement number that was
// not acceptable (RFC 9293 3.10.7.3: "<SEQ=SEG.ACK><CTL=RST>").
void ResetFor(TCB_STUB* s, std::uint32_t ack) {
  const std::uint32_t mine = s->MySEQ;
  s->MySEQ = ack;
  (void)_TcpSend(s, TCP_RST, TCP_SEND_RESET_TIMERS);
  s->MySEQ = mine;
}

// RFC 9293 3.10.7.4, in modular arithmetic: the segment is acceptable when
// its first or its last sequence number lies in the receive window (for an
// empty segment: its sequence number is the next expected, or in the
// window). `missing` is how far the segment starts past RCV.NXT.
bool Acceptable(std::int32_t missing, std::uint32_t segLen, std::uint32_t free) {
  const auto inWindow = [free](std::int64_t off) {
    return off >= 0 && off < static_cast<std::int64_t>(free);
  };
  if (segLen == 0) return missing == 0 || inWindow(missing);
  if (free == 0) return false;
  return inWindow(missing) || inWindow(static_cast<std::int64_t>(missing) + segLen - 1);
}

// Data in order, or overlapping the next expected byte: `missing` <= 0
// bytes of it were received before.
void StoreInOrder(TCB_STUB* s, std::uint32_t headerLen, std::int32_t missing, std::uint32_t payload) {
  const std::uint32_t skip = static_cast<std::uint32_t>(-static_cast<std::int64_t>(missing));
  if (skip >= payload) return;
  std::uint32_t len = payload - skip;
  const std::uint32_t free = _TCPGetRxFIFOFree(s);
  if (len > free) len = free;
  if (len == 0) return;
  TCPIP_IPV4_SetRxBuffer(s->pSktNet, static_cast<std::uint16_t>(headerLen + skip));
  const std::uint32_t got = CopyIntoRing(s, s->rxHead, len);
  s->RemoteSEQ += got;
  s->rxHead = TcpRxAdvance(s, s->rxHead, got);
  if (s->sHoleSize < 0 || got == 0) return;
  // The hole shrinks by what arrived; once it is filled the held data
  // counts as received too.
  const std::int32_t hole = s->sHoleSize - static_cast<std::int32_t>(got);
  const std::int32_t t = static_cast<std::int32_t>(s->wFutureDataSize) + hole;
  if (t < 0) {
    s->sHoleSize = -1;  // the new data covered all the held data as well
  } else if (hole <= 0) {
    s->RemoteSEQ += static_cast<std::uint32_t>(t);
    s->rxHead = TcpRxAdvance(s, s->rxHead, static_cast<std::uint32_t>(t));
    s->sHoleSize = -1;
  } else {
    s->sHoleSize = static_cast<std::int16_t>(hole);
  }
  if (s->sHoleSize < 0) s->wFutureDataSize = 0;
}

// Data beyond the next expected byte: held in the free space behind the
// hole, one range at a time. 0 < `missing` < the free space.
void StoreOutOfOrder(TCB_STUB* s, std::uint32_t headerLen, std::int32_t missing, std::uint32_t payload) {
  const std::uint32_t free = _TCPGetRxFIFOFree(s);
  const auto m = static_cast<std::uint32_t>(missing);
  if (m >= free) return;
  const std::uint32_t len = m + payload > free ? free - m : payload;
  TCPIP_IPV4_SetRxBuffer(s->pSktNet, static_cast<std::uint16_t>(headerLen));
  const std::uint32_t got = CopyIntoRing(s, TcpRxAdvance(s, s->rxHead, m), len);
  if (got == 0) return;
  const std::int32_t end = missing + static_cast<std::int32_t>(got);
  if (s->sHoleSize < 0) {
    s->sHoleSize = static_cast<std::int16_t>(missing);
    s->wFutureDataSize = static_cast<std::uint16_t>(got);
    return;
  }
  const std::int32_t heldEnd = s->sHoleSize + static_cast<std::int32_t>(s->wFutureDataSize);
  if (missing < s->sHoleSize) {
    // Starting inside the hole: the held range grows to the front, or is
    // replaced when the two do not touch.
    if (end > heldEnd || end < s->sHoleSize) {
      s->wFutureDataSize = static_cast<std::uint16_t>(got);
    } else {
      s->wFutureDataSize = static_cast<std::uint16_t>(heldEnd - missing);
    }
    s->sHoleSize = static_cast<std::int16_t>(missing);
  } else if (end > heldEnd && missing <= heldEnd) {
    // Continuing the held range.
    s->wFutureDataSize = static_cast<std::uint16_t>(end - s->sHoleSize);
  }
  // Inside the held range, or behind a second gap: nothing to record.
}

// True when the segment acknowledges our FIN. MySEQ counts the FIN only
// from the ACK that covers it on (seqInc), so an ACK equal to MySEQ before
// that acknowledges the data up to the FIN but not the FIN itself.
bool AcksOurFin(const TCB_STUB* s, std::uint32_t ack) {
  return s->flags.bFINSent && s->flags.seqInc && ack == s->MySEQ;
}

// Acknowledgement of sent data (RFC 9293 3.10.7.4, "fifth, check the ACK
// field"). False when the segment needs nothing more (an ACK of data never
// sent has been answered).
bool ProcessAck(TCB_STUB* s, const TCP_HEADER& h) {
  const std::uint32_t ack = h.AckNumber;
  const SYS_TICK now = _SystemTickCount;
  const std::uint32_t unsent = TcpTxUnsent(s);
  const std::int32_t beyond = static_cast<std::int32_t>(ack - (s->MySEQ + unsent));
  if (beyond > 0) {
    if (s->flags.bFINSent && !s->flags.seqInc && beyond == 1) {
      // Our FIN is acknowledged: its sequence number counts from now.
      s->MySEQ += 1;
      s->flags.seqInc = 1;
    } else {
      // "If the ACK acks something not yet sent (SEG.ACK > SND.NXT) then
      // send an ACK, drop the segment, and return."
      (void)_TcpSend(s, TCP_ACK, 0);
      return false;
    }
  }

  const std::uint32_t inFlight = TcpTxInFlight(s);
  const std::int32_t acked = static_cast<std::int32_t>(ack - (s->MySEQ - inFlight));
  const std::uint32_t queued = TcpTxCount(s, s->txTail, s->txHead);
  if (acked > 0 && static_cast<std::uint32_t>(acked) <= queued) {
    s->flags.bRXNoneACKed1 = 0;
    s->flags.bRXNoneACKed2 = 0;
    s->Flags.bHalfFullFlush = 0;
    s->txTail = TcpTxAdvance(s, s->txTail, static_cast<std::uint32_t>(acked));
    // More was acknowledged than counts as sent (the bytes were rewound
    // for a resend the peer no longer needs): the send position moves on.
    if (static_cast<std::uint32_t>(acked) > inFlight) {
      s->MySEQ += static_cast<std::uint32_t>(acked) - inFlight;
      s->txUnackedTail = s->txTail;
    }
  } else if (inFlight != 0 && !s->flags.zeroWindowProbe) {
    // A duplicate ACK: the third in a row resends from the oldest
    // unacknowledged byte at the next tick. (The peer's answer to a probe
    // of its zero window is no sign of loss.)
    if (!s->flags.bRXNoneACKed1) {
      s->flags.bRXNoneACKed1 = 1;
    } else if (!s->flags.bRXNoneACKed2) {
      s->flags.bRXNoneACKed2 = 1;
    } else {
      s->MySEQ -= inFlight;
      s->txUnackedTail = s->txTail;
      s->Flags.bTXASAPWithoutTimerReset = 1;
    }
  }

  if (s->txTail == s->txHead) {
    if (!s->Flags.bTXFIN) {
      s->eventTime = now + TcpMsToTicks(TCP_KEEP_ALIVE_MS);
      s->Flags.bTimerEnabled = 0;
    } else if (AcksOurFin(s, ack)) {
      s->Flags.bTimerEnabled = 0;
      s->Flags.bTXFIN = 0;
    }
  }

  // The peer opened its window while our probe byte went unacknowledged
  // (dropped for want of room): sending goes on from that byte.
  if (s->flags.zeroWindowProbe && h.Window != 0 && TcpTxInFlight(s) != 0) {
    s->MySEQ -= TcpTxInFlight(s);
    s->txUnackedTail = s->txTail;
  }
  // The peer's window counts from its acknowledgement number; ours from
  // MySEQ. Worked out in 32 bits and kept within 0 .. 65535.
  std::int64_t win = static_cast<std::int64_t>(h.Window) + static_cast<std::int32_t>(ack - s->MySEQ);
  if (win < 0) win = 0;
  if (win > 0xFFFF) win = 0xFFFF;
  if (s->remoteWindow == 0 && win != 0) s->Flags.bTXASAP = 1;
  if (s->flags.zeroWindowProbe) {
    if (win != 0) {
      s->flags.zeroWindowProbe = 0;
      s->flags.probeAnswered = 0;
    } else {
      s->flags.probeAnswered = 1;
    }
  }
  s->remoteWindow = static_cast<std::uint16_t>(win);
  return true;
}

void HandleListen(TCB_STUB* s, const TCP_HEADER& h, tcpip_wire::View options) {
  if ((h.Flags & TCP_RST) != 0) {
    _TcpCloseSocket(s);
  } else if ((h.Flags & TCP_ACK) != 0) {
    // "<SEQ=SEG.ACK><CTL=RST>" for an ACK to a listener (RFC 9293 3.10.7.2).
    s->MySEQ = h.AckNumber;
    (void)_TcpSend(s, TCP_RST, 0);
    _TcpCloseSocket(s);
  } else if ((h.Flags & TCP_SYN) != 0) {
    s->RemoteSEQ = h.SeqNumber + 1u;
    s->wRemoteMSS = GetMaxSegSizeOption(options);
    s->smState = TCP_SYN_RECEIVED;
    if (_TcpSend(s, TCP_SYN | TCP_ACK, TCP_SEND_RESET_TIMERS) != _TCP_SEND_OK) {
      // The SYN-ACK could not go now: the retransmission timer, due at the
      // next tick, sends it (else the socket would wait in SYN-RECEIVED
      // with no timer running).
      s->Flags.bTimerEnabled = 1;
      s->retryCount = 0;
      s->retryInterval = TcpMsToTicks(TCP_START_TIMEOUT_MS);
      s->eventTime = _SystemTickCount;
    }
  } else {
    _TcpCloseSocket(s);
  }
}

void HandleSynSent(TCB_STUB* s, const TCP_HEADER& h, tcpip_wire::View options) {
  const bool ackOfSyn = (h.Flags & TCP_ACK) != 0 && h.AckNumber == s->MySEQ;
  if ((h.Flags & TCP_RST) != 0) {
    // "If the ACK was acceptable, then signal to the user 'error:
    // connection reset', drop the segment, enter CLOSED state" (RFC 9293
    // 3.10.7.3): a refused connection ends the attempt. A RST that does
    // not acknowledge our SYN is ignored.
    if (ackOfSyn) _TcpCloseSocket(s);
    return;
  }
  if ((h.Flags & TCP_ACK) != 0 && !ackOfSyn) {
    ResetFor(s, h.AckNumber);
    return;
  }
  if ((h.Flags & TCP_SYN) == 0) return;
  s->RemoteSEQ = h.SeqNumber + 1u;
  s->remoteWindow = h.Window;
  s->wRemoteMSS = GetMaxSegSizeOption(options);
  if ((h.Flags & TCP_ACK) != 0) {
    (void)_TcpSend(s, TCP_ACK, TCP_SEND_RESET_TIMERS);
    s->smState = TCP_ESTABLISHED;
    s->eventTime = _SystemTickCount + TcpMsToTicks(TCP_KEEP_ALIVE_MS);
    s->Flags.bTimerEnabled = 0;
  } else {
    // A simultaneous open.
    (void)_TcpSend(s, TCP_SYN | TCP_ACK, TCP_SEND_RESET_TIMERS);
    s->smState = TCP_SYN_RECEIVED;
  }
}

// Every state but LISTEN and SYN-SENT.
void HandleSynchronized(TCB_STUB* s, const TCP_HEADER& h, std::uint32_t headerLen,
                        std::uint32_t payload) {
  const SYS_TICK now = _SystemTickCount;
  const std::uint8_t flags = h.Flags;
  const std::uint32_t segLen = payload + ((flags & TCP_SYN) ? 1u : 0u) + ((flags & TCP_FIN) ? 1u : 0u);
  const std::int32_t missing = static_cast<std::int32_t>(h.SeqNumber - s->RemoteSEQ);

  if (s->smState == TCP_SYN_RECEIVED && (flags & (TCP_SYN | TCP_ACK | TCP_RST)) == TCP_SYN &&
      missing == -1) {
    // The peer's SYN again: our SYN-ACK was lost. The bare acknowledgement
    // an unacceptable segment gets is dropped by a peer in SYN-SENT, and
    // it pushed our own retransmission back, so a peer that kept asking
    // was refused once our retries ran out. The SYN-ACK again carries the
    // same acknowledgement and lets the handshake finish at the peer's pace.
    (void)_TcpSend(s, TCP_SYN | TCP_ACK, 0);
    return;
  }
  if (!Acceptable(missing, segLen, _TCPGetRxFIFOFree(s))) {
    // "If an incoming segment is not acceptable, an acknowledgment should
    // be sent in reply (unless the RST bit is set ...)".
    if ((flags & TCP_RST) == 0) (void)_TcpSend(s, TCP_ACK, TCP_SEND_RESET_TIMERS);
    return;
  }
  if ((flags & (TCP_SYN | TCP_RST)) != 0) {
    _TcpCloseSocket(s);
    return;
  }
  if ((flags & TCP_ACK) == 0) return;

  switch (s->smState) {
    case TCP_SYN_RECEIVED:
      if (h.AckNumber != s->MySEQ) {
        ResetFor(s, h.AckNumber);
        return;
      }
      s->smState = TCP_ESTABLISHED;
      [[fallthrough]];
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT_1:
    case TCP_FIN_WAIT_2:
    case TCP_CLOSING:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
      // LAST-ACK too: the close may have come with bytes still queued (the
      // window was full), and they go out only as the peer acknowledges
      // and opens its window; the FIN follows the last of them.
      if (!ProcessAck(s, h)) return;
      if (s->smState == TCP_FIN_WAIT_1) {
        if (AcksOurFin(s, h.AckNumber)) {
          s->closeWaitTime = now + TcpMsToTicks(TCP_FIN_WAIT_2_MS);
          s->Flags.bTimerEnabled = 1;
          s->smState = TCP_FIN_WAIT_2;
        }
      } else if (s->smState == TCP_CLOSING || s->smState == TCP_LAST_ACK) {
        if (AcksOurFin(s, h.AckNumber)) _TcpCloseSocket(s);
        return;
      }
      break;
    default:
      break;
  }
  if (s->smState == TCP_CLOSE_WAIT) return;

  // Urgent data is taken inline with the rest and the urgent pointer is
  // ignored (RFC 6093, and RFC 1122 4.2.2.4): the applications here have no
  // use for it, and dropping such segments unacknowledged would stall the
  // stream.
  if (payload != 0) {
    if (missing <= 0) {
      StoreInOrder(s, headerLen, missing, payload);
    } else {
      StoreOutOfOrder(s, headerLen, missing, payload);
    }
  }

  bool ackNow = false;
  if (segLen != 0) {
    if (s->smState != TCP_ESTABLISHED && s->smState != TCP_FIN_WAIT_1 &&
        s->smState != TCP_FIN_WAIT_2) {
      s->rxTail = s->rxHead;  // nobody reads here
    }
    if (s->Flags.bOneSegmentReceived) {
      ackNow = true;  // every second segment at once
    } else {
      s->Flags.bOneSegmentReceived = 1;
      if (!s->Flags.bDelayedACKTimerEnabled) {
        s->Flags.bDelayedACKTimerEnabled = 1;
        s->delayedACKTime = now + TcpMsToTicks(TCP_DELAYED_ACK_MS);
      }
    }
  }

  // A FIN counts only when everything before it has arrived. Its own ACK
  // (below) covers the bytes before it too; one sent before the FIN is
  // counted would leave the FIN unacknowledged.
  if ((flags & TCP_FIN) == 0 || h.SeqNumber + segLen != s->RemoteSEQ + 1u) {
    if (ackNow) (void)_TcpSend(s, TCP_ACK, TCP_SEND_RESET_TIMERS);
    return;
  }
  s->RemoteSEQ += 1;
  switch (s->smState) {
    case TCP_ESTABLISHED:
      s->smState = TCP_CLOSE_WAIT;
      s->closeWaitTime = now + TcpMsToTicks(TCP_CLOSE_WAIT_MS);
      (void)_TcpSend(s, TCP_ACK, TCP_SEND_RESET_TIMERS);
      break;
    case TCP_FIN_WAIT_1:
      if (AcksOurFin(s, h.AckNumber)) {
        (void)_TcpSend(s, TCP_ACK, 0);
        _TcpCloseSocket(s);  // there is no TIME-WAIT
      } else {
        s->smState = TCP_CLOSING;
        (void)_TcpSend(s, TCP_ACK, TCP_SEND_RESET_TIMERS);
      }
      break;
    case TCP_FIN_WAIT_2:
      (void)_TcpSend(s, TCP_ACK, 0);
      _TcpCloseSocket(s);
      break;
    default:
      (void)_TcpSend(s, TCP_ACK, TCP_SEND_RESET_TIMERS);
      break;
  }
}

void _TcpHandleSeg(TCB_STUB* s, const TCP_HEADER& h, std::uint32_t headerLen, std::uint32_t payload,
                   tcpip_wire::View options) {
  // No SYN of ours has gone out yet (or the connection has ended): the
  // peer has no sequence numbers of ours to answer, and a segment that
  // matches the addresses by chance must neither reset the socket nor put
  // bytes into its stream.
  if (s->smState == TCP_GATEWAY_SEND_ARP || s->smState == TCP_GATEWAY_GET_ARP ||
      s->smState == TCP_CLOSED_BUT_RESERVED) {
    return;
  }
  // The peer answered: the keep-alive count starts again and its deadline
  // moves.
  s->Flags.vUnackedKeepalives = 0;
  if (!s->Flags.bTimerEnabled) s->eventTime = _SystemTickCount + TcpMsToTicks(TCP_KEEP_ALIVE_MS);
  switch (s->smState) {
    case TCP_LISTEN:
      HandleListen(s, h, options);
      break;
    case TCP_SYN_SENT:
      HandleSynSent(s, h, options);
      break;
    default:
      HandleSynchronized(s, h, headerLen, payload);
      break;
  }
}

TCB_STUB* _TcpFindMatchingSocket(TCPIP_NET_IF* pPktIf, const TCP_HEADER& h, const IPV4_ADDR* remoteIP,
                                 const MAC_ADDR* remoteMACAddr) {
  if (h.DestPort == 0) {
    ++tcpDrops[TCP_DROP_NO_SOCKET];
    return nullptr;
  }
  const std::uint16_t hash = TcpConnectionHash(remoteIP, h.SourcePort, h.DestPort);
  TCB_STUB* candidate = nullptr;
  for (std::uint32_t i = 0; i < TcpSockets; ++i) {
    TCB_STUB* s = TCBStubs[i];
    if (s == nullptr) continue;
    if (s->addType != IP_ADDRESS_TYPE_ANY && s->addType != IP_ADDRESS_TYPE_IPV4) continue;
    if (s->pSktNet != nullptr && s->pSktNet != pPktIf) continue;
    if (s->smState == TCP_LISTEN) {
      // The listener in the highest slot takes a new connection.
      if (s->remoteHash == h.DestPort) candidate = s;
      continue;
    }
    if (s->remoteHash == hash && s->localPort == h.DestPort && s->remotePort == h.SourcePort &&
        s->pTxPkt != nullptr && TCPIP_IPV4_GetDestAddress(s->pTxPkt).Val == remoteIP->Val) {
      _TcpSocketBind(s, pPktIf);
      return s;
    }
  }
  if (candidate == nullptr) {
    ++tcpDrops[TCP_DROP_NO_SOCKET];
    return nullptr;
  }
  // The listener takes the connection, through a packet of its own for
  // the receiving interface: a listener may have none (IPv4 still held it
  // when the last connection ended), and one IPv4 holds must not be
  // changed. Without one the segment is dropped and the listener left as
  // it was; the peer sends again.
  if (candidate->pTxPkt == nullptr || TCP_IsPacketQueued(candidate)) {
    IPV4_PACKET* fresh = TCPv4AllocateTxPacketStruct(candidate, pPktIf);
    if (fresh == nullptr) {
      ++tcpDrops[TCP_DROP_NO_PACKET];
      return nullptr;
    }
    candidate->pTxPkt = fresh;  // a queued one is freed by its acknowledgement
  }
  if (candidate->pSktNet == nullptr) _TcpSocketBind(candidate, pPktIf);
  candidate->pTxPkt->netIfH = pPktIf;
  TCPIP_IPV4_SetDestAddress(candidate->pTxPkt, remoteIP->Val);
  candidate->pTxPkt->remoteMACAddr = *remoteMACAddr;
  candidate->remoteHash = hash;
  candidate->remotePort = h.SourcePort;
  candidate->localPort = h.DestPort;
  candidate->txUnackedTail = candidate->txStart;
  return candidate;
}

}  // namespace

bool TCPProcessIPv4(TCPIP_NET_IF* pPktIf, NODE_INFO* remote, IPV4_ADDR* localIP, std::uint16_t len) {
  if (pPktIf == nullptr || pPktIf->hIfMac == nullptr) return true;
  if (remote == nullptr || localIP == nullptr) {
    MACDiscardRx(pPktIf->hIfMac);
    return true;
  }
  const TCPIP_MAC_HANDLE hMac = pPktIf->hIfMac;
  if (len < tcp_wire::kMinSize) {
    Drop(pPktIf, TCP_DROP_SHORT);
    return true;
  }
  // RFC 1122 4.2.3.10: "A TCP implementation MUST silently discard an
  // incoming SYN segment that is addressed to a broadcast or multicast
  // address." Nothing else makes a connection for such an address either,
  // and a sender of 0.0.0.0 could never be answered.
  if (!_TCPIPStackIsAddressOfNet(pPktIf, localIP) || remote->IPAddr.Val == 0) {
    Drop(pPktIf, TCP_DROP_ADDRESS);
    return true;
  }

  std::uint8_t ph[ipv4_wire::kPseudoSize];
  (void)ipv4_wire::EmitPseudo({remote->IPAddr, *localIP, IPV4_PROTOCOL_TCP, len},
                              tcpip_wire::MutView(ph, sizeof ph));
  const std::uint16_t pseudoChecksum = TCPIP_Helper_CalcIPChecksum(ph, sizeof ph, 0);
  TCPIP_IPV4_SetRxBuffer(pPktIf, 0);
  if (!TCPIP_Helper_ChecksumsVerify(pseudoChecksum, MACCalcIPBufferChecksum(hMac, len))) {
    Drop(pPktIf, TCP_DROP_CHECKSUM);
    return true;
  }

  // The header and its options, as far as the segment holds them.
  std::uint8_t raw[tcp_wire::kMaxSize];
  TCPIP_IPV4_SetRxBuffer(pPktIf, 0);
  const std::uint16_t want = len < tcp_wire::kMaxSize ? len : static_cast<std::uint16_t>(tcp_wire::kMaxSize);
  const std::uint16_t got = MACGetArray(hMac, raw, want);
  const tcpip_wire::View seg(raw, got);
  const tcp_wire::Header hv(seg);
  const std::uint32_t headerLen = hv.HeaderLength();
  TCP_HEADER h{};
  if (!tcp_wire::Parse(seg, &h) || headerLen < tcp_wire::kMinSize || headerLen > len ||
      headerLen > got) {
    Drop(pPktIf, TCP_DROP_DATA_OFFSET);
    return true;
  }
  // Port 0 is reserved (RFC 6335): a segment from it could only be
  // answered to a port no peer listens on, as an address of 0.0.0.0 above.
  if (h.SourcePort == 0) {
    Drop(pPktIf, TCP_DROP_ADDRESS);
    return true;
  }
  const std::uint32_t payload = len - headerLen;

  TCB_STUB* s = _TcpFindMatchingSocket(pPktIf, h, &remote->IPAddr, &remote->MACAddr);
  if (s != nullptr) _TcpHandleSeg(s, h, headerLen, payload, hv.Options());
  MACDiscardRx(hMac);
  return true;
}

std::uint32_t TCPDropCount(TCP_RX_DROP reason) {
  return reason < TCP_DROP_COUNT ? tcpDrops[reason] : 0;
}

void _TcpClearDropCounts() {
  for (std::uint32_t& d : tcpDrops) d = 0;
}
