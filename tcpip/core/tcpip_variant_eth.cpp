// The Ethernet image's side of the stack manager: the Ethernet controller's
// MAC table row and default configuration. The controller reports no
// events: the loop assumes receive pending and transmit done on every pass,
// so each pass polls the receive path, and nothing is acknowledged.
#include "tcpip/core/tcpip_manager.h"

// The Ethernet controller's MAC object (its own module).
TCPIP_MAC_RES QEL90_MACInitialize(const TCPIP_STACK_MODULE_CTRL* stackData, const void* initData);
TCPIP_MAC_RES QEL90_MACDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackData);
TCPIP_MAC_HANDLE QEL90_MACOpen(TCPIP_STACK_MODULE macId);

namespace {

constexpr TCPIP_STACK_MODULE_MAC_ENTRY kMacRows[] = {
    {TCPIP_MODULE_MAC_QEL9000, "QEL9000", QEL90_MACInitialize, QEL90_MACDeinitialize,
     QEL90_MACOpen},
};

}  // namespace

constinit const std::span<const TCPIP_STACK_MODULE_MAC_ENTRY> TCPIP_STACK_MODULE_MAC_ENTRY_TBL{
    kMacRows};
constinit const std::span<const TCPIP_STACK_ASYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_ASYNC_MAC_TBL{};
constinit const std::span<const TCPIP_STACK_GET_CONFIG_MODULE_ENTRY>
    TCPIP_STACK_MODULE_GET_CONFIG_ENTRY_TBL{};

constinit const TCPIP_NETWORK_CONFIG tcpip_def_config = {
    "QEL9000",         "DUREDUZUR_E",   nullptr, "192.168.100.115", "255.255.255.0",
    "192.168.100.1",   "192.168.100.1", "0.0.0.0", "full", TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON,
};

bool _TCPIPStackVariantNetUp(TCPIP_STACK_MODULE_CTRL* /*stackCtrlData*/,
                             const TCPIP_NETWORK_CONFIG* /*pNetConf*/) {
  return true;
}

void _TCPIPStackVariantNetRelease(TCPIP_NET_IF* /*pNetIf*/) {}

TCPIP_EVENT _TCPIPStackVariantGatherEvents(TCPIP_NET_IF* /*pNetIf*/) {
  return TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE;
}

void _TCPIPStackVariantMacProcess(TCPIP_NET_IF* /*pNetIf*/) {}

void _TCPIPStackVariantAckEvents(TCPIP_NET_IF* /*pNetIf*/, TCPIP_EVENT /*events*/) {}

bool _TCPIPStackVariantRejectSource(TCPIP_NET_IF* /*pNetIf*/, const NODE_INFO* /*pPkt*/) {
  return false;
}

bool _TCPIPStackVariantAcceptDest(TCPIP_NET_IF* /*pNetIf*/, const IPV4_ADDR* /*pDestIP*/) {
  return true;
}

void _TCPIPStackVariantNotifyClients(TCPIP_NET_IF* /*pNetIf*/, TCPIP_EVENT /*event*/) {}
