#include "tcpip/transport/udp.h"

#include <cstdlib>
#include <cstring>

#include "system/sys_debug.h"
#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/ipv4.h"

namespace {

constexpr const char* kModulePath = "tcpip/udp";
constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
constexpr MAC_ADDR kBroadcastMac = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
// The doubling of a client's ARP retry interval stops here: 250 ms x 2^6
// = 16 s.
constexpr std::uint8_t kMaxRetryDoublings = 6;

constexpr UDP_MODULE_CONFIG udpConfigDefault = {8, 512, 512};

int udpInitCount = 0;
TCPIP_HEAP_HANDLE udpMemH = nullptr;
UDP_SOCKET_DCPT* UDPSocketDcpt = nullptr;  // nUdpSockets records
int nUdpSockets = 0;
UDP_DCPT* udpDcpt = nullptr;  // one per interface index
int nUdpIfs = 0;
// The interface index the last read or write preparation used; -1 none.
int lastUdpIx = -1;
std::uint32_t udpDrops[UDP_DROP_COUNT] = {};

bool IsMulticast(std::uint32_t a) {
  IPV4_ADDR x;
  x.Val = a;
  return (x.v[0] & 0xF0u) == 0xE0u;
}

// ---- Records ---------------------------------------------------------------------------

UDP_SOCKET_DCPT* _UdpSocketDcpt(UDP_SOCKET s, bool mustBeOpen = true) {
  if (UDPSocketDcpt == nullptr || s < 0 || s >= nUdpSockets) return nullptr;
  UDP_SOCKET_DCPT* p = UDPSocketDcpt + s;
  return (mustBeOpen && p->localPort == 0) ? nullptr : p;
}

// An open socket whose packet exists and is IPv4.
UDP_SOCKET_DCPT* OpenIpv4Socket(UDP_SOCKET s) {
  UDP_SOCKET_DCPT* p = _UdpSocketDcpt(s);
  return (p != nullptr && p->addType == IP_ADDRESS_TYPE_IPV4 && p->pTxPkt != nullptr) ? p : nullptr;
}

UDP_DCPT* DcptOf(const TCPIP_NET_IF* pNetIf) {
  const int ix = _TCPIPStackNetIx(pNetIf);
  return (udpDcpt != nullptr && ix >= 0 && ix < nUdpIfs) ? udpDcpt + ix : nullptr;
}

void _UdpSocketInit(UDP_SOCKET_DCPT* p) {
  *p = UDP_SOCKET_DCPT{};
  p->smState = UDP_CLOSED;
}

void ReleaseHeld(TCPIP_NET_IF* pNetIf, UDP_DCPT* d) {
  if (d->Flags.bWasDiscarded == 0 && pNetIf != nullptr && pNetIf->hIfMac != nullptr) {
    MACDiscardRx(pNetIf->hIfMac);
  }
  d->UDPRxCount = 0;
  d->wGetOffset = 0;
  d->SocketWithRxData = INVALID_UDP_SOCKET;
  d->Flags.bWasDiscarded = 1;
  d->Flags.bFirstRead = 0;
}

void ClearUdpHeader(IPV4_PACKET* pkt) {
  std::uint8_t* ulh = TCPIP_IPV4_GetUpperLayerHeaderPtr(pkt);
  if (ulh == nullptr) return;
  const udp_wire::HeaderMut h(tcpip_wire::MutView(ulh, UDP_HEADER_SIZE));
  h.SetLength(0);
  h.SetChecksum(0);
}

void ResetForNextDatagram(IPV4_PACKET* pkt) {
  TCPIP_IPV4_ResetTransmitPacketState(pkt);
  ClearUdpHeader(pkt);
}

// ---- Packets ---------------------------------------------------------------------------

void _Udpv4AckFnc(IPV4_PACKET* pkt, bool /*sent*/, void* ackParam) {
  const UDP_SOCKET_DCPT* p = static_cast<const UDP_SOCKET_DCPT*>(ackParam);
  if (p != nullptr && p->pTxPkt == pkt) {
    ResetForNextDatagram(pkt);
  } else {
    // The socket moved on to a copy, or was closed, while IPv4 held this one.
    TCPIP_IPV4_FreePacket(pkt);
  }
}

IPV4_PACKET* UDPv4AllocateTxPacketStruct(TCPIP_NET_IF* pNetIf, UDP_SOCKET_DCPT* p) {
  IPV4_PACKET* pkt = TCPIP_IPV4_AllocateTxPacket(pNetIf, _Udpv4AckFnc, p);
  if (pkt == nullptr) return nullptr;
  const std::uint8_t zero[UDP_HEADER_SIZE] = {};
  if (TCPIP_IPV4_PutUpperLayerHeader(pkt, zero, UDP_HEADER_SIZE, IPV4_PROTOCOL_UDP,
                                     static_cast<std::uint16_t>(udp_wire::kChecksum)) == nullptr) {
    TCPIP_IPV4_FreePacket(pkt);
    return nullptr;
  }
  return pkt;
}

// A socket whose packet IPv4 still holds gets a copy to work on; the
// original goes with its acknowledgement. False when no copy can be made.
bool TakeOwnPacket(UDP_SOCKET_DCPT* p) {
  IPV4_PACKET* old = p->pTxPkt;
  if (old == nullptr || old->flags.queued == 0) return old != nullptr;
  IPV4_PACKET* copy = UDPv4AllocateTxPacketStruct(p->pSktNet, p);
  if (copy == nullptr) return false;
  if (!TCPIP_IPV4_CopyTxPacketStruct(copy, old)) {
    TCPIP_IPV4_FreePacket(copy);
    return false;
  }
  p->pTxPkt = copy;
  ClearUdpHeader(copy);
  return true;
}

void _UdpSocketBind(UDP_SOCKET_DCPT* p, TCPIP_NET_IF* pNetIf) {
  p->pSktNet = pNetIf;
  if (p->addType == IP_ADDRESS_TYPE_IPV4 && p->pTxPkt != nullptr) p->pTxPkt->netIfH = pNetIf;
}

// A broadcast or multicast destination has its hardware address by rule,
// not by ARP (RFC 1112, 6.4: "placing the low-order 23-bits of the IP host
// group address into the low-order 23 bits of the Ethernet multicast
// address 01-00-5E-00-00-00"): the socket is connected at once. False for
// a unicast destination, which is left as it is.
bool AimAtGroup(UDP_SOCKET_DCPT* p) {
  IPV4_PACKET* pkt = p->pTxPkt;
  const IPV4_ADDR dest = TCPIP_IPV4_GetDestAddress(pkt);
  if (dest.Val == kLimitedBroadcast ||
      (p->pSktNet != nullptr && _TCPIPStackIsNetBcastAddress(p->pSktNet, &dest))) {
    pkt->remoteMACAddr = kBroadcastMac;
  } else if (IsMulticast(dest.Val)) {
    pkt->remoteMACAddr = MAC_ADDR{{0x01, 0x00, 0x5E, static_cast<std::uint8_t>(dest.v[1] & 0x7Fu),
                                   dest.v[2], dest.v[3]}};
  } else {
    return false;
  }
  p->smState = UDP_OPENED;
  return true;
}

bool UdpIsAvailablePort(UDP_PORT port) {
  for (int i = 0; i < nUdpSockets; ++i) {
    if (UDPSocketDcpt[i].localPort == port) return false;
  }
  return true;
}

UDP_PORT UdpAllocateEphemeralPort() {
  std::uint32_t port = UDP_EPHEMERAL_FIRST + static_cast<std::uint32_t>(std::rand()) % UDP_EPHEMERAL_COUNT;
  for (std::uint32_t tries = 0; tries < UDP_EPHEMERAL_COUNT; ++tries) {
    if (UdpIsAvailablePort(static_cast<UDP_PORT>(port))) return static_cast<UDP_PORT>(port);
    port = port == 0xFFFFu ? UDP_EPHEMERAL_FIRST : port + 1;
  }
  return 0;
}

UDP_SOCKET UDPOpen(UDP_OPEN_TYPE type, UDP_PORT port, const IP_MULTI_ADDRESS* remoteAddress) {
  if (UDPSocketDcpt == nullptr) return INVALID_UDP_SOCKET;
  UDP_PORT localPort = type == UDP_OPEN_SERVER ? port : 0;
  const UDP_PORT remotePort = type == UDP_OPEN_SERVER ? 0 : port;
  if (localPort == 0) {
    localPort = UdpAllocateEphemeralPort();
    if (localPort == 0) return INVALID_UDP_SOCKET;
  }
  UDP_SOCKET s = INVALID_UDP_SOCKET;
  for (int i = 0; i < nUdpSockets; ++i) {
    if (UDPSocketDcpt[i].localPort == 0) {
      s = static_cast<UDP_SOCKET>(i);
      break;
    }
  }
  if (s == INVALID_UDP_SOCKET) return INVALID_UDP_SOCKET;
  UDP_SOCKET_DCPT* p = UDPSocketDcpt + s;
  _UdpSocketInit(p);
  p->pTxPkt = UDPv4AllocateTxPacketStruct(nullptr, p);
  if (p->pTxPkt == nullptr) return INVALID_UDP_SOCKET;  // the slot stays free
  p->localPort = localPort;
  p->addType = IP_ADDRESS_TYPE_IPV4;

  IPV4_PACKET* pkt = p->pTxPkt;
  if (type == UDP_OPEN_SERVER) {
    TCPIP_IPV4_SetDestAddress(pkt, kLimitedBroadcast);
    pkt->remoteMACAddr = kBroadcastMac;
    p->smState = UDP_OPENED;
    p->flags.looseNetIf = 1;
    p->flags.looseRemPort = 1;
  } else {
    TCPIP_IPV4_SetDestAddress(pkt, remoteAddress != nullptr ? remoteAddress->v4Add.Val : 0u);
    if (remoteAddress == nullptr) {
      p->smState = UDP_OPENED;
    } else {
      p->retryCount = 0;
      p->retryInterval = _SystemTickResolution / 4;
      p->smState = UDP_GATEWAY_SEND_ARP;
    }
  }
  p->remotePort = remotePort;
  return s;
}

// ---- Reception ----------------------------------------------------------------------------

bool Drop(TCPIP_NET_IF* pNetIf, UDP_RX_DROP reason) {
  ++udpDrops[reason];
  MACDiscardRx(pNetIf->hIfMac);
  return false;
}

bool IsBroadcastOrGroup(const TCPIP_NET_IF* pNetIf, const IPV4_ADDR& a) {
  return IsMulticast(a.Val) || _TCPIPStackIsBcastAddress(pNetIf, &a);
}

// The socket that takes the datagram, or -1. An exact socket (bound to the
// interface, strict about the remote port) is returned as it is; a loose
// candidate is re-aimed at the sender so that its reply goes straight back.
UDP_SOCKET FindMatchingSocket(TCPIP_NET_IF* pPktIf, const UDP_HEADER* h, const IPV4_ADDR* remoteAddr,
                              const IPV4_ADDR* localAddr, const MAC_ADDR* remoteMACAddr,
                              IP_ADDRESS_TYPE addressType) {
  if (addressType != IP_ADDRESS_TYPE_IPV4) return INVALID_UDP_SOCKET;
  UDP_SOCKET candidate = INVALID_UDP_SOCKET;
  for (int i = 0; i < nUdpSockets; ++i) {
    const UDP_SOCKET_DCPT* p = UDPSocketDcpt + i;
    if (p->localPort == 0 || p->localPort != h->DestinationPort) continue;
    if (p->addType != IP_ADDRESS_TYPE_IPV4 && p->addType != IP_ADDRESS_TYPE_ANY) continue;
    const auto s = static_cast<UDP_SOCKET>(i);
    if (p->flags.looseRemPort != 0 || p->remotePort == h->SourcePort) {
      if (p->flags.looseNetIf != 0 || p->pSktNet == nullptr) {
        candidate = s;
        break;
      }
      if (p->pSktNet == pPktIf) {
        if (p->flags.looseRemPort == 0 && p->addType == IP_ADDRESS_TYPE_IPV4) return s;
        candidate = s;
        break;
      }
      continue;  // bound to another interface
    }
    // Strict about another port: only a socket that has no peer yet.
    if (p->remotePort != 0) continue;
    if (p->flags.looseNetIf != 0) {
      candidate = s;
      break;
    }
    if (p->pSktNet == nullptr || p->pSktNet == pPktIf) candidate = s;  // a later one may take over
  }
  if (candidate == INVALID_UDP_SOCKET) return INVALID_UDP_SOCKET;

  UDP_SOCKET_DCPT* p = UDPSocketDcpt + candidate;
  if (p->pTxPkt == nullptr) {
    p->pTxPkt = UDPv4AllocateTxPacketStruct(pPktIf, p);
    if (p->pTxPkt == nullptr) return INVALID_UDP_SOCKET;
  }
  // The datagram IPv4 still holds keeps the destination it was sent to.
  if (!TakeOwnPacket(p)) return INVALID_UDP_SOCKET;
  IPV4_PACKET* pkt = p->pTxPkt;
  pkt->netIfH = pPktIf;
  pkt->flags.addressType = IP_ADDRESS_TYPE_IPV4;
  p->addType = IP_ADDRESS_TYPE_IPV4;
  TCPIP_IPV4_SetDestAddress(pkt, remoteAddr->Val);
  pkt->remoteMACAddr = *remoteMACAddr;
  // A reply comes from the address the datagram was sent to, unless that
  // names no single host.
  TCPIP_IPV4_SetSourceAddress(pkt, IsBroadcastOrGroup(pPktIf, *localAddr) ? pPktIf->netIPAddr.Val
                                                                           : localAddr->Val);
  _UdpSocketBind(p, pPktIf);
  p->remotePort = h->SourcePort;
  return candidate;
}

}  // namespace

