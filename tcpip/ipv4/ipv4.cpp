#include "tcpip/ipv4/ipv4.h"

#include "system/sys_debug.h"
#include "tcpip/core/tcpip_atomic.h"
#include "tcpip/core/tcpip_helpers.h"

#ifdef NDEBUG
constexpr bool kIpv4AssertMacSegments = false;
#else
constexpr bool kIpv4AssertMacSegments = true;
#endif

namespace {

// What the receive side keeps of an interface's last accepted datagram.
struct IPV4_RX_STATE {
  std::uint16_t headerLen;
  IPV4_ADDR destAddress;
  TCPIP_IPV4_UNICAST_FILTER unicastFilter;  // none: no datagram for an address not ours is awaited
};

std::uint16_t ipv4InitCount = 0;
TCPIP_HEAP_HANDLE ipv4MemH = nullptr;
SINGLE_LIST ipv4QueuedPackets = {};
SystemTickHandle ipv4TimerHandle = nullptr;
// Written by the tick interrupt; the task's decrement masks it.
volatile std::uint32_t ipv4TickPending = 0;
// Never reset: identifications run on across restarts of the stack.
std::uint16_t ipv4Identifier = 0;
IPV4_RX_STATE* ipv4RxState = nullptr;  // one per interface index
int ipv4RxStates = 0;
std::uint32_t ipv4Drops[IPV4_DROP_COUNT] = {};

constexpr std::uint16_t kMinHeaderLen = ipv4_wire::kMinSize;
static_assert(sizeof(IPV4_PACKET::ipv4HeaderWire) == IPV4_HEADER_SIZE);

// A checksum result goes into its field as it is in memory: the field's
// value, most significant byte first, is the byte-swapped result on this
// little-endian processor.
constexpr std::uint16_t ChecksumField(std::uint16_t cs) { return TCPIP_HELPER_htons(cs); }

bool IsIPv4(const IPV4_PACKET* pkt) {
  return pkt != nullptr && pkt->flags.addressType == IP_ADDRESS_TYPE_IPV4;
}

bool IsZeroMac(const MAC_ADDR& m) {
  for (std::uint8_t b : m.v) {
    if (b != 0) return false;
  }
  return true;
}

bool IsMulticast(const IPV4_ADDR& a) { return (a.v[0] & 0xF0u) == 0xE0u; }

// A segment in the controller's memory has no way into the frame: the
// transmit paths refuse it (and debug builds stop, it is a caller's bug).
bool RefuseMacSegments(const IPV4_PACKET* pkt) {
  if (!_TCPIP_IPV4_HasMacSegment(pkt)) return false;
  if constexpr (kIpv4AssertMacSegments) {
    _SYS_ASSERT(__LINE__, __FILE__, "IPv4: a segment in controller memory cannot be sent\r\n");
  }
  return true;
}

void WriteHeaderWire(IPV4_PACKET* pkt) {
  IPV4_HEADER& h = pkt->ipv4Header;
  const tcpip_wire::MutView room(pkt->ipv4HeaderWire, sizeof pkt->ipv4HeaderWire);
  // The checksum is computed over the header with its field zero.
  h.HeaderChecksum = 0;
  (void)ipv4_wire::Emit(h, room);  // the room is the 20 bytes
  h.HeaderChecksum =
      ChecksumField(TCPIP_Helper_CalcIPChecksum(room.Data(), IPV4_HEADER_SIZE, 0));
  ipv4_wire::HeaderMut(room).SetHeaderChecksum(h.HeaderChecksum);
}

void Ack(IPV4_PACKET* pkt, bool sent) {
  if (pkt->ackFnc != nullptr) pkt->ackFnc(pkt, sent, pkt->ackParam);
}

IPV4_PACKET* PacketOf(SGL_LIST_NODE* n) { return reinterpret_cast<IPV4_PACKET*>(n); }

bool InList(const SINGLE_LIST* pList, const IPV4_PACKET* pkt) {
  for (const SGL_LIST_NODE* n = pList->head; n != nullptr; n = n->next) {
    if (n == &pkt->next) return true;
  }
  return false;
}

bool Reject(IPV4_RX_DROP reason) {
  ++ipv4Drops[reason];
  return false;
}

IPV4_RX_STATE* RxStateOf(const TCPIP_NET_IF* pNet) {
  const int ix = _TCPIPStackNetIx(pNet);
  return (ipv4RxState != nullptr && ix >= 0 && ix < ipv4RxStates) ? &ipv4RxState[ix] : nullptr;
}

// A datagram the interface's unicast filter takes, in a frame to our own
// hardware address (see TCPIP_IPV4_SetUnicastFilter). Leaves the read
// pointer anywhere in the frame.
bool IsAwaitedUnicast(TCPIP_NET_IF* pNet, std::uint8_t protocol, std::uint16_t headerLen,
                      std::uint16_t totalLength) {
  const IPV4_RX_STATE* rx = RxStateOf(pNet);
  if (rx == nullptr || rx->unicastFilter == nullptr) return false;
  MAC_ADDR dest{};
  if (!MACGetRxDestAddr(pNet->hIfMac, &dest) ||
      std::memcmp(dest.v, pNet->netMACAddr.v, sizeof dest.v) != 0) {
    return false;
  }
  MACSetReadPtrInRx(pNet->hIfMac, headerLen);
  return rx->unicastFilter(pNet, protocol, static_cast<std::uint16_t>(totalLength - headerLen));
}

}  // namespace

