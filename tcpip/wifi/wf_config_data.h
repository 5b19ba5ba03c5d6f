// The Wi-Fi configuration record: one copy in RAM, stored at address 0 of
// the SPI EEPROM (the start of the Wi-Fi settings partition), loaded when
// the driver starts, with built-in defaults when the stored copy is not
// valid, and written back when the interface is de-initialised. The
// connection profile, the connect sequence and the console report read and
// write its network and security fields.
//
// The stored record is 138 bytes, laid out by wf_config_wire below (16-bit
// fields least significant byte first, IPv4 addresses as their four bytes
// in network order). It holds the pass phrase, key or WPS PIN in the clear:
// that is its stored format. Nothing prints or logs it.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/core/tcpip_wire.h"
#include "tcpip/wifi/wf_registers.h"

inline constexpr std::uint32_t WF_MAX_SSID_LENGTH = 32;
inline constexpr std::uint32_t WF_MAX_SECURITY_KEY_LENGTH = 64;
inline constexpr std::uint32_t WF_NETBIOS_NAME_LENGTH = 16;
inline constexpr std::uint32_t WF_WPS_PIN_LENGTH = 8;

// Bits of the record's Flags.
inline constexpr std::uint16_t WF_CONFIG_FLAG_INTERFACE_ENABLED = 0x0001;
inline constexpr std::uint16_t WF_CONFIG_FLAG_NEW_TCPIP_EVENT = 0x0002;
inline constexpr std::uint16_t WF_CONFIG_FLAG_IPV6_IN_CONFIG = 0x0008;
inline constexpr std::uint16_t WF_CONFIG_FLAG_IPV6_ENABLED = 0x0010;
inline constexpr std::uint16_t WF_CONFIG_FLAG_EASY_CONFIG = 0x0020;
inline constexpr std::uint16_t WF_CONFIG_FLAG_DHCP_ENABLED = 0x0040;  // bIsDHCPEnabled
inline constexpr std::uint16_t WF_CONFIG_FLAG_IN_CONFIG_MODE = 0x0080;

// The record in RAM, field by field. Its stored form is wf_config_wire's.
struct t_wfConfigData {
  std::uint8_t networkType;  // 0 marks an invalid record
  std::uint8_t netSSID[WF_MAX_SSID_LENGTH];
  std::uint8_t SsidLength;  // 0 marks an invalid record
  std::uint8_t SecurityMode;
  std::uint8_t defaultWepKey;
  std::uint8_t SecurityKey[WF_MAX_SECURITY_KEY_LENGTH];
  std::uint8_t SecurityKeyLength;
  std::uint8_t wepKeyType;
  std::uint8_t dataValid;         // not used by the driver
  std::uint8_t saveSecurityInfo;  // not used by the driver
  std::uint16_t Flags;
  IPV4_ADDR netIPAddr;  // this and the rest: kept, not used by the driver
  IPV4_ADDR netMask;
  IPV4_ADDR netGateway;
  IPV4_ADDR PrimaryDNSServer;
  std::uint8_t NetBIOSName[WF_NETBIOS_NAME_LENGTH];
};

// The stored record.
namespace wf_config_wire {

inline constexpr std::uint32_t kNetworkType = 0;        // 8 bits
inline constexpr std::uint32_t kSsid = 1;               // 32 bytes
inline constexpr std::uint32_t kSsidLength = 33;        // 8 bits
inline constexpr std::uint32_t kSecurityMode = 34;      // 8 bits
inline constexpr std::uint32_t kDefaultWepKey = 35;     // 8 bits
inline constexpr std::uint32_t kSecurityKey = 36;       // 64 bytes
inline constexpr std::uint32_t kSecurityKeyLength = 100;  // 8 bits
inline constexpr std::uint32_t kWepKeyType = 101;       // 8 bits
inline constexpr std::uint32_t kDataValid = 102;        // 8 bits
inline constexpr std::uint32_t kSaveSecurityInfo = 103; // 8 bits
inline constexpr std::uint32_t kFlags = 104;            // 16 bits, least significant byte first
inline constexpr std::uint32_t kIpAddr = 106;           // 4 bytes, network order
inline constexpr std::uint32_t kMask = 110;
inline constexpr std::uint32_t kGateway = 114;
inline constexpr std::uint32_t kPrimaryDns = 118;
inline constexpr std::uint32_t kNetBiosName = 122;      // 16 bytes
inline constexpr std::uint32_t kSize = 138;
static_assert(kSsid + WF_MAX_SSID_LENGTH == kSsidLength);
static_assert(kSecurityKey + WF_MAX_SECURITY_KEY_LENGTH == kSecurityKeyLength);
static_assert(kNetBiosName + WF_NETBIOS_NAME_LENGTH == kSize);

// Reads the stored fields (the view is over the bytes read back).
class Record {
 public:
  constexpr explicit Record(tcpip_wire::View v) : v_(v) {}
  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kSize); }
  [[nodiscard]] constexpr std::uint8_t NetworkType() const { return v_.U8(kNetworkType); }
  [[nodiscard]] constexpr tcpip_wire::View Ssid() const { return v_.From(kSsid).Prefix(WF_MAX_SSID_LENGTH); }
  [[nodiscard]] constexpr std::uint8_t SsidLength() const { return v_.U8(kSsidLength); }
  [[nodiscard]] constexpr std::uint8_t SecurityMode() const { return v_.U8(kSecurityMode); }
  [[nodiscard]] constexpr std::uint8_t DefaultWepKey() const { return v_.U8(kDefaultWepKey); }
  [[nodiscard]] constexpr tcpip_wire::View SecurityKey() const {
    return v_.From(kSecurityKey).Prefix(WF_MAX_SECURITY_KEY_LENGTH);
  }
  [[nodiscard]] constexpr std::uint8_t SecurityKeyLength() const { return v_.U8(kSecurityKeyLength); }
  [[nodiscard]] constexpr std::uint8_t WepKeyType() const { return v_.U8(kWepKeyType); }
  [[nodiscard]] constexpr std::uint8_t DataValid() const { return v_.U8(kDataValid); }
  [[nodiscard]] constexpr std::uint8_t SaveSecurityInfo() const { return v_.U8(kSaveSecurityInfo); }
  [[nodiscard]] constexpr std::uint16_t Flags() const {
    return static_cast<std::uint16_t>(v_.U8(kFlags) | (v_.U8(kFlags + 1) << 8));
  }
  [[nodiscard]] tcpip_wire::View Address(std::uint32_t off) const { return v_.From(off).Prefix(4); }
  [[nodiscard]] constexpr tcpip_wire::View NetBiosName() const {
    return v_.From(kNetBiosName).Prefix(WF_NETBIOS_NAME_LENGTH);
  }

 private:
  tcpip_wire::View v_;
};

