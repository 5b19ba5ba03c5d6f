// Power save on the module's model: the PS-poll enable and disable
// requests and what the module makes of them, the enable deferred until
// the connection (and, with DHCP, the lease), the power-save task kept out
// of other requests' waits, the wake before every access and the sleep
// after it, and the bounded wake wait.
#include <algorithm>
#include <string>
#include <vector>

#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_dhcp_hooks.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

using Lines = std::vector<std::string>;

// The requests of an enable: listen interval, DTIM interval, power mode.
Lines EnableRequests(const char* listen, const char* dtim, bool useDtim) {
  return {std::string("02 1a 09 02 ") + listen, std::string("02 1a 0f 02 ") + dtim,
          useDtim ? "02 07 00 00 01 00" : "02 07 00 00 00 00"};
}
const Lines kDisableRequests = {"02 07 01 01 01 00"};

class PowerSaveTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    DriverStart();
    // As the MAC's initialisation hands the interface to the driver.
    SetNetworkConfig(&netIf_);
    model().ClearTrace();
  }
  void Enable(t_psPollContext context) {
    ASSERT_EQ(Run([&] { WF_PsPollEnable(&context); }), sim::Stop::kReturned);
  }
  void Disable() { ASSERT_EQ(Run([] { WF_PsPollDisable(); }), sim::Stop::kReturned); }
  std::uint8_t State() {
    std::uint8_t s = 0;
    WF_GetPowerSaveState(&s);
    return s;
  }
  // A request of the driver's own, the access that must find the module
  // awake.
  sim::Stop Access() {
    return Run([] {
      std::uint8_t mode = 0;
      WF_GetTxMode(&mode);
    });
  }
  // Connected, PS-poll on with DTIMs, the module in low power.
  void Sleeping() {
    Connect();
    Enable({5, 2, true});
    ASSERT_TRUE(model().Asleep());
    model().ClearTrace();
  }
  // The index of the first trace line equal to `line` from `from` on, or
  // the trace's length.
  std::size_t Find(const std::string& line, std::size_t from = 0) const {
    const auto& t = model_->Trace();
    for (std::size_t i = from; i < t.size(); ++i)
      if (t[i] == line) return i;
    return t.size();
  }
};

TEST_F(PowerSaveTest, TheEnableAndDisableRequestsAndWhatTheModuleMakesOfThem) {
  Connect();
  std::uint16_t ignored = 0;
  (void)WRX700_GetMgmtEvents(&ignored);  // the connection's own event
  struct Case {
    const char* name;
    t_psPollContext context;
    bool rejected;  // the module refuses the power-mode request
    Lines requests;
    std::uint8_t state;
  };
  const Case cases[] = {
      {"with DTIMs", {5, 2, true}, false, EnableRequests("00 05", "00 02", true), WF_PS_PS_POLL_DTIM_ENABLED},
      {"without DTIMs", {300, 3, false}, false, EnableRequests("01 2c", "00 03", false),
       WF_PS_PS_POLL_DTIM_DISABLED},
      // A refusal reaches the application; the host's state changes all
      // the same, and the module, PS-poll off, stays awake.
      {"refused", {5, 2, true}, true, EnableRequests("00 05", "00 02", true), WF_PS_PS_POLL_DTIM_ENABLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rejected) model().RejectNext(WF_SET_POWER_MODE_SUBTYPE, WF_ERROR_INVALID_PARAM);
    std::size_t from = model().Trace().size();
    Enable(c.context);
    EXPECT_EQ(RequestsSince(from), c.requests);
    EXPECT_EQ(State(), c.state);
    EXPECT_TRUE(GetAppPowerSaveMode());
    EXPECT_EQ(model().PsPoll(), !c.rejected);
    EXPECT_EQ(model().Register(WF_POWER_CTRL_REG), WF_POWER_CTRL_MAY_SLEEP);
    EXPECT_EQ(model().Asleep(), !c.rejected);
    EXPECT_EQ(model().AlgorithmElement(WF_CA_ELEMENT_LISTEN_INTERVAL),
              (Bytes{static_cast<std::uint8_t>(c.context.listenInterval >> 8),
                     static_cast<std::uint8_t>(c.context.listenInterval)}));
    std::uint16_t info = 0;
    EXPECT_EQ(WRX700_GetMgmtEvents(&info), c.rejected ? WF_EVENT_ERROR : WF_EVENT_NONE);
    if (c.rejected) {
      EXPECT_EQ(info, WF_ERROR_INVALID_PARAM);
    }

    from = model().Trace().size();
    Disable();
    EXPECT_EQ(RequestsSince(from), kDisableRequests);
    EXPECT_EQ(State(), WF_PS_OFF);
    EXPECT_FALSE(GetAppPowerSaveMode());
    EXPECT_FALSE(model().PsPoll());
    EXPECT_EQ(model().Register(WF_POWER_CTRL_REG), WF_POWER_CTRL_STAY_AWAKE);
    EXPECT_FALSE(model().Asleep()) << "the disable waits until the module is awake";
    ASSERT_TRUE(Settle());
  }
}

