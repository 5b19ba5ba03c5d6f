// The stack's task: one pass of link polling, event gathering, per-interface
// work, receive dispatch and the modules' asynchronous tasks. Interrupts
// only record (the stack tick's count, a driver's events); the work is done
// here, in the main loop.
#include <cstring>

#include "tcpip/core/tcpip_atomic.h"
#include "tcpip/core/tcpip_manager.h"

NODE_INFO remoteNode = {};

namespace {

constexpr std::uint8_t kIpProtoIcmp = 1;
constexpr std::uint8_t kIpProtoTcp = 6;
constexpr std::uint8_t kIpProtoUdp = 17;

bool Has(TCPIP_EVENT set, TCPIP_EVENT which) { return (set & which) != TCPIP_EV_NONE; }

// One IPv4 frame; true when UDP kept it for a socket (the dispatch of this
// interface ends for this pass).
bool DispatchIPv4(TCPIP_NET_IF* pNetIf) {
  const TCPIP_STACK_RX_MODULES& rx = TCPIP_STACK_MODULE_RX_TBL;
  if (rx.ipv4GetHeader == nullptr) {
    return false;
  }
  IPV4_ADDR localIP = {};
  std::uint8_t protocol = 0;
  std::uint16_t length = 0;
  if (!rx.ipv4GetHeader(pNetIf, &localIP, &remoteNode, &protocol, &length)) {
    return false;
  }
  if (!_TCPIPStackVariantAcceptDest(pNetIf, &localIP)) {
    return false;
  }
  switch (protocol) {
    case kIpProtoIcmp:
      if (rx.icmpProcess != nullptr) {
        rx.icmpProcess(pNetIf, &remoteNode, length);
      }
      return false;
    case kIpProtoTcp:
      if (rx.tcpProcess != nullptr) {
        (void)rx.tcpProcess(pNetIf, &remoteNode, &localIP, length);
      }
      return false;
    case kIpProtoUdp:
      return rx.udpProcess != nullptr && rx.udpProcess(pNetIf, &remoteNode, &localIP, length);
    default:
      return false;
  }
}

}  // namespace

void TCPIP_STACK_Task() {
  bool tickProcessed = false;
  if (newTcpipTickAvlbl != 0) {
    ProcessTCPIPTickEvent();
    tickProcessed = true;
  }

  const int nIfs = tcpipNetIf == nullptr ? 0 : tcpip_stack_ctrl_data.nIfs;
  for (int netIx = 0; netIx < nIfs; ++netIx) {
    TCPIP_NET_IF* pNetIf = tcpipNetIf + netIx;
    if (!pNetIf->Flags.bInterfaceEnabled) {
      continue;
    }
    // Taken, not copied and cleared later: whatever the callback records
    // from now on stays for the next pass.
    TCPIP_EVENT events = _TCPIPStackVariantGatherEvents(pNetIf);
    events = events | static_cast<TCPIP_EVENT>(_TCPIPStackTake(pNetIf->activeEvents));
    if (events == TCPIP_EV_NONE && !tickProcessed) {
      continue;
    }

    if (pNetIf->Flags.bInterfaceEnabled) {
      ProcessTCPIPMacGeneric(pNetIf);
      if (Has(events, TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE)) {
        ProcessTCPIPMacEvents(pNetIf, events);
        ++newTcpipStackEventCnt;
      }
      for (const TCPIP_STACK_SYNC_MODULE_ENTRY& row : TCPIP_STACK_MODULE_SYNC_TBL) {
        (void)row.syncHandler(pNetIf);
      }
      ProcessTCPIPMacErrorEvents(pNetIf, events);
    }

    if (Has(events, TCPIP_EV_CONN_ALL)) {
      for (const TCPIP_STACK_CONN_EVENT_ENTRY& row : TCPIP_STACK_CONN_EVENT_TBL) {
        row.connHandler(pNetIf, events);
      }
    }
    // Connection events come from the stack's own link poll, not from the
    // driver: they are never acknowledged to it.
    const TCPIP_EVENT driverEvents = events & ~TCPIP_EV_CONN_ALL;
    if (driverEvents != TCPIP_EV_NONE) {
      _TCPIPStackVariantAckEvents(pNetIf, driverEvents);
    }
  }

  for (const TCPIP_STACK_ASYNC_MODULE_ENTRY& row : TCPIP_STACK_MODULE_ASYNC_TBL) {
    if (row.asyncPending()) {
      row.asyncHandler();
    }
  }
  for (const TCPIP_STACK_ASYNC_MODULE_ENTRY& row : TCPIP_STACK_MODULE_ASYNC_MAC_TBL) {
    if (row.asyncPending()) {
      row.asyncHandler();
    }
  }
}

