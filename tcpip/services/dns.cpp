#include "tcpip/services/dns.h"

#include <cstdlib>
#include <cstring>

#include "tcpip/services/dns_wire.h"

namespace {

constexpr UDP_PORT kDnsPort = 53;
// Compression pointers followed in one name at most; each one must also
// point before the labels it continues, so no name can loop.
constexpr unsigned kMaxPointers = 16;
// Bytes a query takes besides the name's text: the header, the first
// length byte, the root label, type and class.
constexpr std::uint16_t kQueryOverhead = 18;

struct DNS_FLAGS {
  std::uint8_t DNSInUse : 1;
  std::uint8_t AddressValid : 1;
  std::uint8_t AddressType : 2;  // IP_ADDRESS_TYPE
  std::uint8_t filler : 4;
};

UDP_SOCKET DNSSocket = INVALID_UDP_SOCKET;
const char* DNSHostName = nullptr;
std::uint8_t RecordType = DNS_TYPE_A;
IP_MULTI_ADDRESS ResolvedAddress = {};
SYS_TICK stateStartTime = 0;
TCPIP_UINT16_VAL SentTransactionID = {};
TCPIP_NET_IF* pDNSNet = nullptr;
IPV4_ADDR DNSServers[2] = {};
unsigned vDNSServerIx = 0;
int dnsInitCount = 0;
DNS_FLAGS Flags = {};
DNS_STATE smDNS = DNS_IDLE;
std::uint32_t dnsReplies[DNS_REPLY_COUNT] = {};

bool MoreThanASecond(SYS_TICK since) { return _SystemTickCount - since > _SystemTickResolution; }

void CloseSocket() {
  if (DNSSocket != INVALID_UDP_SOCKET) {
    UDPClose(DNSSocket);
    DNSSocket = INVALID_UDP_SOCKET;
  }
}

// ---- The name asked for ----------------------------------------------------------------

bool EndsName(char c) { return c == '\0' || c == '/' || c == ',' || c == '>'; }

// The characters of the name in `text` (up to its end or '/', ',' or '>'),
// an ending '.' of a fully qualified name left out; 0 when the name is
// refused: empty, with an empty label, a label over 63 characters or over
// 253 characters in all.
std::size_t NameLength(const char* text) {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  while (n <= dns_wire::kMaxNameText + 1 && !EndsName(text[n])) ++n;
  if (n > 1 && text[n - 1] == '.') --n;
  if (n == 0 || n > dns_wire::kMaxNameText) return 0;
  std::size_t label = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] != '.') {
      if (++label > dns_wire::kMaxLabel) return 0;
    } else {
      if (label == 0) return 0;
      label = 0;
    }
  }
  return label == 0 ? 0 : n;
}

// ---- Reading the reply -------------------------------------------------------------------

// `n` bytes at `off` in the datagram; false when they are not all there.
bool ReadAt(std::uint32_t off, std::uint8_t* buf, std::uint16_t n) {
  if (off > 0xFFFFu) return false;
  UDPSetRxOffset(DNSSocket, static_cast<std::uint16_t>(off));
  return UDPGetArray(DNSSocket, buf, n) == n;
}

// The offset just behind the name at `off`, which ends at its root label
// or its first compression pointer; -1 when it runs past the data or is
// not a name.
std::int32_t SkipName(std::uint32_t off) {
  std::uint32_t length = 0;
  for (;;) {
    std::uint8_t len = 0;
    if (!ReadAt(off, &len, 1)) return -1;
    if ((len & dns_wire::kPointerBits) == dns_wire::kPointerBits) {
      std::uint8_t low = 0;
      return ReadAt(off + 1, &low, 1) ? static_cast<std::int32_t>(off + 2) : -1;
    }
    if ((len & dns_wire::kPointerBits) != 0) return -1;  // the reserved label types
    if (len == 0) return static_cast<std::int32_t>(off + 1);
    length += 1u + len;
    if (length > dns_wire::kMaxName) return -1;
    off += 1u + len;
  }
}

