// The connection manager against the module: the connect request in each
// connection state, the disconnect rule, the state query and the logical
// link it keeps, and the context of a connection.
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// Drives the connection manager through the states a connection can be in and checks the requests
// sent, the events raised and the logical link that WFisConnected reports. Reach brings the
// modelled module into a state by way of its radio side (air_), and the parameterised tests then
// try a connect, a disconnect and a state query from there. The remaining tests follow a whole
// connection, a failure, and a loss with its recovery. Outcomes arrive later as indications, so
// those tests let time pass with RunUntil before they read the event.
constexpr char kConnect[] = "02 1c 01 00";
constexpr char kDisconnect[] = "02 1d";
constexpr char kStateQuery[] = "02 1e";

class ConnectionTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    DriverStart();
    // The start sends requests of its own. With the trace cleared, RequestsSince(0) covers just
    // what the test causes.
    model().ClearTrace();
  }
  // The query is not passive: it also sets the logical link from the module's answer. A test that
  // wants to see an indication change the link has to check WFisConnected before calling this.
  std::uint8_t State() {
    std::uint8_t state = 0;
    EXPECT_EQ(Run([&] { WF_ConnectionStateGet(&state); }), sim::Stop::kReturned);
    return state;
  }
  std::uint16_t Disconnect() {
    std::uint16_t result = 0;
    EXPECT_EQ(Run([&] { result = WF_Disconnect(); }), sim::Stop::kReturned);
    return result;
  }
  // Brings the module into a connection state through what the air does.
  void Reach(std::uint8_t state) {
    // A failed ASSERT in here only leaves this function, and the calling test carries on.
    switch (state) {
      case WF_CSTATE_NOT_CONNECTED: break;
      case WF_CSTATE_CONNECTION_IN_PROGRESS:
        // With the air refusing, the module keeps trying and stays in this state.
        air_.accept = false;
        ASSERT_EQ(Run([] { WF_Connect(); }), sim::Stop::kReturned);
        break;
      case WF_CSTATE_CONNECTED_INFRASTRUCTURE: Connect(); break;
      case WF_CSTATE_CONNECTED_ADHOC:
        // An ad hoc profile: network type 2.
        Request({WF_MGMT_REQUEST_TYPE, WF_CP_SET_ELEMENT_SUBTYPE, 1, WF_CP_ELEMENT_NETWORK_TYPE, 1, 2},
                WF_CP_SET_ELEMENT_SUBTYPE);
        Connect();
        break;
      case WF_CSTATE_RECONNECTION_IN_PROGRESS:
        Connect();
        // The refusal has to follow Connect, which needs the air to accept, and precede the
        // deauthentication, or the module could rejoin before the state is checked.
        air_.accept = false;
        model().Deauthenticate(3);
        ASSERT_TRUE(RunUntil([this] { return !WFisConnected(); }, [this] { Pass(10000); }, 1000));
        break;
      case WF_CSTATE_CONNECTION_PERMANENTLY_LOST:
        // No reconnection after a deauthentication.
        Request({WF_MGMT_REQUEST_TYPE, WF_CA_SET_ELEMENT_SUBTYPE, WF_CA_ELEMENT_DEAUTH_ACTION, 1, 0},
                WF_CA_SET_ELEMENT_SUBTYPE);
        Connect();
        model().Deauthenticate(3);
        ASSERT_TRUE(RunUntil([this] { return !WFisConnected(); }, [this] { Pass(10000); }, 1000));
        break;
    }
    // Pending indications are worked off before the state is checked. The event they raised is
    // then taken, so the next one a test reads comes from its own action.
    ASSERT_TRUE(Settle());
    ASSERT_EQ(model().ConnectionState(), state);
    (void)WRX700_GetMgmtEvents(nullptr);
  }
};

