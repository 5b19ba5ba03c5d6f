#include "rondelk/app_settings.h"

#include <cstdio>
#include <cstring>

#include "tcpip/core/tcpip_helpers.h"

namespace {

constexpr APP_SETTINGS kDefaults = {
    "",         // testStaticAddress: the configured table
    "",         // testStaticMask
    "0.0.0.0",  // testStaticGateway
};

APP_SETTINGS settings = kDefaults;
TCPIP_NETWORK_CONFIG staticConfig;

constexpr unsigned kMaxPrefix = 32;

[[nodiscard]] bool CopyAddress(const char* text, std::size_t len, char* out) {
  if (len == 0 || len > APP_SETTINGS_ADDRESS_LEN) return false;
  char buf[APP_SETTINGS_ADDRESS_LEN + 1];
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  // Only digits and dots: the parser is lenient about what follows a
  // number, a setting should not be.
  for (std::size_t i = 0; i < len; ++i) {
    if ((buf[i] < '0' || buf[i] > '9') && buf[i] != '.') return false;
  }
  IPV4_ADDR addr{};
  if (!TCPIP_HELPER_StringToIPAddress(buf, &addr)) return false;
  std::memcpy(out, buf, len + 1);
  return true;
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
  if (!CopyAddress(value, static_cast<std::size_t>(slash - value), address) ||
      !MaskText(prefix, mask)) {
    return APP_SETTING_BAD_VALUE;
  }
  std::memcpy(settings.testStaticAddress, address, sizeof address);
  std::memcpy(settings.testStaticMask, mask, sizeof mask);
  return APP_SETTING_OK;
}

APP_SETTING_RESULT SetStaticGateway(const char* value) {
  char gateway[APP_SETTINGS_ADDRESS_LEN + 1];
  if (!CopyAddress(value, std::strlen(value), gateway)) return APP_SETTING_BAD_VALUE;
  std::memcpy(settings.testStaticGateway, gateway, sizeof gateway);
  return APP_SETTING_OK;
}

struct SettingRow {
  const char* key;
  APP_SETTING_RESULT (*set)(const char* value);
};

constexpr SettingRow kSettingRows[] = {
    {"test.static_address", SetStaticAddress},
    {"test.static_gateway", SetStaticGateway},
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

void APP_SETTINGS_Defaults() { settings = kDefaults; }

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
