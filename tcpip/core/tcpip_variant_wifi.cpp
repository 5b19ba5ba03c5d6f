// The Wi-Fi image's side of the stack manager: the Wi-Fi module's MAC table
// row, its asynchronous task and default configuration, and the MAC event
// path. The module's interrupt routine calls the stack's event callback,
// which records the events and hands them to the handlers registered on
// the interface; the loop then asks the driver for its pending events,
// filters what the Wi-Fi link echoes back and acknowledges what it did.
#include "tcpip/core/tcpip_atomic.h"
#include "tcpip/core/tcpip_mac_dispatch.h"
#include "tcpip/core/tcpip_manager.h"

// The Wi-Fi module driver's entries and hooks (its own module).
TCPIP_MAC_RES WRX700_MACInitialize(const TCPIP_STACK_MODULE_CTRL* stackData, const void* initData);
TCPIP_MAC_RES WRX700_MACDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackData);
TCPIP_MAC_HANDLE WRX700_MACOpen(TCPIP_STACK_MODULE macId);
std::size_t WRX700_MACGetConfig(TCPIP_STACK_MODULE modId, void* configBuff, std::size_t buffSize,
                                std::size_t* pConfigSize);
void WRX700_MACConnect(TCPIP_MAC_HANDLE hMac);
void WRX700_MACProcess(TCPIP_MAC_HANDLE hMac);
bool WiFiAsyncTaskPending();
void WiFiAsyncTask();

namespace {

// A registered event handler, from the stack heap. The list link comes
// first so the node is a list node.
struct TCPIP_EVENT_LIST_NODE {
  SGL_LIST_NODE next;
  TCPIP_STACK_EVENT_HANDLER handler;
  const void* hParam;
  TCPIP_EVENT evMask;
  TCPIP_NET_IF* pNetIf;
};

constexpr TCPIP_STACK_MODULE_MAC_ENTRY kMacRows[] = {
    {TCPIP_MODULE_MAC_WRX700, "WRX700", WRX700_MACInitialize, WRX700_MACDeinitialize,
     WRX700_MACOpen},
};

constexpr TCPIP_STACK_ASYNC_MODULE_ENTRY kAsyncMacRows[] = {
    {WiFiAsyncTaskPending, WiFiAsyncTask},
};

constexpr TCPIP_STACK_GET_CONFIG_MODULE_ENTRY kGetConfigRows[] = {
    {TCPIP_MODULE_MAC_WRX700, WRX700_MACGetConfig},
};

bool IsWiFi(const TCPIP_NET_IF* pNetIf) { return pNetIf->macId == TCPIP_MODULE_MAC_WRX700; }

}  // namespace

constinit const std::span<const TCPIP_STACK_MODULE_MAC_ENTRY> TCPIP_STACK_MODULE_MAC_ENTRY_TBL{
    kMacRows};
constinit const std::span<const TCPIP_STACK_ASYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_ASYNC_MAC_TBL{
    kAsyncMacRows};
constinit const std::span<const TCPIP_STACK_GET_CONFIG_MODULE_ENTRY>
    TCPIP_STACK_MODULE_GET_CONFIG_ENTRY_TBL{kGetConfigRows};

constinit const TCPIP_NETWORK_CONFIG tcpip_def_config = {
    "WRX700",          "DUREDUZUR_W",   nullptr, "192.168.100.115", "255.255.255.0",
    "192.168.100.1",   "192.168.100.1", "0.0.0.0", "full", TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON,
};

// ---- Event slots of the MAC object ----------------------------------------------------

TCPIP_MAC_EVENT_RESULT MACEventSetNotifyEvents(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP group,
                                               TCPIP_EVENT events) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACEventSetNotifyEvents)(hMac, group, events);
}

TCPIP_MAC_EVENT_RESULT MACEventAck(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP group,
                                   TCPIP_EVENT events) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACEventAck)(hMac, group, events);
}

TCPIP_EVENT MACEventGetPending(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP group) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACEventGetPending)(hMac, group);
}

TCPIP_MAC_EVENT_RESULT MACEventSetNotifyHandler(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP group,
                                                pMacEventF eventHandler, void* hParam) {
  return _TCPIPMacSlot(hMac, &TCPIP_MAC_OBJECT::MACEventSetNotifyHandler)(hMac, group, eventHandler,
                                                                          hParam);
}

// ---- Registered handlers ------------------------------------------------------------------