// What each connection state allows, and what its state query says of the
// link.
struct StateCase {
  std::uint8_t state;
  // False means the module refuses with WF_ERROR_ALREADY_CONNECTING and stays in its state.
  bool connectAccepted;
  // False means WF_Disconnect returns WF_ERROR_DISCONNECT_FAILED after the state query alone.
  bool disconnectSent;
  bool link;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one from ConnectionTest.
class ConnectionStateTest : public ConnectionTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ConnectionStateTest, AConnectIsAcceptedOnlyWhenNotConnected) {
  const StateCase c = GetParam();
  Reach(c.state);
  // Requests made by Reach lie before this mark and are not counted.
  const std::size_t from = model().Trace().size();
  ASSERT_EQ(Run([] { WF_Connect(); }), sim::Stop::kReturned);
  // The request goes out in each state: the driver leaves the decision to the module, and a
  // refusal comes back as an error event.
  EXPECT_EQ(RequestsSince(from), (std::vector<std::string>{kConnect}));
  std::uint16_t info = 0;
  const std::uint16_t event = WRX700_GetMgmtEvents(&info);
  if (c.connectAccepted) {
    EXPECT_EQ(event, WF_EVENT_NONE);
    EXPECT_EQ(model().ConnectionState(), WF_CSTATE_CONNECTION_IN_PROGRESS);
  } else {
    EXPECT_EQ(event, WF_EVENT_ERROR);
    EXPECT_EQ(info, WF_ERROR_ALREADY_CONNECTING);
    EXPECT_EQ(model().ConnectionState(), c.state);
  }
}

TEST_P(ConnectionStateTest, ADisconnectIsSentOnlyFromAConnection) {
  const StateCase c = GetParam();
  Reach(c.state);
  const std::size_t from = model().Trace().size();
  const std::uint16_t result = Disconnect();
  if (!c.disconnectSent) {
    EXPECT_EQ(result, WF_ERROR_DISCONNECT_FAILED);
    EXPECT_EQ(RequestsSince(from), (std::vector<std::string>{kStateQuery})) << "nothing but the state query";
    return;
  }
  EXPECT_EQ(result, WF_SUCCESS);
  // The query comes first because its answer decides whether the disconnect may be sent.
  EXPECT_EQ(RequestsSince(from), (std::vector<std::string>{kStateQuery, kDisconnect}));
  EXPECT_TRUE(WFisConnected()) << "the request alone does not take the link down";
  ASSERT_TRUE(RunUntil([] { return !WFisConnected(); }, [this] { Pass(1000); }, 1000));
  EXPECT_EQ(WRX700_GetMgmtEvents(nullptr), WF_EVENT_DISCONNECT_DONE);
  EXPECT_EQ(model().ConnectionState(), WF_CSTATE_NOT_CONNECTED);
}

TEST_P(ConnectionStateTest, TheStateQuerySetsTheLogicalLink) {
  const StateCase c = GetParam();
  Reach(c.state);
  // The link is first set to the opposite of what is expected, so the check passes only if the
  // query really changed it.
  SetLogicalConnectionState(!c.link);
  EXPECT_EQ(State(), c.state);
  EXPECT_EQ(WFisConnected(), c.link);
}

// The link is up in exactly the states from which a disconnect is sent. A state added here also
// needs its case in Reach, which otherwise does nothing and fails its final state check.
INSTANTIATE_TEST_SUITE_P(EachState, ConnectionStateTest,
                         ::testing::Values(StateCase{WF_CSTATE_NOT_CONNECTED, true, false, false},
                                           StateCase{WF_CSTATE_CONNECTION_IN_PROGRESS, false, false, false},
                                           StateCase{WF_CSTATE_CONNECTED_INFRASTRUCTURE, false, true, true},
                                           StateCase{WF_CSTATE_CONNECTED_ADHOC, false, true, true},
                                           StateCase{WF_CSTATE_RECONNECTION_IN_PROGRESS, false, false, false},
                                           StateCase{WF_CSTATE_CONNECTION_PERMANENTLY_LOST, true, false, false}),
                         [](const ::testing::TestParamInfo<StateCase>& info) {
                           // The state's number keeps the generated test names distinct, as
                           // GoogleTest requires.
                           return "state" + std::to_string(info.param.state);
                         });