// ---- Module entries ------------------------------------------------------------------------

bool UDPInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl, const UDP_MODULE_CONFIG* pUdpInit) {
  if (stackCtrl == nullptr) return false;
  if (stackCtrl->stackAction == TCPIP_STACK_ACTION_IF_UP) return true;
  if (udpInitCount != 0) {
    ++udpInitCount;
    return true;
  }
  if (stackCtrl->memH == nullptr) {
    _SYS_ERROR(__LINE__, kModulePath, "UDP NULL dynamic allocation handle");
    return false;
  }
  const UDP_MODULE_CONFIG* cfg = pUdpInit != nullptr ? pUdpInit : &udpConfigDefault;
  const int nSockets = cfg->nSockets > 0 ? cfg->nSockets : 0;
  const int nIfs = stackCtrl->nIfs > 0 ? stackCtrl->nIfs : 0;
  udpMemH = stackCtrl->memH;
  UDPSocketDcpt = static_cast<UDP_SOCKET_DCPT*>(_TCPIP_HEAP_CallocDebug(
      udpMemH, static_cast<std::size_t>(nSockets), sizeof(UDP_SOCKET_DCPT), TCPIP_MODULE_UDP, __LINE__));
  udpDcpt = static_cast<UDP_DCPT*>(_TCPIP_HEAP_CallocDebug(
      udpMemH, static_cast<std::size_t>(nIfs), sizeof(UDP_DCPT), TCPIP_MODULE_UDP, __LINE__));
  if (UDPSocketDcpt == nullptr || udpDcpt == nullptr) {
    _SYS_ERROR(__LINE__, kModulePath, "UDP Dynamic allocation failed");
    (void)_TCPIP_HEAP_FreeDebug(udpMemH, UDPSocketDcpt, TCPIP_MODULE_UDP);
    (void)_TCPIP_HEAP_FreeDebug(udpMemH, udpDcpt, TCPIP_MODULE_UDP);
    UDPSocketDcpt = nullptr;
    udpDcpt = nullptr;
    udpMemH = nullptr;
    return false;
  }
  nUdpSockets = nSockets;
  nUdpIfs = nIfs;
  for (int i = 0; i < nUdpSockets; ++i) _UdpSocketInit(UDPSocketDcpt + i);
  for (int i = 0; i < nUdpIfs; ++i) {
    UDP_DCPT* d = udpDcpt + i;
    d->activeUDPSocket = INVALID_UDP_SOCKET;
    d->LastPutSocket = INVALID_UDP_SOCKET;
    d->SocketWithRxData = INVALID_UDP_SOCKET;
    d->Flags.bWasDiscarded = 1;
    d->Flags.bFirstRead = 0;
  }
  lastUdpIx = -1;
  for (std::uint32_t& c : udpDrops) c = 0;
  udpInitCount = 1;
  return true;
}

void UDPDeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl) {
  if (stackCtrl == nullptr || UDPSocketDcpt == nullptr) return;
  for (int i = 0; i < nUdpSockets; ++i) {
    UDP_SOCKET_DCPT* p = UDPSocketDcpt + i;
    if (p->localPort == 0 || p->pSktNet != stackCtrl->pNetIf) continue;
    if (p->flags.looseNetIf == 0) {
      UDPClose(static_cast<UDP_SOCKET>(i));
    } else {
      _UdpSocketBind(p, nullptr);
    }
  }
  if (stackCtrl->stackAction != TCPIP_STACK_ACTION_DEINIT || udpInitCount <= 0) return;
  if (--udpInitCount != 0) return;
  for (int i = 0; i < nUdpSockets; ++i) UDPClose(static_cast<UDP_SOCKET>(i));
  (void)_TCPIP_HEAP_FreeDebug(udpMemH, UDPSocketDcpt, TCPIP_MODULE_UDP);
  (void)_TCPIP_HEAP_FreeDebug(udpMemH, udpDcpt, TCPIP_MODULE_UDP);
  UDPSocketDcpt = nullptr;
  udpDcpt = nullptr;
  nUdpSockets = 0;
  nUdpIfs = 0;
  udpMemH = nullptr;
  lastUdpIx = -1;
}

