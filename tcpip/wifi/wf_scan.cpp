#include "tcpip/wifi/wf_scan.h"

#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"

namespace {

// A scan start names every network or the connection profile.
constexpr std::uint8_t kScanAllNetworks = 0xFF;
// The scan-result request's last byte: one result.
constexpr std::uint8_t kOneResult = 1;

// A scan would abort a connection or reconnection in progress. Reading
// the state also brings the logical connection flag up to date.
[[nodiscard]] bool isHostScanAllowed() {
  std::uint8_t state = 0;
  WF_ConnectionStateGet(&state);
  return state != WF_CSTATE_CONNECTION_IN_PROGRESS && state != WF_CSTATE_RECONNECTION_IN_PROGRESS;
}

}  // namespace

namespace wf_scan_wire {

bool Parse(tcpip_wire::View v, t_wfScanResult* f) {
  const Record r(v);
  if (!r.Complete()) return false;
  (void)r.Bssid().Copy(0, f->bssid, kBssidSize);
  (void)r.Ssid().Copy(0, f->ssid, kSsidSize);
  f->apConfig = r.ApConfig();
  f->reserved = r.Reserved();
  f->beaconPeriod = r.BeaconPeriod();
  f->atimWindow = r.AtimWindow();
  (void)r.BasicRates().Copy(0, f->basicRateSet, kBasicRatesSize);
  f->rssi = r.Rssi();
  f->numRates = r.NumRates();
  f->DtimPeriod = r.DtimPeriod();
  f->bssType = r.BssType();
  f->channel = r.Channel();
  f->ssidLen = r.SsidLen();
  return true;
}

bool Emit(const t_wfScanResult& f, tcpip_wire::MutView out) {
  if (!out.Has(0, kSize)) return false;
  const RecordMut r(out);
  (void)r.SetBssid(f.bssid);
  (void)out.Put(kSsid, f.ssid, kSsidSize);
  r.SetApConfig(f.apConfig);
  r.SetReserved(f.reserved);
  r.SetBeaconPeriod(f.beaconPeriod);
  r.SetAtimWindow(f.atimWindow);
  (void)r.SetBasicRates(f.basicRateSet);
  r.SetRssi(f.rssi);
  r.SetNumRates(f.numRates);
  r.SetDtimPeriod(f.DtimPeriod);
  r.SetBssType(f.bssType);
  r.SetChannel(f.channel);
  r.SetSsidLen(f.ssidLen);
  return true;
}

}  // namespace wf_scan_wire

std::uint16_t WF_Scan(bool scanAll) {
  if (!isHostScanAllowed()) return WF_ERROR_OPERATION_CANCELLED;
  std::uint8_t request[wf_request_wire::kScanSize] = {WF_MGMT_REQUEST_TYPE, WF_SCAN_START_SUBTYPE,
                                                      scanAll ? kScanAllNetworks : WF_CP_PROFILE_ID, 0};
  SendMgmtMsg(request, sizeof request, nullptr, 0);
  // The confirm is read here rather than freed by the wait: a scan the
  // module refused (its state changed since the check above) brings no
  // results, and the caller must not wait for them.
  WaitForMgmtResponse(WF_SCAN_START_SUBTYPE, MGMT_RESP_KEEP_MGMT_BUFFER);
  std::uint8_t header[wf_confirm_wire::kHeaderSize];
  RawRead(RAW_MGMT_RX_ID, wf_confirm_wire::kType, sizeof header, header);
  DeallocateMgmtRxBuffer();
  const std::uint8_t result = tMgmtMsgRxHdr(tcpip_wire::View(header, sizeof header)).Result();
  if (result == WF_SUCCESS) return WF_SUCCESS;
  WRX700_SetUserEvents(WF_EVENT_ERROR, result, true);
  return WF_ERROR_OPERATION_CANCELLED;
}

void WF_ScanGetResult(std::uint8_t listIndex, t_wfScanResult* p_scanResult) {
  const std::uint8_t request[wf_request_wire::kScanSize] = {WF_MGMT_REQUEST_TYPE, WF_SCAN_GET_RESULTS_SUBTYPE,
                                                            listIndex, kOneResult};
  std::uint8_t record[wf_scan_wire::kSize];
  SendMgmtMsg(request, sizeof request, nullptr, 0);
  WaitForMgmtResponseAndReadData(WF_SCAN_GET_RESULTS_SUBTYPE, sizeof record, wf_confirm_wire::kScanResult, record);
  (void)wf_scan_wire::Parse(tcpip_wire::View(record, sizeof record), p_scanResult);
  // The counts come from the module: a caller walking the name or the rates
  // by them stays inside the record's fields.
  if (p_scanResult->ssidLen > wf_scan_wire::kSsidSize) p_scanResult->ssidLen = wf_scan_wire::kSsidSize;
  if (p_scanResult->numRates > wf_scan_wire::kBasicRatesSize)
    p_scanResult->numRates = wf_scan_wire::kBasicRatesSize;
}
