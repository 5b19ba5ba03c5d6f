// The MAC object and the stack's entries: which interface and record the
// initialisation takes, one open at a time, the event calls, the user-event
// slots, the receive filter slot, the power modes, the de-initialisation
// (the record saved, the module reset, neither the link nor the
// gratuitous-ARP timer left behind) and the connect hook.
#include <cstring>

#include "bsp/trellisk/vrxq/bsp_wifi.h"
#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_connection_profile.h"
#include "tcpip/wifi/wf_dhcp_hooks.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_spi.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tcpip/wifi/wrx700_mac_vrx.h"
#include "tests/unit/tcpip/wifi/dhcp_doubles.h"
#include "tests/unit/tcpip/wifi/stack_doubles.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// Drives the Wi-Fi driver through the entries the stack uses, from initialisation and open to
// close and de-initialisation, and checks the answers along with what reached the module, the
// EEPROM and the DHCP doubles. The tests call WRX700_MACInitialize themselves, most of them
// through Up, which also opens the MAC. The control block, the interface and the configuration
// record are prepared in SetUp and adjusted by a test before the call that reads them. The MAC
// descriptor is one global object, so an open left by one test would block the next. Work that the
// driver defers runs only when a test makes a pass.
class MacObjectTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    ctrl_.nIfs = 1;
    ctrl_.pNetIf = &netIf_;
    ctrl_.powerMode = TCPIP_MAC_POWER_FULL;
    // The wiring must be copied before the next line blanks the global; the other way round the
    // record would carry empty wiring.
    config_ = TCPIP_MODULE_MAC_WRX700_CONFIG{g_wfWiring, kTestPassphrase, kTestWpsPin};
    g_wfWiring = WRX700_WIRING{};  // the record hands it over
  }
  void TearDown() override {
    // Initialisation answers busy while the descriptor is open, so it is closed here for the tests
    // that did not do so themselves.
    if (_vrx_wrx700_mac_dcpt.isOpen) (void)_vrx_wrx700_mac_obj.MACClose(&_vrx_wrx700_mac_dcpt);
    WifiTest::TearDown();
  }
  TCPIP_MAC_RES Initialize(const void* config) {
    // If the run halts, this still reads OK; the expectation on the run's outcome is what reports
    // the failure. The entry is called once, with no loop on a pending answer.
    TCPIP_MAC_RES res = TCPIP_MAC_RES_OK;
    EXPECT_EQ(Run([&] { res = WRX700_MACInitialize(&ctrl_, config); }), sim::Stop::kReturned);
    return res;
  }
  TCPIP_MAC_HANDLE Up() {
    // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(Initialize(&config_), TCPIP_MAC_RES_OK);
    return WRX700_MACOpen(TCPIP_MODULE_MAC_WRX700);
  }
  TCPIP_STACK_MODULE_CTRL ctrl_{};
  TCPIP_MODULE_MAC_WRX700_CONFIG config_{};
};

TEST_F(MacObjectTest, TheInitialisationTakesOnlyTheWifiInterfaceWithItsRecord) {
  netIf_.macId = TCPIP_MODULE_MAC_QEL9000;
  // The record is valid here, so the interface's type alone causes the refusal. Below, the type is
  // right and the missing record causes it.
  EXPECT_EQ(Initialize(&config_), TCPIP_MAC_RES_TYPE_ERR);
  netIf_.macId = TCPIP_MODULE_MAC_WRX700;
  EXPECT_EQ(Initialize(nullptr), TCPIP_MAC_RES_INIT_FAIL);
  EXPECT_EQ(model().counters().spiFrames, 0u) << "the module is not touched";
  // 0xFF is what an erased EEPROM cell reads, so no record was written.
  EXPECT_EQ(eeprom_->At(0), 0xFF) << "nor the stored record";
  EXPECT_EQ(WRX700_MACDeinitialize(nullptr), TCPIP_MAC_RES_TYPE_ERR);
}

