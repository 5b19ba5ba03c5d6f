// The interrupt service against the module: what interrupt level does
// inside and outside a move, and the matrix of arrivals (a confirm apart
// from or together with its move's completion, data packets during a
// management wait, messages back to back, causes saved during a move):
// every item is mounted exactly once and nothing stalls.
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_eint.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// Scan results ready with a count: decoded into an event, no other effect.
Bytes ScanReady(std::uint8_t n) { return {WF_MGMT_INDICATE_TYPE, WF_EVENT_SCAN_RESULTS_READY_SUBTYPE, n}; }

class InterruptTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    DriverStart();
    model().ClearTrace();
  }
  void GetTxMode() {
    std::uint8_t mode = 0xFF;
    ASSERT_EQ(Run([&] { WF_GetTxMode(&mode); }), sim::Stop::kReturned);
    EXPECT_EQ(mode, WF_TXMODE_G_RATES);
  }
  // Every message offered was mounted once, none from an empty queue.
  void ExpectOneMountPerMessage() {
    EXPECT_EQ(model().counters().mgmtMounts, model().counters().confirms + model().counters().indications);
    EXPECT_EQ(model().counters().emptyMounts, 0u);
    EXPECT_EQ(model().QueuedManagement(), 0u);
  }
  // The frame taken from the stack's side: mounted in window 0 as the data
  // path does, then the line given back.
  std::uint16_t StackTakesPacket() {
    std::uint16_t length = 0;
    EXPECT_EQ(Run([&] {
                length = RawMountRxBuffer(RAW_DATA_RX_ID);
                g_HostRAWDataPacketReceived = false;
                WF_EintEnable();
              }),
              sim::Stop::kReturned);
    return length;
  }
};

TEST_F(InterruptTest, AMoveCompletionAloneEndsTheMoveAndDefersNothing) {
  std::uint16_t size = 0;
  ASSERT_EQ(Run([&] { size = ScratchMount(RAW_SCRATCH_ID); }), sim::Stop::kReturned);
  EXPECT_EQ(size, sim::Wrx700::kScratchSize);
  EXPECT_FALSE(WiFiAsyncTaskPending());
  EXPECT_FALSE(WF_EintIsDisabled());
  EXPECT_FALSE(model().LineLow());
}

TEST_F(InterruptTest, OutsideAMoveTheRoutineOnlyDefers) {
  const auto frames = model().counters().spiFrames;
  model().QueueManagementMessage(ScanReady(1));
  AdvanceUs(20);
  EXPECT_EQ(model().counters().spiFrames, frames) << "no SPI at interrupt level outside a move wait";
  EXPECT_TRUE(WF_EintIsDisabled());
  EXPECT_NE(g_asyncTaskFlags & ASYNC_EINT_PROCESS, 0);
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(WF_EintIsDisabled());
  std::uint16_t info = 0;
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_SCAN_RESULTS_READY);
  EXPECT_EQ(info, 1);
  ExpectOneMountPerMessage();
}

TEST_F(InterruptTest, ConfirmsApartFromAndTogetherWithTheirMove) {
  struct Case {
    sim::Nanos confirmLatency;
    bool savedDuringMove;  // the confirm's signal seen with the completion
  };
  for (const Case c : {Case{sim::Wrx700::kDefaultConfirmLatency, false}, Case{0, true}}) {
    SCOPED_TRACE(c.confirmLatency);
    model().SetConfirmLatency(c.confirmLatency);
    model().ClearTrace();
    for (int i = 0; i < 3; ++i) GetTxMode();
    ExpectOneMountPerMessage();
    bool saved = false;
    for (const auto& l : model().Trace()) saved = saved || l == "r8 01 81";
    EXPECT_EQ(saved, c.savedDuringMove);
    EXPECT_TRUE(Settle());
    EXPECT_FALSE(model().LineLow());
  }
}

TEST_F(InterruptTest, AnIndicationBeforeTheConfirmIsHandledInsideTheWait) {
  // The indication comes while the request's confirm is still on its way.
  model().SetConfirmLatency(5'000'000);
  (void)sim::Schedule(sim::Now() + 1'000'000, [this] { model().QueueManagementMessage(ScanReady(4)); });
  unsigned calls = 0;
  static unsigned* counter = nullptr;
  counter = &calls;
  ASSERT_EQ(WRX700_MACEventSetNotifyHandler(nullptr, TCPIP_MAC_EVGROUP_ALL,
                                            [](void*, TCPIP_EVENT) { ++*counter; }, nullptr),
            TCPIP_MAC_EVRES_OK);
  GetTxMode();
  EXPECT_EQ(calls, 1u) << "the event reached the stack's handler inside the wait";
  std::uint16_t info = 0;
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_SCAN_RESULTS_READY);
  EXPECT_EQ(info, 4);
  ExpectOneMountPerMessage();
}

