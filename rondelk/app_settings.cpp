#include "rondelk/app_settings.h"

#include <cstdio>
#include <cstring>

#include "tcpip/core/tcpip_helpers.h"

namespace {

constexpr APP_SETTINGS kDefaults = {
    "",           // testStaticAddress: the configured table
    "",           // testStaticMask
    "0.0.0.0",    // testStaticGateway
    "admin",      // webUser
    "pelogarth",  // webPassword
    // Names under the reserved .test domain (RFC 6761, 6.2), which no
    // public resolver answers: the board talks to the services only where
    // someone set them up (./run, the system tests' dnsmasq).
    "cloud.rondelk.test",    // cloudHost
    "weather.rondelk.test",  // weatherHost
    // An address of TEST-NET-1 (RFC 5737), which is never routed.
    "192.0.2.80",  // cloudAddress
    "ploxur",      // cloudUser
    "ploxur",      // cloudPassword
    "tide-Pool47",  // wifiPassphrase
    "58064731",     // wifiWpsPin
};

APP_SETTINGS settings = kDefaults;
// The longest host name the image's application tasks hold.
std::size_t hostNameMax = APP_SETTINGS_HOST_LEN;
TCPIP_NETWORK_CONFIG staticConfig;

constexpr unsigned kMaxPrefix = 32;

[[nodiscard]] bool CopyAddress(const char* text, std::size_t len, char* out, IPV4_ADDR* parsed) {
  if (len == 0 || len > APP_SETTINGS_ADDRESS_LEN) return false;
  char buf[APP_SETTINGS_ADDRESS_LEN + 1];
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  // Only digits and dots: the parser is lenient about what follows a
  // number, a setting should not be.
  for (std::size_t i = 0; i < len; ++i) {
    if ((buf[i] < '0' || buf[i] > '9') && buf[i] != '.') return false;
  }
  if (!TCPIP_HELPER_StringToIPAddress(buf, parsed)) return false;
  std::memcpy(out, buf, len + 1);
  return true;
}

std::uint32_t HostOrder(const IPV4_ADDR& a) {
  return static_cast<std::uint32_t>(a.v[0]) << 24 | static_cast<std::uint32_t>(a.v[1]) << 16 |
         static_cast<std::uint32_t>(a.v[2]) << 8 | a.v[3];
}

// An address one station can hold and be reached at. RFC 1122 (3.2.1.3):
// {0, <Host-number>} is only a source while a host learns its address,
// 127 is the internal loopback, class D is multicast and class E reserved
// (255.255.255.255 the limited broadcast among them). On a subnet of more
// than two addresses, the first names the subnet and the last is its
// directed broadcast.
[[nodiscard]] bool IsHostAddress(const IPV4_ADDR& a, unsigned prefix) {
  const std::uint8_t first = a.v[0];
  if (first == 0 || first == 127 || first >= 224) return false;
  if (prefix > 30) return true;
  const std::uint32_t host = HostOrder(a) & (0xFFFFFFFFu >> prefix);
  return host != 0 && host != (0xFFFFFFFFu >> prefix);
}

// A gateway: none (0.0.0.0), or a station's address.
[[nodiscard]] bool IsGatewayAddress(const IPV4_ADDR& a) {
  if (a.Val == 0) return true;
  const std::uint8_t first = a.v[0];
  return first != 0 && first != 127 && first < 224;
}

[[nodiscard]] bool MaskText(unsigned prefix, char* out) {
  if (prefix == 0 || prefix > kMaxPrefix) return false;
  const std::uint32_t mask = prefix == kMaxPrefix ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
  std::snprintf(out, APP_SETTINGS_ADDRESS_LEN + 1, "%u.%u.%u.%u", (mask >> 24) & 0xFFu,
                (mask >> 16) & 0xFFu, (mask >> 8) & 0xFFu, mask & 0xFFu);
  return true;
}

APP_SETTING_RESULT SetStaticAddress(const char* value) {
  const std::size_t len = std::strlen(value);
  if (len == 0) {
    settings.testStaticAddress[0] = '\0';
    settings.testStaticMask[0] = '\0';
    return APP_SETTING_OK;
  }
  const char* slash = std::strchr(value, '/');
  if (slash == nullptr) return APP_SETTING_BAD_VALUE;
  const char* digits = slash + 1;
  const std::size_t ndigits = std::strlen(digits);
  if (ndigits == 0 || ndigits > 2) return APP_SETTING_BAD_VALUE;
  unsigned prefix = 0;
  for (std::size_t i = 0; i < ndigits; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return APP_SETTING_BAD_VALUE;
    prefix = prefix * 10u + static_cast<unsigned>(digits[i] - '0');
  }
  char address[APP_SETTINGS_ADDRESS_LEN + 1];
  char mask[APP_SETTINGS_ADDRESS_LEN + 1];
  IPV4_ADDR parsed{};
  if (!CopyAddress(value, static_cast<std::size_t>(slash - value), address, &parsed) ||
      !MaskText(prefix, mask) || !IsHostAddress(parsed, prefix)) {
    return APP_SETTING_BAD_VALUE;
  }
  std::memcpy(settings.testStaticAddress, address, sizeof address);
  std::memcpy(settings.testStaticMask, mask, sizeof mask);
  return APP_SETTING_OK;
}

APP_SETTING_RESULT SetStaticGateway(const char* value) {
  char gateway[APP_SETTINGS_ADDRESS_LEN + 1];
  IPV4_ADDR parsed{};
  if (!CopyAddress(value, std::strlen(value), gateway, &parsed) || !IsGatewayAddress(parsed)) {
    return APP_SETTING_BAD_VALUE;
  }
  std::memcpy(settings.testStaticGateway, gateway, sizeof gateway);
  return APP_SETTING_OK;
}

// A login part: printable ASCII only (a control character could not be
// typed at a browser's prompt), and not so long that the other part could
// not follow it within the login's bytes.
[[nodiscard]] bool SetLoginPart(const char* value, bool isUser, char* out) {
  const std::size_t len = std::strlen(value);
  // The other part has at least one character, and ':' joins them.
  if (len == 0 || len > APP_SETTINGS_WEB_LOGIN_LEN - 2) return false;
  for (std::size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c > 0x7E) return false;
    // RFC 7617, 2: "a user-id containing a colon character is invalid".
    if (isUser && c == ':') return false;
  }
  std::memcpy(out, value, len + 1);
  return true;
}

