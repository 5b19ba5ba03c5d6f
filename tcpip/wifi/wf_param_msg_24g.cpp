/*
 * Reads and writes single parameters of the Wi-Fi module, one blocking management exchange per
 * call. The public setters and getters put their value into bytes and go through one of two
 * helpers, which build the same request header and differ in the subtype and in how the confirm is
 * taken. Since a request inside an open exchange stops the firmware, none of these functions may
 * be called while another request awaits its confirm.
 */
#include "tcpip/wifi/wf_param_msg_24g.h"

#include "system/sys_debug.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_param_msg_24g";

constexpr std::uint8_t kParamHeaderSize = wf_request_wire::kParamHeaderSize;
// The value of WFEnableWRX700Mode.
constexpr std::uint8_t kWrx700ModeOn = 1;
constexpr std::uint8_t kSystemVersionSize = 2;  // ROM version, patch version
// Multicast filter value: the filter, the address length (0 turns it off),
// the address.
constexpr std::uint8_t kFilterValueSize = 8;
constexpr std::uint8_t kFilterOff = 0;

void ParamHeader(std::uint8_t (&header)[kParamHeaderSize], std::uint8_t subtype, std::uint8_t paramType) {
  const wf_request_wire::RequestMut r(tcpip_wire::MutView(header, sizeof header));
  r.SetType(WF_MGMT_REQUEST_TYPE);
  r.SetSubtype(subtype);
  r.SetParam(paramType);
}

}  // namespace

// A set that the module rejects still returns normally: the wait raises WF_EVENT_ERROR with the
// result and frees the confirm, so the caller gets no sign of the failure.
void SendSetParamMsg(std::uint8_t paramType, const std::uint8_t* p_paramData, std::uint8_t paramDataLength) {
  std::uint8_t header[kParamHeaderSize];
  ParamHeader(header, WF_SET_PARAM_SUBTYPE, paramType);
  SendMgmtMsg(header, kParamHeaderSize, p_paramData, paramDataLength);
  WaitForMgmtResponse(WF_SET_PARAM_SUBTYPE, MGMT_RESP_FREE_MGMT_BUFFER);
}

// Stricter than a set: a failed result, or a confirm too short to hold paramDataLength bytes from
// kParamValue on, stops the firmware. On return p_paramData is therefore filled and the confirm
// freed.
void SendGetParamMsg(std::uint8_t paramType, std::uint8_t* p_paramData, std::uint8_t paramDataLength) {
  std::uint8_t header[kParamHeaderSize];
  ParamHeader(header, WF_GET_PARAM_SUBTYPE, paramType);
  SendMgmtMsg(header, kParamHeaderSize, nullptr, 0);
  WaitForMgmtResponseAndReadData(WF_GET_PARAM_SUBTYPE, paramDataLength, wf_confirm_wire::kParamValue, p_paramData);
}

void WF_MacAddressSet(const std::uint8_t* p_mac) { SendSetParamMsg(PARAM_MAC_ADDRESS, p_mac, WF_MAC_ADDRESS_SIZE); }

void WF_MacAddressGet(std::uint8_t* p_mac) { SendGetParamMsg(PARAM_MAC_ADDRESS, p_mac, WF_MAC_ADDRESS_SIZE); }

void WF_RegionalDomainGet(std::uint8_t* p_regionalDomain) {
  SendGetParamMsg(PARAM_REGIONAL_DOMAIN, p_regionalDomain, 1);
}

void WF_SetTxDataConfirm(std::uint8_t state) { SendSetParamMsg(PARAM_CONFIRM_DATA_TX_REQ, &state, 1); }

void WF_SetTxMode(std::uint8_t mode) { SendSetParamMsg(PARAM_TX_MODE, &mode, 1); }

void WF_GetTxMode(std::uint8_t* p_mode) { SendGetParamMsg(PARAM_TX_MODE, p_mode, 1); }

void WF_SetWPATimeout(std::uint32_t timeout) {
  // Least significant byte first, whatever the processor's own order: 0x12345678 goes out as 78 56
  // 34 12.
  const std::uint8_t value[4] = {static_cast<std::uint8_t>(timeout), static_cast<std::uint8_t>(timeout >> 8),
                                 static_cast<std::uint8_t>(timeout >> 16), static_cast<std::uint8_t>(timeout >> 24)};
  SendSetParamMsg(PARAM_WPA_TIMEOUT, value, sizeof value);
}

void WFEnableWRX700Mode() {
  const std::uint8_t on = kWrx700ModeOn;
  SendSetParamMsg(PARAM_WRX700, &on, 1);
}

void WF_GetDeviceInfo(t_wfDeviceInfo* p_deviceInfo) {
  std::uint8_t version[kSystemVersionSize];
  SendGetParamMsg(PARAM_SYSTEM_VERSION, version, kSystemVersionSize);
  p_deviceInfo->deviceType = WF_UNKNOWN_DEVICE;
  p_deviceInfo->romVersion = version[0];
  p_deviceInfo->patchVersion = version[1];
  // Two ROM versions map to the same device type; one that matches none of the three stops the
  // firmware.
  if (version[0] == WF_ROM_VERSION_B) {
    p_deviceInfo->deviceType = WRX700B_DEVICE;
  } else if (version[0] == WF_ROM_VERSION_G_FIRST || version[0] == WF_ROM_VERSION_G_SECOND) {
    p_deviceInfo->deviceType = WRX700G_DEVICE;
  } else {
    _SYS_ASSERT(__LINE__, kModule, "");
  }
}

void WF_SetMultiCastFilter(std::uint8_t multicastFilterId, const std::uint8_t* multicastAddress) {
  if (multicastFilterId != WF_MULTICAST_FILTER_1 && multicastFilterId != WF_MULTICAST_FILTER_2)
    _SYS_ASSERT(__LINE__, kModule, "");
  // Stays true only when all six bytes are 0xFF, so the broadcast address is the caller's way to
  // turn this filter off; 01:00:5E:00:00:FB gives length 6 and turns it on.
  bool off = true;
  for (std::uint32_t k = 0; k < WF_MAC_ADDRESS_SIZE; ++k) off = off && multicastAddress[k] == 0xFF;
  std::uint8_t value[kFilterValueSize];
  value[0] = multicastFilterId;
  value[1] = off ? kFilterOff : static_cast<std::uint8_t>(WF_MAC_ADDRESS_SIZE);
  // Copied even when the filter is turned off, so no uninitialised byte of the fixed 8-byte value
  // is sent.
  for (std::uint32_t k = 0; k < WF_MAC_ADDRESS_SIZE; ++k) value[2 + k] = multicastAddress[k];
  SendSetParamMsg(PARAM_COMPARE_ADDRESS, value, kFilterValueSize);
}
