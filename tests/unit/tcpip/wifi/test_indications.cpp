// Indications from the module: the event and info each becomes, what it
// does to the connection state, the application's notification mask, the
// user-event slots, and the indications the driver refuses.
#include "tcpip/wifi/wf_connection_algorithm.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// Feeds the started driver raw management messages and checks what each turns into: an event code
// with its info, a changed link state, or a halt. A message offered to the model is picked up by
// the stack's passes, decoded, and left in the management event slot, which WRX700_GetMgmtEvents
// empties as it reads. The link state and the change mark are globals beside that slot, so the
// table test sets both before each row. Messages expected to be accepted go through Indicate;
// those expected to halt the driver go through TryIndicate, which returns how the run ended.
class IndicationTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    DriverStart();
    // Whatever the start left in the trace is dropped, so the key test can compare the complete
    // list of indication lines.
    model().ClearTrace();
  }
  // Offers the indication and lets the stack's passes take it.
  void Indicate(const Bytes& m) {
    Offer(m);
    ASSERT_TRUE(Settle());
  }
  sim::Stop TryIndicate(const Bytes& m) {
    Offer(m);
    // The 20 us let the interrupt be raised and deferred; the single task call below then does the
    // decoding, where a refusal halts.
    AdvanceUs(20);
    return Run([] { WiFiAsyncTask(); });
  }
};

TEST_F(IndicationTest, EachIndicationBecomesItsEvent) {
  struct Case {
    Bytes message;
    bool linkBefore;
    std::uint8_t event;
    std::uint16_t info;
    bool linkAfter;
    // Not the same as a changed link: the failed connection and the finished disconnect both take
    // the link from up to down without raising the mark.
    bool changeSignalled;
  };
  // How the info is built depends on the subtype. {4, 6, 15, 3} joins its last two bytes, high
  // byte first, into 0x0F03, and {4, 12, 0x01, 0x02} gives 0x0102 the same way, while {4, 7, 1,
  // 0x81} passes on just its last byte, 0x81. A successful connection has no detail and answers
  // 0xFFFF.
  const Case cases[] = {
      {{4, 6, 1, 0}, false, WF_EVENT_CONNECTION_SUCCESSFUL, 0xFFFF, true, true},
      {{4, 6, 15, 3}, true, WF_EVENT_CONNECTION_FAILED, 0x0F03, false, false},
      {{4, 7, 1, 0x81}, true, WF_EVENT_CONNECTION_TEMPORARILY_LOST, 0x81, false, true},
      {{4, 7, 2, 1}, true, WF_EVENT_CONNECTION_PERMANENTLY_LOST, 1, false, true},
      {{4, 7, 3, 0}, false, WF_EVENT_CONNECTION_REESTABLISHED, 0, true, true},
      {{4, 11, 7}, true, WF_EVENT_SCAN_RESULTS_READY, 7, true, false},
      {{4, 12, 0x01, 0x02}, false, WF_EVENT_IE_RESULTS_READY, 0x0102, false, false},
      {{4, 13, 1, 2, 0x02, 0, 0, 0, 0, 9}, false, WF_EVENT_SOFT_AP, 0, false, false},
      {{4, 14}, true, WF_EVENT_DISCONNECT_DONE, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "subtype " << int{c.message[1]} << " event " << int{c.event});
    // Both are set afresh for each row, since the previous row's outcome would otherwise decide
    // what this one starts from.
    SetLogicalConnectionState(c.linkBefore);
    g_WiFiConnectionChanged = false;
    Indicate(c.message);
    // A value no row expects, so an info that was not written shows up as a mismatch.
    std::uint16_t info = 0x5A5A;
    EXPECT_EQ(WRX700_GetMgmtEvents(&info), c.event);
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(WFisConnected(), c.linkAfter);
    EXPECT_EQ(g_WiFiConnectionChanged, c.changeSignalled);
    if (c.changeSignalled) {
      EXPECT_EQ(g_WiFiConnection, c.linkAfter);
    }
    EXPECT_FALSE(RawMgmtRxMounted()) << "freed";
  }
}

