#include "tcpip/services/announce.h"

#include "tcpip/services/announce_wire.h"

namespace {

// One bit per interface index in the request mask.
constexpr int kMaskBits = 32;
// The driver names the record carries are short ("QEL9000", "WRX700");
// the bound keeps the record's buffer fixed whatever the table holds.
constexpr std::uint32_t kMaxMacType = 32;
constexpr std::uint32_t kMaxRecord = announce_wire::kFixedSize + kMaxMacType + sizeof(TCPIP_NET_IF::NetBIOSName);

TCPIP_ANNOUNCE_DCPT announceDcpt = {DISCOVERY_HOME, INVALID_UDP_SOCKET};
DHCP_HANDLE announceDHCPHandler = nullptr;
int announceIfs = 0;
int announceInitCount = 0;
TCPIP_HEAP_HANDLE announceMemH = nullptr;  // non-zero while the module is initialised
std::uint32_t announceRequestMask = 0;     // bit n: a record is due for interface n
std::uint32_t announceDrops[ANNOUNCE_DROP_COUNT] = {};

// The strict-port option is switched on by any pointer; it is not read.
int strictPortOn = 1;

void Request(int ix) {
  if (ix >= 0 && ix < announceIfs) announceRequestMask |= 1u << ix;
}

void _TCPIP_AnnounceCleanup() {
  if (announceDHCPHandler != nullptr) {
    (void)DHCPDeRegisterHandler(announceDHCPHandler);
    announceDHCPHandler = nullptr;
  }
  // The listener's socket goes with the module: left open it would keep
  // a slot and its packet after the announcement stopped.
  if (announceDcpt.skt != INVALID_UDP_SOCKET) {
    UDPClose(announceDcpt.skt);
    announceDcpt.skt = INVALID_UDP_SOCKET;
  }
  announceDcpt.sm = DISCOVERY_HOME;
  announceRequestMask = 0;
  announceIfs = 0;
}

// The characters before the terminator, at most `max`.
std::uint32_t TextLength(const std::uint8_t* text, std::uint32_t max) {
  std::uint32_t n = 0;
  while (text != nullptr && n < max && text[n] != 0) ++n;
  return n;
}

// Writes and sends the interface's record on the sender's socket. False
// when UDP has no room for it now (nothing was sent).
bool SendRecord(UDP_SOCKET s, const TCPIP_NET_IF* pNetIf) {
  const char* macType = _TCPIPStackMACIdToString(static_cast<TCPIP_STACK_MODULE>(pNetIf->macId));
  announce_wire::Fields f{};
  f.macAddr = pNetIf->netMACAddr;
  f.macType = reinterpret_cast<const std::uint8_t*>(macType);
  f.macTypeLength = TextLength(f.macType, kMaxMacType);
  f.hostName = pNetIf->NetBIOSName;
  f.hostNameLength = TextLength(pNetIf->NetBIOSName, sizeof pNetIf->NetBIOSName);
  f.ipv4Address = pNetIf->netIPAddr;
  f.truncated = false;
  const auto size = static_cast<std::uint16_t>(announce_wire::Size(f));
  // The record is small and goes whole or waits: UDP's room is short only
  // while the controller is busy or the heap is low, and both pass.
  if (UDPIsTxPutReady(s, size) < size) return false;
  std::uint8_t record[kMaxRecord];
  (void)announce_wire::Emit(f, tcpip_wire::MutView(record, sizeof record));  // size <= kMaxRecord
  (void)UDPPutArray(s, record, size);
  (void)UDPFlush(s);
  return true;
}

}  // namespace

// ---- Module entries ------------------------------------------------------------------------

bool TCPIP_ANNOUNCE_Init(const TCPIP_STACK_MODULE_CTRL* stackCtrl,
                         const TCPIP_ANNOUNCE_MODULE_CONFIG* /*announceData*/) {
  if (stackCtrl == nullptr) return false;
  if (stackCtrl->stackAction == TCPIP_STACK_ACTION_IF_UP) return true;
  if (announceInitCount == 0) {
    announceMemH = stackCtrl->memH;
    announceIfs = stackCtrl->nIfs < kMaskBits ? stackCtrl->nIfs : kMaskBits;
    announceRequestMask = 0;
    announceDHCPHandler = DHCPRegisterHandler(nullptr, ANNOUNCE_Notify, nullptr);
    if (announceDHCPHandler == nullptr) {
      _TCPIP_AnnounceCleanup();
      announceMemH = nullptr;
      return false;
    }
    announceDcpt = {DISCOVERY_HOME, INVALID_UDP_SOCKET};
    for (std::uint32_t& c : announceDrops) c = 0;
  }
  ++announceInitCount;
  return true;
}

