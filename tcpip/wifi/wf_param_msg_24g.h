// The WRX700 module's numbered parameters (wf_registers.h: PARAM_*), read
// and written with the set-parameter and get-parameter requests. Every
// operation blocks in the main loop until the module confirms. A rejected
// set reaches the application as WF_EVENT_ERROR and the caller goes on; a
// rejected get stops the firmware.
#pragma once

#include <cstdint>

// What the device information holds.
enum : std::uint8_t {
  WRX700B_DEVICE = 1,
  WRX700G_DEVICE = 2,
  WF_UNKNOWN_DEVICE = 0xFF,
};
inline constexpr std::uint8_t WF_ROM_VERSION_B = 0x12;
inline constexpr std::uint8_t WF_ROM_VERSION_G_FIRST = 0x30;
inline constexpr std::uint8_t WF_ROM_VERSION_G_SECOND = 0x31;

struct t_wfDeviceInfo {
  std::uint8_t deviceType;
  std::uint8_t romVersion;
  std::uint8_t patchVersion;
};

// Regional domains.
inline constexpr std::uint8_t WF_DOMAIN_FCC = 0;
inline constexpr std::uint8_t WF_DOMAIN_ETSI = 2;
inline constexpr std::uint8_t WF_DOMAIN_JAPAN = 7;
inline constexpr std::uint8_t WF_DOMAIN_OTHER = 7;

// Transmit rate modes.
inline constexpr std::uint8_t WF_TXMODE_G_RATES = 0;
inline constexpr std::uint8_t WF_TXMODE_B_RATES = 1;
inline constexpr std::uint8_t WF_TXMODE_LEGACY_RATES = 2;

// The multicast filters the driver programs (the module numbers sixteen,
// 4 to 19).
inline constexpr std::uint8_t WF_MULTICAST_FILTER_1 = 4;
inline constexpr std::uint8_t WF_MULTICAST_FILTER_2 = 5;

void SendSetParamMsg(std::uint8_t paramType, const std::uint8_t* p_paramData, std::uint8_t paramDataLength);
void SendGetParamMsg(std::uint8_t paramType, std::uint8_t* p_paramData, std::uint8_t paramDataLength);

// The 6 address bytes in transmission order.
void WF_MacAddressSet(const std::uint8_t* p_mac);
void WF_MacAddressGet(std::uint8_t* p_mac);
void WF_RegionalDomainGet(std::uint8_t* p_regionalDomain);
void WF_SetTxDataConfirm(std::uint8_t state);
void WF_SetTxMode(std::uint8_t mode);
void WF_GetTxMode(std::uint8_t* p_mode);
// Sent least significant byte first.
void WF_SetWPATimeout(std::uint32_t timeout);
// Puts the module into the driver's operating mode.
void WFEnableWRX700Mode();
// ROM 0x12 is the B model, 0x30 and 0x31 the G model; any other ROM stops
// the firmware.
void WF_GetDeviceInfo(t_wfDeviceInfo* p_deviceInfo);
// Filter 4 or 5 (any other stops the firmware); an address of all 0xFF
// bytes turns the filter off.
void WF_SetMultiCastFilter(std::uint8_t multicastFilterId, const std::uint8_t* multicastAddress);