TEST_F(IndicationTest, ASuccessAndAReestablishmentMarkADhcpRenewal) {
  for (const Bytes& m : {Bytes{4, 6, 1, 0}, Bytes{4, 7, 3, 0}}) {
    g_dhcpInProgress = false;
    Indicate(m);
    EXPECT_TRUE(isDhcpInProgress());
    // Reporting the lease is what ends the renewal: it drops the in-progress mark and raises the
    // success mark.
    SignalDHCPSuccessful();
    EXPECT_FALSE(isDhcpInProgress());
    EXPECT_TRUE(g_DhcpSuccessful);
  }
}

TEST_F(IndicationTest, TheMaskHoldsBackConnectionEventsButNotTheirStateChange) {
  const auto frames = model().counters().spiFrames;
  // 0x1B is 0001 1011, so among the low five bits just 0x04 is clear.
  WF_CASetEventNotificationAction(0x1B);  // no temporary loss
  EXPECT_EQ(model().counters().spiFrames, frames) << "the mask is the host's own";
  SetLogicalConnectionState(true);
  Indicate({4, 7, 1, 1});
  // The event is withheld, but the next check finds the link down: the mask filters what the
  // application is told, not what the driver knows.
  EXPECT_EQ(WRX700_GetMgmtEvents(nullptr), WF_EVENT_NONE);
  EXPECT_FALSE(WFisConnected());
  Indicate({4, 7, 3, 0});
  EXPECT_EQ(WRX700_GetMgmtEvents(nullptr), WF_EVENT_CONNECTION_REESTABLISHED);
  EXPECT_TRUE(WFisConnected());
  // Events outside the connection family always pass.
  WF_CASetEventNotificationAction(0);
  Indicate({4, 11, 2});
  EXPECT_EQ(WRX700_GetMgmtEvents(nullptr), WF_EVENT_SCAN_RESULTS_READY);
  WF_CASetEventNotificationAction(WF_NOTIFY_ALL_EVENTS);
}

TEST_F(IndicationTest, TheKeyIndicationIsDecodedWithoutShowingItsKey) {
  Bytes m = {4, WF_EVENT_KEY_CALCULATION_REQUEST_SUBTYPE, 11};
  const std::string phrase = "c0rrect-h0rse";
  m.insert(m.end(), phrase.begin(), phrase.end());
  // Zeros pad the phrase to the fixed size that follows the two header bytes, the 98 in the trace
  // line below. A shorter message is refused, as the key_request_cut_short case shows.
  m.resize(2 + wf_indicate_wire::kPassphraseReadySize, 0);
  Indicate(m);
  EXPECT_EQ(WRX700_GetMgmtEvents(nullptr), WF_EVENT_KEY_CALCULATION_REQUEST);
  EXPECT_EQ(TraceOf("indication"), (std::vector<std::string>{"indication 04 09 <98 secret bytes>"}));
  // The phrase must stay out of the debug output as well as the trace.
  EXPECT_EQ(Reports().find(phrase), std::string::npos);
}

struct Refused {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores and
  // must differ between cases.
  const char* what;
  Bytes message;
};

class RefusedIndicationTest : public IndicationTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedIndicationTest, Stops) {
  EXPECT_EQ(TryIndicate(GetParam().message), sim::Stop::kHalted);
  // The file named in the report shows that the event decoder stopped the run, not some other
  // assertion on the way.
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_event_handler"), std::string::npos);
}

// The first three carry a subtype or loss kind the decoder has no case for. The others are known
// subtypes cut short: {4, 11} lacks the count that {4, 11, 7} carries.
INSTANTIATE_TEST_SUITE_P(IndicationsTheDriverDoesNotHandle, RefusedIndicationTest,
                         ::testing::Values(Refused{"subtype_8", {4, 8, 0, 0}}, Refused{"subtype_10", {4, 10, 0, 0}},
                                           Refused{"loss_kind_4", {4, 7, 4, 0}},
                                           Refused{"status_without_its_bytes", {4, 6, 1}},
                                           Refused{"scan_results_without_their_count", {4, 11}},
                                           Refused{"key_request_cut_short", {4, 9, 1, 2, 3}}),
                         [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.what); });

