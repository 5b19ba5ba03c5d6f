// The data path: the MAC conformance suite against the Wi-Fi driver on the
// module's model (connected through the test access point), and the
// emulation's own rules: the receive area's first address, the hand-over
// length, the transmit area's bounds, packets the module would not make,
// both pointers in one window, and the gratuitous ARP.
#include <cstring>
#include <memory>

#include "bsp/trellisk/vrxq/bsp_wifi.h"
#include "platform/plib_int.h"
#include "system/drivers/drv_spi_eeprom.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wrx700_mac_vrx.h"
#include "tests/unit/support/firmware_reset.h"
#include "tests/unit/support/mac_conformance/mac_conformance.h"
#include "tests/unit/tcpip/wifi/stack_doubles.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// The driver as the stack starts it (its MAC entries with the board's
// configuration record), on the model, joined to the test access point.
class WifiMacDriver final : public macconf::Driver {
 public:
  TCPIP_MAC_HANDLE Start() override {
    smtest::FirmwareReportingFromReset();
    WifiFirmwareFromReset();
    if (!_SYS_DEBUG_INIT(SYS_MODULE_UART_2)) return nullptr;
    _SystemTickCount = 0;
    PLIB_INT_MultiVectorSelect();
    if (!SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500)) return nullptr;
    PLAT_IntEnable();
    const WRX700_WIRING wiring{BSP_WIFI.spiChannel, BSP_WIFI.chipSelect, BSP_WIFI.reset, BSP_WIFI.hibernate};
    model_ = std::make_unique<sim::Wrx700>(wiring);
    model_->SetAir(&air_);
    eeprom_ = std::make_unique<sim::Eeprom>();
    eeprom_->SetCycleTime(0);
    (void)XEEInit();
    netIf_ = TCPIP_NET_IF{};
    netIf_.macId = TCPIP_MODULE_MAC_WRX700;
    ctrl_ = TCPIP_STACK_MODULE_CTRL{};
    ctrl_.nIfs = 1;
    ctrl_.pNetIf = &netIf_;
    ctrl_.powerMode = TCPIP_MAC_POWER_FULL;
    config_ = TCPIP_MODULE_MAC_WRX700_CONFIG{wiring, kTestPassphrase, kTestWpsPin};
    TCPIP_MAC_RES res = TCPIP_MAC_RES_PENDING;
    TCPIP_MAC_HANDLE h = nullptr;
    if (sim::RunGuarded([&] {
          while (res == TCPIP_MAC_RES_PENDING) res = WRX700_MACInitialize(&ctrl_, &config_);
          if (res != TCPIP_MAC_RES_OK) return;
          h = WRX700_MACOpen(TCPIP_MODULE_MAC_WRX700);
          WF_Connect();
        }) != sim::Stop::kReturned)
      return nullptr;
    // The stack's passes until the module's indication has set the link.
    for (int i = 0; i < 1000 && !WFisConnected(); ++i) Settle();
    if (!WFisConnected()) return nullptr;
    (void)TakeSent();
    return h;
  }
  void Stop() override {
    EXPECT_EQ(sim::RunGuarded([this] {
                (void)WRX700_MACOpen(TCPIP_MODULE_MAC_WRX700);  // already open: none
                (void)_vrx_wrx700_mac_obj.MACClose(&_vrx_wrx700_mac_dcpt);
                ctrl_.stackAction = TCPIP_STACK_ACTION_DEINIT;
                (void)WRX700_MACDeinitialize(&ctrl_);
              }),
              sim::Stop::kReturned);
    model_.reset();
    eeprom_.reset();
  }
  void Inject(const std::vector<std::uint8_t>& frame) override { ASSERT_TRUE(model_->ReceiveFrame(frame)); }
  void Settle() override {
    // One pass of the stack over the driver's async task, after some idle
    // time for the module's moves and signals.
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(sim::RunGuarded([] {
                  sim::Advance(50000);
                  if (WiFiAsyncTaskPending()) WiFiAsyncTask();
                }),
                sim::Stop::kReturned);
    }
  }
  std::vector<std::vector<std::uint8_t>> TakeSent() override {
    const auto& all = model_->Transmitted();
    std::vector<std::vector<std::uint8_t>> out(all.begin() + static_cast<long>(taken_), all.end());
    taken_ = all.size();
    return out;
  }
  MAC_ADDR OwnAddress() override {
    MAC_ADDR a{};
    const auto m = model_->Address();
    std::memcpy(a.v, m.data(), 6);
    return a;
  }
  bool HasEventSlots() const override { return true; }
  bool CarriesLengthFrames() const override { return false; }

 private:
  std::unique_ptr<sim::Wrx700> model_;
  std::unique_ptr<sim::Eeprom> eeprom_;
  TestAir air_;
  TCPIP_NET_IF netIf_{};
  TCPIP_STACK_MODULE_CTRL ctrl_{};
  TCPIP_MODULE_MAC_WRX700_CONFIG config_{};
  std::size_t taken_ = 0;
};

