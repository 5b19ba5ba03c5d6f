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
// A service host name (RFC 1035 2.3.4: 63 characters fit the application
// tasks' host field, and each label holds 1 to 63 of them).
inline constexpr std::size_t APP_SETTINGS_HOST_LEN = 63;
// The cloud account's user name and password: each a 15-character field of
// the board record, and the two with ':' between them short enough for the
// Authorization line ("Authorization: Basic " and the Base64 text) to fit
// its 64 bytes.
inline constexpr std::size_t APP_SETTINGS_ACCOUNT_LEN = 15;
inline constexpr std::size_t APP_SETTINGS_ACCOUNT_LOGIN_LEN = 30;
// A WPA pass phrase: 8 to 63 printable characters (IEEE 802.11i).
inline constexpr std::size_t APP_SETTINGS_PASSPHRASE_MIN = 8;
inline constexpr std::size_t APP_SETTINGS_PASSPHRASE_MAX = 63;
inline constexpr std::size_t APP_SETTINGS_WPS_PIN_LEN = 8;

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
  // The outside services of the application tasks: host names, or dotted
  // addresses, which are used without DNS.
  char cloudHost[APP_SETTINGS_HOST_LEN + 1];
  char weatherHost[APP_SETTINGS_HOST_LEN + 1];
  // The tracing image reaches the cloud service at this address (and names
  // cloudHost in its Host line).
  char cloudAddress[APP_SETTINGS_ADDRESS_LEN + 1];
  // The cloud account (the password is a secret: never printed).
  char cloudUser[APP_SETTINGS_ACCOUNT_LEN + 1];
  char cloudPassword[APP_SETTINGS_ACCOUNT_LEN + 1];
  // The Wi-Fi image: the pass phrase of the Wi-Fi configuration record's
  // defaults (taken when the EEPROM holds no valid record) and the PIN of
  // the WPS PIN method. Secrets: never printed or logged.
  char wifiPassphrase[APP_SETTINGS_PASSPHRASE_MAX + 1];
  char wifiWpsPin[APP_SETTINGS_WPS_PIN_LEN + 1];
};

enum APP_SETTING_RESULT : std::uint8_t {
  APP_SETTING_OK = 0,
  APP_SETTING_UNKNOWN_KEY = 1,
  APP_SETTING_BAD_VALUE = 2,  // the record is left as it was
};

// The record as it stands (the defaults until a setting changes it).
[[nodiscard]] const APP_SETTINGS* APP_SETTINGS_Get();
// Sets one value from its text form. Keys and value forms:
//   test.static_address   A.B.C.D/N (N from 1 to 32), or empty to clear;
//                         an address a station can hold: not 0.x.x.x,
//                         127.x.x.x, multicast or reserved, nor (N up to
//                         30) the first or last address of its subnet
//   test.static_gateway   A.B.C.D, such an address or 0.0.0.0 (none)
//   web.user              1 or more printable characters, no ':' (Basic
//                         authentication cannot carry one in a user name)
//   web.password          1 or more printable characters
//   cloud.host, weather.host
//                         a host name (labels of letters, digits and '-',
//                         joined by '.') or a dotted address, at most
//                         APP_SETTINGS_HOST_LEN characters or the lower
//                         limit of APP_SETTINGS_LimitHostNames
//   cloud.address         A.B.C.D
//   cloud.user            1 to 15 of the characters a URL path segment
//                         and an XML text take as they are: letters,
//                         digits, '-', '.', '_' and '~'
//   cloud.password        1 to 15 printable characters
//   wifi.passphrase       8 to 63 printable ASCII characters
//   wifi.wps_pin          8 digits
// Before the firmware starts only: nothing re-reads a setting later.
[[nodiscard]] APP_SETTING_RESULT APP_SETTINGS_Set(const char* key, const char* value);
// What is wrong with the record as a whole once every setting is in (a
// text that names the keys, never a value), or none. Values that depend on
// each other are judged here rather than one by one, so that the order of
// the lines in a settings file does not matter: the web user name, ':'
// and the password must fit APP_SETTINGS_WEB_LOGIN_LEN bytes, the cloud
// account's APP_SETTINGS_ACCOUNT_LOGIN_LEN characters.
[[nodiscard]] const char* APP_SETTINGS_Problem();
// The longest host name the image's version of the application tasks
// holds (RONDELK_HOST_NAME_MAX: 63, the tracing version's 57); the image
// gives it before the settings are set. Longer limits count as 63.
void APP_SETTINGS_LimitHostNames(std::size_t maxLen);
// Back to the defaults, the host-name limit too (tests).
void APP_SETTINGS_Defaults();

// The interface table the stack starts from: `table` itself, or, with a
// test static address set, a copy of its first row with that address,
// mask, gateway and DNS server and the DHCP client off.
[[nodiscard]] const TCPIP_NETWORK_CONFIG* APP_SETTINGS_NetworkConfig(
    const TCPIP_NETWORK_CONFIG* table);