APP_SETTING_RESULT SetWebUser(const char* value) {
  return SetLoginPart(value, true, settings.webUser) ? APP_SETTING_OK : APP_SETTING_BAD_VALUE;
}

APP_SETTING_RESULT SetWebPassword(const char* value) {
  return SetLoginPart(value, false, settings.webPassword) ? APP_SETTING_OK : APP_SETTING_BAD_VALUE;
}

// A host name as RFC 1123 2.1 has it (labels of letters, digits and '-',
// none empty; the whole at most the image's host field, never more than
// 63, so no label is longer either), which a dotted address is too. Nothing else can reach
// the request's Host line.
[[nodiscard]] bool HostText(const char* value, char* out) {
  const std::size_t len = std::strlen(value);
  if (len == 0 || len > hostNameMax) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const char c = value[i];
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-') return false;
    ++label;
  }
  if (label == 0) return false;
  std::memcpy(out, value, len + 1);
  return true;
}

APP_SETTING_RESULT SetCloudHost(const char* value) {
  return HostText(value, settings.cloudHost) ? APP_SETTING_OK : APP_SETTING_BAD_VALUE;
}

APP_SETTING_RESULT SetWeatherHost(const char* value) {
  return HostText(value, settings.weatherHost) ? APP_SETTING_OK : APP_SETTING_BAD_VALUE;
}

APP_SETTING_RESULT SetCloudAddress(const char* value) {
  char address[APP_SETTINGS_ADDRESS_LEN + 1];
  IPV4_ADDR parsed{};
  if (!CopyAddress(value, std::strlen(value), address, &parsed)) return APP_SETTING_BAD_VALUE;
  std::memcpy(settings.cloudAddress, address, sizeof address);
  return APP_SETTING_OK;
}

// The user name goes into the record's path ("/xml/<user>/...") and into
// the XML body as it is: only RFC 3986's unreserved characters, which need
// no escaping in either, and no ':' (RFC 7617, 2: "a user-id containing a
// colon character is invalid").
[[nodiscard]] bool UserCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The password only travels in Base64: any printable character.
[[nodiscard]] bool PasswordCharacter(char c) { return c >= 0x20 && c <= 0x7E; }

[[nodiscard]] bool AccountText(const char* value, bool (*allowed)(char), char* out) {
  const std::size_t len = std::strlen(value);
  if (len == 0 || len > APP_SETTINGS_ACCOUNT_LEN) return false;
  for (std::size_t i = 0; i < len; ++i) {
    if (!allowed(value[i])) return false;
  }
  std::memcpy(out, value, len + 1);
  return true;
}

