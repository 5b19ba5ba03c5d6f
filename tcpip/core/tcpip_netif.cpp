// Interfaces: the record filled from its text configuration, the lookups,
// the address accessors, setters and tests, and the address services.
#include <cstdint>
#include <cstring>

#include "system/sys_debug.h"
#include "tcpip/core/tcpip_manager.h"

namespace {

// Turns text configurations into interface records in the tcpipNetIf array and answers questions
// about those records for the rest of the stack. InitNetConfig fills the records first; lookups
// then find one by handle, index, name, MAC id or address. Functions taking a handle check it
// through _TCPIPStackHandleToNet, while those taking a record pointer test it at most for null.
// Most address reads and tests also require the interface to be enabled, so a disabled one answers
// 0, null or false. Each record keeps live addresses beside Default ones, and the address services
// decide when the defaults become live.
constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

bool IsUp(const TCPIP_NET_IF* pNetIf) {
  return pNetIf != nullptr && pNetIf->Flags.bInterfaceEnabled;
}

std::uint32_t DirectedBroadcast(const TCPIP_NET_IF* pNetIf) {
  return (pNetIf->netIPAddr.Val & pNetIf->netMask.Val) | ~pNetIf->netMask.Val;
}

// A null text leaves the address as it was, which during the configuration load means zero.
void ParseAddress(const char* text, IPV4_ADDR* addr) {
  // A malformed text is not reported; the octets parsed before the fault
  // stay, as the parser leaves them.
  if (text != nullptr) {
    (void)TCPIP_HELPER_StringToIPAddress(text, addr);
  }
}

// Picks one of the two masks for _TCPIPStackIsLocalNetwork. The 0 for other types removes every
// bit from the comparison when used as the AND mask, and has no effect when used as the OR mask.
std::uint32_t LocalMask(const TCPIP_NET_IF* pNetIf, unsigned type, IPV4_ADDR setMask) {
  switch (type) {
    case TCPIP_LOCAL_MASK_ONE:
      return 0xFFFFFFFFu;
    case TCPIP_LOCAL_MASK_NET:
      return pNetIf->netMask.Val;
    case TCPIP_LOCAL_MASK_SET:
      return setMask.Val;
    default:
      return 0;
  }
}

void ClearServices(TCPIP_NET_IF* pNetIf) {
  pNetIf->Flags.bIsDHCPEnabled = 0;
  pNetIf->Flags.bIsZcllEnabled = 0;
  pNetIf->Flags.bIsDHCPSrvEnabled = 0;
}

}  // namespace

TCPIP_NET_IF* _TCPIPStackHandleToNet(TCPIP_NET_HANDLE hNet) {
  if (hNet == nullptr || tcpipNetIf == nullptr) {
    return nullptr;
  }
  // Compared as addresses: a handle from outside may point anywhere, and
  // only the exact start of one of the records is an interface.
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(tcpipNetIf);
  const std::uintptr_t h = reinterpret_cast<std::uintptr_t>(hNet);
  const std::uintptr_t count = static_cast<std::uintptr_t>(tcpip_stack_ctrl_data.nIfs);
  // The test against the array start must come first, because the unsigned subtraction would wrap
  // for a lower address. With records of 200 bytes starting at 1000, handle 1400 is index 2 and
  // passes if nIfs is at least 3, while 1300 leaves a remainder of 100 and is refused.
  if (h < first || (h - first) % sizeof(TCPIP_NET_IF) != 0 ||
      (h - first) / sizeof(TCPIP_NET_IF) >= count) {
    return nullptr;
  }
  return tcpipNetIf + (h - first) / sizeof(TCPIP_NET_IF);
}

// ---- Configuration load ----------------------------------------------------------------

bool InitNetConfig(const TCPIP_NETWORK_CONFIG* pUsrConfig, TCPIP_NET_IF* pNetIf, int nNets) {
  for (int i = 0; i < nNets; ++i) {
    if (!LoadDefaultConfig(pUsrConfig + i, pNetIf + i)) {
      SYS_ERROR("Default Flash Network configuration load failed\r\n");
      return false;
    }
  }
  return true;
}