TCPIP_HEAP_HANDLE _TCPIP_IPV4_MemH() { return ipv4MemH; }

// ---- Module entries ------------------------------------------------------------------------

bool TCPIP_IPV4_Initialize(const TCPIP_STACK_MODULE_CTRL* stackInit,
                           const IPV4_MODULE_CONFIG* /*pIpInit*/) {
  if (stackInit == nullptr) return false;
  if (stackInit->stackAction == TCPIP_STACK_ACTION_IF_UP) return true;
  if (ipv4InitCount == 0) {
    if (stackInit->memH == nullptr || stackInit->nIfs <= 0) return false;
    ipv4MemH = stackInit->memH;
    SingleListInit(&ipv4QueuedPackets);
    ipv4RxState = static_cast<IPV4_RX_STATE*>(
        _TCPIP_HEAP_CallocDebug(ipv4MemH, static_cast<std::size_t>(stackInit->nIfs),
                                sizeof(IPV4_RX_STATE), TCPIP_MODULE_IPV4, __LINE__));
    if (ipv4RxState == nullptr) {
      ipv4MemH = nullptr;
      return false;
    }
    ipv4RxStates = stackInit->nIfs;
    if (ipv4TimerHandle == nullptr) ipv4TimerHandle = SYS_TICK_TimerCreate(TCPIP_IPV4_TmoHandler);
    if (ipv4TimerHandle == nullptr) {
      (void)_TCPIP_HEAP_FreeDebug(ipv4MemH, ipv4RxState, TCPIP_MODULE_IPV4);
      ipv4RxState = nullptr;
      ipv4RxStates = 0;
      ipv4MemH = nullptr;
      return false;
    }
    const std::uint32_t rate = static_cast<std::uint32_t>(
        (static_cast<std::uint64_t>(_SystemTickResolution) * IPV4_TASK_PERIOD_MS + 999u) / 1000u);
    (void)SYS_TICK_TimerSetRate(ipv4TimerHandle, rate);
    (void)_TCPIPStackTake(ipv4TickPending);
    for (std::uint32_t& d : ipv4Drops) d = 0;
  }
  ++ipv4InitCount;
  return true;
}

void TCPIP_IPV4_DeInitialize(const TCPIP_STACK_MODULE_CTRL* stackInit) {
  if (stackInit == nullptr || stackInit->stackAction != TCPIP_STACK_ACTION_DEINIT) return;
  if (ipv4InitCount == 0) return;
  if (--ipv4InitCount != 0) return;
  if (ipv4TimerHandle != nullptr) {
    (void)SYS_TICK_TimerDelete(ipv4TimerHandle);
    ipv4TimerHandle = nullptr;
  }
  (void)_TCPIPStackTake(ipv4TickPending);
  TCPIP_IPV4_SingleListFree(&ipv4QueuedPackets);
  (void)_TCPIP_HEAP_FreeDebug(ipv4MemH, ipv4RxState, TCPIP_MODULE_IPV4);
  ipv4RxState = nullptr;
  ipv4RxStates = 0;
  ipv4MemH = nullptr;
}

void TCPIP_IPV4_TmoHandler(SYS_TICK /*curSysTick*/) { ipv4TickPending = ipv4TickPending + 1; }

bool TCPIP_IPV4_TaskPending() { return ipv4TickPending != 0; }