TEST_F(ConnectionTest, AConnectEndsInTheModulesIndication) {
  ASSERT_EQ(Run([] { WF_Connect(); }), sim::Stop::kReturned);
  EXPECT_FALSE(WFisConnected()) << "the link waits for the outcome";
  ASSERT_TRUE(RunUntil([] { return WFisConnected(); }, [this] { Pass(10000); }, 1000));
  EXPECT_EQ(WRX700_GetMgmtEvents(nullptr), WF_EVENT_CONNECTION_SUCCESSFUL);
  EXPECT_EQ(air_.joins, 1u);
  t_wfConnectContext ctx{};
  ASSERT_EQ(Run([&] { WF_ConnectContextGet(&ctx); }), sim::Stop::kReturned);
  EXPECT_EQ(ctx.channel, air_.channel);
  EXPECT_TRUE(std::equal(ctx.bssid, ctx.bssid + 6, air_.bssid.begin()));
  // Only the connect and the context read were sent, so the link came up from the module's
  // indication and not from a state query.
  EXPECT_EQ(RequestsSince(0), (std::vector<std::string>{kConnect, "02 10 00 1f"}));
}

TEST_F(ConnectionTest, AFailedConnectReportsItsReasonOnceTheRetriesAreSpent) {
  // Two retries: three attempts a second apart, then the failure.
  Request({WF_MGMT_REQUEST_TYPE, WF_CA_SET_ELEMENT_SUBTYPE, WF_CA_ELEMENT_LIST_RETRY_COUNT, 1, 2},
          WF_CA_SET_ELEMENT_SUBTYPE);
  air_.accept = false;
  ASSERT_EQ(Run([] { WF_Connect(); }), sim::Stop::kReturned);
  std::uint16_t info = 0, event = WF_EVENT_NONE;
  ASSERT_TRUE(RunUntil(
      [&] {
        // Reading an event also takes it, so polling stops at the first one. Another read could
        // replace the failure and its info.
        if (event == WF_EVENT_NONE) event = WRX700_GetMgmtEvents(&info);
        return event != WF_EVENT_NONE;
      },
      [this] { Pass(10000); }, 1000));
  EXPECT_EQ(event, WF_EVENT_CONNECTION_FAILED);
  // The reason is in the upper byte: a failure code of 5, for example, would be reported as
  // 0x0500.
  EXPECT_EQ(info, air_.failure << 8);
  // One first attempt and two retries make three joins.
  EXPECT_EQ(air_.joins, 3u);
  EXPECT_FALSE(WFisConnected());
  EXPECT_EQ(State(), WF_CSTATE_NOT_CONNECTED);
}

TEST_F(ConnectionTest, ALossAndItsReconnectionFollowTheModulesIndications) {
  Connect();
  (void)WRX700_GetMgmtEvents(nullptr);
  model().Deauthenticate(3);
  ASSERT_TRUE(RunUntil([] { return !WFisConnected(); }, [this] { Pass(1000); }, 1000));
  std::uint16_t info = 0;
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_CONNECTION_TEMPORARILY_LOST);
  // The info is 0x83: the reason 3 in the low bits, with 0x80 marking a deauthentication.
  EXPECT_EQ(info, 0x80 | 3) << "a deauthentication with its reason";
  // In this state the query leaves the link down, so the wait below can end only with the
  // reconnection. The air still accepts, which lets the module rejoin without a new connect
  // request.
  EXPECT_EQ(State(), WF_CSTATE_RECONNECTION_IN_PROGRESS);
  ASSERT_TRUE(RunUntil([] { return WFisConnected(); }, [this] { Pass(10000); }, 1000));
  EXPECT_EQ(WRX700_GetMgmtEvents(nullptr), WF_EVENT_CONNECTION_REESTABLISHED);
  EXPECT_EQ(State(), WF_CSTATE_CONNECTED_INFRASTRUCTURE);
}

}  // namespace
}  // namespace wifitest