// Wipes the whole record, including its flags and MAC handle, so it must run before anything else
// is stored there. The only failure is an interface name without a row in the MAC table; the
// record is then left partly filled.
bool LoadDefaultConfig(const TCPIP_NETWORK_CONFIG* pUsrConfig, TCPIP_NET_IF* pNetIf) {
  *pNetIf = TCPIP_NET_IF{};

  if (pUsrConfig->macAddr != nullptr) {
    (void)TCPIP_HELPER_StringToMACAddress(pUsrConfig->macAddr, pNetIf->netMACAddr.v);
  }
  ParseAddress(pUsrConfig->ipAddr, &pNetIf->DefaultIPAddr);
  ParseAddress(pUsrConfig->ipMask, &pNetIf->DefaultMask);
  ParseAddress(pUsrConfig->gateway, &pNetIf->DefaultGateway);
  ParseAddress(pUsrConfig->priDNS, &pNetIf->DefaultDNSServer);
  ParseAddress(pUsrConfig->secondDNS, &pNetIf->DefaultDNSServer2);

  pNetIf->macId = _TCPIPStackStringToMACId(pUsrConfig->interface);
  if (pNetIf->macId == TCPIP_MODULE_MAC_NONE) {
    return false;
  }

  if (pUsrConfig->hostName != nullptr) {
    // The length is capped at the field's size, so a long host name is cut and cannot overrun the
    // record. A shorter one is followed by the zeros from the wipe above.
    const std::size_t n = strnlen(pUsrConfig->hostName, sizeof(pNetIf->NetBIOSName));
    std::memcpy(pNetIf->NetBIOSName, pUsrConfig->hostName, n);
  }
  TCPIP_Helper_FormatNetBIOSName(pNetIf->NetBIOSName);

  // Kept because _TCPIPStackAddressServiceEvent looks at these flags again when a service ends.
  pNetIf->startFlags = pUsrConfig->startFlags;
  // Without a service the parsed defaults become live at once, so they have to be parsed before
  // this point. With DHCP the live address stays zero and the defaults wait as the fallback.
  if (_TCPIPStackAddressServiceSelect(pNetIf, pUsrConfig->startFlags) ==
      TCPIP_STACK_ADDRESS_SERVICE_NONE) {
    _TCPIPStackAddressServiceSetDefault(pNetIf);
    pNetIf->PrimaryDNSServer = pNetIf->DefaultDNSServer;
    pNetIf->SecondaryDNSServer = pNetIf->DefaultDNSServer2;
  } else {
    // The DHCP client's lease sets the addresses and the DNS servers.
    pNetIf->Flags.bIsDNSServerAuto = 1;
  }
  return true;
}

// ---- Lookups -----------------------------------------------------------------------------

TCPIP_NET_HANDLE TCPIP_STACK_NetHandle(const char* interface) {
  // Goes from name to MAC id to record, so a name that the MAC table knows but no loaded interface
  // uses also gives null.
  const TCPIP_STACK_MODULE macId = _TCPIPStackStringToMACId(interface);
  return macId == TCPIP_MODULE_MAC_NONE ? nullptr : _TCPIPStackMacIdToNet(macId);
}

const char* TCPIP_STACK_NetName(TCPIP_NET_HANDLE hNet) {
  const TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(hNet);
  return pNetIf == nullptr ? nullptr
                           : _TCPIPStackMACIdToString(static_cast<TCPIP_STACK_MODULE>(pNetIf->macId));
}

TCPIP_NET_HANDLE TCPIP_STACK_IxToNet(int netIx) {
  if (tcpipNetIf == nullptr || netIx < 0 || netIx >= tcpip_stack_ctrl_data.nIfs) {
    return nullptr;
  }
  return tcpipNetIf + netIx;
}

int TCPIP_STACK_NetworksNo() { return tcpipNetIf == nullptr ? 0 : tcpip_stack_ctrl_data.nIfs; }

TCPIP_NET_HANDLE TCPIP_STACK_GetDefaultNet() { return tcpipDefIf; }

int _TCPIPStackNetIx(const TCPIP_NET_IF* pNetIf) {
  return pNetIf == nullptr ? -1 : pNetIf->netIfIx;
}

