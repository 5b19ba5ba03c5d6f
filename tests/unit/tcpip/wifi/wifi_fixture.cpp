/*
 * Runs the Wi-Fi driver against a simulated module and checks the trace that module records. SetUp
 * resets the firmware state and builds a new model and EEPROM for each test, so a test begins with
 * the driver not yet started. The start helpers then bring the driver up, while Pass, Settle and
 * Connect alternate idle time with runs of the async task. The trace helpers filter what the model
 * logged, and ExpectGolden compares a folded trace with a file on disk.
 */
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "bsp/trellisk/vrxq/bsp_wifi.h"
#include "platform/plib_int.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/drivers/drv_spi_eeprom.h"
#include "system/sys_tick.h"
#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connection_algorithm.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_init.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_spi.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tests/unit/support/firmware_reset.h"
#include "tests/unit/support/seed_recorder.h"

namespace wifitest {

// Answers from the public fields as they stand at the call, so a test can change them between
// joins. Refused joins are counted too.
sim::Wrx700Air::JoinResult TestAir::Join(const Profile&, const Bytes&) {
  ++joins;
  JoinResult r;
  r.joined = accept;
  r.failure = failure;
  r.channel = channel;
  r.bssid = bssid;
  return r;
}

void WifiTest::SetUp() {
  BoardTest::SetUp();
  smtest::FirmwareReportingFromReset();
  WifiFirmwareFromReset();
  ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
  ASSERT_TRUE(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2));
  _SystemTickCount = 0;
  PLIB_INT_MultiVectorSelect();
  ASSERT_TRUE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500));
  PLAT_IntEnable();
  // As the image's configuration hands the board's wiring to the driver and
  // the board wires the model from it.
  g_wfWiring = WRX700_WIRING{BSP_WIFI.spiChannel, BSP_WIFI.chipSelect, BSP_WIFI.reset, BSP_WIFI.hibernate};
  // The model is built from g_wfWiring, so the wiring has to be filled in before this.
  model_.emplace(g_wfWiring);
  model().SetAir(&air_);
  model().SetTracing(true);
  // The board's EEPROM, erased, on its SPI channel.
  eeprom_.emplace();
  eeprom_->SetCycleTime(0);
  ASSERT_EQ(XEEInit(), XEE_SUCCESS);
  g_wfSecrets = WF_CONFIG_SECRETS{kTestPassphrase, kTestWpsPin};
  netIf_ = TCPIP_NET_IF{};
  netIf_.macId = TCPIP_MODULE_MAC_WRX700;
  // A completed start overwrites this marker with the module's address, so a second start in the
  // same test no longer sees it.
  netIf_.netMACAddr = QntlDefaultMacAddress;
  // As the MAC's initialisation does before the driver starts.
  ASSERT_EQ(WRX700_MACEventInit(nullptr, 5, 1), TCPIP_MAC_EVRES_OK);
}

void WifiTest::TearDown() {
  BoardTest::TearDown();
  DeInitGratuitousArp();
  // A test may already have emptied model_, and resetting an empty optional does nothing. The
  // model goes while air_, whose address it was given, still exists.
  model_.reset();
  eeprom_.reset();
}

void WifiTest::HardwareStart() {
  bool ok = false;
  ASSERT_EQ(Run([&] {
              ok = WFHardwareInit();
              RawInit();
            }),
            sim::Stop::kReturned);
  ASSERT_TRUE(ok);
}

sim::Stop WifiTest::TryDriverStart(bool* started) {
  // A start after an earlier one (as after a de-initialisation) creates
  // its own timer.
  DeInitGratuitousArp();
  // Stays false when WF_Init halts instead of returning, so *started is then false as well.
  bool ok = false;
  const sim::Stop stop = Run([&] { ok = WF_Init(&netIf_); });
  if (started != nullptr) *started = ok;
  return stop;
}

// The time passes first, so work that falls due in it can be picked up by the same pass.
void WifiTest::Pass(std::uint64_t us) {
  AdvanceUs(us);
  ASSERT_EQ(Run([] {
              if (WiFiAsyncTaskPending()) WiFiAsyncTask();
            }),
            sim::Stop::kReturned);
}

bool WifiTest::Settle(unsigned max) {
  // At least one pass: an interrupt raised just now is taken while its
  // idle time passes.
  for (unsigned i = 0; i < max; ++i) {
    Pass();
    if (!WiFiAsyncTaskPending()) return true;
  }
  return false;
}