TEST_F(InterruptTest, MessagesBackToBackAreEachMountedOnce) {
  unsigned calls = 0;
  static unsigned* counter = nullptr;
  counter = &calls;
  ASSERT_EQ(WRX700_MACEventSetNotifyHandler(nullptr, TCPIP_MAC_EVGROUP_ALL,
                                            [](void*, TCPIP_EVENT) { ++*counter; }, nullptr),
            TCPIP_MAC_EVRES_OK);
  model().QueueManagementMessage(ScanReady(1));
  model().QueueManagementMessage(ScanReady(2));
  model().QueueManagementMessage(ScanReady(3));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(calls, 3u);
  std::uint16_t info = 0;
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_SCAN_RESULTS_READY);
  EXPECT_EQ(info, 3) << "the last one kept";
  ExpectOneMountPerMessage();
  // And a request right after them still gets its confirm.
  GetTxMode();
  ExpectOneMountPerMessage();
}

TEST_F(InterruptTest, AMessageAndAPacketTogetherAreServicedOneAfterTheOther) {
  Connect();
  model().ClearTrace();
  const auto mounts = model().counters().mgmtMounts;
  model().QueueManagementMessage(ScanReady(9));
  ASSERT_TRUE(model().ReceiveFrame(FrameTo(OwnAddress(), 0x0800, 46)));
  Pass();
  EXPECT_EQ(model().counters().mgmtMounts, mounts + 1) << "the management message first";
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(g_HostRAWDataPacketReceived) << "then the packet, for the data path";
  EXPECT_EQ(StackTakesPacket(), wf_rx_wire::kPayload + 46);
  EXPECT_EQ(model().counters().dataMounts, 1u);
  ExpectOneMountPerMessage();
}

TEST_F(InterruptTest, CausesSavedTogetherDuringAMoveAreAllServiced) {
  Connect();
  // Both arrive while a move runs: interrupt level acknowledges both at the
  // module and saves them; the module will not signal either again.
  model().SetMoveLatency(200'000);
  (void)sim::Schedule(sim::Now() + 50'000, [this] {
    model().QueueManagementMessage(ScanReady(5));
    (void)model().ReceiveFrame(FrameTo(OwnAddress(), 0x0800, 46));
  });
  ASSERT_EQ(Run([] { (void)ScratchMount(RAW_SCRATCH_ID); }), sim::Stop::kReturned);
  EXPECT_EQ(g_HostIntSaved, WF_HOST_INT_MGMT_MSG | WF_HOST_INT_DATA_PKT);
  model().SetMoveLatency(sim::Wrx700::kDefaultMoveLatency);
  ASSERT_TRUE(Settle());
  std::uint16_t info = 0;
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_SCAN_RESULTS_READY);
  EXPECT_TRUE(g_HostRAWDataPacketReceived) << "the packet was not lost with the message's service";
  EXPECT_EQ(StackTakesPacket(), wf_rx_wire::kPayload + 46);
  ExpectOneMountPerMessage();
  // Reception goes on.
  ASSERT_TRUE(model().ReceiveFrame(FrameTo(OwnAddress(), 0x0800, 60)));
  ASSERT_EQ(Run([] { DeallocateDataRxBuffer(); }), sim::Stop::kReturned);
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(g_HostRAWDataPacketReceived);
}

TEST_F(InterruptTest, ACauseArrivingWhileTheRoutineAcknowledgesIsNotLeftWithoutAnEdge) {
  // Interrupt level reads the causes, then acknowledges the completion and
  // enables the line. A message that arrives in between keeps the line low
  // with no new edge. Its arrival is swept across the routine's frames.
  unsigned hits = 0;
  for (sim::Nanos delta = 0; delta < 16'000; delta += 200) {
    model().ClearTrace();
    const auto mounts = model().counters().mgmtMounts;
    const sim::Nanos start = sim::Now();
    (void)sim::Schedule(start + sim::Wrx700::kDefaultMoveLatency + delta,
                        [this] { model().QueueManagementMessage(ScanReady(7)); });
    ASSERT_EQ(Run([] { (void)ScratchMount(RAW_SCRATCH_ID); }), sim::Stop::kReturned);
    ASSERT_TRUE(Settle()) << delta;
    ASSERT_EQ(model().counters().mgmtMounts, mounts + 1) << "at " << delta << " ns the message was never taken";
    // A hit: the routine read the completion alone, the message came, then
    // the routine acknowledged.
    const auto& t = model().Trace();
    for (std::size_t i = 0; i + 2 < t.size(); ++i)
      if (t[i] == "r8 01 01" && t[i + 1] == "r8 02 c7" && t[i + 2].rfind("indication", 0) == 0) ++hits;
  }
  EXPECT_GT(hits, 0u) << "no arrival fell between the read and the acknowledge";
  ExpectOneMountPerMessage();
}

