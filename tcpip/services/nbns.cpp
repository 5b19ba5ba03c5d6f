#include "tcpip/services/nbns.h"

#include <cstring>

#include "tcpip/services/nbns_wire.h"

namespace {

// How long an answer may wait for the controller to take it: a frame
// answered before it (the previous question's answer, say) is still on the
// wire, at most 1.2 ms for the longest at 10 Mbit/s. A millisecond count,
// rounded up to whole ticks, and the tick in progress on top.
constexpr std::uint32_t kAnswerWaitMs = 2;

TCPIP_NBNS_DCPT nbnsDcpt = {INVALID_UDP_SOCKET, NBNS_HOME};
int nbnsInitCount = 0;
std::uint32_t nbnsDrops[NBNS_DROP_COUNT] = {};

void CloseSocket() {
  if (nbnsDcpt.uSkt != INVALID_UDP_SOCKET) {
    UDPClose(nbnsDcpt.uSkt);
    nbnsDcpt.uSkt = INVALID_UDP_SOCKET;
  }
}

// ---- Reading the query -------------------------------------------------------------------

// The datagram held for the socket, read from `off` on; nothing is read
// past its `len` bytes.
struct Query {
  UDP_SOCKET s;
  std::uint32_t off;
  std::uint32_t len;
};

// `n` bytes at the read position into `buf` (none: skipped); false, and
// nothing consumed, when they are not all there. The position is set for
// every read, so an answer sent between two reads cannot move it.
bool Read(Query& q, std::uint8_t* buf, std::uint32_t n) {
  if (q.off > q.len || n > q.len - q.off) return false;
  UDPSetRxOffset(q.s, static_cast<std::uint16_t>(q.off));
  if (UDPGetArray(q.s, buf, static_cast<std::uint16_t>(n)) != n) return false;
  q.off += n;
  return true;
}

enum class Name : std::uint8_t {
  kDecoded,    // 32 characters of 'A' to 'P', then the root label
  kNotOurs,    // another label length or encoding: it cannot be one of our names
  kScope,      // a good label, then the labels of a scope
  kTruncated,  // the name runs past the datagram
  kMalformed,  // a label type that tells nothing of where the name ends
};

// Reads one question's name at the read position into `String` (16 bytes)
// and moves past it. Only a label of exactly 32 characters is decoded; any
// other label is skipped by its length, as are the labels of a scope, so
// the question's type and class are read from where they are.
Name NBNSGetName(Query& q, std::uint8_t* String) {
  std::uint8_t len = 0;
  if (!Read(q, &len, 1)) return Name::kTruncated;
  Name kind = Name::kDecoded;
  if ((len & nbns_wire::kLabelTypeBits) == nbns_wire::kLabelTypeBits) {
    // A label string pointer in place of the name (RFC 1002, 4.1): its
    // second byte ends the name, which is not read from elsewhere.
    return Read(q, nullptr, 1) ? Name::kNotOurs : Name::kTruncated;
  }
  if ((len & nbns_wire::kLabelTypeBits) != 0) return Name::kMalformed;
  if (len == nbns_wire::kEncodedLabel) {
    std::uint8_t label[nbns_wire::kEncodedLabel];
    if (!Read(q, label, sizeof label)) return Name::kTruncated;
    if (!nbns_wire::DecodeName(tcpip_wire::View(label, sizeof label), String)) kind = Name::kNotOurs;
  } else {
    if (!Read(q, nullptr, len)) return Name::kTruncated;
    kind = Name::kNotOurs;
  }
  // The root label ends the name; anything else before it is a scope.
  for (;;) {
    if (!Read(q, &len, 1)) return Name::kTruncated;
    if (len == 0) return kind;
    if ((len & nbns_wire::kLabelTypeBits) == nbns_wire::kLabelTypeBits) {
      if (!Read(q, nullptr, 1)) return Name::kTruncated;
      return kind == Name::kDecoded ? Name::kScope : kind;
    }
    if ((len & nbns_wire::kLabelTypeBits) != 0) return Name::kMalformed;
    if (!Read(q, nullptr, len)) return Name::kTruncated;
    if (kind == Name::kDecoded) kind = Name::kScope;
  }
}

// ---- Answering -------------------------------------------------------------------------

bool InSubnet(const TCPIP_NET_IF* pNetIf, IPV4_ADDR sender) {
  return ((sender.Val ^ pNetIf->netIPAddr.Val) & pNetIf->netMask.Val) == 0;
}

// The first interface that is up and has the name; none when it has no
// address yet (it would be claimed at 0.0.0.0).
const TCPIP_NET_IF* FindName(const std::uint8_t* name) {
  for (int ix = 0; ix < TCPIP_STACK_NetworksNo(); ++ix) {
    const TCPIP_NET_IF* pNet = _TCPIPStackHandleToNet(TCPIP_STACK_IxToNet(ix));
    if (!_TCPIPStackIsNetUp(pNet)) continue;
    if (std::memcmp(pNet->NetBIOSName, name, nbns_wire::kNameSize) != 0) continue;
    return pNet->netIPAddr.Val != 0 ? pNet : nullptr;
  }
  return nullptr;
}

// One answer, to the sender of the query (its address and port: the socket
// follows the datagram it received). False when it could not be written.
bool SendAnswer(UDP_SOCKET s, std::uint16_t transactionId, const TCPIP_NET_IF* pNet) {
  IP_MULTI_ADDRESS to{};
  to.v4Add = remoteNode.IPAddr;
  if (!UDPSetDestinationIPAddress(s, IP_ADDRESS_TYPE_IPV4, &to)) return false;
  const SYS_TICK start = _SystemTickCount;
  const SYS_TICK bound = (_SystemTickResolution * kAnswerWaitMs + 999) / 1000 + 1;
  while (UDPIsTxPutReady(s, nbns_wire::kAnswerSize) < nbns_wire::kAnswerSize) {
    if (_SystemTickCount - start > bound) return false;
  }
  nbns_wire::Answer a{};
  a.transactionId = transactionId;
  a.flags = nbns_wire::kFlagsPositiveAnswer;
  std::memcpy(a.name, pNet->NetBIOSName, nbns_wire::kNameSize);
  a.ttl = 0;
  a.nbFlags = nbns_wire::kNbFlagsAnswer;
  a.address = pNet->netIPAddr;
  std::uint8_t answer[nbns_wire::kAnswerSize];
  (void)nbns_wire::EmitAnswer(a, tcpip_wire::MutView(answer, sizeof answer));  // the room is the answer
  if (UDPPutArray(s, answer, sizeof answer) != sizeof answer) return false;
  (void)UDPFlush(s);
  return true;
}

void Drop(NBNS_RX_DROP reason) { ++nbnsDrops[reason]; }

// The datagram waiting on the socket, if any: its questions read until one
// can be answered, then the datagram released.
void Listen(TCPIP_NET_IF* pNetIf) {
  const UDP_SOCKET s = nbnsDcpt.uSkt;
  const std::uint16_t waiting = UDPIsGetReady(s);
  if (waiting == 0) return;
  // The sender of the datagram the dispatch stopped at, in this pass.
  if (!InSubnet(pNetIf, remoteNode.IPAddr)) {
    Drop(NBNS_DROP_OUTSIDE_SUBNET);
    UDPDiscard(s);
    return;
  }
  Query q = {s, 0, waiting};
  std::uint8_t raw[nbns_wire::kHeaderSize];
  nbns_wire::HeaderFields h{};
  if (!Read(q, raw, sizeof raw) || !nbns_wire::Parse(tcpip_wire::View(raw, sizeof raw), &h)) {
    Drop(NBNS_DROP_SHORT);
    UDPDiscard(s);
    return;
  }
  // A response (our own answers among them, heard back through a bridge)
  // or a registration, release or other request is no question to answer.
  if (!nbns_wire::IsQuery(h.Flags)) {
    Drop(NBNS_DROP_NOT_QUERY);
    UDPDiscard(s);
    return;
  }
  // The count is the sender's claim; the questions are what the datagram
  // holds.
  for (std::uint32_t i = 0; i < h.Questions; ++i) {
    std::uint8_t name[nbns_wire::kNameSize] = {};
    const Name kind = NBNSGetName(q, name);
    if (kind == Name::kMalformed) {
      Drop(NBNS_DROP_MALFORMED);
      break;
    }
    std::uint8_t tail[nbns_wire::kQuestionTailSize];
    nbns_wire::QuestionTail t{};
    if (kind == Name::kTruncated || !Read(q, tail, sizeof tail) ||
        !nbns_wire::ParseQuestionTail(tcpip_wire::View(tail, sizeof tail), &t)) {
      Drop(NBNS_DROP_TRUNCATED);
      break;
    }
    if (t.type != nbns_wire::kTypeNb || t.cls != nbns_wire::kClassIn) {
      Drop(NBNS_DROP_NOT_NB);
      continue;
    }
    if (kind == Name::kNotOurs) {
      Drop(NBNS_DROP_LABEL);
      continue;
    }
    // A name is known only within its NetBIOS scope: a name with a scope
    // is another name than ours, which has none, even with our label.
    if (kind == Name::kScope) {
      Drop(NBNS_DROP_SCOPE);
      continue;
    }
    const TCPIP_NET_IF* pNet = FindName(name);
    if (pNet == nullptr) {
      Drop(NBNS_DROP_UNKNOWN_NAME);
      continue;
    }
    if (!SendAnswer(s, h.TransactionID, pNet)) {
      Drop(NBNS_DROP_NO_ROOM);
      continue;
    }
    // One answer a datagram: the answer names the board whichever of its
    // questions asked, and a datagram of many questions for the name must
    // not draw as many answers to a sender that may be forged.
    break;
  }
  UDPDiscard(s);
}

}  // namespace