TEST_F(MacObjectTest, OneOpenAtATime) {
  const TCPIP_MAC_HANDLE h = Up();
  ASSERT_EQ(h, &_vrx_wrx700_mac_dcpt);
  EXPECT_EQ(h->pObj, &_vrx_wrx700_mac_obj);
  EXPECT_EQ(WRX700_MACOpen(TCPIP_MODULE_MAC_WRX700), nullptr);
  // A second initialisation is turned away while the MAC is open, before it could disturb the
  // running driver.
  EXPECT_EQ(Initialize(&config_), TCPIP_MAC_RES_IS_BUSY);
  EXPECT_EQ(h->pObj->MACClose(h), TCPIP_MAC_RES_OK);
  // The MAC is free at this point, so the refusal comes from the module type. The next open
  // succeeds and returns the same handle, as there is a single descriptor.
  EXPECT_EQ(WRX700_MACOpen(TCPIP_MODULE_MAC_QEL9000), nullptr);
  EXPECT_EQ(WRX700_MACOpen(TCPIP_MODULE_MAC_WRX700), h);
  EXPECT_EQ(h->pObj->MACGetTxBaseAddr(h), 0x316Cu);
}

TEST_F(MacObjectTest, TheEventCalls) {
  const TCPIP_MAC_HANDLE h = Up();
  const TCPIP_MAC_OBJECT& o = *h->pObj;
  EXPECT_EQ(o.MACEventAck(h, TCPIP_MAC_EVGROUP_ALL, TCPIP_EV_NONE), TCPIP_MAC_EVRES_ACK_NONE);
  EXPECT_EQ(o.MACEventSetNotifyEvents(h, TCPIP_MAC_EVGROUP_RX, TCPIP_EV_RX_ALL), TCPIP_MAC_EVRES_GROUP_ERR);
  EXPECT_EQ(o.MACEventSetNotifyHandler(h, TCPIP_MAC_EVGROUP_RX, nullptr, nullptr), TCPIP_MAC_EVRES_GROUP_ERR);
  EXPECT_EQ(o.MACEventSetNotifyEvents(h, TCPIP_MAC_EVGROUP_ALL, TCPIP_EV_RX_ALL), TCPIP_MAC_EVRES_OK);
  // An interrupt of the module's: both events pending, acknowledged once.
  model().QueueManagementMessage({4, 11, 0});
  ASSERT_TRUE(Settle());
  EXPECT_EQ(o.MACEventGetPending(h, TCPIP_MAC_EVGROUP_ALL), TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE);
  // Acknowledging with no event named still clears both bits: the event argument does not narrow
  // what is acknowledged.
  EXPECT_EQ(o.MACEventAck(h, TCPIP_MAC_EVGROUP_ALL, TCPIP_EV_NONE), TCPIP_MAC_EVRES_ACK_OK);
  EXPECT_EQ(o.MACEventAck(h, TCPIP_MAC_EVGROUP_ALL, TCPIP_EV_NONE), TCPIP_MAC_EVRES_ACK_NONE);
  // Cleared for any group: no more events.
  EXPECT_EQ(o.MACEventClearNotifyEvents(h, TCPIP_MAC_EVGROUP_RX, TCPIP_EV_RX_ALL), TCPIP_MAC_EVRES_OK);
  model().QueueManagementMessage({4, 11, 0});
  ASSERT_TRUE(Settle());
  EXPECT_EQ(o.MACEventGetPending(h, TCPIP_MAC_EVGROUP_ALL), TCPIP_EV_NONE);
}

TEST_F(MacObjectTest, TheUserEventSlotsHoldTheLastEventEach) {
  (void)Up();
  WRX700_SetUserEvents(WF_EVENT_CONNECTION_FAILED, 0x0A00, true);
  // Replaces the failed connection in the management slot, so 0x0A00 is never read. The scan
  // result goes to the traffic slot and survives both management reads.
  WRX700_SetUserEvents(WF_EVENT_ERROR, 9, true);
  WRX700_SetUserEvents(WF_EVENT_SCAN_RESULTS_READY, 3, false);
  std::uint16_t info = 0;
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_ERROR);
  EXPECT_EQ(info, 9);
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_NONE);
  EXPECT_EQ(info, 0);
  // Without a place for the info the code is answered and both cleared.
  EXPECT_EQ(WRX700_GetTrafficEvents(nullptr), WF_EVENT_SCAN_RESULTS_READY);
  // Reloaded so that the zero expected below must have been written by the call.
  info = 0x5A5A;
  EXPECT_EQ(WRX700_GetTrafficEvents(&info), WF_EVENT_NONE);
  EXPECT_EQ(info, 0);
}