TEST_F(InterruptTest, ClearingTheJobsKeepsACauseSavedDuringAMove) {
  // As the driver start clears the async jobs after its first exchanges.
  model().SetMoveLatency(200'000);
  (void)sim::Schedule(sim::Now() + 50'000, [this] { model().QueueManagementMessage(ScanReady(2)); });
  ASSERT_EQ(Run([] { (void)ScratchMount(RAW_SCRATCH_ID); }), sim::Stop::kReturned);
  model().SetMoveLatency(sim::Wrx700::kDefaultMoveLatency);
  ASSERT_NE(g_HostIntSaved, 0);
  WifiAsyncSetEventPending(ASYNC_DHCP_CONFIG);
  WifiAsyncClearAllEvents();
  EXPECT_EQ(g_asyncTaskFlags, ASYNC_EINT_PROCESS) << "only the interrupt service is kept";
  // The saved message holds the module's next signal back: the request's
  // confirm comes only once it is mounted.
  GetTxMode();
  std::uint16_t info = 0;
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_SCAN_RESULTS_READY);
  ExpectOneMountPerMessage();
}

TEST_F(InterruptTest, APacketDuringAManagementWaitIsDropped) {
  Connect();
  model().ClearTrace();
  model().SetConfirmLatency(2'000'000);
  (void)sim::Schedule(sim::Now() + 500'000, [this] { (void)model().ReceiveFrame(FrameTo(OwnAddress(), 0x0800, 46)); });
  GetTxMode();
  EXPECT_EQ(model().counters().dataMounts, 1u);
  EXPECT_EQ(model().QueuedData(), 0u);
  EXPECT_FALSE(g_HostRAWDataPacketReceived);
  EXPECT_EQ(RawWindowState[RAW_DATA_RX_ID], WF_RAW_STATE_EMPTY);
  EXPECT_FALSE(WF_EintIsDisabled()) << "the line was given back";
  EXPECT_EQ(TraceOf("move 0"), (std::vector<std::string>{"move 0 mount 0", "move 0 free-data 0"}));
  ExpectOneMountPerMessage();
}

TEST_F(InterruptTest, APacketDuringAWaitIsKeptWhileTheStackHoldsWindowZero) {
  Connect();
  ASSERT_TRUE(model().ReceiveFrame(FrameTo(OwnAddress(), 0x0800, 46)));
  ASSERT_TRUE(Settle());
  ASSERT_EQ(StackTakesPacket(), wf_rx_wire::kPayload + 46);
  // A second packet arrives while a request waits and the first is still
  // in window 0.
  model().SetConfirmLatency(2'000'000);
  (void)sim::Schedule(sim::Now() + 500'000, [this] { (void)model().ReceiveFrame(FrameTo(OwnAddress(), 0x0806, 28)); });
  GetTxMode();
  EXPECT_TRUE(g_HostRAWDataPacketReceived) << "left flagged for the data path";
  EXPECT_EQ(RawWindowState[RAW_DATA_RX_ID], WF_RAW_DATA_MOUNTED) << "the stack's frame is untouched";
  EXPECT_EQ(model().counters().dataMounts, 1u);
  EXPECT_EQ(model().QueuedData(), 1u);
  EXPECT_FALSE(WF_EintIsDisabled());
  // The stack frees its frame and takes the next one.
  ASSERT_EQ(Run([] { DeallocateDataRxBuffer(); }), sim::Stop::kReturned);
  EXPECT_EQ(StackTakesPacket(), wf_rx_wire::kPayload + 28);
  EXPECT_EQ(model().counters().dataMounts, 2u);
  ExpectOneMountPerMessage();
}

TEST_F(InterruptTest, AMessageOfAnUnknownTypeStops) {
  Offer({0x05, 0x01});
  AdvanceUs(20);
  EXPECT_EQ(Run([] { WiFiAsyncTask(); }), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_driver_com_24g"), std::string::npos);
}

}  // namespace
}  // namespace wifitest
