#include "tcpip/wifi/wf_dhcp_hooks.h"

#include "tcpip/services/dhcp_hooks.h"
#include "tcpip/wifi/wf_connection_profile.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_registers.h"

namespace {

constexpr char kInterface[] = "WRX700";

}  // namespace

void DhcpEventHandler(TCPIP_NET_HANDLE, DHCP_EVENT_TYPE evType, const void*) {
  if (evType == DHCP_EVENT_BOUND) SignalDHCPSuccessful();
}

void RegisterDhcpEventHandler() {
  // The handler stays registered with the interface: nothing of the driver
  // takes it back.
  (void)DHCPRegisterHandler(TCPIP_STACK_NetHandle(kInterface), DhcpEventHandler, nullptr);
}

void DhcpConfigTask() {
  const TCPIP_NET_HANDLE hNet = TCPIP_STACK_NetHandle(kInterface);
  const TCPIP_NET_IF* pNetIf = GetNetworkConfig();
  switch (GetWiFiNetworkType()) {
    case WF_INFRASTRUCTURE:
      (void)DHCPServerDisable(hNet);
      // The station's client, as the interface was configured: one given a
      // static address keeps it, and sends no DHCP message it was not
      // configured to send.
      if (pNetIf != nullptr && (pNetIf->startFlags & TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON) != 0)
        (void)DHCPEnable(hNet);
      break;
    case WF_ADHOC:
    case WF_SOFT_AP:
      (void)DHCPDisable(hNet);
      (void)DHCPServerEnable(hNet);
      break;
    default: break;
  }
}
