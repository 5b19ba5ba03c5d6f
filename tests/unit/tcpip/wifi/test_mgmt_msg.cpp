// The management exchange: framing of a request, the confirm's result, its
// subtype and length, the wait's bound, what runs inside a wait and what
// may not.
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// Runs the driver's management exchange against a model of the module: each test provokes a
// request, confirm or indication, then checks the bytes that went out, where the confirm's result
// ended up, or that the firmware halted. The fixture starts the driver and then clears the trace,
// so a test that looks from index 0 sees just its own requests. Driver calls go through Run, whose
// sim::Stop tells a normal return from a halt, and Reported then ties a halt to the management
// source by its assertion text.
constexpr char kMgmtModule[] = "SYS_ASSERT occurred in file tcpip/wifi/wf_mgmt_msg_24g";

class MgmtTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    DriverStart();
    model().ClearTrace();
  }
  // Serves as the standard probe: one request whose confirm carries a value. With a null pointer
  // the value goes to a local, for tests that care only how the wait ends.
  sim::Stop GetTxMode(std::uint8_t* mode = nullptr) {
    return Run([mode] {
      std::uint8_t m = 0;
      WF_GetTxMode(mode != nullptr ? mode : &m);
    });
  }
  bool Reported(const char* what) { return Reports().find(what) != std::string::npos; }
};

TEST_F(MgmtTest, ARejectedRequestBecomesTheApplicationsErrorEventAndTheRequesterGoesOn) {
  for (const std::uint8_t result : {WF_ERROR_INVALID_PARAM, WF_ERROR_INSUFFICIENT_RESOURCES, WF_ERROR_INVALID_SUBTYPE}) {
    SCOPED_TRACE(int{result});
    model().RejectNext(WF_SET_PARAM_SUBTYPE, result);
    ASSERT_EQ(Run([] { WF_SetTxMode(WF_TXMODE_B_RATES); }), sim::Stop::kReturned);
    std::uint16_t info = 0;
    EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_ERROR);
    EXPECT_EQ(info, result);
    // Starts at a value the check below does not accept, so a get that wrote nothing would fail.
    std::uint8_t mode = 0xFF;
    ASSERT_EQ(GetTxMode(&mode), sim::Stop::kReturned);
    EXPECT_EQ(mode, WF_TXMODE_G_RATES) << "the rejected set had no effect";
  }
  EXPECT_FALSE(RawMgmtRxMounted());
}

TEST_F(MgmtTest, HeaderAndDataGoOutAsOneFrame) {
  const std::uint8_t header[] = {WF_MGMT_REQUEST_TYPE, WF_CA_SET_ELEMENT_SUBTYPE};
  const std::uint8_t data[] = {WF_CA_ELEMENT_MIN_CHANNEL_TIME, 2, 0x00, 0xC8};
  ASSERT_EQ(Run([&] {
              SendMgmtMsg(header, sizeof header, data, sizeof data);
              WaitForMgmtResponse(WF_CA_SET_ELEMENT_SUBTYPE, MGMT_RESP_FREE_MGMT_BUFFER);
            }),
            sim::Stop::kReturned);
  // One hand-over of 6 bytes, 2 of header plus 4 of data, shows that both parts share a frame.
  EXPECT_EQ(TraceOf("move 3 hand-over"), (std::vector<std::string>{"move 3 hand-over 6"}));
  EXPECT_EQ(RequestsSince(0), (std::vector<std::string>{"02 1a 0c 02 00 c8"}));
  EXPECT_EQ(model().AlgorithmElement(WF_CA_ELEMENT_MIN_CHANNEL_TIME), (Bytes{0x00, 0xC8}));
}

TEST_F(MgmtTest, AConfirmKeptMountedIsTheCallersToReadAndFree) {
  const std::uint8_t request[] = {WF_MGMT_REQUEST_TYPE, WF_CM_GET_CONNECTION_STATUS_SUBYTPE};
  std::uint8_t state = 0;
  ASSERT_EQ(Run([&] {
              SendMgmtMsg(request, sizeof request, nullptr, 0);
              // Keeping the buffer leaves the confirm mounted after the wait, so the read below
              // must come before the deallocation.
              WaitForMgmtResponse(WF_CM_GET_CONNECTION_STATUS_SUBYTPE, MGMT_RESP_KEEP_MGMT_BUFFER);
            }),
            sim::Stop::kReturned);
  EXPECT_TRUE(RawMgmtRxMounted());
  ASSERT_EQ(Run([&] {
              RawRead(RAW_MGMT_RX_ID, wf_confirm_wire::kConnectionState, 1, &state);
              DeallocateMgmtRxBuffer();
            }),
            sim::Stop::kReturned);
  EXPECT_EQ(state, WF_CSTATE_NOT_CONNECTED);
  EXPECT_FALSE(RawMgmtRxMounted());
}