void UDPTask(TCPIP_NET_IF* pNetIf) {
  if (pNetIf == nullptr) return;
  const SYS_TICK now = _SystemTickCount;
  for (int i = 0; i < nUdpSockets; ++i) {
    UDP_SOCKET_DCPT* p = UDPSocketDcpt + i;
    if (p->localPort == 0 || p->pSktNet != pNetIf || p->pTxPkt == nullptr) continue;
    IPV4_PACKET* pkt = p->pTxPkt;
    if (p->smState == UDP_GATEWAY_SEND_ARP) {
      p->eventTime = now;
      const IPV4_ADDR dest = TCPIP_IPV4_GetDestAddress(pkt);
      (void)ARPResolve(pNetIf, &dest);
      p->smState = UDP_GATEWAY_GET_ARP;
    } else if (p->smState == UDP_GATEWAY_GET_ARP) {
      const IPV4_ADDR dest = TCPIP_IPV4_GetDestAddress(pkt);
      if (ARPIsResolved(pNetIf, &dest, &pkt->remoteMACAddr)) {
        p->smState = UDP_OPENED;
      } else if (now - p->eventTime > p->retryInterval) {
        if (p->retryCount < kMaxRetryDoublings) {
          ++p->retryCount;
          p->retryInterval *= 2;
        }
        p->smState = UDP_GATEWAY_SEND_ARP;
      }
    }
  }
}

// ---- Sockets ------------------------------------------------------------------------------