// Writes them.
class RecordMut : public Record {
 public:
  constexpr explicit RecordMut(tcpip_wire::MutView m) : Record(m.Read()), m_(m) {}
  constexpr void SetNetworkType(std::uint8_t v) const { m_.SetU8(kNetworkType, v); }
  void SetSsid(const std::uint8_t* p) const { (void)m_.Put(kSsid, p, WF_MAX_SSID_LENGTH); }
  constexpr void SetSsidLength(std::uint8_t v) const { m_.SetU8(kSsidLength, v); }
  constexpr void SetSecurityMode(std::uint8_t v) const { m_.SetU8(kSecurityMode, v); }
  constexpr void SetDefaultWepKey(std::uint8_t v) const { m_.SetU8(kDefaultWepKey, v); }
  void SetSecurityKey(const std::uint8_t* p) const { (void)m_.Put(kSecurityKey, p, WF_MAX_SECURITY_KEY_LENGTH); }
  constexpr void SetSecurityKeyLength(std::uint8_t v) const { m_.SetU8(kSecurityKeyLength, v); }
  constexpr void SetWepKeyType(std::uint8_t v) const { m_.SetU8(kWepKeyType, v); }
  constexpr void SetDataValid(std::uint8_t v) const { m_.SetU8(kDataValid, v); }
  constexpr void SetSaveSecurityInfo(std::uint8_t v) const { m_.SetU8(kSaveSecurityInfo, v); }
  constexpr void SetFlags(std::uint16_t v) const {
    m_.SetU8(kFlags, static_cast<std::uint8_t>(v));
    m_.SetU8(kFlags + 1, static_cast<std::uint8_t>(v >> 8));
  }
  void SetAddress(std::uint32_t off, const IPV4_ADDR& a) const { (void)m_.Put(off, a.v, 4); }
  void SetNetBiosName(const std::uint8_t* p) const { (void)m_.Put(kNetBiosName, p, WF_NETBIOS_NAME_LENGTH); }

 private:
  tcpip_wire::MutView m_;
};

// The whole record: false when the bytes are not all there (Parse) or do
// not fit (Emit).
[[nodiscard]] bool Parse(tcpip_wire::View v, t_wfConfigData* f);
[[nodiscard]] bool Emit(const t_wfConfigData& f, tcpip_wire::MutView out);

}  // namespace wf_config_wire

// The values the driver falls back on that are settings of the application
// (never printed): the default pass phrase of the record's defaults and the
// PIN of the WPS PIN method. Given to the driver before it starts (by the
// MAC's initialisation, from its configuration record); until then none,
// and the driver does not start.
struct WF_CONFIG_SECRETS {
  const char* defaultPassphrase;  // 8 to 63 printable characters
  const char* wpsPin;             // 8 digits
};
extern WF_CONFIG_SECRETS g_wfSecrets;

// Built-in defaults: the SSID (a build-time setting), and the interface
// address that means "use the module's own address".
inline constexpr char WF_DEFAULT_SSID[] = "BENCHAP_8";
inline constexpr std::uint8_t WF_DEFAULT_NETWORK_TYPE = WF_INFRASTRUCTURE;
inline constexpr std::uint8_t WF_DEFAULT_SECURITY_MODE = 6;  // WPA2 with a pass phrase
extern const MAC_ADDR QntlDefaultMacAddress;

// The RAM copy, and the pointer every user reaches it through.
extern t_wfConfigData wifi_ConfigData;
extern t_wfConfigData* const p_wifi_ConfigData;

// Reads the stored record; an invalid one gets the defaults (SSID, network
// type, security mode, pass phrase, DHCP flag; every other byte stays as
// read). Always true.
bool WF_ConfigDataLoad();
// Writes the record to EEPROM address 0. Always true.
bool WF_ConfigDataSave();
// Whether a stored record is one to use: a network type and an SSID length
// other than 0, and an SSID text of exactly that length, ended by a zero
// byte within its 32 bytes or filling all 32.
[[nodiscard]] bool WF_ConfigDataValid(const t_wfConfigData& record);
// The EEPROM at the Wi-Fi settings partition's start, through the EEPROM
// driver (the results are not tested: a failed read leaves a record that
// fails the validity test).
void WiFiMemory_read(std::uint8_t* buf, std::uint32_t size);
void WiFiMemory_write(const std::uint8_t* buf, std::uint32_t size);