// Disabled interfaces are passed over, and if two enabled ones share an address the lower index
// wins. Address 0 is not excluded here and can match an enabled interface that has no address yet.
TCPIP_NET_IF* _TCPIPStackNetByAddress(const IPV4_ADDR* pIpAddress) {
  if (tcpipNetIf == nullptr || pIpAddress == nullptr) {
    return nullptr;
  }
  for (int i = 0; i < tcpip_stack_ctrl_data.nIfs; ++i) {
    TCPIP_NET_IF* pNetIf = tcpipNetIf + i;
    if (IsUp(pNetIf) && pNetIf->netIPAddr.Val == pIpAddress->Val) {
      return pNetIf;
    }
  }
  return nullptr;
}

TCPIP_NET_IF* _TCPIPStackIpAddToNet(const IPV4_ADDR* pIpAddress, bool useDefault) {
  TCPIP_NET_IF* pNetIf = nullptr;
  // Zero is kept out of the search so that it cannot pick an interface still without an address;
  // it goes to the default interface, if the caller allows that.
  if (pIpAddress != nullptr && pIpAddress->Val != 0) {
    pNetIf = _TCPIPStackNetByAddress(pIpAddress);
  }
  if (pNetIf == nullptr && useDefault) {
    pNetIf = tcpipDefIf;
  }
  return pNetIf;
}

// Does not ask whether the interface is enabled, so it also finds one that is not up. The first
// record with the id wins.
TCPIP_NET_IF* _TCPIPStackMacIdToNet(TCPIP_STACK_MODULE macId) {
  if (macId == TCPIP_MODULE_MAC_NONE || tcpipNetIf == nullptr) {
    return nullptr;
  }
  for (int i = 0; i < tcpip_stack_ctrl_data.nIfs; ++i) {
    if (tcpipNetIf[i].macId == macId) {
      return tcpipNetIf + i;
    }
  }
  return nullptr;
}

// The match is exact and case-sensitive, and a null name gives TCPIP_MODULE_MAC_NONE.
TCPIP_STACK_MODULE _TCPIPStackStringToMACId(const char* str) {
  if (str != nullptr) {
    for (const TCPIP_STACK_MODULE_MAC_ENTRY& row : TCPIP_STACK_MODULE_MAC_ENTRY_TBL) {
      if (std::strcmp(str, row.interfaceName) == 0) {
        return row.moduleId;
      }
    }
  }
  return TCPIP_MODULE_MAC_NONE;
}

const char* _TCPIPStackMACIdToString(TCPIP_STACK_MODULE macId) {
  const TCPIP_STACK_MODULE_MAC_ENTRY* row = TcpipStackFindMacModule(macId);
  return row == nullptr ? nullptr : row->interfaceName;
}

TCPIP_MAC_HANDLE _TCPIPStackNetToMac(const TCPIP_NET_IF* pNetIf) {
  return pNetIf == nullptr ? nullptr : pNetIf->hIfMac;
}

// ---- Accessors -----------------------------------------------------------------------------

std::uint32_t _TCPIPStackNetAddress(const TCPIP_NET_IF* pNetIf) {
  // A 0 can mean no interface, a disabled one or an address not set yet; callers that need to tell
  // these apart must ask _TCPIPStackIsNetUp.
  return IsUp(pNetIf) ? pNetIf->netIPAddr.Val : 0;
}

std::uint32_t _TCPIPStackNetMask(const TCPIP_NET_IF* pNetIf) {
  return IsUp(pNetIf) ? pNetIf->netMask.Val : 0;
}

// The pointer leads into the record itself, so later changes to the record show through it.
const std::uint8_t* _TCPIPStackNetMacAddress(const TCPIP_NET_IF* pNetIf) {
  return IsUp(pNetIf) ? pNetIf->netMACAddr.v : nullptr;
}

bool _TCPIPStackIsNetUp(const TCPIP_NET_IF* pNetIf) { return IsUp(pNetIf); }

bool _TCPIPStackIsNetLinked(const TCPIP_NET_IF* pNetIf) {
  return IsUp(pNetIf) && pNetIf->linkPrev != 0;
}

std::uint32_t TCPIP_STACK_NetAddress(TCPIP_NET_HANDLE hNet) {
  return _TCPIPStackNetAddress(_TCPIPStackHandleToNet(hNet));
}