UDP_SOCKET UDPOpenServer(IP_ADDRESS_TYPE addType, UDP_PORT localPort,
                         const IP_MULTI_ADDRESS* localAddress) {
  if (addType == IP_ADDRESS_TYPE_IPV6) return INVALID_UDP_SOCKET;
  TCPIP_NET_IF* pNetIf = nullptr;
  if (localAddress != nullptr && localAddress->v4Add.Val != 0) {
    pNetIf = _TCPIPStackNetByAddress(&localAddress->v4Add);
    if (pNetIf == nullptr) return INVALID_UDP_SOCKET;
  }
  const UDP_SOCKET s = UDPOpen(UDP_OPEN_SERVER, localPort, nullptr);
  if (s != INVALID_UDP_SOCKET && pNetIf != nullptr) _UdpSocketBind(UDPSocketDcpt + s, pNetIf);
  return s;
}

UDP_SOCKET UDPOpenClient(IP_ADDRESS_TYPE addType, UDP_PORT remotePort,
                         const IP_MULTI_ADDRESS* remoteAddress) {
  if (addType == IP_ADDRESS_TYPE_IPV6) return INVALID_UDP_SOCKET;
  const UDP_SOCKET s = UDPOpen(UDP_OPEN_CLIENT, remotePort, remoteAddress);
  if (s == INVALID_UDP_SOCKET) return s;
  UDP_SOCKET_DCPT* p = UDPSocketDcpt + s;
  _UdpSocketBind(p, _TCPIPStackHandleToNet(TCPIP_STACK_GetDefaultNet()));
  if (remoteAddress != nullptr) (void)AimAtGroup(p);
  return s;
}

void UDPClose(UDP_SOCKET s) {
  UDP_SOCKET_DCPT* p = _UdpSocketDcpt(s);
  if (p == nullptr) return;
  // No interface may go on naming the socket as its active, last-written or
  // receiving one: the slot is about to serve another socket.
  for (int i = 0; i < nUdpIfs; ++i) {
    UDP_DCPT* d = udpDcpt + i;
    if (d->activeUDPSocket == s) d->activeUDPSocket = INVALID_UDP_SOCKET;
    if (d->LastPutSocket == s) d->LastPutSocket = INVALID_UDP_SOCKET;
    if (d->SocketWithRxData == s) {
      ReleaseHeld(_TCPIPStackHandleToNet(TCPIP_STACK_IxToNet(i)), d);
    }
  }
  if (p->pTxPkt != nullptr && p->pTxPkt->flags.queued == 0) TCPIP_IPV4_FreePacket(p->pTxPkt);
  _UdpSocketInit(p);
}

bool UDPIsConnected(UDP_SOCKET s) {
  const UDP_SOCKET_DCPT* p = _UdpSocketDcpt(s, false);
  return p != nullptr && p->smState == UDP_OPENED;
}

bool UDPBind(UDP_SOCKET s, IP_ADDRESS_TYPE addType, UDP_PORT localPort,
             const IP_MULTI_ADDRESS* localAddress) {
  if (addType == IP_ADDRESS_TYPE_IPV6) return false;
  UDP_SOCKET_DCPT* p = _UdpSocketDcpt(s);
  if (p == nullptr) return false;
  if (localPort == 0) {
    localPort = UdpAllocateEphemeralPort();
    if (localPort == 0) return false;
  } else if (!UdpIsAvailablePort(localPort)) {
    return false;
  }
  TCPIP_NET_IF* pNetIf = nullptr;
  if (localAddress == nullptr || localAddress->v4Add.Val == 0) {
    pNetIf = _TCPIPStackHandleToNet(TCPIP_STACK_GetDefaultNet());
  } else {
    pNetIf = _TCPIPStackNetByAddress(&localAddress->v4Add);
    if (pNetIf == nullptr) return false;
  }
  _UdpSocketBind(p, pNetIf);
  p->localPort = localPort;
  return true;
}

bool UDPRemoteBind(UDP_SOCKET s, IP_ADDRESS_TYPE addType, UDP_PORT remotePort,
                   const IP_MULTI_ADDRESS* remoteAddress) {
  if (!UDPSetDestinationIPAddress(s, addType, remoteAddress)) return false;
  UDPSocketDcpt[s].remotePort = remotePort;
  return true;
}

bool UDPSetOptions(UDP_SOCKET s, UDP_SOCKET_OPTION option, void* optParam) {
  UDP_SOCKET_DCPT* p = _UdpSocketDcpt(s);
  if (p == nullptr) return false;
  switch (option) {
    case UDP_OPTION_STRICT_PORT:
      p->flags.looseRemPort = optParam == nullptr ? 1 : 0;
      return true;
    case UDP_OPTION_STRICT_NET:
      p->flags.looseNetIf = optParam == nullptr ? 1 : 0;
      return true;
    default:
      return false;
  }
}

bool UDPSetBcastIPV4Address(UDP_SOCKET s, UDP_SOCKET_BCAST_TYPE bcastType, TCPIP_NET_HANDLE hNet) {
  UDP_SOCKET_DCPT* p = OpenIpv4Socket(s);
  if (p == nullptr) return false;
  std::uint32_t bcast = kLimitedBroadcast;
  if (bcastType == UDP_BCAST_NETWORK_DIRECTED) {
    if (_TCPIPStackHandleToNet(hNet) == nullptr) return false;
    bcast = TCPIP_STACK_NetBcastAddress(hNet);
    if (bcast == 0) return false;
  }
  if (!TakeOwnPacket(p)) return false;
  TCPIP_IPV4_SetDestAddress(p->pTxPkt, bcast);
  p->pTxPkt->remoteMACAddr = kBroadcastMac;
  p->smState = UDP_OPENED;
  return true;
}