// The labels of a name one by one, from the datagram (following its
// compression pointers) or from the text asked for.
class NameCursor {
 public:
  static NameCursor InDatagram(std::uint32_t off) { return NameCursor(nullptr, 0, off); }
  static NameCursor InText(const char* text, std::size_t len) { return NameCursor(text, len, 0); }

  // The next label into `buf` (room for 63 bytes): its length, 0 for the
  // root (the name's end), -1 when the name is malformed.
  int Next(std::uint8_t* buf) {
    if (text_ != nullptr) return NextInText(buf);
    for (;;) {
      std::uint8_t len = 0;
      if (!ReadAt(pos_, &len, 1)) return -1;
      if ((len & dns_wire::kPointerBits) == dns_wire::kPointerBits) {
        std::uint8_t low = 0;
        if (!ReadAt(pos_ + 1, &low, 1)) return -1;
        const std::uint32_t target = ((std::uint32_t{len} << 8) | low) & dns_wire::kPointerOffsetMask;
        // Only backwards, before every label of this name read so far.
        if (target >= floor_ || ++pointers_ > kMaxPointers) return -1;
        pos_ = target;
        floor_ = target;
        continue;
      }
      if ((len & dns_wire::kPointerBits) != 0) return -1;
      if (len == 0) return 0;
      length_ += 1u + len;
      if (length_ > dns_wire::kMaxName || !ReadAt(pos_ + 1, buf, len)) return -1;
      pos_ += 1u + len;
      return len;
    }
  }

 private:
  NameCursor(const char* text, std::size_t len, std::uint32_t off)
      : text_(text), textLeft_(len), pos_(off), floor_(off) {}

  int NextInText(std::uint8_t* buf) {
    if (textLeft_ == 0) return 0;
    std::size_t n = 0;
    while (n < textLeft_ && text_[n] != '.') ++n;
    std::memcpy(buf, text_, n);  // the text was checked: n is at most 63
    const std::size_t used = n < textLeft_ ? n + 1 : n;
    text_ += used;
    textLeft_ -= used;
    return static_cast<int>(n);
  }

  const char* text_;
  std::size_t textLeft_;
  std::uint32_t pos_;
  std::uint32_t floor_;  // a pointer must point below this
  unsigned pointers_ = 0;
  std::uint32_t length_ = 0;
};

std::uint8_t Lower(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + 32) : c; }

// 1 when the two names are the same (case does not matter, RFC 4343), 0
// when not, -1 when one is malformed.
int SameName(NameCursor a, NameCursor b) {
  std::uint8_t la[dns_wire::kMaxLabel];
  std::uint8_t lb[dns_wire::kMaxLabel];
  for (unsigned labels = 0; labels <= dns_wire::kMaxName; ++labels) {
    const int na = a.Next(la);
    const int nb = b.Next(lb);
    if (na < 0 || nb < 0) return -1;
    if (na != nb) return 0;
    if (na == 0) return 1;
    for (int i = 0; i < na; ++i) {
      if (Lower(la[i]) != Lower(lb[i])) return 0;
    }
  }
  return -1;
}

enum class Parse : std::uint8_t { kAnswered, kNoAnswer, kMalformed };

