// TCP transmission: every segment the board sends is built by _TcpSend in
// the socket's one IPv4 packet, the header written in place, the payload
// attached by reference to the bytes in the transmit FIFO (never copied).
// IPv4 adds its header and the checksums and hands the frame to the MAC;
// when it cannot send at once it keeps the packet queued, and the socket
// carries on with a copy. Here too: the flush rule, the window update after
// reads, the socket's packet and its acknowledgement.
#include <cstring>

#include "tcpip/ipv4/ipv4.h"
#include "tcpip/transport/tcp_private.h"

namespace {

// Attaches `len` bytes from txUnackedTail as payload (two data segments
// when they wrap). False, with nothing attached, when IPv4 has no memory
// for the segment headers.
bool AttachPayload(TCB_STUB* pSkt, std::uint32_t len) {
  IPV4_PACKET* pkt = pSkt->pTxPkt;
  const std::uint32_t toEnd = static_cast<std::uint32_t>(pSkt->txEnd - pSkt->txUnackedTail);
  const std::uint32_t first = len < toEnd ? len : toEnd;
  bool ok = TCPIP_IPV4_SetPayload(pkt, pSkt->txUnackedTail, static_cast<std::uint16_t>(first)) == first;
  if (ok && len > first) {
    const std::uint32_t rest = len - first;
    ok = TCPIP_IPV4_SetPayload(pkt, pSkt->txStart, static_cast<std::uint16_t>(rest)) == rest;
  }
  if (!ok) TCPIP_IPV4_ResetTransmitPacketState(pkt);
  return ok;
}

}  // namespace

// ---- Packet adapters ------------------------------------------------------------------------

bool TCP_IsTxReady(const TCB_STUB* pSkt) {
  if (pSkt->pTxPkt == nullptr || pSkt->addType != IP_ADDRESS_TYPE_IPV4 || pSkt->pSktNet == nullptr ||
      pSkt->pSktNet->hIfMac == nullptr) {
    return false;
  }
  return MACIsTxReady(pSkt->pSktNet->hIfMac);
}

bool TCP_IsPacketQueued(const TCB_STUB* pSkt) {
  return pSkt->pTxPkt != nullptr && pSkt->pTxPkt->flags.queued != 0;
}

IPV4_PACKET* TCPv4AllocateTxPacketStruct(TCB_STUB* pSkt, TCPIP_NET_IF* pNet) {
  IPV4_PACKET* pkt = TCPIP_IPV4_AllocateTxPacket(pNet, _Tcpv4AckFnc, pSkt);
  if (pkt == nullptr) return nullptr;
  if (TCPIP_IPV4_PutUpperLayerHeader(pkt, nullptr, tcp_wire::kMinSize, IPV4_PROTOCOL_TCP,
                                     tcp_wire::kChecksum) == nullptr) {
    TCPIP_IPV4_FreePacket(pkt);
    return nullptr;
  }
  pSkt->addType = IP_ADDRESS_TYPE_IPV4;
  return pkt;
}

bool _TcpEnsureOwnPacket(TCB_STUB* pSkt) {
  if (pSkt->pTxPkt == nullptr) return false;
  if (!TCP_IsPacketQueued(pSkt)) return true;
  IPV4_PACKET* fresh = TCPv4AllocateTxPacketStruct(pSkt, pSkt->pSktNet);
  if (fresh == nullptr) return false;
  if (!TCPIP_IPV4_CopyTxPacketStruct(fresh, pSkt->pTxPkt)) {
    TCPIP_IPV4_FreePacket(fresh);
    return false;
  }
  // The queued one stays with IPv4; its acknowledgement frees it.
  pSkt->pTxPkt = fresh;
  return true;
}

void _Tcpv4AckFnc(IPV4_PACKET* pkt, bool /*sent*/, void* param) {
  if (pkt == nullptr) return;
  // The parameter is compared with the table before it is read: the socket
  // may have been freed while IPv4 held the packet.
  TCB_STUB* pSkt = _TcpIsLiveSocket(param) ? static_cast<TCB_STUB*>(param) : nullptr;
  if (pSkt != nullptr && pSkt->pTxPkt == pkt) {
    TCPIP_IPV4_ResetTransmitPacketState(pkt);
  } else {
    TCPIP_IPV4_FreePacket(pkt);
  }
}

// ---- The segment -------------------------------------------------------------------------------