bool UDPSetDestinationIPAddress(UDP_SOCKET s, IP_ADDRESS_TYPE addType,
                                const IP_MULTI_ADDRESS* remoteAddress) {
  UDP_SOCKET_DCPT* p = OpenIpv4Socket(s);
  if (p == nullptr || addType != IP_ADDRESS_TYPE_IPV4 || !TakeOwnPacket(p)) return false;
  TCPIP_IPV4_SetDestAddress(p->pTxPkt, remoteAddress != nullptr ? remoteAddress->v4Add.Val : 0u);
  (void)AimAtGroup(p);
  return true;
}

bool UDPSetSourceIPAddress(UDP_SOCKET s, IP_ADDRESS_TYPE addType,
                           const IP_MULTI_ADDRESS* localAddress) {
  UDP_SOCKET_DCPT* p = OpenIpv4Socket(s);
  if (p == nullptr || addType != IP_ADDRESS_TYPE_IPV4 || !TakeOwnPacket(p)) return false;
  TCPIP_IPV4_SetSourceAddress(p->pTxPkt, localAddress != nullptr ? localAddress->v4Add.Val : 0u);
  return true;
}

void UDPSocketSetNet(UDP_SOCKET s, TCPIP_NET_HANDLE hNet) {
  UDP_SOCKET_DCPT* p = _UdpSocketDcpt(s);
  if (p == nullptr) return;
  TCPIP_NET_IF* pNew = _TCPIPStackHandleToNet(hNet);
  if (pNew == p->pSktNet) return;
  if (pNew == nullptr) {
    _UdpSocketBind(p, nullptr);
    return;
  }
  UDP_DCPT* oldD = DcptOf(p->pSktNet);
  UDP_DCPT* newD = DcptOf(pNew);
  const int oldIx = p->pSktNet != nullptr ? _TCPIPStackNetIx(p->pSktNet) : -1;
  if (oldD != nullptr && oldD->activeUDPSocket == s) oldD->activeUDPSocket = INVALID_UDP_SOCKET;
  if (newD != nullptr) newD->activeUDPSocket = s;
  _UdpSocketBind(p, pNew);
  if (lastUdpIx == oldIx) lastUdpIx = _TCPIPStackNetIx(pNew);
}

// ---- Writing ------------------------------------------------------------------------------

namespace {

// The active socket of the last used interface, open, IPv4, with a packet.
UDP_SOCKET_DCPT* ActiveSocket(UDP_DCPT** pd = nullptr) {
  if (udpDcpt == nullptr || lastUdpIx < 0 || lastUdpIx >= nUdpIfs) return nullptr;
  UDP_DCPT* d = udpDcpt + lastUdpIx;
  if (pd != nullptr) *pd = d;
  return OpenIpv4Socket(d->activeUDPSocket);
}

}  // namespace

std::uint16_t UDPIsTxPutReady(UDP_SOCKET s, std::uint16_t count) {
  UDP_SOCKET_DCPT* p = OpenIpv4Socket(s);
  // A socket still resolving its next hop (or that has none) would send to
  // an all-zero hardware address: nothing is written before it is opened.
  if (p == nullptr || p->pSktNet == nullptr || p->smState != UDP_OPENED ||
      !_TCPIPStackIsNetUp(p->pSktNet)) {
    return 0;
  }
  if (!MACIsTxReady(p->pSktNet->hIfMac)) return 0;
  if (!TakeOwnPacket(p)) return 0;
  UDP_DCPT* d = DcptOf(p->pSktNet);
  if (d == nullptr) return 0;
  if (d->LastPutSocket != s) {
    d->LastPutSocket = s;
    (void)UDPSetTxOffset(s, 0);
  }
  d->activeUDPSocket = s;
  lastUdpIx = _TCPIPStackNetIx(p->pSktNet);
  return TCPIP_IPV4_IsTxPutReady(p->pTxPkt, count);
}

std::uint16_t UDPPutArray(UDP_SOCKET s, const std::uint8_t* cData, std::uint16_t wDataLen) {
  if (OpenIpv4Socket(s) == nullptr || cData == nullptr) return 0;
  UDP_SOCKET_DCPT* a = ActiveSocket();
  // A packet that IPv4 holds is not written into: the next preparation
  // gives the socket a copy.
  if (a == nullptr || a->pTxPkt->flags.queued != 0) return 0;
  return TCPIP_IPV4_PutArrayHelper(a->pTxPkt, cData, IPV4_SEGMENT_MEMORY_RAM, wDataLen);
}

std::uint16_t UDPPut(UDP_SOCKET s, std::uint8_t v) { return UDPPutArray(s, &v, 1); }

