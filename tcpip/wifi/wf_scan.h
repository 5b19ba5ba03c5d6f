// Host scans of the WRX700 module: a scan started on request, its outcome
// announced by the module's scan-results-ready indication (the driver's
// WF_EVENT_SCAN_RESULTS_READY with the number of results), then each result
// read by its index. Delivered on its own: neither firmware image calls it.
// Every operation blocks in the main loop until the module confirms.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_wire.h"

// One network a scan found, in the order the module sends its fields, the
// 16-bit fields in host order once read.
struct t_wfScanResult {
  std::uint8_t bssid[6];
  std::uint8_t ssid[32];  // zero-padded; ssidLen bytes are the name
  std::uint8_t apConfig;
  std::uint8_t reserved;
  std::uint16_t beaconPeriod;
  std::uint16_t atimWindow;
  std::uint8_t basicRateSet[8];  // numRates of them are rates
  std::uint8_t rssi;
  std::uint8_t numRates;
  std::uint8_t DtimPeriod;
  std::uint8_t bssType;
  std::uint8_t channel;
  std::uint8_t ssidLen;
};
static_assert(sizeof(t_wfScanResult) == 58, "the 58 bytes of a scan result");

// The scan result record as the module sends it (after the scan-result
// confirm's header and one byte more).
namespace wf_scan_wire {

inline constexpr std::uint32_t kBssid = 0;          // 6 bytes
inline constexpr std::uint32_t kSsid = 6;           // 32 bytes, zero-padded
inline constexpr std::uint32_t kApConfig = 38;      // 8 bits
inline constexpr std::uint32_t kReserved = 39;      // 8 bits
inline constexpr std::uint32_t kBeaconPeriod = 40;  // 16 bits, most significant byte first
inline constexpr std::uint32_t kAtimWindow = 42;    // 16 bits, most significant byte first
inline constexpr std::uint32_t kBasicRates = 44;    // 8 bytes
inline constexpr std::uint32_t kRssi = 52;          // 8 bits
inline constexpr std::uint32_t kNumRates = 53;      // 8 bits
inline constexpr std::uint32_t kDtimPeriod = 54;    // 8 bits
inline constexpr std::uint32_t kBssType = 55;       // 8 bits
inline constexpr std::uint32_t kChannel = 56;       // 8 bits
inline constexpr std::uint32_t kSsidLen = 57;       // 8 bits
inline constexpr std::uint32_t kSize = 58;
inline constexpr std::uint32_t kBssidSize = 6;
inline constexpr std::uint32_t kSsidSize = 32;
inline constexpr std::uint32_t kBasicRatesSize = 8;
static_assert(kSsid == kBssid + kBssidSize && kApConfig == kSsid + kSsidSize &&
              kRssi == kBasicRates + kBasicRatesSize && kSsidLen + 1 == kSize);
static_assert(kSize == sizeof(t_wfScanResult));

class Record {
 public:
  constexpr explicit Record(tcpip_wire::View v) : v_(v) {}
  [[nodiscard]] constexpr bool Complete() const { return v_.Has(0, kSize); }
  [[nodiscard]] constexpr tcpip_wire::View Bssid() const { return v_.From(kBssid).Prefix(kBssidSize); }
  [[nodiscard]] constexpr tcpip_wire::View Ssid() const { return v_.From(kSsid).Prefix(kSsidSize); }
  [[nodiscard]] constexpr std::uint8_t ApConfig() const { return v_.U8(kApConfig); }
  [[nodiscard]] constexpr std::uint8_t Reserved() const { return v_.U8(kReserved); }
  [[nodiscard]] constexpr std::uint16_t BeaconPeriod() const { return v_.U16(kBeaconPeriod); }
  [[nodiscard]] constexpr std::uint16_t AtimWindow() const { return v_.U16(kAtimWindow); }
  [[nodiscard]] constexpr tcpip_wire::View BasicRates() const {
    return v_.From(kBasicRates).Prefix(kBasicRatesSize);
  }
  [[nodiscard]] constexpr std::uint8_t Rssi() const { return v_.U8(kRssi); }
  [[nodiscard]] constexpr std::uint8_t NumRates() const { return v_.U8(kNumRates); }
  [[nodiscard]] constexpr std::uint8_t DtimPeriod() const { return v_.U8(kDtimPeriod); }
  [[nodiscard]] constexpr std::uint8_t BssType() const { return v_.U8(kBssType); }
  [[nodiscard]] constexpr std::uint8_t Channel() const { return v_.U8(kChannel); }
  [[nodiscard]] constexpr std::uint8_t SsidLen() const { return v_.U8(kSsidLen); }

