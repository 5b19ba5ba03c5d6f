#include "tcpip/wifi/wf_config_data.h"

#include <cstring>

#include "system/drivers/drv_spi_eeprom.h"

namespace {

// The record's place: the start of the Wi-Fi settings partition.
constexpr std::uint32_t kRecordAddress = 0;

// A buffer that held the record's stored bytes (the key among them) is
// cleared before its memory is used for anything else.
void Wipe(std::uint8_t* p, std::uint32_t n) {
  volatile std::uint8_t* v = p;
  for (std::uint32_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

WF_CONFIG_SECRETS g_wfSecrets = {nullptr, nullptr};

const MAC_ADDR QntlDefaultMacAddress = {{0x02, 0x8a, 0x5c, 0x00, 0x00, 0x00}};

t_wfConfigData wifi_ConfigData = {};
t_wfConfigData* const p_wifi_ConfigData = &wifi_ConfigData;

namespace wf_config_wire {

bool Parse(tcpip_wire::View v, t_wfConfigData* f) {
  const Record r(v);
  if (!r.Complete()) return false;
  f->networkType = r.NetworkType();
  (void)r.Ssid().Copy(0, f->netSSID, WF_MAX_SSID_LENGTH);
  f->SsidLength = r.SsidLength();
  f->SecurityMode = r.SecurityMode();
  f->defaultWepKey = r.DefaultWepKey();
  (void)r.SecurityKey().Copy(0, f->SecurityKey, WF_MAX_SECURITY_KEY_LENGTH);
  f->SecurityKeyLength = r.SecurityKeyLength();
  f->wepKeyType = r.WepKeyType();
  f->dataValid = r.DataValid();
  f->saveSecurityInfo = r.SaveSecurityInfo();
  f->Flags = r.Flags();
  (void)r.Address(kIpAddr).Copy(0, f->netIPAddr.v, 4);
  (void)r.Address(kMask).Copy(0, f->netMask.v, 4);
  (void)r.Address(kGateway).Copy(0, f->netGateway.v, 4);
  (void)r.Address(kPrimaryDns).Copy(0, f->PrimaryDNSServer.v, 4);
  (void)r.NetBiosName().Copy(0, f->NetBIOSName, WF_NETBIOS_NAME_LENGTH);
  return true;
}

bool Emit(const t_wfConfigData& f, tcpip_wire::MutView out) {
  if (!out.Has(0, kSize)) return false;
  const RecordMut r(out);
  r.SetNetworkType(f.networkType);
  r.SetSsid(f.netSSID);
  r.SetSsidLength(f.SsidLength);
  r.SetSecurityMode(f.SecurityMode);
  r.SetDefaultWepKey(f.defaultWepKey);
  r.SetSecurityKey(f.SecurityKey);
  r.SetSecurityKeyLength(f.SecurityKeyLength);
  r.SetWepKeyType(f.wepKeyType);
  r.SetDataValid(f.dataValid);
  r.SetSaveSecurityInfo(f.saveSecurityInfo);
  r.SetFlags(f.Flags);
  r.SetAddress(kIpAddr, f.netIPAddr);
  r.SetAddress(kMask, f.netMask);
  r.SetAddress(kGateway, f.netGateway);
  r.SetAddress(kPrimaryDns, f.PrimaryDNSServer);
  r.SetNetBiosName(f.NetBIOSName);
  return true;
}

}  // namespace wf_config_wire

bool WF_ConfigDataValid(const t_wfConfigData& record) {
  if (record.networkType == 0 || record.SsidLength == 0) return false;
  // The SSID's text ends at its first zero byte; a 32-byte SSID fills the
  // field and has no room for one, and is as legal as any shorter one.
  std::uint32_t text = 0;
  while (text < WF_MAX_SSID_LENGTH && record.netSSID[text] != 0) ++text;
  return text == record.SsidLength;
}

bool WF_ConfigDataLoad() {
  std::uint8_t stored[wf_config_wire::kSize];
  WiFiMemory_read(stored, sizeof stored);
  (void)wf_config_wire::Parse(tcpip_wire::View(stored, sizeof stored), p_wifi_ConfigData);
  Wipe(stored, sizeof stored);
  if (WF_ConfigDataValid(*p_wifi_ConfigData)) return true;

  // The defaults go over what was read; every byte they do not name stays
  // as it was, and no terminator follows the SSID or the pass phrase.
  constexpr std::uint32_t ssidLength = sizeof WF_DEFAULT_SSID - 1;
  std::memcpy(p_wifi_ConfigData->netSSID, WF_DEFAULT_SSID, ssidLength);
  p_wifi_ConfigData->SsidLength = ssidLength;
  p_wifi_ConfigData->networkType = WF_DEFAULT_NETWORK_TYPE;
  p_wifi_ConfigData->SecurityMode = WF_DEFAULT_SECURITY_MODE;
  const char* phrase = g_wfSecrets.defaultPassphrase != nullptr ? g_wfSecrets.defaultPassphrase : "";
  const auto phraseLength = static_cast<std::uint8_t>(strnlen(phrase, WF_MAX_SECURITY_KEY_LENGTH));
  std::memcpy(p_wifi_ConfigData->SecurityKey, phrase, phraseLength);
  p_wifi_ConfigData->SecurityKeyLength = phraseLength;
  p_wifi_ConfigData->Flags = static_cast<std::uint16_t>(p_wifi_ConfigData->Flags | WF_CONFIG_FLAG_DHCP_ENABLED);
  return true;
}

bool WF_ConfigDataSave() {
  std::uint8_t stored[wf_config_wire::kSize];
  (void)wf_config_wire::Emit(*p_wifi_ConfigData, tcpip_wire::MutView(stored, sizeof stored));
  WiFiMemory_write(stored, sizeof stored);
  Wipe(stored, sizeof stored);
  return true;
}

void WiFiMemory_read(std::uint8_t* buf, std::uint32_t size) { (void)XEEReadArray(kRecordAddress, buf, size); }

void WiFiMemory_write(const std::uint8_t* buf, std::uint32_t size) {
  (void)XEEBeginWrite(kRecordAddress);
  (void)XEEWriteArray(buf, size);
}
