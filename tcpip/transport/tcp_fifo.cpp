// The calls through which the applications move data into and out of a
// TCP socket: writing into the transmit FIFO (with the rules that decide
// when queued data is sent), reading, discarding and searching the receive
// FIFO (with the rule that announces a larger window), the socket options
// and the resizing of a socket's two buffers.
#include <cstdint>
#include <cstring>

#include "tcpip/ipv4/ipv4.h"
#include "tcpip/transport/tcp_private.h"

namespace {

void* Alloc(std::size_t n, int line) {
  return _TCPIP_HEAP_MallocDebug(tcpHeapH, n, TCPIP_MODULE_TCP, line);
}

void Free(const void* p) {
  if (p != nullptr) (void)_TCPIP_HEAP_FreeDebug(tcpHeapH, p, TCPIP_MODULE_TCP);
}

std::uint32_t RxUnread(const TCB_STUB* s) {
  return s->rxHead >= s->rxTail ? static_cast<std::uint32_t>(s->rxHead - s->rxTail)
                                : TcpRxRing(s) - static_cast<std::uint32_t>(s->rxTail - s->rxHead);
}

// Copies `n` bytes of a ring, starting at `from`, into `out` in order.
void CopyOutOfRing(std::uint8_t* out, const std::uint8_t* ringStart, std::uint32_t ring,
                   const std::uint8_t* from, std::uint32_t n) {
  const std::uint32_t toEnd = ring - static_cast<std::uint32_t>(from - ringStart);
  const std::uint32_t first = n < toEnd ? n : toEnd;
  std::memcpy(out, from, first);
  if (n > first) std::memcpy(out + first, ringStart, n - first);
}

std::uint8_t Upper(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - ('a' - 'A')) : c;
}

}  // namespace

// ---- Writing --------------------------------------------------------------------------------

std::uint16_t _TCPIsPutReady(TCB_STUB* pSkt) {
  if (pSkt->pTxPkt == nullptr || pSkt->addType != IP_ADDRESS_TYPE_IPV4) return 0;
  if (!_TcpEnsureOwnPacket(pSkt)) return 0;
  if (pSkt->smState != TCP_ESTABLISHED && pSkt->smState != TCP_CLOSE_WAIT) return 0;
  const std::uint32_t used = TcpTxCount(pSkt, pSkt->txTail, pSkt->txHead);
  return static_cast<std::uint16_t>(TcpTxRing(pSkt) - 1u - used);
}

std::uint16_t TCPIsPutReady(TCP_SOCKET hTCP) {
  TCB_STUB* s = _TcpSocketChk(hTCP);
  if (s == nullptr) return 0;
  if (TcpTxUnsent(s) >= TcpTxRing(s) / 4u) _TcpFlush(s);
  return _TCPIsPutReady(s);
}

std::uint16_t TCPPutArray(TCP_SOCKET hTCP, const std::uint8_t* data, std::uint16_t len) {
  TCB_STUB* s = _TcpSocketChk(hTCP);
  if (s == nullptr) return 0;
  const std::uint16_t free = _TCPIsPutReady(s);
  if (free == 0) {
    _TcpFlush(s);
    return 0;
  }
  if (data == nullptr) return 0;
  const std::uint16_t n = len < free ? len : free;
  if (!s->Flags.bHalfFullFlush && free <= TcpTxRing(s) / 2u) {
    _TcpFlush(s);
    s->Flags.bHalfFullFlush = 1;
  }
  const std::uint32_t toEnd = static_cast<std::uint32_t>(s->txEnd - s->txHead);
  const std::uint32_t first = n < toEnd ? n : toEnd;
  std::memcpy(s->txHead, data, first);
  if (n > first) std::memcpy(s->txStart, data + first, n - first);
  s->txHead = TcpTxAdvance(s, s->txHead, n);

  if (!s->flags.forceFlush && len < free) {
    // A running auto-transmit timer is not restarted: the first byte
    // written waits at most 40 ms.
    if (!s->Flags.bTimer2Enabled) {
      s->Flags.bTimer2Enabled = 1;
      s->eventTime2 = _SystemTickCount + TcpMsToTicks(TCP_AUTO_TRANSMIT_MS);
    }
  } else {
    _TcpFlush(s);
  }
  return n;
}