void ProcessTCPIPTickEvent() {
  // Ticks that piled up count once.
  (void)_TCPIPStackTake(newTcpipTickAvlbl);
  const int nIfs = tcpipNetIf == nullptr ? 0 : tcpip_stack_ctrl_data.nIfs;
  for (int netIx = 0; netIx < nIfs; ++netIx) {
    TCPIP_NET_IF* pNetIf = tcpipNetIf + netIx;
    if (!pNetIf->Flags.bInterfaceEnabled) {
      continue;
    }
    const std::uint8_t linkNow = MACCheckLink(pNetIf->hIfMac) ? 1 : 0;
    if (linkNow != pNetIf->linkPrev) {
      TCPIPMacEventCB(pNetIf, linkNow != 0 ? TCPIP_EV_CONN_ESTABLISHED : TCPIP_EV_CONN_LOST);
      pNetIf->linkPrev = linkNow;
    }
  }
}

void TCPIPMacEventCB(void* hParam, TCPIP_EVENT event) {
  TCPIP_NET_IF* pNetIf = static_cast<TCPIP_NET_IF*>(hParam);
  // Also entered from the Wi-Fi interrupt, and the loop takes these words
  // with interrupts masked: every change here is made the same way.
  const std::uint32_t status = PLAT_IntDisable();
  pNetIf->activeEvents = static_cast<std::uint16_t>(pNetIf->activeEvents | event);
  pNetIf->bNewTcpipEventAvlbl = 1;
  totTcpipEventsCnt = totTcpipEventsCnt + 1;
  PLAT_IntRestore(status);
  _TCPIPStackVariantNotifyClients(pNetIf, event);
}

void ProcessTCPIPMacGeneric(TCPIP_NET_IF* pNetIf) {
  _TCPIPStackVariantMacProcess(pNetIf);
  for (const TCPIP_STACK_GENERIC_MODULE_ENTRY& row : TCPIP_STACK_MODULE_GENERIC_TBL) {
    row.genericHandler(pNetIf);
  }
}

void ProcessTCPIPMacEvents(TCPIP_NET_IF* pNetIf, TCPIP_EVENT activeEvent) {
  if (!Has(activeEvent, TCPIP_EV_RX_PKTPEND)) {
    return;
  }
  const TCPIP_STACK_RX_MODULES& rx = TCPIP_STACK_MODULE_RX_TBL;
  // A skipped frame is not released here: the next header read (or UDP's
  // discard) releases it.
  for (unsigned frames = 0; frames < TCPIP_STACK_RX_FRAMES_PER_PASS; ++frames) {
    if (rx.udpDiscardNet != nullptr) {
      rx.udpDiscardNet(pNetIf);
    }
    std::uint16_t type = 0;
    if (!MACGetHeader(pNetIf->hIfMac, &remoteNode.MACAddr, &type)) {
      return;
    }
    if (_TCPIPStackVariantRejectSource(pNetIf, &remoteNode)) {
      continue;
    }
    if (type == TCPIP_ETHER_TYPE_IPV4) {
      if (DispatchIPv4(pNetIf)) {
        return;
      }
    } else if (type == TCPIP_ETHER_TYPE_ARP) {
      if (rx.arpProcess != nullptr) {
        rx.arpProcess(pNetIf);
      }
    }
  }
}

void ProcessTCPIPMacErrorEvents(TCPIP_NET_IF* /*pNetIf*/, TCPIP_EVENT activeEvent) {
  // Recovering from an error, and reporting it, is the driver's business;
  // the loop only keeps count.
  if (Has(activeEvent, TCPIP_EV_RXTX_ERRORS)) {
    ++newTcpipErrorEventCnt;
  }
}

bool TCPIP_STACK_FilterRxPkt(const TCPIP_NET_IF* pNetIf, const NODE_INFO* pPkt) {
  return std::memcmp(pPkt->MACAddr.v, pNetIf->netMACAddr.v, sizeof(pNetIf->netMACAddr.v)) == 0;
}

bool TCPIP_STACK_VerifyPktIf(const TCPIP_NET_IF* pNetIf, const IPV4_ADDR* pktDestIP) {
  // RFC 1122 (3.2.1.3): { 0, 0 } "MUST NOT be sent, except as a source
  // address as part of an initialization procedure", so no datagram is for
  // it: not even while the interface has no address yet, when its own
  // reads 0.0.0.0 (and a reply would go out from there).
  if (pktDestIP->Val == 0) return false;
  // Multicast: 224.0.0.0 to 239.255.255.255, high four bits 1110.
  return _TCPIPStackIsAddressOfNet(pNetIf, pktDestIP) ||
         _TCPIPStackIsBcastAddress(pNetIf, pktDestIP) || (pktDestIP->v[0] & 0xF0u) == 0xE0u;
}