std::uint16_t UDPGetTxCount(UDP_SOCKET s) {
  if (OpenIpv4Socket(s) == nullptr) return 0;
  UDP_SOCKET_DCPT* a = ActiveSocket();
  return a == nullptr ? 0 : TCPIP_IPV4_GetPayloadLength(a->pTxPkt);
}

std::uint16_t UDPFlush(UDP_SOCKET s) {
  if (OpenIpv4Socket(s) == nullptr) return 0;
  UDP_DCPT* d = nullptr;
  UDP_SOCKET_DCPT* a = ActiveSocket(&d);
  if (a == nullptr || a->pSktNet == nullptr || a->smState != UDP_OPENED ||
      a->pTxPkt->flags.queued != 0) {
    return 0;
  }
  IPV4_PACKET* pkt = a->pTxPkt;
  const std::uint16_t udpLength = TCPIP_IPV4_GetPayloadLength(pkt);
  TCPIP_IPV4_PutHeader(pkt, IPV4_PROTOCOL_UDP);
  std::uint8_t* ulh = TCPIP_IPV4_GetUpperLayerHeaderPtr(pkt);
  if (ulh != nullptr) {
    // The checksum stays 0 here; IPv4 computes it over the pseudo header.
    (void)udp_wire::Emit({a->localPort, a->remotePort, udpLength, 0},
                         tcpip_wire::MutView(ulh, UDP_HEADER_SIZE));
  }
  (void)TCPIP_IPV4_Flush(pkt, nullptr);
  d->LastPutSocket = INVALID_UDP_SOCKET;
  // Sent or refused, the packet is free for the next datagram (the
  // acknowledgement has usually reset it already); a queued one waits.
  if (a->pTxPkt == pkt && pkt->flags.queued == 0) ResetForNextDatagram(pkt);
  return udpLength;
}

bool UDPSetTxOffset(UDP_SOCKET s, std::uint16_t wOffset) {
  UDP_SOCKET_DCPT* p = OpenIpv4Socket(s);
  if (p == nullptr || p->pSktNet == nullptr) return false;
  TCPIP_IPV4_SetTxBuffer(p->pSktNet, static_cast<std::uint16_t>(wOffset + UDP_HEADER_SIZE));
  return true;
}

void UDPResetHeader(UDP_HEADER* h) {
  if (h == nullptr) return;
  h->Length = 0;
  h->Checksum = 0;
}

// ---- Reception ----------------------------------------------------------------------------

bool UDPProcessIPv4(TCPIP_NET_IF* pNetIf, NODE_INFO* remote, IPV4_ADDR* localIP,
                    std::uint16_t len) {
  if (pNetIf == nullptr || pNetIf->hIfMac == nullptr) return false;
  UDP_DCPT* d = DcptOf(pNetIf);
  if (d == nullptr || remote == nullptr || localIP == nullptr) {
    MACDiscardRx(pNetIf->hIfMac);
    return false;
  }
  const TCPIP_MAC_HANDLE hMac = pNetIf->hIfMac;
  d->UDPRxCount = 0;

  std::uint8_t raw[UDP_HEADER_SIZE];
  const std::uint16_t got = MACGetArray(hMac, raw, len < UDP_HEADER_SIZE ? len : UDP_HEADER_SIZE);
  udp_wire::Fields f{};
  if (!udp_wire::Parse(tcpip_wire::View(raw, got), &f)) return Drop(pNetIf, UDP_DROP_SHORT);
  // RFC 768: "Length is the length in octets of this user datagram
  // including this header and the data. (This means the minimum value of
  // the length is eight.)" What lies beyond it in the IPv4 payload is not
  // part of the datagram; a Length beyond the payload claims bytes that
  // never arrived.
  if (f.length < UDP_HEADER_SIZE || f.length > len) return Drop(pNetIf, UDP_DROP_LENGTH);

  if (f.checksum != 0) {
    std::uint8_t pseudo[IPV4_PSEUDO_HEADER_SIZE];
    const tcpip_wire::MutView ph(pseudo, sizeof pseudo);
    (void)ph.Put(0, remote->IPAddr.v, 4);
    (void)ph.Put(4, localIP->v, 4);
    ph.SetU8(8, 0);
    ph.SetU8(9, IPV4_PROTOCOL_UDP);
    ph.SetU16(10, f.length);
    const std::uint16_t pseudoChecksum = TCPIP_Helper_CalcIPChecksum(pseudo, IPV4_PSEUDO_HEADER_SIZE, 0);
    TCPIP_IPV4_SetRxBuffer(pNetIf, 0);
    if (!TCPIP_Helper_ChecksumsVerify(pseudoChecksum, MACCalcIPBufferChecksum(hMac, f.length))) {
      return Drop(pNetIf, UDP_DROP_CHECKSUM);
    }
  }

  if (_TCPIPStackNetByAddress(&remote->IPAddr) != nullptr) {
    return Drop(pNetIf, UDP_DROP_OWN_SOURCE);  // the board ignores its own datagrams
  }
  const UDP_HEADER h = {f.sourcePort, f.destinationPort, f.length, f.checksum};
  const UDP_SOCKET s = FindMatchingSocket(pNetIf, &h, &remote->IPAddr, localIP,
                                          &remote->MACAddr, IP_ADDRESS_TYPE_IPV4);
  if (s == INVALID_UDP_SOCKET) return Drop(pNetIf, UDP_DROP_NO_SOCKET);

  d->SocketWithRxData = s;
  d->UDPRxCount = static_cast<std::uint16_t>(f.length - UDP_HEADER_SIZE);
  d->wGetOffset = 0;
  d->Flags.bFirstRead = 1;
  d->Flags.bWasDiscarded = 0;
  return true;
}

