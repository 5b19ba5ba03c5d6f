#include "tcpip/wifi/wf_connect.h"

#include <cstring>

#include "system/sys_debug.h"
#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connection_algorithm.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_connection_profile.h"
#include "tcpip/wifi/wf_debug_output.h"
#include "tcpip/wifi/wf_dhcp_hooks.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"

namespace {

// A context built on the stack holds a copy of the key: it is cleared
// before its frame is reused.
void Wipe(void* p, std::uint32_t n) {
  volatile auto* v = static_cast<volatile std::uint8_t*>(p);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = 0;
}

// The record's key as far as its buffer holds one: a stored length beyond
// the buffer (the record comes from the EEPROM) is no key the driver can
// send, and the application hears of it as of a key the module refused.
[[nodiscard]] bool RecordKeyFits(std::uint32_t room) {
  if (p_wifi_ConfigData->SecurityKeyLength <= room) return true;
  WRX700_SetUserEvents(WF_EVENT_ERROR, WF_ERROR_CP_INVALID_SECURITY_KEY_LENGTH, true);
  return false;
}

void SetWepSecurity() {
  // Four 104-bit keys at most: a longer record key would not fit the
  // context.
  if (!RecordKeyFits(WF_MAX_WEP_KEY_LENGTH)) return;
  t_wepContext context{};
  context.wepSecurityType = p_wifi_ConfigData->SecurityMode;
  context.wepKeyLength = p_wifi_ConfigData->SecurityKeyLength;
  std::memcpy(context.wepKey, p_wifi_ConfigData->SecurityKey, context.wepKeyLength);
  WF_SecurityWepSet(&context);
  Wipe(&context, sizeof context);
}

void SetWpaSecurity() {
  WF_SetWPATimeout(WF_CONNECT_WPA_TIMEOUT);
  if (!RecordKeyFits(WF_MAX_SECURITY_KEY_LENGTH)) return;
  t_wpaContext context{};
  context.wpaSecurityType = p_wifi_ConfigData->SecurityMode;
  context.keyInfo.keyLength = p_wifi_ConfigData->SecurityKeyLength;
  std::memcpy(context.keyInfo.key, p_wifi_ConfigData->SecurityKey, context.keyInfo.keyLength);
  WF_SecurityWpaSet(&context);
  Wipe(&context, sizeof context);
}

void SetWpsSecurity() {
  t_wpsContext context{};
  context.wpsSecurityType = p_wifi_ConfigData->SecurityMode;
  if (context.wpsSecurityType == WF_SECURITY_WPS_PIN) {
    // The PIN is a setting of the application: eight digits.
    const char* pin = g_wfSecrets.wpsPin != nullptr ? g_wfSecrets.wpsPin : "";
    std::memcpy(context.wpsPin, pin, strnlen(pin, WF_WPS_PIN_LENGTH));
    context.wpsPinLength = WF_WPS_PIN_LENGTH;
  }
  WF_SecurityWpsSet(&context);
  Wipe(&context, sizeof context);
}

// WPA enterprise: nothing is sent; the profile keeps the security element
// it had.
void SetEapSecurity() {}

}  // namespace

void Wifi_Connect() {
  WF_SsidSet(p_wifi_ConfigData->netSSID, p_wifi_ConfigData->SsidLength);
  WF_NetworkTypeSet(WF_INFRASTRUCTURE);
  const t_scanContext scan = {WF_ACTIVE_SCAN, WF_CONNECT_SCAN_COUNT, WF_CONNECT_MIN_CHANNEL_TIME,
                              WF_CONNECT_MAX_CHANNEL_TIME, WF_CONNECT_PROBE_DELAY};
  WF_ScanContextSet(&scan);
  WF_ChannelListSet(nullptr, 0);
  WF_ReconnectModeSet(WF_RETRY_FOREVER, WF_ATTEMPT_TO_RECONNECT, WF_CONNECT_BEACON_TIMEOUT, WF_ATTEMPT_TO_RECONNECT);
  WF_SetTxMode(WF_TXMODE_G_RATES);

  switch (p_wifi_ConfigData->SecurityMode) {
    case WF_SECURITY_OPEN: WF_SecurityOpenSet(); break;
    case WF_SECURITY_WEP_40:
    case WF_SECURITY_WEP_104: SetWepSecurity(); break;
    case WF_SECURITY_WPA_WITH_KEY:
    case WF_SECURITY_WPA_WITH_PASS_PHRASE:
    case WF_SECURITY_WPA2_WITH_KEY:
    case WF_SECURITY_WPA2_WITH_PASS_PHRASE:
    case WF_SECURITY_WPA_AUTO_WITH_KEY:
    case WF_SECURITY_WPA_AUTO_WITH_PASS_PHRASE: SetWpaSecurity(); break;
    case WF_SECURITY_WPS_PUSH_BUTTON:
    case WF_SECURITY_WPS_PIN: SetWpsSecurity(); break;
    case WF_SECURITY_WPA_ENTERPRISE: SetEapSecurity(); break;
    default: break;
  }

  WF_PsPollDisable();
  WF_StartGratuitousArp(WF_CONNECT_GRATUITOUS_ARP_SECONDS);
  OutputDemoHeader();
  _SYS_CONSOLE_MESSAGE("\r\nStart WiFi Connect . . .\r\n");
  RegisterDhcpEventHandler();
  WF_Connect();
  WifiAsyncSetEventPending(ASYNC_DHCP_CONFIG);
}