// Looks for the answer in the reply held for the socket, the header
// already read.
Parse ParseReply(const dns_wire::HeaderFields& h, std::uint32_t datagramLen) {
  std::uint32_t off = dns_wire::kHeaderSize;
  for (std::uint32_t q = 0; q < h.Questions; ++q) {
    const std::int32_t end = SkipName(off);
    if (end < 0) return Parse::kMalformed;
    off = static_cast<std::uint32_t>(end) + dns_wire::kQuestionTailSize;
    if (off > datagramLen) return Parse::kMalformed;
  }
  const std::size_t asked = NameLength(DNSHostName);
  // The owner the next record must have: the name asked for, then the
  // target of each CNAME record for it.
  bool targetInText = true;
  std::uint32_t targetOff = 0;
  for (std::uint32_t r = 0; r < h.Answers; ++r) {
    const std::uint32_t owner = off;
    const std::int32_t end = SkipName(off);
    if (end < 0) return Parse::kMalformed;
    std::uint8_t fixed[dns_wire::kRecordFixedSize];
    dns_wire::RecordFields rr{};
    if (!ReadAt(static_cast<std::uint32_t>(end), fixed, sizeof fixed) ||
        !dns_wire::ParseRecord(tcpip_wire::View(fixed, sizeof fixed), &rr)) {
      return Parse::kMalformed;
    }
    const std::uint32_t data = static_cast<std::uint32_t>(end) + dns_wire::kRecordFixedSize;
    off = data + rr.ResponseLen;
    if (off > datagramLen) return Parse::kMalformed;
    if (rr.ResponseClass != dns_wire::kClassIn) continue;

    const bool address = (rr.ResponseType == dns_wire::kTypeA && rr.ResponseLen == 4) ||
                         (rr.ResponseType == dns_wire::kTypeAaaa && rr.ResponseLen == 16);
    if (rr.ResponseType == dns_wire::kTypeAaaa && rr.ResponseLen == 16 && RecordType != DNS_TYPE_AAAA) {
      return Parse::kNoAnswer;  // an AAAA record for an A query ends the search
    }
    if (!address && rr.ResponseType != dns_wire::kTypeCname) continue;
    const int same = SameName(NameCursor::InDatagram(owner),
                              targetInText ? NameCursor::InText(DNSHostName, asked)
                                           : NameCursor::InDatagram(targetOff));
    if (same < 0) return Parse::kMalformed;
    if (same == 0) continue;
    if (rr.ResponseType == dns_wire::kTypeCname) {
      targetInText = false;
      targetOff = data;
      continue;
    }
    if (!ReadAt(data, ResolvedAddress.v6Add.v, rr.ResponseLen)) return Parse::kMalformed;
    Flags.AddressValid = 1;
    Flags.AddressType = rr.ResponseType == dns_wire::kTypeA ? IP_ADDRESS_TYPE_IPV4 : IP_ADDRESS_TYPE_IPV6;
    return Parse::kAnswered;
  }
  return Parse::kNoAnswer;
}

// ---- The states --------------------------------------------------------------------------

// Closes the socket and picks the server to ask next (from the first one
// at the start, else the one after the current), skipping unset ones.
DNS_STATE DNSRetry(DNS_STATE currState) {
  CloseSocket();
  vDNSServerIx = currState == DNS_START ? 0 : vDNSServerIx + 1;
  while (vDNSServerIx < 2 && DNSServers[vDNSServerIx].Val == 0) ++vDNSServerIx;
  if (vDNSServerIx < 2) return DNS_OPEN_SOCKET;
  return currState == DNS_FAIL_ARP ? DNS_FAIL_ARP_TMO : DNS_FAIL_SERVER_TMO;
}

void SendQuery(std::size_t nameLen) {
  SentTransactionID.Val = static_cast<std::uint16_t>(std::rand() & 0xFFFF);
  std::uint8_t header[dns_wire::kHeaderSize];
  (void)dns_wire::Emit({SentTransactionID.Val, dns_wire::kFlagsQueryRecursive, 1, 0, 0, 0},
                       tcpip_wire::MutView(header, sizeof header));  // the room is the header
  (void)UDPPutArray(DNSSocket, header, sizeof header);
  const char* p = DNSHostName;
  std::size_t left = nameLen;
  while (left != 0) {
    std::uint8_t label[1 + dns_wire::kMaxLabel];
    std::size_t n = 0;
    while (n < left && p[n] != '.') ++n;  // at most 63: the name was checked
    label[0] = static_cast<std::uint8_t>(n);
    std::memcpy(label + 1, p, n);
    (void)UDPPutArray(DNSSocket, label, static_cast<std::uint16_t>(n + 1));
    const std::size_t used = n < left ? n + 1 : n;
    p += used;
    left -= used;
  }
  std::uint8_t tail[1 + dns_wire::kQuestionTailSize] = {0};  // the root label
  (void)dns_wire::EmitQuestionTail(RecordType, dns_wire::kClassIn,
                                   tcpip_wire::MutView(tail + 1, dns_wire::kQuestionTailSize));
  (void)UDPPutArray(DNSSocket, tail, sizeof tail);
  (void)UDPFlush(DNSSocket);
}