void TCPIP_IPV4_Task() {
  // Several expiries are served on successive passes, one each.
  const std::uint32_t status = PLAT_IntDisable();
  if (ipv4TickPending != 0) ipv4TickPending = ipv4TickPending - 1;
  PLAT_IntRestore(status);
  TCPIP_IPV4_QueuedPacketTransmitTask(&ipv4QueuedPackets);
}

// ---- Transmission ---------------------------------------------------------------------------

void TCPIP_IPV4_PutHeader(IPV4_PACKET* pkt, std::uint8_t protocol) {
  if (!IsIPv4(pkt)) return;
  IPV4_HEADER& h = pkt->ipv4Header;
  h.VersionIHL = 0x45;
  h.TypeOfService = 0;
  ++ipv4Identifier;
  h.Identification = ipv4Identifier;
  h.FragmentInfo = 0;
  h.TimeToLive = IPV4_DEFAULT_TTL;
  h.Protocol = protocol;
  h.HeaderChecksum = 0;
  if (!pkt->flags.sourceSpecified) {
    const TCPIP_NET_IF* pNet = _TCPIPStackHandleToNet(pkt->netIfH);
    h.SourceAddress.Val = pNet != nullptr ? pNet->netIPAddr.Val : 0;
  }
  pkt->flags.sourceSpecified = 0;
}

bool TCPIP_IPV4_Flush(IPV4_PACKET* pkt, const MAC_ADDR* remoteMACAddr) {
  if (!IsIPv4(pkt) || RefuseMacSegments(pkt)) return false;
  if (remoteMACAddr != nullptr) pkt->remoteMACAddr = *remoteMACAddr;
  const std::uint32_t total =
      std::uint32_t{IPV4_HEADER_SIZE} + pkt->upperLayerHeaderLen + pkt->payloadLen;
  // Nowhere to send it, or too long for one frame: it never goes out.
  if (pkt->ipv4Header.DestAddress.Val == 0 || IsZeroMac(pkt->remoteMACAddr) || total > IPV4_MTU) {
    Ack(pkt, false);
    return false;
  }
  pkt->ipv4Header.TotalLength = static_cast<std::uint16_t>(total);
  WriteHeaderWire(pkt);

  // The upper layer's checksum field, at the offset its owner gave.
  const tcpip_wire::MutView ulh(TCPIP_IPV4_GetUpperLayerHeaderPtr(pkt), pkt->upperLayerHeaderLen);
  const std::uint16_t off = pkt->upperLayerChecksumOffset;
  if (off != IPV4_NO_UPPER_CHECKSUM && ulh.Has(off, 2)) {
    // The pseudo header's sum goes into the field as the seed of the sum
    // over the upper-layer header and payload.
    const auto pseudoSum = static_cast<std::uint16_t>(~TCPIP_IPV4_GetPseudoHeaderChecksum(pkt));
    ulh.SetU16(off, ChecksumField(pseudoSum));
    std::uint16_t cs = TCPIP_IPV4_CalculatePayloadChecksum(pkt);
    // RFC 768: "If the computed checksum is zero, it is transmitted as all
    // ones (the equivalent in one's complement arithmetic). An all zero
    // transmitted checksum value means that the transmitter generated no
    // checksum".
    if (cs == 0 && pkt->upperLayerHeaderType == IPV4_PROTOCOL_UDP) cs = 0xFFFF;
    ulh.SetU16(off, ChecksumField(cs));
  }

  if (TCPIP_IPV4_TransmitPacket(pkt)) {
    Ack(pkt, true);
    return true;
  }
  TCPIP_IPV4_QueuePacket(pkt, &ipv4QueuedPackets, IPV4_QUEUE_LIMIT, IPV4_QUEUE_TMO_SECONDS);
  return false;
}

std::uint16_t TCPIP_IPV4_GetPseudoHeaderChecksum(IPV4_PACKET* pkt) {
  if (!IsIPv4(pkt)) return 0;
  const ipv4_wire::PseudoFields f = {
      pkt->ipv4Header.SourceAddress, pkt->ipv4Header.DestAddress, pkt->upperLayerHeaderType,
      static_cast<std::uint16_t>(pkt->upperLayerHeaderLen + pkt->payloadLen)};
  std::uint8_t ph[IPV4_PSEUDO_HEADER_SIZE];
  (void)ipv4_wire::EmitPseudo(f, tcpip_wire::MutView(ph, sizeof ph));  // the room is the 12 bytes
  return TCPIP_Helper_CalcIPChecksum(ph, IPV4_PSEUDO_HEADER_SIZE, 0);
}