void WifiTest::Connect() {
  ASSERT_EQ(Run([] { WF_Connect(); }), sim::Stop::kReturned);
  ASSERT_TRUE(RunUntil([] { return WFisConnected(); }, [this] { Pass(10000); }, 1000));
  ASSERT_TRUE(Settle());
}

void WifiTest::Offer(const Bytes& message) {
  // The seed's length prefix is one byte, so a longer message is queued but not recorded. The
  // message 04 07 gives the seed 02 04 07.
  if (message.size() <= 0xFF) {
    Bytes seed = {static_cast<std::uint8_t>(message.size())};
    seed.insert(seed.end(), message.begin(), message.end());
    smtest::seeds::Whole("wifi", seed.data(), seed.size());
  }
  model().QueueManagementMessage(message);
}

Bytes WifiTest::OwnAddress() {
  const auto a = model().Address();
  return Bytes(a.begin(), a.end());
}

// Builds destination, kPeer as source, the type high byte first, then a payload of 1, 8, 15 and so
// on, modulo 256. Nothing is padded: a 6-byte destination and 28 payload bytes give 42 bytes.
Bytes WifiTest::FrameTo(const Bytes& dst, std::uint16_t type, std::size_t payload) {
  Bytes f = dst;
  f.insert(f.end(), kPeer.begin(), kPeer.end());
  f.push_back(static_cast<std::uint8_t>(type >> 8));
  f.push_back(static_cast<std::uint8_t>(type));
  for (std::size_t i = 0; i < payload; ++i) f.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  return f;
}

std::vector<std::string> WifiTest::TraceOf(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& l : model_->Trace())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Here `from` indexes the whole trace, not just its requests, and clearing the trace makes earlier
// indexes stale.
std::vector<std::string> WifiTest::RequestsSince(std::size_t from) const {
  std::vector<std::string> out;
  const auto& t = model_->Trace();
  for (std::size_t i = from; i < t.size(); ++i)
    if (t[i].rfind("request ", 0) == 0) out.push_back(t[i].substr(8));
  return out;
}

// The size is narrowed to one byte, so `bytes` must hold at most 255.
void WifiTest::Request(const Bytes& bytes, std::uint8_t subtype) {
  ASSERT_EQ(Run([&] {
              SendMgmtMsg(bytes.data(), static_cast<std::uint8_t>(bytes.size()), nullptr, 0);
              WaitForMgmtResponse(subtype, MGMT_RESP_FREE_MGMT_BUFFER);
            }),
            sim::Stop::kReturned);
}

std::vector<std::string> Folded(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < lines.size()) {
    bool folded = false;
    // Single lines are tried before pairs, so A A A A becomes A "..." and not A A "...". A B A B C
    // becomes A B "..." C, and a cycle of three different lines stays as it is.
    for (std::size_t block = 1; block <= 2 && !folded; ++block) {
      std::size_t j = i + block;
      while (j + block <= lines.size() && std::equal(lines.begin() + static_cast<long>(i),
                                                     lines.begin() + static_cast<long>(i + block),
                                                     lines.begin() + static_cast<long>(j)))
        j += block;
      // True once at least one further copy matched. The number of copies is dropped, so a golden
      // trace cannot tell two polls from fifty.
      if (j > i + block) {
        out.insert(out.end(), lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(i + block));
        out.push_back("...");
        i = j;
        folded = true;
      }
    }
    if (!folded) out.push_back(lines[i++]);
  }
  return out;
}

void ExpectGolden(const std::string& name, const std::vector<std::string>& trace) {
  const std::string path = std::string(WIFI_GOLDEN_DIR) + "/" + name;
  const std::vector<std::string> actual = Folded(trace);
  // Only the value "1" writes the file, and that run compares nothing.
  if (const char* update = std::getenv("WIFI_GOLDEN_UPDATE"); update != nullptr && std::string(update) == "1") {
    std::ofstream out(path);
    for (const std::string& l : actual) out << l << '\n';
    return;
  }
  std::ifstream in(path);
  std::vector<std::string> expected;
  for (std::string l; std::getline(in, l);) expected.push_back(l);
  // A missing file and an empty one both end here.
  ASSERT_FALSE(expected.empty()) << "no golden trace " << path;
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    // The "<end>" filler makes a trace that is too short or too long fail at the first unmatched
    // line.
    const std::string e = i < expected.size() ? expected[i] : "<end>";
    const std::string a = i < actual.size() ? actual[i] : "<end>";
    ASSERT_EQ(a, e) << "first difference at line " << i + 1 << " of " << path;
  }
}

}  // namespace wifitest
