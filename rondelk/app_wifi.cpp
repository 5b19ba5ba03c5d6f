// The main program's Wi-Fi parts: the stack event handler it registers on
// the Wi-Fi interface, and the fetch of the driver's user events that the
// main loop runs after the handler was called, which hands a management
// event to the application's Wi-Fi event callback.
#include <cstdint>

#include "rondelk/app_config.h"
#include "rondelk/wf_config.h"
#include "tcpip/wifi/wrx700_events.h"

namespace {

// Every receive and transmit event.
constexpr TCPIP_EVENT kNotifyMask = TCPIP_EV_RX_ALL | TCPIP_EV_TX_ALL;

// Written by the handler (in the Wi-Fi interrupt too), read and cleared by
// the loop.
volatile std::uint32_t stackNotifyCnt;
TCPIP_NET_HANDLE volatile stackNotifyHandle;
volatile std::uint16_t stackTotEvents;

// The last user events fetched.
std::uint16_t wrx_txEvents;
std::uint16_t wrx_txEventInfo;
std::uint16_t wrx_mgmtEvents;
std::uint16_t wrx_mgmtEventInfo;
std::uint32_t wrx_EventCnt;

// It runs in the Wi-Fi interrupt (receive pending and transmit done) and
// whenever the driver stores a user event: it only records.
void StackNotification(TCPIP_NET_HANDLE hIf, TCPIP_EVENT event, const void*) {
  stackNotifyCnt = stackNotifyCnt + 1;
  stackNotifyHandle = hIf;
  stackTotEvents = static_cast<std::uint16_t>(stackTotEvents | event);
}

// Traffic events are fetched (and so cleared) but not acted on.
void ProcessNotification(TCPIP_NET_HANDLE) {
  wrx_txEvents = WRX700_GetTrafficEvents(&wrx_txEventInfo);
  wrx_mgmtEvents = WRX700_GetMgmtEvents(&wrx_mgmtEventInfo);
  ++wrx_EventCnt;
  if (wrx_mgmtEvents != 0) WF_ProcessEvent(static_cast<std::uint8_t>(wrx_mgmtEvents), wrx_mgmtEventInfo);
}

}  // namespace

void APP_StackEventsRegister() {
  const TCPIP_NET_HANDLE hNet = TCPIP_STACK_NetHandle(APP_INTERFACE_NAME);
  if (hNet != nullptr) (void)TCPIP_STACK_RegisterHandler(hNet, kNotifyMask, StackNotification, nullptr);
}

void APP_StackEventsProcess() {
  // A notification between the test and the clearing is lost only as a
  // count: the fetch below takes whatever the driver holds by then.
  if (stackNotifyCnt == 0) return;
  stackNotifyCnt = 0;
  ProcessNotification(stackNotifyHandle);
}