TEST_F(MacObjectTest, TheReceiveFilterSlotProgramsTheOneGroupWhateverTheAddress) {
  const TCPIP_MAC_HANDLE h = Up();
  // The start sends requests of its own, so only those after this count are compared.
  const std::size_t first = model().Requests().size();
  // A multicast address and an all-zero one, to show that the argument has no influence.
  for (const MAC_ADDR a : {MAC_ADDR{{0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}}, MAC_ADDR{}}) {
    ASSERT_EQ(Run([&] { h->pObj->MACSetRXHashTableEntry(h, a); }), sim::Stop::kReturned);
  }
  // Ends in the group address 01-00-5E-00-00-FB, which matches neither argument, and is expected
  // once for each call.
  const Bytes filter = {2, 15, 0, 19, 4, 6, 0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
  EXPECT_EQ(std::vector<Bytes>(model().Requests().begin() + static_cast<long>(first), model().Requests().end()),
            (std::vector<Bytes>{filter, filter}));
}

TEST_F(MacObjectTest, PowerModesAndTheConfiguration) {
  const TCPIP_MAC_HANDLE h = Up();
  EXPECT_TRUE(h->pObj->MACPowerMode(h, TCPIP_MAC_POWER_FULL));
  EXPECT_TRUE(h->pObj->MACPowerMode(h, TCPIP_MAC_POWER_DOWN));
  EXPECT_FALSE(h->pObj->MACPowerMode(h, TCPIP_MAC_POWER_LOW));
  // Any nonzero value would do: the call has to overwrite it with 0, since there is no
  // configuration to copy out.
  std::size_t size = 99;
  EXPECT_EQ(WRX700_MACGetConfig(TCPIP_MODULE_MAC_WRX700, nullptr, 0, &size), 0u);
  EXPECT_EQ(size, 0u);
  // A foreign module type is told apart from an empty configuration by the largest size_t value,
  // and the size pointer may be null.
  EXPECT_EQ(WRX700_MACGetConfig(TCPIP_MODULE_MAC_QEL9000, nullptr, 0, nullptr), static_cast<std::size_t>(-1));
}

TEST_F(MacObjectTest, TheDeinitialisationSavesResetsAndLeavesNothingRunning) {
  const TCPIP_MAC_HANDLE h = Up();
  Connect();
  ASSERT_TRUE(WFisConnected());
  ASSERT_EQ(Run([] { WF_StartGratuitousArp(5); }), sim::Stop::kReturned);
  (void)h->pObj->MACClose(h);
  // Changed only in memory, so finding 4 in the EEPROM afterwards proves that the
  // de-initialisation saved the record.
  wifi_ConfigData.SecurityMode = 4;
  // Earlier steps may have reset the module too, so one more than this count is expected.
  const auto resets = model().counters().resets;
  ctrl_.stackAction = TCPIP_STACK_ACTION_DEINIT;
  ASSERT_EQ(Run([&] { EXPECT_EQ(WRX700_MACDeinitialize(&ctrl_), TCPIP_MAC_RES_OK); }), sim::Stop::kReturned);
  t_wfConfigData stored{};
  ASSERT_TRUE(wf_config_wire::Parse(tcpip_wire::View(eeprom_->Contents().data(), wf_config_wire::kSize), &stored));
  EXPECT_EQ(stored.SecurityMode, 4);
  EXPECT_EQ(model().counters().resets, resets + 1);
  EXPECT_EQ(model().ConnectionState(), WF_CSTATE_NOT_CONNECTED);
  EXPECT_FALSE(WFisConnected()) << "the link went with the module";
  // The gratuitous-ARP timer is gone: with a link up it would ask for the
  // job again.
  SetLogicalConnectionState(true);
  // The timer was started with a period of 5 s, so 6 s would cover one expiry if it were still
  // running. The link is forced up first because the job is not asked for while it is down.
  AdvanceMs(6000);
  EXPECT_EQ(g_asyncTaskFlags & ASYNC_GRATUITOUS_ARP, 0);
  // The link flag is global and was raised by hand, with no connection behind it.
  SetLogicalConnectionState(false);
}

TEST_F(MacObjectTest, WithoutItsTimerTheStartFailsAndUndoesItself) {
  failTimerAlloc = true;
  EXPECT_EQ(Initialize(&config_), TCPIP_MAC_RES_INIT_FAIL);
  // The double drops its flag once it has refused an allocation, which shows the failure came from
  // the timer and not from an earlier step.
  EXPECT_FALSE(failTimerAlloc) << "the timer's allocation was refused";
  // Opening works only on a descriptor that is not open, so the failed start has left it free.
  // TearDown closes it again.
  EXPECT_EQ(WRX700_MACOpen(TCPIP_MODULE_MAC_WRX700), &_vrx_wrx700_mac_dcpt) << "nothing holds it";
}

TEST_F(MacObjectTest, TheConnectHookRunsTheSequenceAndSchedulesTheDhcpSwitch) {
  // Without this flag the switch would turn the server off and leave the client alone.
  netIf_.startFlags = TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON;
  const TCPIP_MAC_HANDLE h = Up();
  dhcpCalls.clear();
  ASSERT_EQ(Run([&] { WRX700_MACConnect(h); }), sim::Stop::kReturned);
  // Only the handler's registration happens inside the hook; turning the server and client on or
  // off waits for the pending job.
  EXPECT_EQ(dhcpCalls, (std::vector<std::string>{"register"}));
  EXPECT_EQ(dhcpHandler, DhcpEventHandler);
  EXPECT_EQ(model().Requests().back(), (Bytes{2, 28, 1, 0}));
  EXPECT_NE(g_asyncTaskFlags & ASYNC_DHCP_CONFIG, 0);
  // The switch runs at the stack's next pass: an infrastructure network
  // has the DHCP client.
  Pass();
  EXPECT_EQ(dhcpCalls, (std::vector<std::string>{"register", "server off", "client on"}));
}

TEST_F(MacObjectTest, TheDhcpSwitchFollowsTheNetworkType) {
  (void)Up();
  struct Case {
    std::uint8_t networkType;
    TCPIP_NETWORK_CONFIG_FLAGS startFlags;
    std::vector<std::string> calls;
  };
  // Where both roles are touched, the old one goes off before the new one comes on, and the
  // comparison holds that order. A P2P network changes neither.
  const Case cases[] = {
      {WF_INFRASTRUCTURE, TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON, {"server off", "client on"}},
      // An interface configured with a static address is not handed to
      // the DHCP client.
      {WF_INFRASTRUCTURE, TCPIP_NETWORK_CONFIG_NONE, {"server off"}},
      {WF_ADHOC, TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON, {"client off", "server on"}},
      {WF_SOFT_AP, TCPIP_NETWORK_CONFIG_NONE, {"client off", "server on"}},
      {WF_P2P, TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.networkType});
    netIf_.startFlags = c.startFlags;
    ASSERT_EQ(Run([&] { WF_NetworkTypeSet(c.networkType); }), sim::Stop::kReturned);
    // Cleared after the type is set, so that only calls made by the switch are compared.
    dhcpCalls.clear();
    // Raised by hand in place of a connect, so each row runs the switch alone.
    WifiAsyncSetEventPending(ASYNC_DHCP_CONFIG);
    Pass();
    EXPECT_EQ(dhcpCalls, c.calls);
  }
}