std::uint32_t TCPIP_STACK_NetMask(TCPIP_NET_HANDLE hNet) {
  return _TCPIPStackNetMask(_TCPIPStackHandleToNet(hNet));
}

std::uint32_t TCPIP_STACK_NetGatewayAddress(TCPIP_NET_HANDLE hNet) {
  const TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(hNet);
  return IsUp(pNetIf) ? pNetIf->netGateway.Val : 0;
}

std::uint32_t TCPIP_STACK_NetPriDNSAddress(TCPIP_NET_HANDLE hNet) {
  const TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(hNet);
  return IsUp(pNetIf) ? pNetIf->PrimaryDNSServer.Val : 0;
}

std::uint32_t TCPIP_STACK_NetSecondDNSAddress(TCPIP_NET_HANDLE hNet) {
  const TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(hNet);
  return IsUp(pNetIf) ? pNetIf->SecondaryDNSServer.Val : 0;
}

std::uint32_t TCPIP_STACK_NetBcastAddress(TCPIP_NET_HANDLE hNet) {
  const TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(hNet);
  return IsUp(pNetIf) ? DirectedBroadcast(pNetIf) : 0;
}

const char* TCPIP_STACK_NetBIOSName(TCPIP_NET_HANDLE hNet) {
  const TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(hNet);
  return IsUp(pNetIf) ? reinterpret_cast<const char*>(pNetIf->NetBIOSName) : nullptr;
}

const std::uint8_t* TCPIP_STACK_NetMacAddress(TCPIP_NET_HANDLE hNet) {
  return _TCPIPStackNetMacAddress(_TCPIPStackHandleToNet(hNet));
}

// ---- Setters ---------------------------------------------------------------------------------

void _TCPIPStackSetNetAddress(TCPIP_NET_IF* pNetIf, const IPV4_ADDR* ipAddress,
                              const IPV4_ADDR* mask, bool setDefault) {
  if (pNetIf == nullptr) {
    return;
  }
  // Address and mask are independent, and a null one leaves its field alone. With setDefault the
  // value also becomes what _TCPIPStackAddressServiceSetDefault later restores.
  if (ipAddress != nullptr) {
    pNetIf->netIPAddr = *ipAddress;
    if (setDefault) {
      pNetIf->DefaultIPAddr = *ipAddress;
    }
  }
  if (mask != nullptr) {
    pNetIf->netMask = *mask;
    if (setDefault) {
      pNetIf->DefaultMask = *mask;
    }
  }
}

// Changes only the live gateway; the next return to the defaults overwrites it with
// DefaultGateway.
void _TCPIPStackSetGatewayAddress(TCPIP_NET_IF* pNetIf, const IPV4_ADDR* ipAddress) {
  if (pNetIf != nullptr && ipAddress != nullptr) {
    pNetIf->netGateway = *ipAddress;
  }
}

void _TCPIPStackSetPriDNSAddress(TCPIP_NET_IF* pNetIf, const IPV4_ADDR* ipAddress) {
  if (pNetIf != nullptr && ipAddress != nullptr) {
    pNetIf->PrimaryDNSServer = *ipAddress;
  }
}

void _TCPIPStackSetSecondDNSAddress(TCPIP_NET_IF* pNetIf, const IPV4_ADDR* ipAddress) {
  if (pNetIf != nullptr && ipAddress != nullptr) {
    pNetIf->SecondaryDNSServer = *ipAddress;
  }
}

// ---- Address tests ---------------------------------------------------------------------------

bool _TCPIPStackIsAddressOfNet(const TCPIP_NET_IF* pNetIf, const IPV4_ADDR* pIpAdd) {
  return IsUp(pNetIf) && pIpAdd != nullptr && pIpAdd->Val == pNetIf->netIPAddr.Val;
}

bool _TCPIPStackIsNetBcastAddress(const TCPIP_NET_IF* pNetIf, const IPV4_ADDR* pIpAdd) {
  return IsUp(pNetIf) && pIpAdd != nullptr && pIpAdd->Val == DirectedBroadcast(pNetIf);
}