std::uint16_t TCPPut(TCP_SOCKET hTCP, std::uint8_t byte) { return TCPPutArray(hTCP, &byte, 1); }

const std::uint8_t* TCPPutString(TCP_SOCKET hTCP, const std::uint8_t* data) {
  if (data == nullptr) return data;
  const std::size_t n = std::strlen(reinterpret_cast<const char*>(data));
  const std::uint16_t len = static_cast<std::uint16_t>(n > 0xFFFFu ? 0xFFFFu : n);
  return data + TCPPutArray(hTCP, data, len);
}

// ---- Reading ----------------------------------------------------------------------------------

std::uint16_t _TCPIsGetReady(const TCB_STUB* pSkt) { return static_cast<std::uint16_t>(RxUnread(pSkt)); }

std::uint16_t _TCPGetRxFIFOFree(const TCB_STUB* pSkt) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(pSkt->rxEnd - pSkt->rxStart) - RxUnread(pSkt));
}

std::uint16_t TCPIsGetReady(TCP_SOCKET hTCP) {
  const TCB_STUB* s = _TcpSocketChk(hTCP);
  return s != nullptr ? _TCPIsGetReady(s) : 0;
}

std::uint16_t TCPGetRxFIFOFree(TCP_SOCKET hTCP) {
  const TCB_STUB* s = _TcpSocketChk(hTCP);
  return s != nullptr ? _TCPGetRxFIFOFree(s) : 0;
}

std::uint16_t TCPGetArray(TCP_SOCKET hTCP, std::uint8_t* buffer, std::uint16_t len) {
  TCB_STUB* s = _TcpSocketChk(hTCP);
  if (s == nullptr) return 0;
  const std::uint32_t unread = RxUnread(s);
  if (unread == 0) return 0;
  const std::uint32_t n = len < unread ? len : unread;
  if (buffer != nullptr) CopyOutOfRing(buffer, s->rxStart, TcpRxRing(s), s->rxTail, n);
  s->rxTail = TcpRxAdvance(s, s->rxTail, n);
  if (!_TCPSendWinIncUpdate(s)) {
    if (n < unread - n) {
      if (!s->Flags.bTimer2Enabled) {
        s->Flags.bTimer2Enabled = 1;
        s->eventTime2 = _SystemTickCount + TcpMsToTicks(TCP_WINDOW_UPDATE_MS);
      }
    } else {
      s->Flags.bTXASAPWithoutTimerReset = 1;
    }
  }
  return static_cast<std::uint16_t>(n);
}

std::uint16_t TCPGet(TCP_SOCKET hTCP, std::uint8_t* byte) { return TCPGetArray(hTCP, byte, 1); }

std::uint16_t TCPDiscard(TCP_SOCKET hTCP) {
  TCB_STUB* s = _TcpSocketChk(hTCP);
  if (s == nullptr) return 0;
  const std::uint32_t unread = RxUnread(s);
  if (unread != 0) {
    s->rxTail = s->rxHead;
    (void)_TCPSendWinIncUpdate(s);
  }
  return static_cast<std::uint16_t>(unread);
}

