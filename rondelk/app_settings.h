// The application's settings: values that the firmware must not hard-code,
// in one record with documented defaults (rondelk/SETTINGS.md). The
// simulator may override them before the firmware starts, from a key=value
// file it is given; the firmware only reads the record. Secret values are
// never printed or logged, by the firmware or by whoever sets them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tcpip/core/tcpip_stack.h"

inline constexpr std::size_t APP_SETTINGS_ADDRESS_LEN = 15;  // "255.255.255.255"

struct APP_SETTINGS {
  // Test only: the interface starts with this static address (and the
  // mask and gateway below) and without its DHCP client. Empty: the
  // network configuration table is used as it stands.
  char testStaticAddress[APP_SETTINGS_ADDRESS_LEN + 1];
  char testStaticMask[APP_SETTINGS_ADDRESS_LEN + 1];
  // Also the DNS server of the static configuration.
  char testStaticGateway[APP_SETTINGS_ADDRESS_LEN + 1];
};

enum APP_SETTING_RESULT : std::uint8_t {
  APP_SETTING_OK = 0,
  APP_SETTING_UNKNOWN_KEY = 1,
  APP_SETTING_BAD_VALUE = 2,  // the record is left as it was
};

// The record as it stands (the defaults until a setting changes it).
[[nodiscard]] const APP_SETTINGS* APP_SETTINGS_Get();
// Sets one value from its text form. Keys and value forms:
//   test.static_address   A.B.C.D/N (N from 1 to 32), or empty to clear
//   test.static_gateway   A.B.C.D
// Before the firmware starts only: nothing re-reads a setting later.
[[nodiscard]] APP_SETTING_RESULT APP_SETTINGS_Set(const char* key, const char* value);
// Back to the defaults (tests).
void APP_SETTINGS_Defaults();

// The interface table the stack starts from: `table` itself, or, with a
// test static address set, a copy of its first row with that address,
// mask, gateway and DNS server and the DHCP client off.
[[nodiscard]] const TCPIP_NETWORK_CONFIG* APP_SETTINGS_NetworkConfig(
    const TCPIP_NETWORK_CONFIG* table);
