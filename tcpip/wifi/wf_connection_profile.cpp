#include "tcpip/wifi/wf_connection_profile.h"

#include <cstring>

#include "system/sys_debug.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_connection_profile";

std::uint8_t g_networkType = 0;

// Request headers: type, subtype, profile, element, then (a set) the data
// length; the security element's header also carries its mode and key
// index, with the key as the request's data.
constexpr std::uint8_t kSetHeaderSize = wf_request_wire::kCpData;
constexpr std::uint8_t kGetHeaderSize = wf_request_wire::kCpGetSize;
constexpr std::uint8_t kSecurityMode = 0;      // offsets in the security element's data
constexpr std::uint8_t kSecurityKeyIndex = 1;
constexpr std::uint8_t kSecurityKey = 2;
constexpr std::uint8_t kSecurityHeaderSize = kSetHeaderSize + kSecurityKey;
static_assert(WF_CP_ELEMENT_RESPONSE_HDR_SIZE == wf_confirm_wire::kCpData);
// The largest key a request carries: the header and the key fit one
// management buffer.
static_assert(kSecurityHeaderSize + WF_MAX_SECURITY_KEY_LENGTH <= WF_MAX_TX_MGMT_MSG_SIZE);

void ElementHeader(std::uint8_t* header, std::uint8_t size, std::uint8_t subtype, std::uint8_t elementId) {
  const wf_request_wire::RequestMut r(tcpip_wire::MutView(header, size));
  r.SetType(WF_MGMT_REQUEST_TYPE);
  r.SetSubtype(subtype);
  r.SetCpProfile(WF_CP_PROFILE_ID);
  r.SetCpElement(elementId);
}

// Modes that carry no key, whatever the caller passes.
[[nodiscard]] bool KeylessMode(std::uint8_t mode) {
  return mode == WF_SECURITY_OPEN || mode == WF_SECURITY_WPS_PUSH_BUTTON || mode == WF_SECURITY_WPA_ENTERPRISE;
}

// A key that does not fit the buffer it comes from is not sent: the
// application hears of it as the module would tell of a bad key length.
void RefuseKey() { WRX700_SetUserEvents(WF_EVENT_ERROR, WF_ERROR_CP_INVALID_SECURITY_KEY_LENGTH, true); }

}  // namespace

void LowLevel_CPSetElement(std::uint8_t elementId, const std::uint8_t* p_elementData,
                           std::uint8_t elementDataLength) {
  std::uint8_t header[kSetHeaderSize];
  ElementHeader(header, sizeof header, WF_CP_SET_ELEMENT_SUBTYPE, elementId);
  header[wf_request_wire::kCpLength] = elementDataLength;
  SendMgmtMsg(header, sizeof header, p_elementData, elementDataLength);
  WaitForMgmtResponse(WF_CP_SET_ELEMENT_SUBTYPE, MGMT_RESP_FREE_MGMT_BUFFER);
}

void LowLevel_CPGetElement(std::uint8_t elementId, std::uint8_t* p_elementData, std::uint8_t elementDataLength,
                           std::uint8_t dataReadAction) {
  std::uint8_t header[kGetHeaderSize];
  ElementHeader(header, sizeof header, WF_CP_GET_ELEMENT_SUBTYPE, elementId);
  SendMgmtMsg(header, sizeof header, nullptr, 0);
  if (dataReadAction == 1) {
    WaitForMgmtResponseAndReadData(WF_CP_GET_ELEMENT_SUBTYPE, elementDataLength, wf_confirm_wire::kCpData,
                                   p_elementData);
  } else {
    WaitForMgmtResponse(WF_CP_GET_ELEMENT_SUBTYPE, MGMT_RESP_KEEP_MGMT_BUFFER);
  }
}

void WF_CPCreate() {
  std::uint8_t request[wf_request_wire::kHeaderSize];
  (void)wf_request_wire::Emit({WF_MGMT_REQUEST_TYPE, WF_CP_CREATE_PROFILE_SUBTYPE},
                              tcpip_wire::MutView(request, sizeof request));
  SendMgmtMsg(request, sizeof request, nullptr, 0);
  WaitForMgmtResponse(WF_CP_CREATE_PROFILE_SUBTYPE, MGMT_RESP_FREE_MGMT_BUFFER);
}

void WF_SsidSet(const std::uint8_t* p_ssid, std::uint8_t ssidLength) {
  if (ssidLength > WF_MAX_SSID_LENGTH) _SYS_ASSERT(__LINE__, kModule, "");
  LowLevel_CPSetElement(WF_CP_ELEMENT_SSID, p_ssid, ssidLength);
  // The connect sequence passes the record's own SSID: source and
  // destination are then the same bytes.
  if (ssidLength != 0) std::memmove(p_wifi_ConfigData->netSSID, p_ssid, ssidLength);
  p_wifi_ConfigData->SsidLength = ssidLength;
  if (ssidLength < WF_MAX_SSID_LENGTH) p_wifi_ConfigData->netSSID[ssidLength] = 0;
}

void WF_NetworkTypeSet(std::uint8_t networkType) {
  LowLevel_CPSetElement(WF_CP_ELEMENT_NETWORK_TYPE, &networkType, 1);
  p_wifi_ConfigData->networkType = networkType;
  g_networkType = networkType;
}

