#include "tcpip/core/tcpip_netif.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_power_save.h"

namespace {

[[nodiscard]] bool DhcpClientEnabled() {
  const TCPIP_NET_IF* pNetIf = GetNetworkConfig();
  return pNetIf != nullptr && pNetIf->Flags.bIsDHCPEnabled != 0;
}

}  // namespace

void PowerSaveTask() {
  if (!GetAppPowerSaveMode()) return;
  // The exchange has one confirm flag and one receive window: a request
  // sent inside another request's exchange would take the outer confirm as
  // its own. The job waits for the stack's next pass, its signals kept.
  if (g_MgmtExchangeOpen) {
    WifiAsyncSetEventPending(ASYNC_POWER_SAVE_REQUEST);
    return;
  }
  const bool dhcp = DhcpClientEnabled();
  if (dhcp && g_DhcpSuccessful) {
    g_DhcpSuccessful = false;
    WF_PsPollEnable(&g_savedPsPollContext);
  } else if (g_WiFiConnectionChanged) {
    g_WiFiConnectionChanged = false;
    if (!g_WiFiConnection) {
      // No access point to poll: the module stays awake until the
      // connection is back.
      WFConfigureLowPowerMode(WF_LOW_POWER_MODE_OFF);
    } else if (!dhcp) {
      WF_PsPollEnable(&g_savedPsPollContext);
    }
    // With a DHCP client the enable waits for the lease.
  } else if (isSleepNeeded()) {
    // A renewal's exchange is kept awake until DHCP reports its lease. Every
    // connection success marks a renewal, and on an interface without a DHCP
    // client no lease ever clears that mark: there it must not keep the
    // module awake for good.
    if (g_WiFiConnection && !(dhcp && isDhcpInProgress())) WFConfigureLowPowerMode(WF_LOW_POWER_MODE_ON);
    ClearSleepNeeded();
  }
}