APP_SETTING_RESULT SetCloudUser(const char* value) {
  return AccountText(value, UserCharacter, settings.cloudUser) ? APP_SETTING_OK : APP_SETTING_BAD_VALUE;
}

APP_SETTING_RESULT SetCloudPassword(const char* value) {
  return AccountText(value, PasswordCharacter, settings.cloudPassword) ? APP_SETTING_OK
                                                                         : APP_SETTING_BAD_VALUE;
}

APP_SETTING_RESULT SetPassphrase(const char* value) {
  const std::size_t len = std::strlen(value);
  if (len < APP_SETTINGS_PASSPHRASE_MIN || len > APP_SETTINGS_PASSPHRASE_MAX) return APP_SETTING_BAD_VALUE;
  for (std::size_t i = 0; i < len; ++i) {
    if (value[i] < 0x20 || value[i] > 0x7E) return APP_SETTING_BAD_VALUE;
  }
  std::memcpy(settings.wifiPassphrase, value, len + 1);
  return APP_SETTING_OK;
}

APP_SETTING_RESULT SetWpsPin(const char* value) {
  if (std::strlen(value) != APP_SETTINGS_WPS_PIN_LEN) return APP_SETTING_BAD_VALUE;
  for (std::size_t i = 0; i < APP_SETTINGS_WPS_PIN_LEN; ++i) {
    if (value[i] < '0' || value[i] > '9') return APP_SETTING_BAD_VALUE;
  }
  std::memcpy(settings.wifiWpsPin, value, APP_SETTINGS_WPS_PIN_LEN + 1);
  return APP_SETTING_OK;
}

struct SettingRow {
  const char* key;
  APP_SETTING_RESULT (*set)(const char* value);
};

constexpr SettingRow kSettingRows[] = {
    {"test.static_address", SetStaticAddress},
    {"test.static_gateway", SetStaticGateway},
    {"web.user", SetWebUser},
    {"web.password", SetWebPassword},
    {"cloud.host", SetCloudHost},
    {"weather.host", SetWeatherHost},
    {"cloud.address", SetCloudAddress},
    {"cloud.user", SetCloudUser},
    {"cloud.password", SetCloudPassword},
    {"wifi.passphrase", SetPassphrase},
    {"wifi.wps_pin", SetWpsPin},
};

}  // namespace

const APP_SETTINGS* APP_SETTINGS_Get() { return &settings; }

APP_SETTING_RESULT APP_SETTINGS_Set(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return APP_SETTING_UNKNOWN_KEY;
  for (const SettingRow& row : kSettingRows) {
    if (std::strcmp(row.key, key) == 0) return row.set(value);
  }
  return APP_SETTING_UNKNOWN_KEY;
}

static_assert(APP_SETTINGS_WEB_LOGIN_LEN == 27, "the problem's text names the length");
static_assert(APP_SETTINGS_ACCOUNT_LOGIN_LEN == 30, "the problem's text names the length");

const char* APP_SETTINGS_Problem() {
  if (std::strlen(settings.webUser) + 1 + std::strlen(settings.webPassword) >
      APP_SETTINGS_WEB_LOGIN_LEN) {
    return "web.user, ':' and web.password together are longer than 27 characters";
  }
  if (std::strlen(settings.cloudUser) + 1 + std::strlen(settings.cloudPassword) >
      APP_SETTINGS_ACCOUNT_LOGIN_LEN) {
    return "cloud.user, ':' and cloud.password together are longer than 30 characters";
  }
  return nullptr;
}

void APP_SETTINGS_LimitHostNames(std::size_t maxLen) {
  hostNameMax = maxLen < APP_SETTINGS_HOST_LEN ? maxLen : APP_SETTINGS_HOST_LEN;
}

void APP_SETTINGS_Defaults() {
  settings = kDefaults;
  hostNameMax = APP_SETTINGS_HOST_LEN;
}

const TCPIP_NETWORK_CONFIG* APP_SETTINGS_NetworkConfig(const TCPIP_NETWORK_CONFIG* table) {
  if (settings.testStaticAddress[0] == '\0') return table;
  staticConfig = table[0];
  staticConfig.ipAddr = settings.testStaticAddress;
  staticConfig.ipMask = settings.testStaticMask;
  staticConfig.gateway = settings.testStaticGateway;
  staticConfig.priDNS = settings.testStaticGateway;
  staticConfig.startFlags = TCPIP_NETWORK_CONFIG_NONE;
  return &staticConfig;
}