bool _TCPIPStackIsBcastAddress(const TCPIP_NET_IF* pNetIf, const IPV4_ADDR* pIpAdd) {
  return IsUp(pNetIf) && pIpAdd != nullptr &&
         (pIpAdd->Val == kLimitedBroadcast || pIpAdd->Val == DirectedBroadcast(pNetIf));
}

bool _TCPIPStackIsLocalNetwork(const TCPIP_NET_IF* pNetIf, IPV4_ADDR destIpAdd) {
  if (!IsUp(pNetIf)) {
    return false;
  }
  const std::uint32_t andMask = LocalMask(pNetIf, pNetIf->Flags.localAndType, pNetIf->localAndMask);
  const std::uint32_t orMask = LocalMask(pNetIf, pNetIf->Flags.localOrType, pNetIf->localOrMask);
  return ((destIpAdd.Val & andMask) | orMask) == ((pNetIf->netIPAddr.Val & andMask) | orMask);
}

// ---- Address services --------------------------------------------------------------------------

TCPIP_STACK_ADDRESS_SERVICE_TYPE _TCPIPStackAddressServiceSelect(
    TCPIP_NET_IF* pNetIf, TCPIP_NETWORK_CONFIG_FLAGS configFlags) {
  // Clearing first leaves at most the DHCP client's flag set, whatever ran before.
  ClearServices(pNetIf);
  // Link-local and the DHCP server never start an interface here.
  if ((configFlags & TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON) != 0) {
    pNetIf->Flags.bIsDHCPEnabled = 1;
    return TCPIP_STACK_ADDRESS_SERVICE_DHCPC;
  }
  return TCPIP_STACK_ADDRESS_SERVICE_NONE;
}

// The requested type plays no part: any of the three flags blocks a start, even that of the same
// service.
bool _TCPIPStackAddressServiceCanStart(const TCPIP_NET_IF* pNetIf,
                                       TCPIP_STACK_ADDRESS_SERVICE_TYPE /*adSvcType*/) {
  return pNetIf != nullptr && !pNetIf->Flags.bIsDHCPEnabled && !pNetIf->Flags.bIsZcllEnabled &&
         !pNetIf->Flags.bIsDHCPSrvEnabled;
}

void _TCPIPStackAddressServiceEvent(TCPIP_NET_IF* pNetIf, TCPIP_STACK_ADDRESS_SERVICE_TYPE adSvcType,
                                    TCPIP_STACK_ADDRESS_SERVICE_EVENT evType) {
  // A lost connection leaves the flags and addresses untouched, so the service stays marked as
  // running. DHCP server events change nothing either.
  if (pNetIf == nullptr || evType == TCPIP_STACK_ADDRESS_SERVICE_EVENT_CONN_LOST ||
      adSvcType == TCPIP_STACK_ADDRESS_SERVICE_DHCPS) {
    return;
  }
  // Has to precede the link-local start: done afterwards it would erase a flag set by that start,
  // and until it is done _TCPIPStackAddressServiceCanStart can still answer false.
  ClearServices(pNetIf);
  bool zcllStarted = false;
  // Only the end of the DHCP client leads to link-local; when link-local itself ends, the defaults
  // are next.
  if (adSvcType == TCPIP_STACK_ADDRESS_SERVICE_DHCPC &&
      (pNetIf->startFlags & TCPIP_NETWORK_CONFIG_ZCLL_ON) != 0 && _TCPIPStackZcllEnable != nullptr) {
    zcllStarted = _TCPIPStackZcllEnable(pNetIf);
  }
  // Also reached when the link-local start answers false, so the interface still gets its
  // configured address.
  if (!zcllStarted) {
    _TCPIPStackAddressServiceSetDefault(pNetIf);
  }
}

// Copies address, mask and gateway together so that they stay consistent. The DNS servers are not
// included; LoadDefaultConfig copies those itself.
void _TCPIPStackAddressServiceSetDefault(TCPIP_NET_IF* pNetIf) {
  if (pNetIf == nullptr) {
    return;
  }
  pNetIf->netIPAddr = pNetIf->DefaultIPAddr;
  pNetIf->netMask = pNetIf->DefaultMask;
  pNetIf->netGateway = pNetIf->DefaultGateway;
}
