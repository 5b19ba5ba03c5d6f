// The driver's start against the module: every frame, move, message and
// line change of the start compared with the committed golden trace, and
// the ways a start fails.
#include "system/sys_tick.h"
#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_eint.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wf_spi.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

constexpr char kSetMode[] = "02 0f 00 1e 01";
constexpr char kGetVersion[] = "02 10 00 1a";
constexpr char kCreateProfile[] = "02 15";
constexpr char kDataConfirmOff[] = "02 0f 00 09 00";
constexpr char kGetAddress[] = "02 10 00 01";

using StartTest = WifiTest;

TEST_F(StartTest, TheStartMatchesItsGoldenTrace) {
  DriverStart();
  ExpectGolden("start.trace", model().Trace());
  EXPECT_EQ(RequestsSince(0),
            (std::vector<std::string>{kSetMode, kGetVersion, kCreateProfile, kDataConfirmOff, kGetAddress}));
  // The module's own address is the interface's now.
  EXPECT_EQ(Bytes(netIf_.netMACAddr.v, netIf_.netMACAddr.v + 6), OwnAddress());
  // One mount per message, none from an empty queue, nothing left over.
  EXPECT_EQ(model().counters().mgmtMounts, model().counters().confirms);
  EXPECT_EQ(model().counters().emptyMounts, 0u);
  EXPECT_EQ(model().QueuedManagement(), 0u);
  EXPECT_FALSE(model().LineLow());
  EXPECT_FALSE(WiFiAsyncTaskPending());
  // The PLL writes as the module decoded them (address 8 went out as 0x20).
  EXPECT_EQ(model().AnalogRegister(1, 8), 0xC000);
  EXPECT_EQ(TraceOf("analog"), (std::vector<std::string>{"analog 2 00 8021 (50 writes)", "analog 2 00 6021 (50 writes)",
                                                         "analog 1 00 6b80 (50 writes)", "analog 1 08 c000 (50 writes)"}));
}

