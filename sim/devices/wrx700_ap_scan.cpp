#include "sim/devices/wrx700_ap.h"

#include <algorithm>

#include "tcpip/wifi/wf_scan.h"

namespace sim {

namespace {

// The channels of the module's regional domain (FCC).
constexpr std::uint8_t kFirstChannel = 1, kLastDomainChannel = 11;
// The record's values for every access point here.
constexpr std::uint8_t kPrivacy = 0x10;  // the capability's privacy bit
constexpr std::uint16_t kBeaconPeriod = 100;  // time units of 1024 us
// 1, 2, 5.5 and 11 Mb/s, each marked basic (the top bit), in 500 kb/s units.
constexpr std::uint8_t kBasicRates[wf_scan_wire::kBasicRatesSize] = {0x82, 0x84, 0x8B, 0x96, 0, 0, 0, 0};
constexpr std::uint8_t kNumRates = 4;
constexpr std::uint8_t kDtimPeriod = 1;
constexpr std::uint8_t kInfrastructure = 1;
constexpr std::uint8_t kRssi = 200;

}  // namespace

std::vector<Wrx700Air::ScanRecord> AccessPoints::Scan() {
  std::vector<ScanRecord> found;
  for (const Ap& ap : aps_) {
    const AccessPointConfig& c = ap.config;
    if (ap.silent || c.channel < kFirstChannel || c.channel > kLastDomainChannel) continue;
    ScanRecord r{};
    const tcpip_wire::MutView out(r.data(), static_cast<std::uint32_t>(r.size()));
    const wf_scan_wire::RecordMut record(out);
    const auto ssidLength = static_cast<std::uint8_t>(std::min<std::size_t>(c.ssid.size(), wf_scan_wire::kSsidSize));
    (void)record.SetBssid(c.bssid.data());
    (void)record.SetSsid(reinterpret_cast<const std::uint8_t*>(c.ssid.data()), ssidLength);
    record.SetApConfig(c.security == ApSecurity::kOpen ? 0 : kPrivacy);
    record.SetBeaconPeriod(kBeaconPeriod);
    (void)record.SetBasicRates(kBasicRates);
    record.SetRssi(kRssi);
    record.SetNumRates(kNumRates);
    record.SetDtimPeriod(kDtimPeriod);
    record.SetBssType(kInfrastructure);
    record.SetChannel(c.channel);
    record.SetSsidLen(ssidLength);
    found.push_back(r);
  }
  return found;
}

}  // namespace sim