void UDPDiscardNet(TCPIP_NET_IF* pNetIf) {
  UDP_DCPT* d = DcptOf(pNetIf);
  if (d != nullptr && d->Flags.bWasDiscarded == 0) ReleaseHeld(pNetIf, d);
}

// ---- Reading ------------------------------------------------------------------------------

namespace {

std::uint16_t Unread(const UDP_DCPT* d) {
  return d->UDPRxCount > d->wGetOffset ? static_cast<std::uint16_t>(d->UDPRxCount - d->wGetOffset) : 0;
}

bool Holds(const UDP_DCPT* d, UDP_SOCKET s) {
  return d->Flags.bWasDiscarded == 0 && d->SocketWithRxData == s;
}

}  // namespace

std::uint16_t UDPIsGetReady(UDP_SOCKET s) {
  UDP_SOCKET_DCPT* p = _UdpSocketDcpt(s);
  if (p == nullptr || p->pSktNet == nullptr) return 0;
  UDP_DCPT* d = DcptOf(p->pSktNet);
  if (d == nullptr) return 0;
  d->activeUDPSocket = s;
  lastUdpIx = _TCPIPStackNetIx(p->pSktNet);
  if (!Holds(d, s)) return 0;
  if (d->Flags.bFirstRead != 0) {
    UDPSetRxOffset(s, 0);
    d->Flags.bFirstRead = 0;
  }
  return Unread(d);
}

std::uint16_t UDPGetArray(UDP_SOCKET s, std::uint8_t* cData, std::uint16_t wDataLen) {
  if (_UdpSocketDcpt(s) == nullptr || udpDcpt == nullptr || lastUdpIx < 0 || lastUdpIx >= nUdpIfs) {
    return 0;
  }
  UDP_DCPT* d = udpDcpt + lastUdpIx;
  const UDP_SOCKET active = d->activeUDPSocket;
  UDP_SOCKET_DCPT* a = OpenIpv4Socket(active);
  if (a == nullptr || a->pSktNet == nullptr || !Holds(d, active)) return 0;
  if (d->Flags.bFirstRead != 0) {
    UDPSetRxOffset(active, 0);
    d->Flags.bFirstRead = 0;
  }
  const std::uint16_t unread = Unread(d);
  const std::uint16_t n = wDataLen < unread ? wDataLen : unread;
  if (n == 0) return 0;
  std::uint16_t got = MACGetArray(a->pSktNet->hIfMac, cData, n);
  if (got > n) got = n;
  d->wGetOffset = static_cast<std::uint16_t>(d->wGetOffset + got);
  return got;
}

std::uint16_t UDPGet(UDP_SOCKET s, std::uint8_t* v) { return UDPGetArray(s, v, 1); }

void UDPDiscard(UDP_SOCKET s) {
  UDP_SOCKET_DCPT* p = _UdpSocketDcpt(s);
  if (p == nullptr || p->pSktNet == nullptr) return;
  UDP_DCPT* d = DcptOf(p->pSktNet);
  if (d != nullptr && d->Flags.bWasDiscarded == 0) ReleaseHeld(p->pSktNet, d);
}

void UDPSetRxOffset(UDP_SOCKET s, std::uint16_t wOffset) {
  UDP_SOCKET_DCPT* p = OpenIpv4Socket(s);
  if (p == nullptr || p->pSktNet == nullptr) return;
  UDP_DCPT* d = DcptOf(p->pSktNet);
  if (d == nullptr) return;
  // The read pointer never leaves the datagram; a position past its end
  // leaves nothing to read.
  const std::uint16_t at = wOffset < d->UDPRxCount ? wOffset : d->UDPRxCount;
  TCPIP_IPV4_SetRxBuffer(p->pSktNet, static_cast<std::uint16_t>(at + UDP_HEADER_SIZE));
  d->wGetOffset = wOffset;
}

// ---- For tests ------------------------------------------------------------------------------

std::uint32_t UDPDropCount(UDP_RX_DROP reason) {
  return reason < UDP_DROP_COUNT ? udpDrops[reason] : 0;
}

const UDP_SOCKET_DCPT* UDPSocketInfo(UDP_SOCKET s) { return _UdpSocketDcpt(s, false); }

const UDP_DCPT* UDPNetDcpt(const TCPIP_NET_IF* pNetIf) { return DcptOf(pNetIf); }