// The configuration's marker and an interface without a configured address
// (all zeros) both take the module's own; any other address is the
// module's from then on.
TEST_F(StartTest, TheInterfacesAddressIsTheModulesOrGoesToIt) {
  struct Case {
    const char* what;
    MAC_ADDR configured;
    std::string request;  // the address request of the start
  };
  const Case cases[] = {
      {"the marker", QntlDefaultMacAddress, kGetAddress},
      {"none configured", MAC_ADDR{}, kGetAddress},
      {"an address of its own", MAC_ADDR{{0x02, 0x00, 0x00, 0x77, 0x00, 0x09}}, "02 0f 00 01 02 00 00 77 00 09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    netIf_.netMACAddr = c.configured;
    DriverStart();
    EXPECT_EQ(RequestsSince(0).back(), c.request);
    const Bytes own = OwnAddress();
    EXPECT_EQ(Bytes(netIf_.netMACAddr.v, netIf_.netMACAddr.v + 6), own);
    if (c.request != kGetAddress) {
      EXPECT_EQ(own, Bytes(c.configured.v, c.configured.v + 6));
    } else {
      EXPECT_EQ(own, (Bytes{0x02, 0x00, 0x57, 0x52, 0x58, 0x01})) << "the factory address";
    }
    model().ClearTrace();
  }
}

TEST_F(StartTest, IdentityByRomVersion) {
  struct Case {
    std::uint8_t rom, patch, type;
  };
  for (const Case c : {Case{0x31, 0x02, WRX700G_DEVICE}, Case{0x30, 0x07, WRX700G_DEVICE},
                       Case{0x12, 0x05, WRX700B_DEVICE}}) {
    SCOPED_TRACE(c.rom);
    model().SetRomVersion(c.rom, c.patch);
    HardwareStart();
    t_wfDeviceInfo info{};
    ASSERT_EQ(Run([&] { WF_GetDeviceInfo(&info); }), sim::Stop::kReturned);
    EXPECT_EQ(info.deviceType, c.type);
    EXPECT_EQ(info.romVersion, c.rom);
    EXPECT_EQ(info.patchVersion, c.patch);
  }
}

TEST_F(StartTest, TheOlderModelStopsTheStartAfterItsIdentityRead) {
  // The B model's ROM is read as such (the identity read takes it); the
  // driver start, written for the G model, stops once the profile exists.
  model().SetRomVersion(0x12, 0x05);
  EXPECT_EQ(TryDriverStart(), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_init"), std::string::npos);
  EXPECT_EQ(RequestsSince(0), (std::vector<std::string>{kSetMode, kGetVersion, kCreateProfile}));
}

TEST_F(StartTest, AnUnknownRomStopsTheStartInTheIdentityRead) {
  model().SetRomVersion(0x20, 0x01);
  EXPECT_EQ(TryDriverStart(), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_param_msg_24g"), std::string::npos);
  // Nothing after the identity read was asked.
  EXPECT_EQ(RequestsSince(0), (std::vector<std::string>{kSetMode, kGetVersion}));
}

TEST_F(StartTest, AResetThatNeverFinishesStopsAfterThreeSeconds) {
  model().SetBootNeverCompletes(true);
  EXPECT_EQ(TryDriverStart(), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_driver_com_24g"), std::string::npos);
  EXPECT_GE(sim::Now(), 3'000'000'000u);
  EXPECT_LT(sim::Now(), 3'100'000'000u);
  EXPECT_TRUE(TraceOf("request").empty());
}

TEST_F(StartTest, ABusWithNoModuleReadsAllOnesAndStopsAtOnce) {
  model_.reset();
  EXPECT_EQ(TryDriverStart(), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_driver_com_24g"), std::string::npos);
  // The ready bit reads set, so the wait ends at once; the 0xFFFF test
  // stops the start, long before the reset wait's 3 s.
  EXPECT_LT(sim::Now(), 100'000'000u);
}

TEST_F(StartTest, WithoutItsWiringTheDriverDoesNotStart) {
  g_wfWiring = WRX700_WIRING{};
  bool ok = true;
  ASSERT_EQ(TryDriverStart(&ok), sim::Stop::kReturned);
  EXPECT_FALSE(ok);
  EXPECT_EQ(model().counters().spiFrames, 0u);
}

TEST_F(StartTest, ARejectedSetReachesTheApplicationAndTheStartGoesOn) {
  model().RejectNext(WF_SET_PARAM_SUBTYPE, WF_ERROR_INVALID_PARAM, PARAM_CONFIRM_DATA_TX_REQ);
  DriverStart();
  EXPECT_EQ(RequestsSince(0),
            (std::vector<std::string>{kSetMode, kGetVersion, kCreateProfile, kDataConfirmOff, kGetAddress}));
  EXPECT_EQ(TraceOf("confirm 02 0f 09"), (std::vector<std::string>{"confirm 02 0f 09 01"}));
  std::uint16_t info = 0;
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_ERROR);
  EXPECT_EQ(info, WF_ERROR_INVALID_PARAM);
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_NONE);
}

TEST_F(StartTest, AStartAgainForgetsWhatTheResetModuleHeld) {
  // As after a de-initialisation: the module is reset by the start, so a
  // packet the stack still held and a packet it had been told of are gone.
  DriverStart();
  Connect();
  ASSERT_TRUE(model().ReceiveFrame(FrameTo(OwnAddress(), 0x0800, 46)));
  ASSERT_TRUE(model().ReceiveFrame(FrameTo(OwnAddress(), 0x0800, 46)));
  ASSERT_TRUE(Settle());
  ASSERT_EQ(Run([] {
              (void)RawMountRxBuffer(RAW_DATA_RX_ID);
              g_HostRAWDataPacketReceived = false;
              WF_EintEnable();
            }),
            sim::Stop::kReturned);
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(g_HostRAWDataPacketReceived);
  DriverStart();
  EXPECT_EQ(RawWindowState[RAW_DATA_RX_ID], WF_RAW_STATE_EMPTY);
  EXPECT_FALSE(g_HostRAWDataPacketReceived);
  EXPECT_FALSE(WFisConnected()) << "the reset module holds no connection";
  EXPECT_EQ(model().QueuedData(), 0u);
  // The module's receive window is free for what comes after a new connect.
  Connect();
  ASSERT_TRUE(model().ReceiveFrame(FrameTo(OwnAddress(), 0x0806, 28)));
  ASSERT_TRUE(Settle());
  std::uint16_t length = 0;
  ASSERT_EQ(Run([&] { length = RawMountRxBuffer(RAW_DATA_RX_ID); }), sim::Stop::kReturned);
  EXPECT_EQ(length, wf_rx_wire::kPayload + 28);
}

TEST_F(StartTest, TheStartAnswersWithTheModulesTimeForEachWait) {
  // The module boots for 5 ms after its reset: the start waits for that,
  // and then takes little longer than its messages.
  DriverStart();
  EXPECT_GE(sim::Now(), sim::Wrx700::kBootTime);
  EXPECT_LT(sim::Now(), sim::Wrx700::kBootTime + 10'000'000u);
}

}  // namespace
}  // namespace wifitest