TEST_F(MacObjectTest, ALeaseIsSignalledToThePowerSaveTaskAndNothingElseIs) {
  (void)Up();
  for (const DHCP_EVENT_TYPE ev : {DHCP_EVENT_DISCOVER, DHCP_EVENT_LEASE_EXPIRED, DHCP_EVENT_CONN_LOST,
                                   DHCP_EVENT_SERVICE_DISABLED}) {
    // Set again for each event, so a handler that wrongly took one of them for a lease would be
    // seen clearing it.
    g_dhcpInProgress = true;
    DhcpEventHandler(nullptr, ev, nullptr);
    EXPECT_FALSE(g_DhcpSuccessful);
    EXPECT_TRUE(g_dhcpInProgress);
  }
  // With application power save on, the lease schedules the task.
  SetAppPowerSaveMode(true);
  DhcpEventHandler(nullptr, DHCP_EVENT_BOUND, nullptr);
  EXPECT_TRUE(g_DhcpSuccessful);
  EXPECT_FALSE(g_dhcpInProgress) << "the renewal mark cleared";
  EXPECT_NE(g_asyncTaskFlags & ASYNC_POWER_SAVE_REQUEST, 0);
  // The mode and the pending job are both global; the job is taken out without being run.
  SetAppPowerSaveMode(false);
  (void)WifiAsyncTakeEvent(ASYNC_POWER_SAVE_REQUEST);
}

}  // namespace
}  // namespace wifitest