std::unique_ptr<macconf::Driver> MakeWifi() { return std::make_unique<WifiMacDriver>(); }

}  // namespace
}  // namespace wifitest

MAC_CONFORMANCE_SUITE(Wrx700OnItsModel, wifitest::MakeWifi);
MAC_EVENT_CONFORMANCE_SUITE(Wrx700OnItsModel, wifitest::MakeWifi);

namespace wifitest {
namespace {

// A received packet as the module holds it: type 3, subtype 1, eight
// unused bytes, the SNAP header, the addresses, the EtherType, the payload.
Bytes Packet(const Bytes& snap, std::uint16_t type, std::size_t payload, const Bytes& dst) {
  Bytes p = {3, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  p.insert(p.end(), snap.begin(), snap.end());
  p.insert(p.end(), dst.begin(), dst.end());
  p.insert(p.end(), kPeer.begin(), kPeer.end());
  p.push_back(static_cast<std::uint8_t>(type >> 8));
  p.push_back(static_cast<std::uint8_t>(type));
  for (std::size_t i = 0; i < payload; ++i) p.push_back(static_cast<std::uint8_t>(i));
  return p;
}
const Bytes kSnap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

class DataPathTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    DriverStart();
    Connect();
    model().ClearTrace();
  }
  void Do(const std::function<void()>& fn) { ASSERT_EQ(Run(fn), sim::Stop::kReturned); }
  int Header(MAC_ADDR* remote, std::uint16_t* type) {
    int got = -1;
    Do([&] { got = WRX700_MACGetHeader(remote, type); });
    return got;
  }
};

TEST_F(DataPathTest, APacketWithAnotherSnapHeaderOrTooShortForItsHeaderIsFreedAndSkipped) {
  const Bytes own = OwnAddress();
  model().QueueDataPacket(Packet({0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8}, 0x0800, 46, own));
  model().QueueDataPacket(Bytes{3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xAA, 0x03});  // 13 bytes
  model().QueueDataPacket(Packet(kSnap, 0x0806, 28, own));
  ASSERT_TRUE(Settle());
  MAC_ADDR remote{};
  std::uint16_t type = 0;
  EXPECT_EQ(Header(&remote, &type), 0);
  EXPECT_EQ(Header(&remote, &type), 0);
  EXPECT_EQ(WRX700_MACGetRxFrameLen(), 0);
  ASSERT_EQ(Header(&remote, &type), 1);
  EXPECT_EQ(type, 0x0806);
  EXPECT_EQ(Bytes(remote.v, remote.v + 6), kPeer);
  EXPECT_EQ(WRX700_MACGetRxFrameLen(), 14 + 28);
  EXPECT_EQ(TraceOf("move 0 free-data").size(), 2u) << "both freed";
  EXPECT_EQ(model().QueuedData(), 0u);
}

TEST_F(DataPathTest, TheReadPointerOfTheFirstPayloadByteIsAddress20) {
  ASSERT_TRUE(model().ReceiveFrame(FrameTo(OwnAddress(), 0x0800, 46)));
  ASSERT_TRUE(Settle());
  MAC_ADDR remote{};
  std::uint16_t type = 0;
  ASSERT_EQ(Header(&remote, &type), 1);
  EXPECT_EQ(WRX700_MACGetReadPtrInRx(), 20);
  Do([] { WRX700_MACSetReadPtrInRx(10); });
  EXPECT_EQ(WRX700_MACGetReadPtrInRx(), 30);
  std::uint16_t n = 0;
  Do([&] { n = WRX700_MACGetArray(nullptr, 6); });
  EXPECT_EQ(n, 6);
  EXPECT_EQ(WRX700_MACGetReadPtrInRx(), 36) << "skipped, nothing stored";
  std::uint8_t b = 0;
  Do([&] { n = WRX700_MACGetArray(&b, 1); });
  EXPECT_EQ(b, static_cast<std::uint8_t>(16 * 7 + 1)) << "payload byte 16";
  EXPECT_EQ(Run([] { WRX700_MACSetReadPtrInRx(0); (void)WRX700_MACSetReadPtr(19); }), sim::Stop::kHalted)
      << "below address 20";
}

TEST_F(DataPathTest, AFrameHandsOverItsPayloadAnd18Bytes) {
  const Bytes payload(28, 0x33);
  const MAC_ADDR peer = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};
  Do([&] {
    WRX700_MACPutHeader(&peer, 0x0806, 28);
    WRX700_MACPutArray(payload.data(), 28);
    WRX700_MACFlush();
  });
  EXPECT_EQ(TraceOf("move 1 hand-over"), (std::vector<std::string>{"move 1 hand-over 46"}));
  ASSERT_EQ(model().Transmitted().size(), 1u);
  EXPECT_EQ(model().Transmitted()[0].size(), 14u + 28u);
  // A second flush without a new header is the stack's fault.
  EXPECT_EQ(Run([] { WRX700_MACFlush(); }), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_mac_24g"), std::string::npos);
}

TEST_F(DataPathTest, TheTransmitAreaStartsAt0x316CAndEndsBefore0x3757) {
  Do([] { (void)WRX700_MACSetWritePtr(0x316C); });
  Do([] { (void)WRX700_MACSetWritePtr(0x3756); });
  EXPECT_EQ(Run([] { (void)WRX700_MACSetWritePtr(0x3168); }), sim::Stop::kHalted);
}

TEST_F(DataPathTest, TheTransmitAreaIsTheBufferItsPointersStayIn) {
  // A write that runs past the 1522-byte buffer stops at its end.
  const Bytes data(40, 0x77);
  Do([&] {
    (void)WRX700_MACSetWritePtr(0x3756);
    WRX700_MACPutArray(data.data(), static_cast<std::uint16_t>(data.size()));
  });
  EXPECT_EQ(g_encIndex[ENC_WT_PTR_ID], 0x3168 + 1522);
}

// With both pointers in the transmit buffer (a frame read back while it is
// being written), each access finds its own place although the module has
// one index for the window.
TEST_F(DataPathTest, BothPointersInTheTransmitWindowKeepTheirPlaces) {
  const MAC_ADDR peer = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};
  Bytes first(20), second(20);
  for (int i = 0; i < 20; ++i) {
    first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    second[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x80 + i);
  }
  std::uint8_t back[10] = {};
  Do([&] {
    WRX700_MACPutHeader(&peer, 0x0800, 46);
    WRX700_MACPutArray(first.data(), 20);
    (void)WRX700_MACSetReadPtr(0x316C + 14);  // the payload's start
    (void)WRX700_MACGetArray(back, 5);
    WRX700_MACPutArray(second.data(), 20);    // where the writing stopped
    (void)WRX700_MACGetArray(back + 5, 5);    // where the reading stopped
    const std::uint8_t pad[6] = {};
    WRX700_MACPutArray(pad, sizeof pad);
    WRX700_MACFlush();
  });
  EXPECT_EQ(Bytes(back, back + 10), Bytes(first.begin(), first.begin() + 10));
  ASSERT_EQ(model().Transmitted().size(), 1u);
  const Bytes& sent = model().Transmitted()[0];
  EXPECT_EQ(Bytes(sent.begin() + 14, sent.begin() + 34), first);
  EXPECT_EQ(Bytes(sent.begin() + 34, sent.begin() + 54), second);
}

TEST_F(DataPathTest, TheGratuitousArpAsksForTheOwnAddressEveryPeriodWhileConnected) {
  netIf_.netIPAddr = Ip(192, 168, 78, 2);
  SetNetworkConfig(&netIf_);
  arpResolves.clear();
  Do([] { WF_StartGratuitousArp(5); });
  for (int s = 0; s < 16; ++s) {
    AdvanceMs(1000);
    ASSERT_TRUE(Settle());
  }
  ASSERT_EQ(arpResolves.size(), 3u);
  EXPECT_EQ(arpResolves[0].Val, netIf_.netIPAddr.Val);
  SetLogicalConnectionState(false);
  for (int s = 0; s < 11; ++s) {
    AdvanceMs(1000);
    ASSERT_TRUE(Settle());
  }
  EXPECT_EQ(arpResolves.size(), 3u) << "none while the link is down";
}

}  // namespace
}  // namespace wifitest
