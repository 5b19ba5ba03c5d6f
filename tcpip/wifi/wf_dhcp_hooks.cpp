#include "tcpip/wifi/wf_dhcp_hooks.h"

#include "tcpip/services/dhcp_hooks.h"
#include "tcpip/wifi/wf_connection_profile.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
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
  switch (GetWiFiNetworkType()) {
    case WF_INFRASTRUCTURE:
      (void)DHCPServerDisable(hNet);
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