 private:
  tcpip_wire::View v_;
};

class RecordMut : public Record {
 public:
  constexpr explicit RecordMut(tcpip_wire::MutView m) : Record(m.Read()), m_(m) {}
  [[nodiscard]] bool SetBssid(const std::uint8_t* p) const { return m_.Put(kBssid, p, kBssidSize); }
  // `n` name bytes (at most 32), the rest of the field zeroed.
  [[nodiscard]] bool SetSsid(const std::uint8_t* p, std::uint32_t n) const {
    if (n > kSsidSize || !m_.Has(kSsid, kSsidSize)) return false;
    for (std::uint32_t k = 0; k < kSsidSize; ++k) m_.SetU8(kSsid + k, k < n ? p[k] : 0);
    return true;
  }
  constexpr void SetApConfig(std::uint8_t v) const { m_.SetU8(kApConfig, v); }
  constexpr void SetReserved(std::uint8_t v) const { m_.SetU8(kReserved, v); }
  constexpr void SetBeaconPeriod(std::uint16_t v) const { m_.SetU16(kBeaconPeriod, v); }
  constexpr void SetAtimWindow(std::uint16_t v) const { m_.SetU16(kAtimWindow, v); }
  [[nodiscard]] bool SetBasicRates(const std::uint8_t* p) const { return m_.Put(kBasicRates, p, kBasicRatesSize); }
  constexpr void SetRssi(std::uint8_t v) const { m_.SetU8(kRssi, v); }
  constexpr void SetNumRates(std::uint8_t v) const { m_.SetU8(kNumRates, v); }
  constexpr void SetDtimPeriod(std::uint8_t v) const { m_.SetU8(kDtimPeriod, v); }
  constexpr void SetBssType(std::uint8_t v) const { m_.SetU8(kBssType, v); }
  constexpr void SetChannel(std::uint8_t v) const { m_.SetU8(kChannel, v); }
  constexpr void SetSsidLen(std::uint8_t v) const { m_.SetU8(kSsidLen, v); }

 private:
  tcpip_wire::MutView m_;
};

// The record's fields as values: t_wfScanResult, exactly as sent (the
// counts unchecked). False when the view holds less than a record.
[[nodiscard]] bool Parse(tcpip_wire::View v, t_wfScanResult* f);
// False when there is no room for a record.
[[nodiscard]] bool Emit(const t_wfScanResult& f, tcpip_wire::MutView out);

}  // namespace wf_scan_wire

// Starts a scan of every network (scanAll) or of the connection profile's.
// WF_SUCCESS once the module confirmed the scan; WF_ERROR_OPERATION_CANCELLED
// without a request while the module connects or reconnects (a scan would
// abort that), and when the module refuses the scan (the refusal also
// reaches the application as WF_EVENT_ERROR): no results will come.
[[nodiscard]] std::uint16_t WF_Scan(bool scanAll);
// Reads result listIndex of the last scan into *p_scanResult. An index the
// module has no result for stops the firmware, as does a confirm shorter
// than a record. The record's counts are kept to its own fields: ssidLen
// at most 32, numRates at most 8.
void WF_ScanGetResult(std::uint8_t listIndex, t_wfScanResult* p_scanResult);
