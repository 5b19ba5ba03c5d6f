// The Wi-Fi configuration record the driver reads from address 0 of the
// EEPROM: the input is the stored record (138 bytes; what the input does
// not cover stays erased), the driver starts on the module's model with
// it (WF_Init: the record loaded, or the defaults over what was read) and
// runs the connect sequence (the profile, its security of the record's
// mode and key, the connection algorithm, the connect request) until the
// driver's async task settles; then the record is saved.
//
// Whatever the EEPROM holds: the record in RAM has a network type and an
// SSID within its field, nothing read or written out of bounds whatever
// the key's stated length, the module's protocol kept (the model is
// strict), no halt or reset, the saved record reads back as the RAM
// record's stored form, and the general heap back where it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "bsp/trellisk/vrxq/bsp_wifi.h"
#include "platform/plib_int.h"
#include "sim/devices/eeprom.h"
#include "sim/devices/wrx700.h"
#include "system/drivers/drv_spi_eeprom.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/core/tcpip_netif.h"
#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connection_algorithm.h"
#include "tcpip/wifi/wf_connect.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_init.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_spi.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tests/fuzz/support/c_heap.h"
#include "tests/fuzz/support/fuzz_board.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/system_start.h"
#include "tests/unit/support/firmware_reset.h"
#include "tests/unit/tcpip/wifi/wifi_reset.h"

namespace {

constexpr unsigned kMaxPasses = 400;
constexpr std::uint64_t kPassNs = 50000;
constexpr char kPassphrase[] = "fuzz-phrase-1";
constexpr char kWpsPin[] = "58064731";

// Made for each input and gone before it ends (each detaches from its bus).
std::optional<sim::Wrx700> model;
std::optional<sim::Eeprom> eeprom;
TCPIP_NET_IF netIf;

void FirmwareFromReset() {
  smtest::FirmwareReportingFromReset();
  wifitest::WifiFirmwareFromReset();
}

// Runs firmware code; true when it returned, false when it stopped on an
// assertion (which the driver makes by design on what it does not handle
// from the module; from the record it is a finding, as a reset is).
void MustReturn(const char* what, void (*fn)()) {
  const sim::Stop s = sim::RunGuarded(fn);
  if (s == sim::Stop::kHalted) {
    fuzzboard::AdvanceNs(10000000);  // the report leaves the UART
    FUZZ_CHECK(false, "%s halted the firmware:\n%s", what, fuzzboard::Console().c_str());
  }
  FUZZ_CHECK(s == sim::Stop::kReturned, "%s reset the board", what);
}

void Settle() {
  for (unsigned i = 0; i < kMaxPasses; ++i) {
    fuzzboard::AdvanceNs(kPassNs);
    MustReturn("the driver's async task", [] {
      if (WiFiAsyncTaskPending()) WiFiAsyncTask();
    });
    if (!WiFiAsyncTaskPending()) return;
  }
  FUZZ_CHECK(false, "the driver's async task never settled");
}

std::vector<std::uint8_t> Stored(const t_wfConfigData& f) {
  std::vector<std::uint8_t> b(wf_config_wire::kSize);
  (void)wf_config_wire::Emit(f, tcpip_wire::MutView(b.data(), wf_config_wire::kSize));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const long liveBlocks = fuzzheap::LiveBlocks();
  fuzzboard::PowerOn();
  FirmwareFromReset();
  _SystemTickCount = 0;
  fuzzboard::StartSystemServices(true);
  g_wfWiring = WRX700_WIRING{BSP_WIFI.spiChannel, BSP_WIFI.chipSelect, BSP_WIFI.reset, BSP_WIFI.hibernate};
  model.emplace(g_wfWiring);
  eeprom.emplace();
  eeprom->SetCycleTime(0);
  const std::size_t n = size < wf_config_wire::kSize ? size : wf_config_wire::kSize;
  FUZZ_CHECK(n == 0 || eeprom->Program(0, data, n, nullptr), "the record was not programmed");
  fuzzboard::MustReturn("the EEPROM's start", [] { FUZZ_CHECK(XEEInit() == XEE_SUCCESS, "the EEPROM did not start"); });
  g_wfSecrets = WF_CONFIG_SECRETS{kPassphrase, kWpsPin};
  netIf = TCPIP_NET_IF{};
  netIf.macId = TCPIP_MODULE_MAC_WRX700;
  netIf.netMACAddr = QntlDefaultMacAddress;
  FUZZ_CHECK(WRX700_MACEventInit(nullptr, 5, 1) == TCPIP_MAC_EVRES_OK, "the module's events did not start");

  static bool started = false;
  started = false;
  MustReturn("the driver start", [] { started = WF_Init(&netIf); });
  if (started) {
    const t_wfConfigData& r = *p_wifi_ConfigData;
    // The stored record, or the defaults written over what was read (they
    // name the network type, the SSID and its length, the security).
    FUZZ_CHECK(r.networkType != 0 && r.SsidLength != 0 && r.SsidLength <= WF_MAX_SSID_LENGTH,
               "the driver runs with network type %u and an SSID of %u bytes", r.networkType, r.SsidLength);
    Settle();
    MustReturn("the connect sequence", [] { Wifi_Connect(); });
    Settle();
    fuzzboard::CheckNoMisuse("while the driver connected");
    // The record as saved reads back as its stored form.
    MustReturn("the save", [] { (void)WF_ConfigDataSave(); });
    std::uint8_t back[wf_config_wire::kSize] = {};
    static std::uint8_t* into = nullptr;
    into = back;
    MustReturn("the read-back", [] { WiFiMemory_read(into, wf_config_wire::kSize); });
    const std::vector<std::uint8_t> want = Stored(*p_wifi_ConfigData);
    FUZZ_CHECK(std::memcmp(back, want.data(), want.size()) == 0, "the saved record does not read back");
  }
  fuzzboard::CheckNoMisuse("while the driver read its record");
  MustReturn("the gratuitous ARP's stop", [] { DeInitGratuitousArp(); });
  model.reset();
  eeprom.reset();
  FUZZ_CHECK(fuzzheap::LiveBlocks() == liveBlocks, "%ld blocks of the heap not given back",
             fuzzheap::LiveBlocks() - liveBlocks);
  return 0;
}