std::uint16_t TCPFindArray(TCP_SOCKET hTCP, const std::uint8_t* cFindArray, std::uint16_t wLen,
                           std::uint16_t wStart, std::uint16_t wSearchLen, bool bTextCompare) {
  const TCB_STUB* s = _TcpSocketChk(hTCP);
  if (s == nullptr || wLen == 0 || cFindArray == nullptr) return 0;
  const std::uint32_t unread = RxUnread(s);
  // A start beyond the data finds nothing (and reads nothing).
  if (wStart > unread) return TCP_FIND_NONE;
  std::uint32_t remaining = unread - wStart;
  if (remaining < wLen) return TCP_FIND_NONE;
  if (wSearchLen != 0 && wSearchLen < remaining) remaining = wSearchLen;
  if (remaining < wLen) return TCP_FIND_NONE;

  const std::uint32_t ring = TcpRxRing(s);
  const std::uint8_t* first = TcpRxAdvance(s, s->rxTail, wStart);
  // Every start position is tried in turn, so a byte that broke a partial
  // match is compared again as the first byte of the next candidate ("ab"
  // is found in "aab").
  const std::uint8_t* start = first;
  for (std::uint32_t at = 0; at + wLen <= remaining; ++at) {
    const std::uint8_t* p = start;
    std::uint32_t i = 0;
    for (; i < wLen; ++i) {
      std::uint8_t a = *p;
      std::uint8_t b = cFindArray[i];
      if (bTextCompare) {
        a = Upper(a);
        b = Upper(b);
      }
      if (a != b) break;
      if (++p > s->rxEnd) p -= ring;
    }
    if (i == wLen) return static_cast<std::uint16_t>(wStart + at);
    if (++start > s->rxEnd) start -= ring;
  }
  return TCP_FIND_NONE;
}

std::uint16_t TCPFind(TCP_SOCKET hTCP, std::uint8_t cFind, std::uint16_t wStart,
                      std::uint16_t wSearchLen, bool bTextCompare) {
  return TCPFindArray(hTCP, &cFind, 1, wStart, wSearchLen, bTextCompare);
}

// ---- Options and buffers -----------------------------------------------------------------------

bool TCPSetOptions(TCP_SOCKET hTCP, TCP_SOCKET_OPTION option, void* optParam) {
  TCB_STUB* s = _TcpSocketChk(hTCP);
  if (s == nullptr) return false;
  const auto size = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(optParam));
  switch (option) {
    case TCP_OPTION_LINGER: {
      if (optParam == nullptr) return false;
      const auto* linger = static_cast<const TCP_OPTION_LINGER_DATA*>(optParam);
      s->flags.nonLinger = linger->lingerEnable ? 0 : 1;
      s->flags.nonGraceful = linger->gracefulEnable ? 0 : 1;
      return true;
    }
    case TCP_OPTION_RX_BUFF:
      return TCPAdjustFIFOSize(hTCP, size, 0, TCP_ADJUST_RX_ONLY | TCP_ADJUST_PRESERVE_RX);
    case TCP_OPTION_TX_BUFF:
      return TCPAdjustFIFOSize(hTCP, 0, size, TCP_ADJUST_TX_ONLY | TCP_ADJUST_PRESERVE_TX);
    case TCP_OPTION_NODELAY:
      s->flags.forceFlush = optParam != nullptr ? 1 : 0;
      return true;
    default:
      return false;
  }
}