void WF_NetworkTypeGet(std::uint8_t* p_networkType) {
  LowLevel_CPGetElement(WF_CP_ELEMENT_NETWORK_TYPE, p_networkType, 1, 1);
}

std::uint8_t GetWiFiNetworkType() { return g_networkType; }

void WF_WepKeyTypeGet(std::uint8_t* p_wepKeyType) {
  LowLevel_CPGetElement(WF_CP_ELEMENT_WEPKEY_TYPE, p_wepKeyType, 1, 1);
}

void WF_SecurityOpenSet() { SetSecurity(WF_SECURITY_OPEN, 0, nullptr, 0); }

void WF_SecurityWepSet(const t_wepContext* p_context) {
  if (p_context->wepKeyLength > WF_MAX_WEP_KEY_LENGTH) return RefuseKey();
  SetSecurity(p_context->wepSecurityType, 0, p_context->wepKey, p_context->wepKeyLength);
}

void WF_SecurityWpaSet(const t_wpaContext* p_context) {
  if (p_context->keyInfo.keyLength > WF_MAX_SECURITY_KEY_LENGTH) return RefuseKey();
  SetSecurity(p_context->wpaSecurityType, 0, p_context->keyInfo.key, p_context->keyInfo.keyLength);
}

void WF_SecurityWpsSet(const t_wpsContext* p_context) {
  if (p_context->wpsPinLength > WF_WPS_PIN_LENGTH) return RefuseKey();
  SetSecurity(p_context->wpsSecurityType, 0, p_context->wpsPin, p_context->wpsPinLength);
}

void SetSecurity(std::uint8_t securityType, std::uint8_t wepKeyIndex, const std::uint8_t* p_securityKey,
                 std::uint8_t securityKeyLength) {
  if (KeylessMode(securityType)) securityKeyLength = 0;
  if (securityKeyLength > WF_MAX_SECURITY_KEY_LENGTH) return RefuseKey();
  std::uint8_t header[kSecurityHeaderSize];
  ElementHeader(header, sizeof header, WF_CP_SET_ELEMENT_SUBTYPE, WF_CP_ELEMENT_SECURITY);
  header[wf_request_wire::kCpLength] = static_cast<std::uint8_t>(securityKeyLength + kSecurityKey);
  header[wf_request_wire::kCpData + kSecurityMode] = securityType;
  header[wf_request_wire::kCpData + kSecurityKeyIndex] = wepKeyIndex;
  SendMgmtMsg(header, sizeof header, p_securityKey, securityKeyLength);
  WaitForMgmtResponse(WF_CP_SET_ELEMENT_SUBTYPE, MGMT_RESP_FREE_MGMT_BUFFER);

  // The record follows what was asked for, whatever the module said: in
  // the PIN mode its key is then the PIN.
  p_wifi_ConfigData->SecurityMode = securityType;
  p_wifi_ConfigData->SecurityKeyLength = securityKeyLength;
  if (securityKeyLength != 0) std::memmove(p_wifi_ConfigData->SecurityKey, p_securityKey, securityKeyLength);
}

void WF_SecurityGet(std::uint8_t* p_securityType, std::uint8_t* p_securityKey, std::uint8_t* p_securityKeyLength) {
  LowLevel_CPGetElement(WF_CP_ELEMENT_SECURITY, nullptr, 0, 0);
  // The confirm was left mounted: its header is checked here as a read
  // with a copy would check it (a failed read is a protocol failure), and
  // the lengths come from the module, so none of them is trusted with the
  // caller's buffer or the message's end.
  std::uint8_t header[WF_CP_ELEMENT_RESPONSE_HDR_SIZE] = {};
  if (g_MgmtRxMsgLength < sizeof header) _SYS_ASSERT(__LINE__, kModule, "");
  RawRead(RAW_MGMT_RX_ID, 0, sizeof header, header);
  const tcpip_wire::View h(header, sizeof header);
  if (tMgmtMsgRxHdr(h).Result() != WF_SUCCESS || h.U8(wf_confirm_wire::kCpElement) != WF_CP_ELEMENT_SECURITY)
    _SYS_ASSERT(__LINE__, kModule, "");
  const std::uint32_t elementLength = h.U8(wf_confirm_wire::kCpLength);
  const std::uint32_t data = wf_confirm_wire::kCpData;
  if (g_MgmtRxMsgLength < data + elementLength) _SYS_ASSERT(__LINE__, kModule, "");

  *p_securityType = 0;
  if (elementLength > kSecurityMode) RawRead(RAW_MGMT_RX_ID, static_cast<std::uint16_t>(data + kSecurityMode), 1,
                                             p_securityType);
  std::uint32_t keyLength = elementLength > kSecurityKey ? elementLength - kSecurityKey : 0;
  if (keyLength > WF_MAX_SECURITY_KEY_LENGTH) keyLength = WF_MAX_SECURITY_KEY_LENGTH;
  if (keyLength != 0)
    RawRead(RAW_MGMT_RX_ID, static_cast<std::uint16_t>(data + kSecurityKey), static_cast<std::uint16_t>(keyLength),
            p_securityKey);
  *p_securityKeyLength = static_cast<std::uint8_t>(keyLength);
  DeallocateMgmtRxBuffer();
}
