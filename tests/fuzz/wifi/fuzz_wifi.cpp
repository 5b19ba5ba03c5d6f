// The Wi-Fi module's management messages as the driver takes them: the
// driver started on the module's model (the hardware start, buffers,
// operating mode, identity, the module's address), then every message of
// the input offered by the model as the module offers an indication, and
// the stack's passes over the driver's async task letting the driver take
// it. The input is a sequence of messages, each a length byte and that
// many bytes (a message cut short by the end of the input takes what
// there is).
//
// The driver takes the module for trusted hardware: an indication it does
// not handle, or one cut short, stops the firmware with an assertion, as
// designed, and ends the input. Whatever the messages, nothing is read or
// written out of bounds, the driver keeps the module's protocol (the model
// reports any misuse in strict mode), every message is freed once taken,
// an event read back is one of the events the driver knows, and the
// general heap is back where it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bsp/trellisk/vrxq/bsp_wifi.h"
#include "platform/plib_int.h"
#include "sim/devices/wrx700.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connection_algorithm.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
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

constexpr unsigned kMaxMessages = 32;
constexpr unsigned kMaxPasses = 100;
constexpr std::uint64_t kPassNs = 50000;

// Made for each input and gone before it ends: the model detaches from the
// SPI bus, which a static destroyed at exit could outlive.
std::optional<sim::Wrx700> model;

// The driver's state that a board reset sets back, as the statics start.
void FirmwareFromReset() {
  smtest::FirmwareReportingFromReset();
  wifitest::WifiFirmwareFromReset();
}

void Start() {
  fuzzboard::PowerOn();
  FirmwareFromReset();
  _SystemTickCount = 0;
  fuzzboard::StartSystemServices(false);
  // As the image's configuration hands the board's wiring to the driver and
  // the board wires the model from it.
  g_wfWiring = WRX700_WIRING{BSP_WIFI.spiChannel, BSP_WIFI.chipSelect, BSP_WIFI.reset, BSP_WIFI.hibernate};
  model.emplace(g_wfWiring);
  // As the MAC's initialisation does before the driver starts.
  FUZZ_CHECK(WRX700_MACEventInit(nullptr, 5, 1) == TCPIP_MAC_EVRES_OK, "the module's events did not start");
  fuzzboard::MustReturn("the driver start", [] {
    FUZZ_CHECK(WFHardwareInit(), "the module did not start");
    RawInit();
    WFEnableWRX700Mode();
    t_wfDeviceInfo info{};
    WF_GetDeviceInfo(&info);
    WifiAsyncClearAllEvents();
    WF_SetTxDataConfirm(0);
    WF_CASetEventNotificationAction(WF_NOTIFY_ALL_EVENTS);
    std::uint8_t mac[6];
    WF_MacAddressGet(mac);
    InitPowerSaveTask();
  });
  fuzzboard::CheckNoMisuse("while the driver started");
}

// The stack's passes over the driver's async task until nothing is
// pending; false when the firmware stopped on an assertion.
bool Settle() {
  for (unsigned i = 0; i < kMaxPasses; ++i) {
    fuzzboard::AdvanceNs(kPassNs);
    const sim::Stop s = sim::RunGuarded([] {
      if (WiFiAsyncTaskPending()) WiFiAsyncTask();
    });
    if (s == sim::Stop::kHalted) {
      fuzzboard::AdvanceNs(10000000);  // the report leaves the UART
      const std::string& out = fuzzboard::Console();
      FUZZ_CHECK(out.find("SYS_ASSERT occurred") != std::string::npos,
                 "the firmware halted without an assertion; it said:\n%s", out.c_str());
      return false;
    }
    FUZZ_CHECK(s == sim::Stop::kReturned, "the firmware reset the board");
    if (!WiFiAsyncTaskPending()) return true;
  }
  FUZZ_CHECK(false, "the driver's async task never settled");
}

bool KnownEvent(std::uint8_t e) {
  switch (e) {
    case WF_EVENT_NONE:
    case WF_EVENT_CONNECTION_SUCCESSFUL:
    case WF_EVENT_CONNECTION_FAILED:
    case WF_EVENT_CONNECTION_TEMPORARILY_LOST:
    case WF_EVENT_CONNECTION_PERMANENTLY_LOST:
    case WF_EVENT_CONNECTION_REESTABLISHED:
    case WF_EVENT_FLASH_UPDATE_SUCCESSFUL:
    case WF_EVENT_FLASH_UPDATE_FAILED:
    case WF_EVENT_KEY_CALCULATION_REQUEST:
    case WF_EVENT_SCAN_RESULTS_READY:
    case WF_EVENT_IE_RESULTS_READY:
    case WF_EVENT_INVALID_WPS_PIN:
    case WF_EVENT_SOFT_AP:
    case WF_EVENT_DISCONNECT_DONE:
    case WF_EVENT_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const long liveBlocks = fuzzheap::LiveBlocks();
  Start();
  std::size_t at = 0;
  for (unsigned n = 0; n < kMaxMessages && at < size; ++n) {
    const std::size_t len = data[at++];
    const std::size_t take = len < size - at ? len : size - at;
    const sim::Wrx700Bytes message(data + at, data + at + take);
    at += take;
    model->QueueManagementMessage(message);
    if (!Settle()) break;
    FUZZ_CHECK(!RawMgmtRxMounted(), "a message was taken and never freed");
    std::uint16_t info = 0;
    const std::uint8_t event = WRX700_GetMgmtEvents(&info);
    FUZZ_CHECK(KnownEvent(event), "the event %u", event);
    fuzzboard::CheckNoMisuse("while the driver took a message");
  }
  fuzzboard::CheckNoMisuse("while the driver took the messages");
  model.reset();
  FUZZ_CHECK(fuzzheap::LiveBlocks() == liveBlocks, "%ld blocks of the heap not given back",
             fuzzheap::LiveBlocks() - liveBlocks);
  return 0;
}