TEST_F(MgmtTest, AConfirmThatNeverComesStopsAfterThreeSeconds) {
  // Ten seconds in nanoseconds, far past the limit, so it must be the wait that gives up and not
  // the confirm that ends it.
  model().SetConfirmLatency(10'000'000'000);
  const sim::Nanos start = sim::Now();
  EXPECT_EQ(GetTxMode(), sim::Stop::kHalted);
  EXPECT_TRUE(Reported(kMgmtModule));
  EXPECT_TRUE(Reported("WRX700: no confirm within 3 s"));
  EXPECT_GE(sim::Now() - start, 3'000'000'000u);
  EXPECT_LT(sim::Now() - start, 3'100'000'000u);
}

TEST_F(MgmtTest, InsideAWaitOnlyTheInterruptServiceRuns) {
  WifiAsyncSetEventPending(ASYNC_GRATUITOUS_ARP | ASYNC_DHCP_CONFIG | ASYNC_POWER_SAVE_REQUEST);
  ASSERT_EQ(GetTxMode(), sim::Stop::kReturned);
  EXPECT_EQ(g_asyncTaskFlags, ASYNC_GRATUITOUS_ARP | ASYNC_DHCP_CONFIG | ASYNC_POWER_SAVE_REQUEST)
      << "the other jobs kept their bits for the stack's pass";
  // A pass outside the wait takes all three jobs, which shows that the wait had only postponed
  // them.
  WiFiAsyncTask();
  EXPECT_FALSE(WiFiAsyncTaskPending());
}

TEST_F(MgmtTest, ARequestFromInsideAWaitStops) {
  // A stack handler that sends a request of its own when the indication's
  // event reaches it inside the wait.
  ASSERT_EQ(WRX700_MACEventSetNotifyHandler(nullptr, TCPIP_MAC_EVGROUP_ALL,
                                            [](void*, TCPIP_EVENT) {
                                              std::uint8_t m = 0;
                                              WF_GetTxMode(&m);
                                            },
                                            nullptr),
            TCPIP_MAC_EVRES_OK);
  // The confirm is due after 5 ms and the indication after 1 ms, so the handler runs while the
  // outer request is still waiting.
  model().SetConfirmLatency(5'000'000);
  (void)sim::Schedule(sim::Now() + 1'000'000, [this] {
    Offer({WF_MGMT_INDICATE_TYPE, WF_EVENT_SCAN_RESULTS_READY_SUBTYPE, 1});
  });
  const std::size_t before = model().Requests().size();
  EXPECT_EQ(GetTxMode(), sim::Stop::kHalted);
  EXPECT_TRUE(Reported(kMgmtModule));
  EXPECT_EQ(model().Requests().size(), before + 1) << "the nested request was never sent";
}

TEST_F(MgmtTest, AConfirmOfAnotherSubtypeStops) {
  model().SetConfirmLatency(5'000'000);
  (void)sim::Schedule(sim::Now() + 1'000'000, [this] {
    // The result is success and the message comes 4 ms ahead of the true confirm, so the subtype,
    // set instead of get, is what stops the wait.
    Offer({WF_MGMT_CONFIRM_TYPE, WF_SET_PARAM_SUBTYPE, WF_SUCCESS, 1});
  });
  EXPECT_EQ(GetTxMode(), sim::Stop::kHalted);
  EXPECT_TRUE(Reported(kMgmtModule));
}

TEST_F(MgmtTest, AConfirmShorterThanItsAnswerStops) {
  // A get-parameter confirm with no value: the read of the value would be
  // past what the module sent.
  model().SetConfirmLatency(5'000'000);
  (void)sim::Schedule(sim::Now() + 1'000'000, [this] {
    // Type, subtype and result all fit the request; only the value after the four header bytes is
    // absent.
    Offer({WF_MGMT_CONFIRM_TYPE, WF_GET_PARAM_SUBTYPE, WF_SUCCESS, 1});
  });
  EXPECT_EQ(GetTxMode(), sim::Stop::kHalted);
  EXPECT_TRUE(Reported(kMgmtModule));
}

TEST_F(MgmtTest, AConfirmThatNoRequestAwaitsStops) {
  Offer({WF_MGMT_CONFIRM_TYPE, WF_SET_PARAM_SUBTYPE, WF_SUCCESS, 1});
  AdvanceUs(20);
  EXPECT_EQ(Run([] { WiFiAsyncTask(); }), sim::Stop::kHalted);
  EXPECT_TRUE(Reported(kMgmtModule));
}

TEST_F(MgmtTest, ARequestLongerThanItsBufferStopsBeforeAnythingIsSent) {
  // 100 header bytes and 29 data bytes make 129, one more than the 128 a request's buffer holds.
  const std::uint8_t header[100] = {WF_MGMT_REQUEST_TYPE, WF_SET_PARAM_SUBTYPE};
  const std::uint8_t data[29] = {};
  const auto moves = model().counters().moves;
  EXPECT_EQ(Run([&] { SendMgmtMsg(header, sizeof header, data, sizeof data); }), sim::Stop::kHalted);
  EXPECT_TRUE(Reported(kMgmtModule));
  // An unchanged move count means that not even a buffer was taken before the halt.
  EXPECT_EQ(model().counters().moves, moves);
}

TEST_F(MgmtTest, ARequestWhileSendingIsForbiddenStops) {
  WFSetFuncState(WF_FUNC_STATE_NO_SEND, 1);
  EXPECT_EQ(GetTxMode(), sim::Stop::kHalted);
  EXPECT_TRUE(Reported(kMgmtModule));
  // The flag is global state, so it is taken back here; the zero below also shows that the halted
  // request left no other flag set.
  WFSetFuncState(WF_FUNC_STATE_NO_SEND, 0);
  EXPECT_EQ(g_FuncFlags, 0);
}

}  // namespace
}  // namespace wifitest