// ---- Module entries ------------------------------------------------------------------------

bool NBNSInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl, const NBNS_MODULE_CONFIG* /*pNbnsInit*/) {
  if (stackCtrl == nullptr || stackCtrl->stackAction == TCPIP_STACK_ACTION_IF_UP) return true;
  if (nbnsInitCount++ == 0) {
    nbnsDcpt = {INVALID_UDP_SOCKET, NBNS_HOME};
    for (std::uint32_t& c : nbnsDrops) c = 0;
  }
  return true;
}

void NBNSDeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl) {
  if (stackCtrl == nullptr || stackCtrl->stackAction != TCPIP_STACK_ACTION_DEINIT || nbnsInitCount <= 0) {
    return;
  }
  if (--nbnsInitCount == 0) {
    CloseSocket();
    nbnsDcpt.sm = NBNS_HOME;
  }
}

bool NBNSTask(TCPIP_NET_IF* pNetIf) {
  if (pNetIf == nullptr || nbnsInitCount == 0) return true;
  switch (nbnsDcpt.sm) {
    case NBNS_HOME:
      nbnsDcpt.sm = NBNS_OPEN_SOCKET;
      break;

    case NBNS_OPEN_SOCKET: {
      const UDP_SOCKET s = UDPOpenServer(IP_ADDRESS_TYPE_IPV4, NBNS_PORT, nullptr);
      if (s == INVALID_UDP_SOCKET) break;
      if (!UDPRemoteBind(s, IP_ADDRESS_TYPE_IPV4, NBNS_PORT, nullptr)) {
        UDPClose(s);
        break;
      }
      nbnsDcpt.uSkt = s;
      nbnsDcpt.sm = NBNS_LISTEN;
    }
      [[fallthrough]];

    case NBNS_LISTEN:
      Listen(pNetIf);
      break;
  }
  return true;
}

// ---- For tests ------------------------------------------------------------------------------

const TCPIP_NBNS_DCPT* NBNSState() { return &nbnsDcpt; }

std::uint32_t NBNSDropCount(NBNS_RX_DROP reason) {
  return reason < NBNS_DROP_COUNT ? nbnsDrops[reason] : 0;
}