TEST_F(PowerSaveTest, AnEnableWhileDisconnectedWaitsForTheConnectionAndWithDhcpForTheLease) {
  for (const bool dhcp : {false, true}) {
    SCOPED_TRACE(dhcp ? "DHCP client" : "static address");
    netIf_.Flags.bIsDHCPEnabled = dhcp ? 1 : 0;
    Enable({5, 2, true});
    EXPECT_TRUE(RequestsSince(0).empty()) << "nothing is sent while disconnected";
    EXPECT_EQ(State(), WF_PS_OFF);
    EXPECT_TRUE(GetAppPowerSaveMode());

    std::size_t from = model().Trace().size();
    Connect();
    const Lines connected = RequestsSince(from);
    if (dhcp) {
      EXPECT_EQ(std::count(connected.begin(), connected.end(), "02 07 00 00 01 00"), 0)
          << "with DHCP the enable waits for the lease";
      EXPECT_EQ(State(), WF_PS_OFF);
      from = model().Trace().size();
      DhcpEventHandler(nullptr, DHCP_EVENT_BOUND, nullptr);
      ASSERT_TRUE(Settle());
      EXPECT_EQ(RequestsSince(from), EnableRequests("00 05", "00 02", true));
    } else {
      // After the connection's own read of its context.
      ASSERT_GE(connected.size(), 3u);
      EXPECT_EQ(Lines(connected.end() - 3, connected.end()), EnableRequests("00 05", "00 02", true));
    }
    EXPECT_EQ(State(), WF_PS_PS_POLL_DTIM_ENABLED);
    EXPECT_TRUE(model().Asleep());

    // Back to disconnected for the next case.
    Disable();
    ASSERT_EQ(Run([] { (void)WF_Disconnect(); }), sim::Stop::kReturned);
    ASSERT_TRUE(RunUntil([] { return !WFisConnected(); }, [this] { Pass(1000); }, 1000));
    ASSERT_TRUE(Settle());
    model().ClearTrace();
  }
}

TEST_F(PowerSaveTest, AChangeDuringAnotherRequestsWaitIsSentOnlyOnTheNextPass) {
  Enable({5, 2, true});
  ASSERT_EQ(Run([] { WF_Connect(); }), sim::Stop::kReturned);
  // The join completes while the module still holds the next confirm: the
  // connection's indication is taken inside that request's wait.
  model().SetConfirmLatency(2 * sim::Wrx700::kJoinTime);
  bool pendingAfterWait = false;
  ASSERT_EQ(Run([&] {
              std::uint8_t mode = 0;
              WF_GetTxMode(&mode);
              pendingAfterWait = (g_asyncTaskFlags & ASYNC_POWER_SAVE_REQUEST) != 0;
            }),
            sim::Stop::kReturned);
  model().SetConfirmLatency(sim::Wrx700::kDefaultConfirmLatency);
  EXPECT_TRUE(WFisConnected()) << "the indication came inside the wait";
  EXPECT_TRUE(pendingAfterWait);
  EXPECT_EQ(RequestsSince(0), (Lines{"02 1c 01 00", "02 10 00 22"})) << "nothing was sent from inside the wait";

  std::size_t from = model().Trace().size();
  ASSERT_TRUE(Settle());
  const Lines pass = RequestsSince(from);
  ASSERT_GE(pass.size(), 3u);
  EXPECT_EQ(Lines(pass.end() - 3, pass.end()), EnableRequests("00 05", "00 02", true));
  EXPECT_EQ(State(), WF_PS_PS_POLL_DTIM_ENABLED);

  // The task itself, run while an exchange is open (as by a pass of the
  // async task from inside one), sends nothing and keeps its job.
  g_WiFiConnectionChanged = true;
  g_WiFiConnection = true;
  from = model().Trace().size();
  static const std::uint8_t kGet[] = {WF_MGMT_REQUEST_TYPE, WF_GET_PARAM_SUBTYPE, 0, PARAM_TX_MODE};
  ASSERT_EQ(Run([&] {
              SendMgmtMsg(kGet, sizeof kGet, nullptr, 0);
              (void)WifiAsyncTakeEvent(ASYNC_POWER_SAVE_REQUEST);
              PowerSaveTask();
              pendingAfterWait = (g_asyncTaskFlags & ASYNC_POWER_SAVE_REQUEST) != 0;
              WaitForMgmtResponse(WF_GET_PARAM_SUBTYPE, MGMT_RESP_FREE_MGMT_BUFFER);
            }),
            sim::Stop::kReturned);
  EXPECT_TRUE(pendingAfterWait);
  EXPECT_TRUE(g_WiFiConnectionChanged) << "the change waits for the pass";
  EXPECT_EQ(RequestsSince(from), (Lines{"02 10 00 22"}));
  from = model().Trace().size();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(RequestsSince(from), EnableRequests("00 05", "00 02", true));
}