std::uint16_t TCPIP_IPV4_CalculatePayloadChecksum(IPV4_PACKET* pkt) {
  if (pkt == nullptr || RefuseMacSegments(pkt)) return 0;
  std::uint32_t sum = 0;
  std::uint32_t counted = 0;
  const IPV4_DATA_SEGMENT_HEADER* ulh =
      TCPIP_IPV4_GetDataSegmentByType(pkt, TYPE_IPV4_UPPER_LAYER_HEADER);
  if (ulh != nullptr) {
    sum = static_cast<std::uint16_t>(
        ~TCPIP_Helper_CalcIPChecksum(ulh->dataLocation, pkt->upperLayerHeaderLen, 0));
    counted = pkt->upperLayerHeaderLen;
  }
  const IPV4_DATA_SEGMENT_HEADER* s = pkt->payload.nextSegment;
  while (s != nullptr && s->segmentType < TYPE_IPV4_UPPER_LAYER_PAYLOAD) s = s->nextSegment;
  for (; s != nullptr; s = s->nextSegment) {
    if (s->memory == IPV4_SEGMENT_MEMORY_NONE || s->segmentLen == 0) continue;
    auto part = static_cast<std::uint16_t>(
        ~TCPIP_Helper_CalcIPChecksum(s->dataLocation, s->segmentLen, 0));
    // Bytes that start at an odd position of the datagram pair up the
    // other way round.
    if ((counted & 1u) != 0) part = static_cast<std::uint16_t>((part << 8) | (part >> 8));
    sum += part;
    counted += s->segmentLen;
  }
  sum = (sum & 0xFFFFu) + (sum >> 16);
  sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

bool TCPIP_IPV4_TransmitPacket(IPV4_PACKET* pkt) {
  if (!IsIPv4(pkt) || RefuseMacSegments(pkt)) return false;
  const TCPIP_NET_IF* pNet = _TCPIPStackHandleToNet(pkt->netIfH);
  if (!_TCPIPStackIsNetLinked(pNet)) return false;
  const TCPIP_MAC_HANDLE hMac = pNet->hIfMac;
  if (!MACIsTxReady(hMac)) return false;
  (void)MACSetWritePtr(hMac, MACGetTxBaseAddr(hMac));
  MACPutHeader(hMac, &pkt->remoteMACAddr, TCPIP_ETHER_TYPE_IPV4,
               static_cast<std::uint16_t>(IPV4_HEADER_SIZE + pkt->upperLayerHeaderLen +
                                          pkt->payloadLen));
  TCPIP_IPV4_FlushDataSegments(hMac, pkt);
  MACFlush(hMac);
  pkt->flags.queued = 0;
  return true;
}

void TCPIP_IPV4_FlushDataSegments(TCPIP_MAC_HANDLE hMac, IPV4_PACKET* pkt) {
  if (pkt == nullptr) return;
  for (const IPV4_DATA_SEGMENT_HEADER* s = &pkt->payload; s != nullptr; s = s->nextSegment) {
    if (s->segmentLen == 0 || (s->memory != IPV4_SEGMENT_MEMORY_DYNAMIC &&
                               s->memory != IPV4_SEGMENT_MEMORY_RAM)) {
      continue;
    }
    MACPutArray(hMac, s->dataLocation, s->segmentLen);
  }
}

void TCPIP_IPV4_QueuePacket(IPV4_PACKET* pkt, SINGLE_LIST* pList, int queueLimit,
                            int tmoSeconds) {
  if (pkt == nullptr || pList == nullptr || InList(pList, pkt)) return;
  if (pList->nNodes >= queueLimit) {
    SGL_LIST_NODE* n = SingleListRemoveHead(pList);
    if (n != nullptr) {
      IPV4_PACKET* old = PacketOf(n);
      old->flags.queued = 0;
      Ack(old, false);
    }
  }
  SingleListAddTail(pList, &pkt->next);
  pkt->flags.queued = 1;
  pkt->queuedPacketTimeout =
      _SystemTickCount + static_cast<SYS_TICK>(tmoSeconds) * _SystemTickResolution;
}

void TCPIP_IPV4_QueuedPacketTransmitTask(SINGLE_LIST* pList) {
  if (pList == nullptr) return;
  const SYS_TICK now = _SystemTickCount;
  while (pList->head != nullptr) {
    IPV4_PACKET* pkt = PacketOf(pList->head);
    if (static_cast<std::int32_t>(now - pkt->queuedPacketTimeout) > 0) {
      (void)SingleListRemoveHead(pList);
      pkt->flags.queued = 0;
      Ack(pkt, false);
      continue;
    }
    if (!TCPIP_IPV4_TransmitPacket(pkt)) break;
    (void)SingleListRemoveHead(pList);
    pkt->flags.queued = 0;
    Ack(pkt, true);
  }
}

void TCPIP_IPV4_SingleListFree(SINGLE_LIST* pList) {
  if (pList == nullptr) return;
  while (SGL_LIST_NODE* n = SingleListRemoveHead(pList)) {
    TCPIP_IPV4_FreePacket(PacketOf(n));
  }
}

namespace {

bool RefersTo(const IPV4_PACKET* pkt, const std::uint8_t* data, std::uint32_t len) {
  const std::uintptr_t lo = reinterpret_cast<std::uintptr_t>(data);
  for (const IPV4_DATA_SEGMENT_HEADER* s = pkt->payload.nextSegment; s != nullptr; s = s->nextSegment) {
    if (s->segmentType < TYPE_IPV4_UPPER_LAYER_PAYLOAD || s->memory != IPV4_SEGMENT_MEMORY_RAM ||
        s->segmentLen == 0) {
      continue;
    }
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(s->dataLocation);
    if (at >= lo && at - lo < len) return true;
  }
  return false;
}

}  // namespace

int TCPIP_IPV4_WithdrawQueuedPackets(IPV4_PACKET_ACK_FNC ackFnc, const void* ackParam,
                                     const std::uint8_t* data, std::uint32_t len) {
  int withdrawn = 0;
  SGL_LIST_NODE* n = ipv4QueuedPackets.head;
  while (n != nullptr) {
    IPV4_PACKET* pkt = PacketOf(n);
    n = n->next;
    if (pkt->ackFnc != ackFnc || pkt->ackParam != ackParam || !RefersTo(pkt, data, len)) continue;
    (void)SingleListRemoveNode(&ipv4QueuedPackets, &pkt->next);
    pkt->flags.queued = 0;
    TCPIP_IPV4_FreePacket(pkt);
    ++withdrawn;
  }
  return withdrawn;
}

// ---- Reception ------------------------------------------------------------------------------

bool TCPIP_IPV4_GetHeader(TCPIP_NET_IF* pNet, IPV4_ADDR* localIP, NODE_INFO* remote,
                          std::uint8_t* protocol, std::uint16_t* len) {
  if (pNet == nullptr || pNet->hIfMac == nullptr || remote == nullptr || protocol == nullptr ||
      len == nullptr) {
    return false;
  }
  const TCPIP_MAC_HANDLE hMac = pNet->hIfMac;
  // A group address names no single station, so as a frame's source it is
  // forged, and whatever answered the datagram would go to every station
  // of the group: the sender's hardware address is where every reply goes.
  if ((remote->MACAddr.v[0] & 0x01u) != 0) return Reject(IPV4_DROP_SENDER_HARDWARE);
  // What the frame really holds behind its Ethernet header bounds every
  // length the header claims.
  const std::uint16_t frameLen = MACGetRxFrameLen(hMac);
  const std::uint16_t avail =
      frameLen > TCPIP_MAC_HEADER_SIZE ? static_cast<std::uint16_t>(frameLen - TCPIP_MAC_HEADER_SIZE) : 0;
  // The fixed part of the header; the options stay in the controller and
  // are skipped.
  std::uint8_t fixed[kMinHeaderLen];
  const std::uint16_t got = avail < kMinHeaderLen ? 0 : MACGetArray(hMac, fixed, kMinHeaderLen);
  const ipv4_wire::Header h(tcpip_wire::View(fixed, got).Prefix(sizeof fixed));
  if (!h.Complete()) return Reject(IPV4_DROP_SHORT);
  if (h.Version() != 4) return Reject(IPV4_DROP_VERSION);
  const std::uint16_t headerLen = static_cast<std::uint16_t>(h.HeaderLength());
  if (headerLen < kMinHeaderLen || headerLen > avail) return Reject(IPV4_DROP_HEADER_LENGTH);
  const std::uint16_t totalLength = h.TotalLength();
  if (totalLength < headerLen) return Reject(IPV4_DROP_TOTAL_LENGTH_SHORT);
  if (totalLength > avail) return Reject(IPV4_DROP_TOTAL_LENGTH_LONG);
  if (MACCalcRxChecksum(hMac, 0, headerLen) != 0) return Reject(IPV4_DROP_CHECKSUM);
  // Nothing is reassembled, so a first fragment is as incomplete as any.
  if ((h.FragmentInfo() & (ipv4_wire::kFlagMoreFragments | ipv4_wire::kFragmentOffsetMask)) != 0) {
    return Reject(IPV4_DROP_FRAGMENT);
  }
  const IPV4_ADDR source = h.Source();
  const IPV4_ADDR dest = h.Destination();
  // RFC 1122 (3.2.1.3): the limited and directed broadcasts "MUST NOT be
  // used as a source address", and "A host MUST silently discard an
  // incoming datagram containing an IP source address that is invalid";
  // a group address names no single sender either. 0.0.0.0 stays allowed:
  // a DHCP client has no address yet. Nor does a datagram come from the
  // interface's own address: no other station holds it, so the datagram
  // is forged (or the board's own, looped back), and whatever answered it
  // would be addressed to the board itself. Loopback addresses "MUST NOT
  // appear outside a host" (the same section): an answer would put one on
  // the wire.
  if (IsMulticast(source) || _TCPIPStackIsBcastAddress(pNet, &source) ||
      (source.Val != 0 && source.Val == pNet->netIPAddr.Val) || source.v[0] == 127) {
    return Reject(IPV4_DROP_SOURCE);
  }
  if (!TCPIP_STACK_VerifyPktIf(pNet, &dest) && !IsAwaitedUnicast(pNet, h.Protocol(), headerLen, totalLength)) {
    return Reject(IPV4_DROP_DESTINATION);
  }

  MACSetReadPtrInRx(hMac, headerLen);
  if (IPV4_RX_STATE* rx = RxStateOf(pNet)) {
    rx->headerLen = headerLen;
    rx->destAddress = dest;
  }
  if (localIP != nullptr) *localIP = dest;
  remote->IPAddr = source;
  *protocol = h.Protocol();
  *len = static_cast<std::uint16_t>(totalLength - headerLen);
  return true;
}

void TCPIP_IPV4_SetRxBuffer(TCPIP_NET_IF* pNet, std::uint16_t Offset) {
  if (pNet == nullptr || pNet->hIfMac == nullptr) return;
  MACSetReadPtrInRx(pNet->hIfMac, static_cast<std::uint16_t>(TCPIP_IPV4_GetRxHeaderLen(pNet) + Offset));
}

void TCPIP_IPV4_SetTxBuffer(TCPIP_NET_IF* pNet, std::uint16_t offset) {
  if (pNet == nullptr || pNet->hIfMac == nullptr) return;
  (void)MACSetWritePtr(pNet->hIfMac, MACGetTxBaseAddr(pNet->hIfMac) + TCPIP_MAC_HEADER_SIZE +
                                         IPV4_HEADER_SIZE + offset);
}

std::uint16_t TCPIP_IPV4_GetRxHeaderLen(const TCPIP_NET_IF* pNet) {
  const IPV4_RX_STATE* rx = RxStateOf(pNet);
  return (rx != nullptr && rx->headerLen != 0) ? rx->headerLen : kMinHeaderLen;
}

void TCPIP_IPV4_SetUnicastFilter(const TCPIP_NET_IF* pNet, TCPIP_IPV4_UNICAST_FILTER filter) {
  if (IPV4_RX_STATE* rx = RxStateOf(pNet)) rx->unicastFilter = filter;
}

IPV4_ADDR TCPIP_IPV4_GetRxDestAddress(const TCPIP_NET_IF* pNet) {
  const IPV4_RX_STATE* rx = RxStateOf(pNet);
  return rx != nullptr ? rx->destAddress : IPV4_ADDR{};
}

std::uint32_t TCPIP_IPV4_DropCount(IPV4_RX_DROP reason) {
  return reason < IPV4_DROP_COUNT ? ipv4Drops[reason] : 0;
}

std::uint16_t TCPIP_IPV4_LastIdentifier() { return ipv4Identifier; }

int TCPIP_IPV4_QueuedCount() { return ipv4QueuedPackets.nNodes; }
