/*
 * Puts the Wi-Fi driver's globals back to their starting values in one call, partly by direct
 * assignment and partly through the driver's own setters, so a run does not inherit connection,
 * DHCP or power-save state.
 */
#include "tests/unit/tcpip/wifi/wifi_reset.h"

#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connection_algorithm.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_init.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_power_save.h"

namespace wifitest {

void WifiFirmwareFromReset() {
  g_asyncTaskFlags = 0;
  gMgmtConfirmMsgReceived = false;
  g_FuncFlags = 0;
  g_MgmtExchangeOpen = false;
  g_DhcpSuccessful = g_dhcpInProgress = g_WiFiConnectionChanged = g_WiFiConnection = false;
  SetLogicalConnectionState(false);
  // Unlike the flags above, the mask starts with all events enabled, not cleared.
  SetEventNotificationMask(WF_NOTIFY_ALL_EVENTS);
  SetPowerSaveState(WF_PS_OFF);
  SetAppPowerSaveMode(false);
  g_savedPsPollContext = t_psPollContext{};
  ClearSleepNeeded();
  g_outputConnectionContext = false;
  DeInitGratuitousArp();
  // Assigning a fresh value replaces the whole struct.
  wifi_ConfigData = t_wfConfigData{};
}

}  // namespace wifitest