void TCPIP_ANNOUNCE_DeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl) {
  if (stackCtrl == nullptr) return;
  if (stackCtrl->stackAction == TCPIP_STACK_ACTION_IF_DOWN) {
    if (stackCtrl->netIx >= 0 && stackCtrl->netIx < kMaskBits) announceRequestMask &= ~(1u << stackCtrl->netIx);
    return;
  }
  if (stackCtrl->stackAction != TCPIP_STACK_ACTION_DEINIT || announceInitCount <= 0) return;
  if (--announceInitCount == 0) {
    _TCPIP_AnnounceCleanup();
    announceMemH = nullptr;
  }
}

void ANNOUNCE_Notify(TCPIP_NET_HANDLE hNet, DHCP_EVENT_TYPE evType, const void* /*param*/) {
  if (announceMemH == nullptr) return;
  if (evType != DHCP_EVENT_BOUND && evType != DHCP_EVENT_CONN_LOST && evType != DHCP_EVENT_SERVICE_DISABLED) {
    return;
  }
  Request(_TCPIPStackNetIx(_TCPIPStackHandleToNet(hNet)));
}

bool TCPIP_ANNOUNCE_TaskPending() { return announceRequestMask != 0; }

bool TCPIP_ANNOUNCE_Task(TCPIP_NET_IF* pNetIf) {
  if (pNetIf == nullptr || announceMemH == nullptr) return false;
  switch (announceDcpt.sm) {
    case DISCOVERY_HOME: {
      const UDP_SOCKET s = UDPOpenServer(IP_ADDRESS_TYPE_IPV4, ANNOUNCE_PORT, nullptr);
      if (s == INVALID_UDP_SOCKET) return false;
      // Only requests from the tools' own port are taken.
      if (!UDPRemoteBind(s, IP_ADDRESS_TYPE_IPV4, ANNOUNCE_PORT, nullptr) ||
          !UDPSetOptions(s, UDP_OPTION_STRICT_PORT, &strictPortOn)) {
        UDPClose(s);
        return true;
      }
      announceDcpt.skt = s;
      announceDcpt.sm = DISCOVERY_LISTEN;
      return true;
    }

    case DISCOVERY_LISTEN: {
      if (UDPIsGetReady(announceDcpt.skt) == 0) return false;
      std::uint8_t first = 0;
      (void)UDPGet(announceDcpt.skt, &first);
      UDPDiscard(announceDcpt.skt);
      if (first != announce_wire::kRequest) {
        ++announceDrops[ANNOUNCE_DROP_NOT_REQUEST];
        return false;
      }
      Request(_TCPIPStackNetIx(pNetIf));
      return true;
    }

    case DISCOVERY_REQUEST_RECEIVED:
      Request(_TCPIPStackNetIx(pNetIf));
      announceDcpt.sm = DISCOVERY_LISTEN;
      return true;

    default:
      return true;
  }
}

void TCPIP_ANNOUNCE_Send() {
  if (announceMemH == nullptr || announceRequestMask == 0) return;
  const UDP_SOCKET s = UDPOpenClient(IP_ADDRESS_TYPE_IPV4, ANNOUNCE_PORT, nullptr);
  if (s == INVALID_UDP_SOCKET) return;  // the bits stay: the next pass tries again
  for (int n = 0; n < announceIfs; ++n) {
    const std::uint32_t bit = 1u << n;
    if ((announceRequestMask & bit) == 0) continue;
    TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(TCPIP_STACK_IxToNet(n));
    // An interface still without an address has no subnet: its record
    // would go from 0.0.0.0 to every network's broadcast, telling an
    // address no tool can reach (RFC 1122, 3.2.1.3: 0.0.0.0 is a source
    // only while a host learns its own address).
    if (_TCPIPStackIsNetLinked(pNetIf) && pNetIf->netIPAddr.Val != 0) {
      UDPSocketSetNet(s, pNetIf);
      if (UDPSetBcastIPV4Address(s, UDP_BCAST_NETWORK_DIRECTED, pNetIf)) {
        if (!SendRecord(s, pNetIf)) {
          // This interface's bit and every later one wait for room.
          UDPClose(s);
          return;
        }
      } else {
        ++announceDrops[ANNOUNCE_DROP_NOT_LINKED];  // no subnet to broadcast to
      }
    } else {
      ++announceDrops[ANNOUNCE_DROP_NOT_LINKED];
    }
    announceRequestMask &= ~bit;
  }
  UDPClose(s);
}

// ---- For tests ------------------------------------------------------------------------------

const TCPIP_ANNOUNCE_DCPT* TCPIP_ANNOUNCE_State() { return &announceDcpt; }

std::uint32_t TCPIP_ANNOUNCE_RequestMask() { return announceRequestMask; }

std::uint32_t TCPIP_ANNOUNCE_DropCount(ANNOUNCE_RX_DROP reason) {
  return reason < ANNOUNCE_DROP_COUNT ? announceDrops[reason] : 0;
}