void GetResult() {
  const std::uint16_t waiting = UDPIsGetReady(DNSSocket);
  if (waiting == 0) {
    if (MoreThanASecond(stateStartTime)) smDNS = DNS_FAIL_SERVER;
    return;
  }
  std::uint8_t raw[dns_wire::kHeaderSize];
  const std::uint16_t got = UDPGetArray(DNSSocket, raw, sizeof raw);
  const tcpip_wire::View v(raw, got);
  if (!v.Has(dns_wire::kId, 2) || dns_wire::Header(v).Id() != SentTransactionID.Val) {
    ++dnsReplies[DNS_REPLY_FOREIGN_ID];
    UDPDiscard(DNSSocket);
    return;
  }
  dns_wire::HeaderFields h{};
  Parse outcome = Parse::kMalformed;
  if (dns_wire::Parse(v, &h)) outcome = ParseReply(h, waiting);
  ++dnsReplies[outcome == Parse::kAnswered    ? DNS_REPLY_ANSWERED
               : outcome == Parse::kNoAnswer ? DNS_REPLY_NO_ANSWER
                                             : DNS_REPLY_MALFORMED];
  UDPDiscard(DNSSocket);
  CloseSocket();
  // A reply without a usable record counts as a failure of that server.
  smDNS = Flags.AddressValid != 0 ? DNS_DONE : DNSRetry(DNS_FAIL_SERVER);
}

}  // namespace

// ---- Module entries ------------------------------------------------------------------------

bool DNSClientInit(const TCPIP_STACK_MODULE_CTRL* stackData, const DNS_CLIENT_MODULE_CONFIG* /*dnsData*/) {
  if (stackData == nullptr || stackData->stackAction == TCPIP_STACK_ACTION_IF_UP) return true;
  if (dnsInitCount++ == 0) {
    smDNS = DNS_IDLE;
    Flags = DNS_FLAGS{};
    DNSSocket = INVALID_UDP_SOCKET;
    pDNSNet = nullptr;
    DNSHostName = nullptr;
    for (std::uint32_t& c : dnsReplies) c = 0;
  }
  return true;
}

void DNSClientDeInit(const TCPIP_STACK_MODULE_CTRL* stackData) {
  if (stackData == nullptr) return;
  if (stackData->pNetIf == pDNSNet) (void)DNSEndUsage(pDNSNet);
  if (stackData->stackAction == TCPIP_STACK_ACTION_DEINIT && dnsInitCount > 0 && --dnsInitCount == 0) {
    (void)DNSEndUsage(nullptr);
    // The interface records go with the stack.
    pDNSNet = nullptr;
  }
}

bool DNSClientTask(TCPIP_NET_IF* /*pNet*/) {
  switch (smDNS) {
    case DNS_START:
      smDNS = DNSRetry(DNS_START);
      stateStartTime = 0;
      break;

    case DNS_OPEN_SOCKET: {
      IP_MULTI_ADDRESS server{};
      server.v4Add = DNSServers[vDNSServerIx];
      DNSSocket = UDPOpenClient(IP_ADDRESS_TYPE_IPV4, kDnsPort, &server);
      if (DNSSocket == INVALID_UDP_SOCKET) {
        if (stateStartTime == 0) {
          stateStartTime = _SystemTickCount;
        } else if (MoreThanASecond(stateStartTime)) {
          smDNS = DNS_FAIL_OPEN_TMO;
        }
        break;
      }
      UDPSocketSetNet(DNSSocket, pDNSNet);
      stateStartTime = _SystemTickCount;
      smDNS = DNS_QUERY;
    }
      [[fallthrough]];

    case DNS_QUERY: {
      const std::size_t nameLen = NameLength(DNSHostName);
      const auto room = static_cast<std::uint16_t>(nameLen + kQueryOverhead);
      if (UDPIsConnected(DNSSocket) && UDPIsTxPutReady(DNSSocket, room) >= room) {
        SendQuery(nameLen);
        stateStartTime = _SystemTickCount;
        smDNS = DNS_GET_RESULT;
      } else if (MoreThanASecond(stateStartTime)) {
        smDNS = DNS_FAIL_OPEN_TMO;
      }
      break;
    }

    case DNS_GET_RESULT:
      GetResult();
      break;

    case DNS_FAIL_SERVER:
      smDNS = DNSRetry(DNS_FAIL_SERVER);
      break;

    default:  // idle, done, and the final failures
      break;
  }
  return true;
}

