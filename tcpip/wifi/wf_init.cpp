#include "tcpip/wifi/wf_init.h"

#include <cstring>

#include "system/sys_debug.h"
#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connection_algorithm.h"
#include "tcpip/wifi/wf_connection_profile.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_init";

// The interface's address asks for the module's own: the marker of the
// configuration, or all zeros, which is what a configuration without an
// address leaves (and which is no usable station address either).
[[nodiscard]] bool UsesModuleAddress(const MAC_ADDR& mac) {
  static constexpr MAC_ADDR kNone = {};
  return std::memcmp(mac.v, QntlDefaultMacAddress.v, sizeof mac.v) == 0 ||
         std::memcmp(mac.v, kNone.v, sizeof mac.v) == 0;
}

}  // namespace

bool WF_Init(TCPIP_NET_IF* pNetIf) {
  (void)WF_ConfigDataLoad();
  if (!WFHardwareInit()) return false;
  RawInit();
  WFEnableWRX700Mode();
  t_wfDeviceInfo info{};
  WF_GetDeviceInfo(&info);
  WF_CPCreate();
  WifiAsyncClearAllEvents();
  if (info.romVersion != WF_ROM_VERSION_REQUIRED_FIRST && info.romVersion != WF_ROM_VERSION_REQUIRED_SECOND)
    _SYS_ASSERT(__LINE__, kModule, "");
  WF_LibInitialize(pNetIf);
  // Without its timer the gratuitous ARP would set a rate on nothing: the
  // start fails instead.
  return InitGratuitousArp();
}

void WF_LibInitialize(TCPIP_NET_IF* pNetIf) {
  WF_SetTxDataConfirm(0);
  WF_CASetEventNotificationAction(WF_NOTIFY_ALL_EVENTS);
  if (UsesModuleAddress(pNetIf->netMACAddr)) {
    WF_MacAddressGet(pNetIf->netMACAddr.v);
  } else {
    WF_MacAddressSet(pNetIf->netMACAddr.v);
  }
  InitPowerSaveTask();
}

bool WF_DeInit(TCPIP_NET_IF*) { return WF_ConfigDataSave(); }