_TCP_SEND_RES _TcpSend(TCB_STUB* pSkt, std::uint8_t vTCPFlags, std::uint8_t vSendFlags) {
  // A packet IPv4 holds queued is never touched: the segment is written
  // into a copy, and without one nothing changes (as with a busy
  // controller, the marks stay and a later tick tries again).
  if (!TCP_IsTxReady(pSkt) || !_TcpEnsureOwnPacket(pSkt)) return _TCP_SEND_MAC_BUSY;
  IPV4_PACKET* pkt = pSkt->pTxPkt;

  if ((vTCPFlags & TCP_FIN) != 0) {
    pSkt->Flags.bTXFIN = 1;
    vTCPFlags = static_cast<std::uint8_t>(vTCPFlags & ~TCP_FIN);
  }
  // Any segment sent serves every pending ACK, window update and flush.
  pSkt->Flags.bTimer2Enabled = 0;
  pSkt->Flags.bDelayedACKTimerEnabled = 0;
  pSkt->Flags.bOneSegmentReceived = 0;
  pSkt->Flags.bTXASAP = 0;
  pSkt->Flags.bTXASAPWithoutTimerReset = 0;
  pSkt->Flags.bHalfFullFlush = 0;

  std::uint8_t* ulh = TCPIP_IPV4_GetUpperLayerHeaderPtr(pkt);
  if (ulh == nullptr) return _TCP_SEND_NO_PKT;
  std::uint32_t headerBytes = tcp_wire::kMinSize;
  std::uint32_t len = 0;
  const std::uint32_t unsent = TcpTxUnsent(pSkt);
  bool waitsForWindow = false;
  bool attachFailed = false;

  if ((vTCPFlags & (TCP_SYN | TCP_RST)) != 0) {
    if ((vTCPFlags & TCP_SYN) != 0) {
      if (TCPIP_IPV4_IsTxPutReady(pkt, tcp_wire::kOptionMssLength) < tcp_wire::kOptionMssLength) {
        return _TCP_SEND_NO_SPACE;
      }
      const bool local = _TCPIPStackIsLocalNetwork(pSkt->pSktNet, TCPIP_IPV4_GetDestAddress(pkt));
      pSkt->localMSS = local ? tcpMssLocal : tcpMssNonLocal;
      const std::uint8_t option[tcp_wire::kOptionMssLength] = {
          tcp_wire::kOptionMss, tcp_wire::kOptionMssLength,
          static_cast<std::uint8_t>(pSkt->localMSS >> 8), static_cast<std::uint8_t>(pSkt->localMSS)};
      if (TCPIP_IPV4_PutArrayHelper(pkt, option, IPV4_SEGMENT_MEMORY_RAM, sizeof option) != sizeof option) {
        TCPIP_IPV4_ResetTransmitPacketState(pkt);
        return _TCP_SEND_NO_SPACE;
      }
      headerBytes += tcp_wire::kOptionMssLength;
    }
  } else if (unsent != 0) {
    len = unsent;
    if (len > pSkt->remoteWindow) {
      // RFC 1122 (4.2.2.17): a zero window is probed with one byte, so
      // that the peer's answer brings its window even when its window
      // update was lost.
      const bool probe = (vSendFlags & TCP_SEND_PROBE) != 0 && pSkt->remoteWindow == 0;
      len = probe ? 1u : pSkt->remoteWindow;
      if (probe) {
        pSkt->flags.zeroWindowProbe = 1;
        pSkt->flags.probeAnswered = 0;
      }
      waitsForWindow = len == 0;
    }
    if (len > pSkt->wRemoteMSS) {
      len = pSkt->wRemoteMSS;
      pSkt->Flags.bTXASAPWithoutTimerReset = 1;  // the tick sends the rest
    }
    if (len != 0 && !AttachPayload(pSkt, len)) {
      len = 0;
      attachFailed = true;
    }
    pSkt->txUnackedTail = TcpTxAdvance(pSkt, pSkt->txUnackedTail, len);
    // The FIN goes with the segment that carries the last byte queued
    // (RFC 9293 3.6: "the FIN ... is sequenced after the last data").
    if (pSkt->Flags.bTXFIN && !attachFailed && len == unsent) vTCPFlags |= TCP_FIN;
  } else if (pSkt->Flags.bTXFIN) {
    vTCPFlags |= TCP_FIN;
  }

  const SYS_TICK now = _SystemTickCount;
  if (len != 0 || (vTCPFlags & (TCP_SYN | TCP_FIN)) != 0) {
    pSkt->remoteWindow = static_cast<std::uint16_t>(pSkt->remoteWindow > len ? pSkt->remoteWindow - len : 0);
    if (len != 0) vTCPFlags |= TCP_PSH;
    if ((vSendFlags & TCP_SEND_RESET_TIMERS) != 0) {
      pSkt->retryCount = 0;
      pSkt->retryInterval = TcpMsToTicks(TCP_START_TIMEOUT_MS);
    }
    pSkt->eventTime = now + pSkt->retryInterval;
    pSkt->Flags.bTimerEnabled = 1;
  } else if ((vSendFlags & TCP_SEND_KEEP_ALIVE) != 0) {
    // RFC 1122 (4.2.3.6): a keep-alive carries the sequence number of the
    // last byte sent and no data, which the peer must acknowledge.
    if (pSkt->Flags.vUnackedKeepalives < 7) ++pSkt->Flags.vUnackedKeepalives;
    pSkt->MySEQ -= 1;
    len = 1;
  } else if (pSkt->Flags.bTimerEnabled) {
    if ((vSendFlags & TCP_SEND_RESET_TIMERS) == 0 && pSkt->retryCount > 0) {
      --pSkt->retryCount;
      pSkt->retryInterval /= 2;
    }
    pSkt->eventTime = now + pSkt->retryInterval;
  } else if (waitsForWindow || attachFailed) {
    // Data that could not go now is brought out by the retransmission
    // timer: as a probe of the zero window, or once memory is back.
    _TcpArmRetransmission(pSkt);
  }

  TCP_HEADER h{};
  h.SourcePort = pSkt->localPort;
  h.DestPort = pSkt->remotePort;
  h.SeqNumber = pSkt->MySEQ;
  h.AckNumber = pSkt->RemoteSEQ;
  h.DataOffset = tcp_wire::DataOffsetFor(headerBytes);
  h.UrgentPointer = 0;
  pSkt->MySEQ += len;
  if ((vTCPFlags & TCP_SYN) != 0) {
    if ((vTCPFlags & TCP_ACK) == 0) h.AckNumber = 0;
    if (pSkt->flags.bSYNSent) {
      // A repeated SYN carries the initial sequence number again.
      h.SeqNumber -= 1;
    } else {
      pSkt->MySEQ += 1;
      pSkt->flags.bSYNSent = 1;
    }
  }
  if ((vTCPFlags & TCP_FIN) != 0) pSkt->flags.bFINSent = 1;
  h.Flags = vTCPFlags;
  h.Window = _TCPGetRxFIFOFree(pSkt);
  pSkt->localWindow = h.Window;
  h.Checksum = 0;  // IPv4 fills it over the pseudo header, the header, options and payload
  (void)tcp_wire::Emit(h, tcpip_wire::MutView(ulh, tcp_wire::kMinSize));

  TCPIP_IPV4_PutHeader(pkt, IPV4_PROTOCOL_TCP);
  (void)TCPIP_IPV4_Flush(pkt, nullptr);
  if (pkt->flags.queued) {
    // IPv4 keeps this one; the next segment goes into a copy. Without
    // memory for it the socket keeps the queued packet, and the next send
    // tries again (_TcpEnsureOwnPacket).
    (void)_TcpEnsureOwnPacket(pSkt);
  } else {
    TCPIP_IPV4_ResetTransmitPacketState(pkt);
  }
  return _TCP_SEND_OK;
}

