// The connection profile: what the module connects with (the SSID, the
// network type and the security settings). The driver creates one profile
// when it starts and addresses it as profile 1 in every element request;
// what it writes is copied into the Wi-Fi configuration record
// (wf_config_data.h). Also the deferred switch between the DHCP client and
// the DHCP server that follows the network type.
//
// Every request blocks in the main loop until the module confirms it. A
// rejected set reaches the application as WF_EVENT_ERROR (the record is
// updated all the same); a rejected read stops the firmware. Keys are never
// printed or logged.
#pragma once

#include <cstdint>

#include "tcpip/wifi/wf_config_data.h"

// Confirm of an element read (tCPElementResponseHdr): the confirm's header,
// the profile, the element, its data length; the data follows.
inline constexpr std::uint8_t WF_CP_ELEMENT_RESPONSE_HDR_SIZE = 7;

// WEP key types (the profile's WEP key type element).
inline constexpr std::uint8_t WF_SECURITY_WEP_SHAREDKEY = 0;
inline constexpr std::uint8_t WF_SECURITY_WEP_OPENKEY = 1;

inline constexpr std::uint32_t WF_MAX_WEP_KEY_LENGTH = 52;  // four 104-bit keys

struct t_wepContext {
  std::uint8_t wepSecurityType;  // WF_SECURITY_WEP_40 or WF_SECURITY_WEP_104
  std::uint8_t wepKey[WF_MAX_WEP_KEY_LENGTH];
  std::uint8_t wepKeyLength;
  std::uint8_t wepKeyType;
};

struct t_wpaKeyInfo {
  std::uint8_t key[WF_MAX_SECURITY_KEY_LENGTH];
  std::uint8_t keyLength;
};

struct t_wpaContext {
  std::uint8_t wpaSecurityType;  // WF_SECURITY_WPA_WITH_KEY to WF_SECURITY_WPA_AUTO_WITH_PASS_PHRASE
  t_wpaKeyInfo keyInfo;
};

struct t_wpsContext {
  std::uint8_t wpsSecurityType;  // WF_SECURITY_WPS_PUSH_BUTTON or WF_SECURITY_WPS_PIN
  std::uint8_t wpsPin[WF_WPS_PIN_LENGTH];  // ASCII digits
  std::uint8_t wpsPinLength;               // 0 or 8
};

// One element written (its confirm freed) or read. With dataReadAction 1
// the read copies elementDataLength bytes of the element's data; with 0 the
// confirm stays mounted in window 2 for the caller, who reads and frees it.
void LowLevel_CPSetElement(std::uint8_t elementId, const std::uint8_t* p_elementData,
                           std::uint8_t elementDataLength);
void LowLevel_CPGetElement(std::uint8_t elementId, std::uint8_t* p_elementData, std::uint8_t elementDataLength,
                           std::uint8_t dataReadAction);
// Creates the one profile (driver start).
void WF_CPCreate();

// At most 32 bytes (more stops the firmware); the record gets the SSID and
// a terminating zero when it is shorter than 32 bytes. p_ssid may be the
// record's own SSID.
void WF_SsidSet(const std::uint8_t* p_ssid, std::uint8_t ssidLength);
void WF_NetworkTypeSet(std::uint8_t networkType);
void WF_NetworkTypeGet(std::uint8_t* p_networkType);
// The network type last written (0 before any), without a request.
[[nodiscard]] std::uint8_t GetWiFiNetworkType();
void WF_WepKeyTypeGet(std::uint8_t* p_wepKeyType);

// The security element, always with WEP key index 0, copied into the
// record (mode, key, key length). Open, WPS push button and WPA enterprise
// send no key. A key longer than its context's buffer (or than the
// record's) is refused: nothing is sent, the record is not changed, and the
// application gets WF_EVENT_ERROR with the invalid-key-length code.
void WF_SecurityOpenSet();
void WF_SecurityWepSet(const t_wepContext* p_context);
void WF_SecurityWpaSet(const t_wpaContext* p_context);
void WF_SecurityWpsSet(const t_wpsContext* p_context);
void SetSecurity(std::uint8_t securityType, std::uint8_t wepKeyIndex, const std::uint8_t* p_securityKey,
                 std::uint8_t securityKeyLength);
// Reads the security element: its mode, and its key into p_securityKey
// (room for WF_MAX_SECURITY_KEY_LENGTH bytes; a longer key from the module
// is cut to that). An element shorter than mode and index holds no key.
void WF_SecurityGet(std::uint8_t* p_securityType, std::uint8_t* p_securityKey, std::uint8_t* p_securityKeyLength);

// The Wi-Fi network type last written: the interface named "WRX700" gets
// the DHCP client for an infrastructure network (when its configuration
// asks for the client: a static one stays static), the DHCP server for an
// ad hoc network or a soft access point, and nothing changes for another.
// Run as the driver's DHCP job (async bit 0x08).
void DhcpConfigTask();
