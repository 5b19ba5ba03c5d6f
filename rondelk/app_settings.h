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
// The web login's user name, ':' and password together: the HTTP server
// decodes at most this many bytes of an Authorization header, so a longer
// login could never be accepted.
inline constexpr std::size_t APP_SETTINGS_WEB_LOGIN_LEN = 27;

struct APP_SETTINGS {
  // Test only: the interface starts with this static address (and the
  // mask and gateway below) and without its DHCP client. Empty: the
  // network configuration table is used as it stands.
  char testStaticAddress[APP_SETTINGS_ADDRESS_LEN + 1];
  char testStaticMask[APP_SETTINGS_ADDRESS_LEN + 1];
  // Also the DNS server of the static configuration.
  char testStaticGateway[APP_SETTINGS_ADDRESS_LEN + 1];
  // The login of the protected web pages and the page-image upload
  // (secrets: never printed). Each fits the login with the other's
  // shortest form, so the arrays need no more room than this.
  char webUser[APP_SETTINGS_WEB_LOGIN_LEN];
  char webPassword[APP_SETTINGS_WEB_LOGIN_LEN];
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
//   web.user              1 or more printable characters, no ':' (Basic
//                         authentication cannot carry one in a user name)
//   web.password          1 or more printable characters
// Before the firmware starts only: nothing re-reads a setting later.
[[nodiscard]] APP_SETTING_RESULT APP_SETTINGS_Set(const char* key, const char* value);
// What is wrong with the record as a whole once every setting is in (a
// text that names the keys, never a value), or none. Values that depend on
// each other are judged here rather than one by one, so that the order of
// the lines in a settings file does not matter: the web user name, ':'
// and the password must fit APP_SETTINGS_WEB_LOGIN_LEN bytes.
[[nodiscard]] const char* APP_SETTINGS_Problem();
// Back to the defaults (tests).
void APP_SETTINGS_Defaults();

// The interface table the stack starts from: `table` itself, or, with a
// test static address set, a copy of its first row with that address,
// mask, gateway and DNS server and the DHCP client off.
[[nodiscard]] const TCPIP_NETWORK_CONFIG* APP_SETTINGS_NetworkConfig(
    const TCPIP_NETWORK_CONFIG* table);
