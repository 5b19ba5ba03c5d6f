#include "tcpip/ipv4/icmp.h"

#include "tcpip/ipv4/ipv4.h"

namespace {

int icmpInitCount = 0;
TCPIP_HEAP_HANDLE icmpMemH = nullptr;
std::uint32_t icmpDrops[ICMP_DROP_COUNT] = {};
std::uint32_t icmpReplies = 0;

void _ICMPAckPacket(IPV4_PACKET* pkt, bool /*sent*/, void* /*ackParam*/) {
  // Each reply is used once, whatever became of it.
  TCPIP_IPV4_FreePacket(pkt);
}

IPV4_PACKET* _ICMPAllocateTxPacketStruct(TCPIP_NET_IF* pNetIf) {
  IPV4_PACKET* pkt = TCPIP_IPV4_AllocateTxPacket(pNetIf, _ICMPAckPacket, nullptr);
  if (pkt == nullptr) return nullptr;
  if (TCPIP_IPV4_PutUpperLayerHeader(pkt, nullptr, ICMP_HEADER_SIZE, IPV4_PROTOCOL_ICMP,
                                     IPV4_NO_UPPER_CHECKSUM) == nullptr) {
    TCPIP_IPV4_FreePacket(pkt);
    return nullptr;
  }
  return pkt;
}

bool IsGroupOrBroadcast(TCPIP_NET_IF* pNetIf, const IPV4_ADDR& a) {
  return (a.v[0] & 0xF0u) == 0xE0u || _TCPIPStackIsBcastAddress(pNetIf, &a);
}

void Drop(TCPIP_NET_IF* pNetIf, ICMP_RX_DROP reason, IPV4_PACKET* pkt = nullptr) {
  ++icmpDrops[reason];
  MACDiscardRx(pNetIf->hIfMac);
  TCPIP_IPV4_FreePacket(pkt);
}

}  // namespace

std::uint16_t ICMPReplyChecksum(std::uint16_t requestChecksum) {
  unsigned hi = (requestChecksum >> 8) + 8u;
  unsigned lo = requestChecksum & 0xFFu;
  if (hi > 0xFFu) {
    hi &= 0xFFu;
    if (++lo > 0xFFu) {
      lo &= 0xFFu;
      ++hi;
    }
  }
  return static_cast<std::uint16_t>((hi << 8) | lo);
}

bool ICMPInitialize(const TCPIP_STACK_MODULE_CTRL* stackCtrl,
                    const ICMP_MODULE_GONFIG* /*pIcmpInit*/) {
  if (stackCtrl == nullptr || stackCtrl->stackAction == TCPIP_STACK_ACTION_IF_UP) return true;
  if (icmpInitCount == 0) {
    icmpMemH = stackCtrl->memH;
    for (std::uint32_t& d : icmpDrops) d = 0;
    icmpReplies = 0;
  }
  ++icmpInitCount;
  return true;
}

void ICMPDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackCtrl) {
  if (stackCtrl == nullptr || stackCtrl->stackAction != TCPIP_STACK_ACTION_DEINIT ||
      icmpInitCount <= 0) {
    return;
  }
  if (--icmpInitCount == 0) icmpMemH = nullptr;
}

void ICMPProcess(TCPIP_NET_IF* pNetIf, NODE_INFO* remote, std::uint16_t len) {
  if (pNetIf == nullptr || pNetIf->hIfMac == nullptr || remote == nullptr) return;
  const TCPIP_MAC_HANDLE hMac = pNetIf->hIfMac;
  // The header is read only once the message is known to hold one.
  if (len < ICMP_HEADER_SIZE) return Drop(pNetIf, ICMP_DROP_SHORT);
  std::uint8_t hdr[ICMP_HEADER_SIZE];
  const std::uint16_t got = MACGetArray(hMac, hdr, ICMP_HEADER_SIZE);
  icmp_wire::Fields req;
  if (!icmp_wire::Parse(tcpip_wire::View(hdr, got).Prefix(sizeof hdr), &req)) {
    return Drop(pNetIf, ICMP_DROP_SHORT);
  }
  if (req.type != ICMP_TYPE_ECHO_REQUEST || req.code != 0) {
    // Left to the dispatch, which releases it with the next frame.
    ++icmpDrops[ICMP_DROP_NOT_ECHO];
    return;
  }
  // A reply to 0.0.0.0 or to a group would reach no one or everyone.
  if (remote->IPAddr.Val == 0 || IsGroupOrBroadcast(pNetIf, remote->IPAddr)) {
    return Drop(pNetIf, ICMP_DROP_SOURCE);
  }
  // RFC 1122 (3.2.2.6): "An ICMP Echo Request destined to an IP broadcast
  // or IP multicast address MAY be silently discarded." One request would
  // otherwise draw a reply from every station that answers.
  const IPV4_ADDR dest = TCPIP_IPV4_GetRxDestAddress(pNetIf);
  if (IsGroupOrBroadcast(pNetIf, dest)) return Drop(pNetIf, ICMP_DROP_DESTINATION);
  // The message starts behind the header as received, options included.
  if (MACCalcRxChecksum(hMac, TCPIP_IPV4_GetRxHeaderLen(pNetIf), len) != 0) {
    return Drop(pNetIf, ICMP_DROP_CHECKSUM);
  }
  if (!MACIsTxReady(hMac)) return Drop(pNetIf, ICMP_DROP_TX_BUSY);

  IPV4_PACKET* pkt = _ICMPAllocateTxPacketStruct(pNetIf);
  if (pkt == nullptr) return Drop(pNetIf, ICMP_DROP_NO_MEMORY);
  // The reply is the request with its type changed: the identifier and the
  // sequence number go back as they came.
  icmp_wire::Fields reply = req;
  reply.type = ICMP_TYPE_ECHO_REPLY;
  reply.checksum = ICMPReplyChecksum(req.checksum);
  (void)icmp_wire::Emit(reply, tcpip_wire::MutView(TCPIP_IPV4_GetUpperLayerHeaderPtr(pkt),
                                                   ICMP_HEADER_SIZE));  // its header segment

  TCPIP_IPV4_PutHeader(pkt, IPV4_PROTOCOL_ICMP);
  TCPIP_IPV4_SetDestAddress(pkt, remote->IPAddr.Val);
  const std::uint16_t payload = static_cast<std::uint16_t>(len - ICMP_HEADER_SIZE);
  if (TCPIP_IPV4_IsTxPutReady(pkt, payload) < payload ||
      TCPIP_IPV4_PutArrayHelper(pkt, hMac, IPV4_SEGMENT_MEMORY_MAC, payload) != payload) {
    return Drop(pNetIf, ICMP_DROP_NO_MEMORY, pkt);
  }
  // Sent now or queued: the acknowledgement frees the reply either way.
  (void)TCPIP_IPV4_Flush(pkt, &remote->MACAddr);
  ++icmpReplies;
  MACDiscardRx(hMac);
}

std::uint32_t ICMPDropCount(ICMP_RX_DROP reason) {
  return reason < ICMP_DROP_COUNT ? icmpDrops[reason] : 0;
}

std::uint32_t ICMPEchoReplies() { return icmpReplies; }