bool TCPAdjustFIFOSize(TCP_SOCKET hTCP, std::uint16_t wMinRXSize, std::uint16_t wMinTXSize,
                       TCP_ADJUST_FLAGS vFlags) {
  TCB_STUB* s = _TcpSocketChk(hTCP);
  if (s == nullptr) return false;
  if ((vFlags & TCP_ADJUST_TX_ONLY) != 0 && (vFlags & TCP_ADJUST_RX_ONLY) != 0) return false;

  // Sizes are worked out in 32 bits: the sum of two 16-bit sizes does not
  // fit in 16.
  const std::uint32_t minRx = wMinRXSize < TCP_MIN_FIFO_SIZE ? TCP_MIN_FIFO_SIZE : wMinRXSize;
  const std::uint32_t minTx = wMinTXSize < TCP_MIN_FIFO_SIZE ? TCP_MIN_FIFO_SIZE : wMinTXSize;
  const std::uint32_t curTx = TcpTxRing(s) - 1u;
  const std::uint32_t curRx = static_cast<std::uint32_t>(s->rxEnd - s->rxStart);
  std::uint32_t newTx = curTx;
  std::uint32_t newRx = curRx;
  if ((vFlags & TCP_ADJUST_TX_ONLY) != 0) {
    newTx = minTx;
  } else if ((vFlags & TCP_ADJUST_RX_ONLY) != 0) {
    newRx = minRx;
  } else {
    newTx = minTx;
    newRx = minRx;
    const std::uint32_t total = curTx + curRx;
    if (newTx + newRx < total) {
      const std::uint32_t left = total - (newTx + newRx);
      const bool toRx = (vFlags & TCP_ADJUST_GIVE_REST_TO_RX) != 0;
      const bool toTx = (vFlags & TCP_ADJUST_GIVE_REST_TO_TX) != 0;
      if (toRx && !toTx) {
        newRx += left;
      } else if (toTx && !toRx) {
        newTx += left;
      } else {
        newRx += (left + 1u) / 2u;
        newTx += (left + 1u) / 2u;
      }
    }
  }
  if (newTx > 0xFFFFu || newRx > 0xFFFFu) return false;
  // A side that would change by less than 32 bytes is left alone.
  const bool changeTx = (newTx > curTx ? newTx - curTx : curTx - newTx) >= 32u;
  const bool changeRx = (newRx > curRx ? newRx - curRx : curRx - newRx) >= 32u;

  // What must move into the new buffers. Bytes sent and not yet
  // acknowledged are kept whatever the flags say: the peer may need them
  // again, and their sequence numbers are spent.
  const std::uint32_t inFlight = TcpTxInFlight(s);
  const std::uint32_t txKeep =
      inFlight + (((vFlags & TCP_ADJUST_PRESERVE_TX) != 0) ? TcpTxUnsent(s) : 0u);
  const bool preserveRx = (vFlags & TCP_ADJUST_PRESERVE_RX) != 0;
  const std::uint32_t unread = RxUnread(s);
  const std::uint32_t rxKeep =
      preserveRx ? unread + (s->sHoleSize >= 0 ? static_cast<std::uint32_t>(s->sHoleSize) + s->wFutureDataSize : 0u)
                 : 0u;
  if ((changeTx && txKeep > newTx) || (changeRx && rxKeep > newRx)) return false;
  // The old transmit buffer's queued segments are withdrawn below; the
  // socket's own packet must not be among them.
  if (changeTx && !_TcpEnsureOwnPacket(s) && s->pTxPkt != nullptr) return false;

  std::uint8_t* txBuff = nullptr;
  std::uint8_t* rxBuff = nullptr;
  if (changeTx) {
    txBuff = static_cast<std::uint8_t*>(Alloc(newTx + 1u, __LINE__));
    if (txBuff == nullptr) return false;
  }
  if (changeRx) {
    rxBuff = static_cast<std::uint8_t*>(Alloc(newRx + 1u, __LINE__));
    if (rxBuff == nullptr) {
      Free(txBuff);
      return false;
    }
  }

  if (changeTx) {
    if (txKeep != 0) CopyOutOfRing(txBuff, s->txStart, TcpTxRing(s), s->txTail, txKeep);
    _TcpWithdrawQueued(s);
    Free(s->txStart);
    s->txStart = txBuff;
    s->txEnd = txBuff + newTx + 1u;
    s->txTail = txBuff;
    s->txUnackedTail = txBuff + inFlight;
    s->txHead = txBuff + txKeep;
  }
  if (changeRx) {
    if (rxKeep != 0) CopyOutOfRing(rxBuff, s->rxStart, TcpRxRing(s), s->rxTail, rxKeep);
    Free(s->rxStart);
    s->rxStart = rxBuff;
    s->rxEnd = rxBuff + newRx;
    s->rxTail = rxBuff;
    if (preserveRx) {
      // The hole and its held data keep their distance from rxHead.
      s->rxHead = rxBuff + unread;
    } else {
      s->rxHead = rxBuff;
      s->sHoleSize = -1;
      s->wFutureDataSize = 0;
    }
  }
  // The peer learns the new window at once.
  if ((changeTx || changeRx) && s->smState == TCP_ESTABLISHED) {
    (void)_TcpSend(s, TCP_ACK, TCP_SEND_RESET_TIMERS);
  }
  return true;
}