TEST_F(PowerSaveTest, EachAccessWakesTheModuleFirstAndThePassLetsItSleepAgain) {
  Sleeping();
  std::vector<bool> asleepAtRequest;
  model().SetRequestHook([this, &asleepAtRequest](const Bytes&) { asleepAtRequest.push_back(model().Asleep()); });
  ASSERT_EQ(Access(), sim::Stop::kReturned);
  EXPECT_EQ(asleepAtRequest, (std::vector<bool>{false}));
  const std::size_t wake = Find("w16 3d 0000");
  EXPECT_LT(wake, Find("move 3 alloc-mgmt 128")) << "woken before the request's buffer is taken";
  EXPECT_TRUE(isSleepNeeded());
  EXPECT_NE(g_asyncTaskFlags & ASYNC_POWER_SAVE_REQUEST, 0);

  ASSERT_TRUE(Settle());
  EXPECT_LT(wake, Find("w16 3d 0001"));
  EXPECT_TRUE(model().Asleep());
  EXPECT_FALSE(isSleepNeeded());
  model().SetRequestHook(nullptr);

  // Whether the pass lets it sleep again: not while a DHCP renewal's
  // exchange runs. On a static address the renewal mark that every
  // connection success leaves is never cleared (no lease ever comes):
  // it must not keep the module awake for good.
  struct Case {
    const char* name;
    bool dhcp;
    bool renewal;
    bool sleeps;
  };
  const Case cases[] = {
      {"static address, the success's renewal mark", false, true, true},
      {"DHCP renewal running", true, true, false},
      {"DHCP lease held", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    netIf_.Flags.bIsDHCPEnabled = c.dhcp ? 1 : 0;
    g_dhcpInProgress = c.renewal;
    ASSERT_EQ(Access(), sim::Stop::kReturned);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(model().Asleep(), c.sleeps);
    EXPECT_EQ(model().Register(WF_POWER_CTRL_REG), c.sleeps ? WF_POWER_CTRL_MAY_SLEEP : WF_POWER_CTRL_STAY_AWAKE);
    EXPECT_FALSE(isSleepNeeded());
  }
}

TEST_F(PowerSaveTest, WithPowerSaveOffTheWakeTouchesNothing) {
  Connect();
  const auto frames = model().counters().spiFrames;
  ASSERT_EQ(Run([] { EnsureWFisAwake(); }), sim::Stop::kReturned);
  EXPECT_EQ(model().counters().spiFrames, frames);
  EXPECT_FALSE(isSleepNeeded());
  EXPECT_FALSE(WiFiAsyncTaskPending());
}

TEST_F(PowerSaveTest, ALostConnectionWakesTheModuleAndItsReturnAppliesTheApplicationsEnable) {
  Connect();
  // Enabled while connected: the context is the one applied again.
  Enable({3, 1, false});
  ASSERT_TRUE(model().Asleep());
  const std::size_t from = model().Trace().size();
  model().Deauthenticate(3);
  ASSERT_TRUE(RunUntil([] { return !WFisConnected(); }, [this] { Pass(1000); }, 1000));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(model().Register(WF_POWER_CTRL_REG), WF_POWER_CTRL_STAY_AWAKE);
  EXPECT_FALSE(model().Asleep());
  EXPECT_TRUE(RequestsSince(from).empty());

  ASSERT_TRUE(RunUntil([] { return WFisConnected(); }, [this] { Pass(10000); }, 1000));
  ASSERT_TRUE(Settle());
  const Lines back = RequestsSince(from);
  ASSERT_GE(back.size(), 3u);
  EXPECT_EQ(Lines(back.end() - 3, back.end()), EnableRequests("00 03", "00 01", false));
  EXPECT_EQ(State(), WF_PS_PS_POLL_DTIM_DISABLED);
  EXPECT_TRUE(model().Asleep());
}

TEST_F(PowerSaveTest, AModuleThatNeverWakesStopsTheFirmwareAfterOneSecond) {
  Sleeping();
  model().SetNeverWakes(true);
  const std::size_t requests = model().Requests().size();
  const sim::Nanos start = sim::Now();
  EXPECT_EQ(Access(), sim::Stop::kHalted);
  const sim::Nanos waited = sim::Now() - start;
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_power_save"), std::string::npos);
  EXPECT_GE(waited, 1'000'000'000u);
  EXPECT_LT(waited, 1'100'000'000u);
  EXPECT_EQ(model().Requests().size(), requests) << "nothing reached the sleeping module";
}

}  // namespace
}  // namespace wifitest