void _TcpArmRetransmission(TCB_STUB* pSkt) {
  if (pSkt->Flags.bTimerEnabled) return;
  pSkt->Flags.bTimerEnabled = 1;
  pSkt->retryCount = 0;
  pSkt->retryInterval = TcpMsToTicks(TCP_START_TIMEOUT_MS);
  pSkt->eventTime = _SystemTickCount + pSkt->retryInterval;
}

// ---- Flush and window update --------------------------------------------------------------------

void _TcpFlush(TCB_STUB* pSkt) {
  if (TcpTxUnsent(pSkt) != 0 && pSkt->remoteWindow != 0) {
    (void)_TcpSend(pSkt, TCP_ACK, TCP_SEND_RESET_TIMERS);
  }
}

void TCPFlush(TCP_SOCKET hTCP) {
  TCB_STUB* s = _TcpSocketChk(hTCP);
  if (s != nullptr) _TcpFlush(s);
}

bool _TCPSendWinIncUpdate(TCB_STUB* pSkt) {
  const std::uint32_t old = pSkt->localWindow;
  const std::uint32_t free = _TCPGetRxFIFOFree(pSkt);
  const std::uint32_t size = static_cast<std::uint32_t>(pSkt->rxEnd - pSkt->rxStart);
  const std::uint32_t step = size / 2 < pSkt->localMSS ? size / 2 : pSkt->localMSS;
  if (free == size || (free > old && free - old > step)) {
    return _TcpSend(pSkt, TCP_ACK, TCP_SEND_RESET_TIMERS) == _TCP_SEND_OK;
  }
  return false;
}