TEST_F(IndicationTest, TheUserEventSlotsKeepTheLastEventUntilRead) {
  // The last argument picks the slot, true for management and false for traffic. The second call
  // overwrites the first, so info 3 is lost and 9 is read; the third waits untouched in the other
  // slot.
  WRX700_SetUserEvents(WF_EVENT_SCAN_RESULTS_READY, 3, true);
  WRX700_SetUserEvents(WF_EVENT_ERROR, 9, true);
  WRX700_SetUserEvents(WF_EVENT_CONNECTION_FAILED, 0x0A00, false);
  std::uint16_t info = 0;
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_ERROR);
  EXPECT_EQ(info, 9);
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_NONE);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(WRX700_GetTrafficEvents(nullptr), WF_EVENT_CONNECTION_FAILED);
  EXPECT_EQ(WRX700_GetTrafficEvents(&info), WF_EVENT_NONE);
}

TEST_F(IndicationTest, TheStackSeesEachInterruptOnceThroughTheEventGroup) {
  // Static because a lambda passed as a plain function pointer cannot capture a local. It outlives
  // the test, hence the assignment that follows.
  static TCPIP_EVENT seen;
  seen = TCPIP_EV_NONE;
  ASSERT_EQ(WRX700_MACEventSetNotifyHandler(nullptr, TCPIP_MAC_EVGROUP_ALL,
                                            [](void*, TCPIP_EVENT ev) { seen = ev; }, nullptr),
            TCPIP_MAC_EVRES_OK);
  // Enabling is refused for a single group and accepted for all of them, whereas clearing further
  // down accepts the receive group.
  EXPECT_EQ(WRX700_MACEventSetNotifyEvents(nullptr, TCPIP_MAC_EVGROUP_RX, TCPIP_EV_RX_PKTPEND),
            TCPIP_MAC_EVRES_GROUP_ERR);
  ASSERT_EQ(WRX700_MACEventSetNotifyEvents(nullptr, TCPIP_MAC_EVGROUP_ALL, TCPIP_EV_RX_PKTPEND),
            TCPIP_MAC_EVRES_OK);
  EXPECT_EQ(WRX700_MACEventAck(nullptr, TCPIP_MAC_EVGROUP_ALL, TCPIP_EV_RX_ALL), TCPIP_MAC_EVRES_ACK_NONE);
  Indicate({4, 11, 1});
  // A scan result moved no packet, yet both bits arrive, although only the receive one was
  // enabled.
  EXPECT_EQ(seen, TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE);
  EXPECT_EQ(WRX700_MACEventGetPending(nullptr, TCPIP_MAC_EVGROUP_ALL), TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE);
  EXPECT_EQ(WRX700_MACEventAck(nullptr, TCPIP_MAC_EVGROUP_ALL, TCPIP_EV_RX_ALL), TCPIP_MAC_EVRES_ACK_OK);
  EXPECT_EQ(WRX700_MACEventAck(nullptr, TCPIP_MAC_EVGROUP_ALL, TCPIP_EV_RX_ALL), TCPIP_MAC_EVRES_ACK_NONE);
  EXPECT_EQ(WRX700_MACEventClearNotifyEvents(nullptr, TCPIP_MAC_EVGROUP_RX, TCPIP_EV_RX_ALL), TCPIP_MAC_EVRES_OK);
  // The message is still taken from the module with events off; it just leaves nothing pending.
  Indicate({4, 11, 1});
  EXPECT_EQ(WRX700_MACEventGetPending(nullptr, TCPIP_MAC_EVGROUP_ALL), TCPIP_EV_NONE) << "events off";
}

}  // namespace
}  // namespace wifitest