TCPIP_EVENT_HANDLE TCPIP_STACK_RegisterHandler(TCPIP_NET_HANDLE hNet, TCPIP_EVENT evMask,
                                               TCPIP_STACK_EVENT_HANDLER handler,
                                               const void* hParam) {
  TCPIP_NET_IF* pNetIf = _TCPIPStackHandleToNet(hNet);
  if (pNetIf == nullptr || handler == nullptr) {
    return nullptr;
  }
  auto* node = static_cast<TCPIP_EVENT_LIST_NODE*>(
      _TCPIP_HEAP_Malloc(tcpip_stack_ctrl_data.memH, sizeof(TCPIP_EVENT_LIST_NODE)));
  if (node == nullptr) {
    return nullptr;
  }
  // The interrupt routine walks this list: the node is complete before it
  // becomes reachable, and it is linked with interrupts masked.
  node->next.next = nullptr;
  node->handler = handler;
  node->hParam = hParam;
  node->evMask = evMask;
  node->pNetIf = pNetIf;
  const std::uint32_t status = PLAT_IntDisable();
  SingleListAddTail(&pNetIf->registeredClients, &node->next);
  PLAT_IntRestore(status);
  return node;
}

void _TCPIPStackVariantNotifyClients(TCPIP_NET_IF* pNetIf, TCPIP_EVENT event) {
  for (SGL_LIST_NODE* link = pNetIf->registeredClients.head; link != nullptr; link = link->next) {
    const auto* node = reinterpret_cast<const TCPIP_EVENT_LIST_NODE*>(link);
    if ((node->evMask & event) != TCPIP_EV_NONE) {
      node->handler(pNetIf, event, node->hParam);
    }
  }
}

void _TCPIPStackVariantNetRelease(TCPIP_NET_IF* pNetIf) {
  const std::uint32_t status = PLAT_IntDisable();
  TCPIP_NotificationRemoveAll(&pNetIf->registeredClients, tcpip_stack_ctrl_data.memH);
  PLAT_IntRestore(status);
}

// ---- Bring-up and the pass -------------------------------------------------------------------

bool _TCPIPStackVariantNetUp(TCPIP_STACK_MODULE_CTRL* stackCtrlData,
                             const TCPIP_NETWORK_CONFIG* pNetConf) {
  TCPIP_NET_IF* pNetIf = stackCtrlData->pNetIf;
  if (MACEventSetNotifyHandler(pNetIf->hIfMac, TCPIP_MAC_EVGROUP_ALL, TCPIPMacEventCB, pNetIf) !=
      TCPIP_MAC_EVRES_OK) {
    _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "%s MAC event notification registration failed\r\n",
                     pNetConf->interface);
    return false;
  }
  if (MACEventSetNotifyEvents(pNetIf->hIfMac, TCPIP_MAC_EVGROUP_ALL,
                              TCPIP_STACK_MAC_NOTIFY_EVENTS) != TCPIP_MAC_EVRES_OK) {
    _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "%s MAC event notification setting failed\r\n",
                     pNetConf->interface);
    return false;
  }
  if (IsWiFi(pNetIf)) {
    WRX700_MACConnect(pNetIf->hIfMac);
  }
  return true;
}

TCPIP_EVENT _TCPIPStackVariantGatherEvents(TCPIP_NET_IF* pNetIf) {
  // The flag is taken before the driver is asked, so an event that arrives
  // meanwhile sets it again for the next pass.
  if (_TCPIPStackTake(pNetIf->bNewTcpipEventAvlbl) != 0) {
    return MACEventGetPending(pNetIf->hIfMac, TCPIP_MAC_EVGROUP_ALL);
  }
  return IsWiFi(pNetIf) ? (TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE) : TCPIP_EV_NONE;
}

void _TCPIPStackVariantMacProcess(TCPIP_NET_IF* pNetIf) {
  if (IsWiFi(pNetIf)) {
    WRX700_MACProcess(pNetIf->hIfMac);
  }
}

void _TCPIPStackVariantAckEvents(TCPIP_NET_IF* pNetIf, TCPIP_EVENT events) {
  (void)MACEventAck(pNetIf->hIfMac, TCPIP_MAC_EVGROUP_ALL, events);
}

bool _TCPIPStackVariantRejectSource(TCPIP_NET_IF* pNetIf, const NODE_INFO* pPkt) {
  // The module hears the board's own broadcasts back.
  return IsWiFi(pNetIf) && TCPIP_STACK_FilterRxPkt(pNetIf, pPkt);
}

bool _TCPIPStackVariantAcceptDest(TCPIP_NET_IF* pNetIf, const IPV4_ADDR* pDestIP) {
  return !IsWiFi(pNetIf) || TCPIP_STACK_VerifyPktIf(pNetIf, pDestIP);
}