// ---- The user's calls ---------------------------------------------------------------------------

DNS_RESULT DNSBeginUsage(TCPIP_NET_HANDLE netH) {
  if (Flags.DNSInUse != 0) return DNS_RES_BUSY;
  TCPIP_NET_IF* pNet = _TCPIPStackHandleToNet(netH);
  if (!_TCPIPStackIsNetUp(pNet)) pNet = _TCPIPStackHandleToNet(pDNSNet);
  if (!_TCPIPStackIsNetUp(pNet)) pNet = _TCPIPStackHandleToNet(TCPIP_STACK_GetDefaultNet());
  if (!_TCPIPStackIsNetUp(pNet)) return DNS_RES_NO_INTERFACE;
  pDNSNet = pNet;
  Flags.DNSInUse = 1;
  DNSServers[0] = pNet->PrimaryDNSServer;
  DNSServers[1] = pNet->SecondaryDNSServer;
  smDNS = DNS_IDLE;
  return DNS_RES_OK;
}

DNS_RESULT DNSResolve(const char* Hostname, DNS_RESOLVE_TYPE Type) {
  DNSHostName = Hostname;
  Flags.AddressValid = 0;
  if (NameLength(Hostname) == 0) {
    // Refused before any query: nothing runs, nothing is found.
    smDNS = DNS_IDLE;
    return DNS_RES_OK;
  }
  IP_MULTI_ADDRESS literal{};
  if (TCPIP_HELPER_StringToIPAddress(Hostname, &literal.v4Add)) {
    ResolvedAddress = literal;
    Flags.AddressValid = 1;
    Flags.AddressType = IP_ADDRESS_TYPE_IPV4;
    smDNS = DNS_DONE;
    return DNS_RES_OK;
  }
  RecordType = Type;
  smDNS = DNS_START;
  return DNS_RES_OK;
}

DNS_RESULT DNSIsResolved(const char* HostName, void* HostIP) {
  if (smDNS == DNS_IDLE || HostName == nullptr || DNSHostName == nullptr ||
      std::strcmp(HostName, DNSHostName) != 0) {
    return DNS_RES_NO_ENTRY;
  }
  switch (smDNS) {
    case DNS_DONE:
      if (HostIP != nullptr) {
        std::memcpy(HostIP, &ResolvedAddress, Flags.AddressType == IP_ADDRESS_TYPE_IPV6 ? 16 : 4);
      }
      return DNS_RES_OK;
    case DNS_FAIL_OPEN_TMO:
      return DNS_RES_OPEN_TMO;
    case DNS_FAIL_SERVER_TMO:
      return DNS_RES_SERVER_TMO;
    case DNS_FAIL_ARP_TMO:
      return DNS_RES_ARP_TMO;
    default:
      return DNS_RES_PENDING;
  }
}

DNS_RESULT DNSEndUsage(TCPIP_NET_HANDLE /*netH*/) {
  CloseSocket();
  smDNS = DNS_IDLE;
  Flags.DNSInUse = 0;
  return DNS_RES_OK;
}

// ---- For tests ------------------------------------------------------------------------------

DNS_STATE DNSState() { return smDNS; }

std::uint32_t DNSReplyCount(DNS_REPLY_OUTCOME outcome) {
  return outcome < DNS_REPLY_COUNT ? dnsReplies[outcome] : 0;
}
