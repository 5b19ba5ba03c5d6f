// The Wi-Fi image's task: the driver reports events from its interrupt, the
// stack records them, hands them to the handlers registered on the
// interface, reads the driver's pending events on the next pass and
// acknowledges what it processed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/plib_int.h"
#include "tests/unit/tcpip/core/stack_fixture.h"

namespace stacktest {
namespace {

using ::testing::ElementsAre;

// What the registered handlers saw, per handler (its parameter is its index).
struct Seen {
  unsigned calls = 0;
  TCPIP_NET_HANDLE net = nullptr;
  TCPIP_EVENT events = TCPIP_EV_NONE;
  unsigned priority = 99;
  unsigned depth = 99;
};
Seen seen[4];
int order[16];
int orderCount = 0;
const int kParams[4] = {0, 1, 2, 3};

void Handler(TCPIP_NET_HANDLE hNet, TCPIP_EVENT events, const void* hParam) {
  const int i = *static_cast<const int*>(hParam);
  Seen& s = seen[i];
  ++s.calls;
  s.net = hNet;
  s.events = events;
  s.priority = sim::CurrentPriority();
  s.depth = sim::InterruptDepth();
  if (orderCount < 16) order[orderCount++] = i;
}

class WifiTaskTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    for (Seen& s : seen) s = Seen{};
    orderCount = 0;
    ASSERT_TRUE(Start());
    (void)Sent();
  }
};

TEST_F(WifiTaskTest, BringUpRegistersTheCallbackEnablesTheEventsAndConnectsLast) {
  EXPECT_TRUE(testmac::hasNotifyHandler());
  EXPECT_TRUE(testmac::eventsEnabled());
  EXPECT_EQ(testmac::stats().notifyEvents, static_cast<TCPIP_EVENT>(0x1F87));
  EXPECT_EQ(testmac::stats().connectCalls, 1u);
}

// ---- Gathering the events ------------------------------------------------------------------

TEST_F(WifiTaskTest, WithNothingFlaggedEveryPassAssumesReceiveAndTransmit) {
  Pass();
  EXPECT_EQ(testmac::stats().getPendingCalls, 0u);
  EXPECT_EQ(testmac::stats().getHeaderCalls, 1u);
  EXPECT_EQ(testmac::stats().lastAck, TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE);
  EXPECT_EQ(testmac::stats().lastAckResult, TCPIP_MAC_EVRES_ACK_NONE);
}

TEST_F(WifiTaskTest, AfterAnInterruptThePassReadsAndAcknowledgesThePendingEvents) {
  testmac::Interrupt();
  EXPECT_EQ(If0()->activeEvents, 0x0101);
  EXPECT_EQ(If0()->bNewTcpipEventAvlbl, 1);
  Pass();
  const auto trace = fakes::TraceList();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.front(), "getPending:0101");
  EXPECT_EQ(fakes::TraceOf("getHeader").size(), 1u);
  EXPECT_EQ(trace.back(), "ack:0101");
  EXPECT_EQ(testmac::stats().lastAckResult, TCPIP_MAC_EVRES_ACK_OK);
  EXPECT_EQ(If0()->activeEvents, 0);
  EXPECT_EQ(If0()->bNewTcpipEventAvlbl, 0);

  // The next pass is back to assuming: nothing pending, nothing asked.
  Pass();
  EXPECT_EQ(testmac::stats().getPendingCalls, 1u);
  EXPECT_EQ(testmac::stats().lastAckResult, TCPIP_MAC_EVRES_ACK_NONE);
}

TEST_F(WifiTaskTest, UserEventWithNothingPendingLeavesTheInterfaceAloneForOnePass) {
  testmac::StoreUserEvent();
  EXPECT_EQ(If0()->bNewTcpipEventAvlbl, 1);
  Pass();
  EXPECT_THAT(fakes::TraceList(), ElementsAre("getPending"));
  Pass();
  EXPECT_EQ(fakes::TraceOf("getHeader").size(), 1u);
  EXPECT_EQ(fakes::TraceOf("ack").size(), 1u);
}

TEST_F(WifiTaskTest, UserEventWithPendingEventsRunsTheDispatch) {
  testmac::Interrupt();
  Pass();  // processed and acknowledged
  testmac::Interrupt();
  testmac::StoreUserEvent();  // the driver still holds 0x0101
  Pass();
  EXPECT_EQ(fakes::TraceList().front(), "getPending:0101");
  EXPECT_EQ(fakes::TraceOf("getHeader").size(), 1u);
}

TEST_F(WifiTaskTest, AnInterruptDuringThePassIsHandledOnTheNextOne) {
  // The interrupt comes while ARP works on a frame: the pass's acknowledge
  // then clears the driver's pending events, but the stack has recorded
  // them and runs the dispatch again.
  fakes::rx().duringArp = [] { testmac::Interrupt(); };
  ASSERT_TRUE(testmac::Inject(EthFrame(kPeerMac, TCPIP_ETHER_TYPE_ARP, {})));
  Pass();
  EXPECT_EQ(testmac::pending(), TCPIP_EV_NONE);
  EXPECT_EQ(If0()->activeEvents, 0x0101);
  fakes::rx().duringArp = nullptr;
  Pass();
  EXPECT_EQ(fakes::TraceList().front(), "getPending");
  EXPECT_EQ(fakes::TraceOf("getHeader").size(), 1u);
  EXPECT_EQ(If0()->activeEvents, 0);
}

// ---- Registered handlers -----------------------------------------------------------------------

TEST_F(WifiTaskTest, RegistrationNeedsAStackInterfaceAndAHandler) {
  TCPIP_NET_IF foreign = *If0();
  EXPECT_EQ(TCPIP_STACK_RegisterHandler(nullptr, TCPIP_EV_RX_ALL, Handler, &kParams[0]), nullptr);
  EXPECT_EQ(TCPIP_STACK_RegisterHandler(&foreign, TCPIP_EV_RX_ALL, Handler, &kParams[0]), nullptr);
  EXPECT_EQ(TCPIP_STACK_RegisterHandler(If0(), TCPIP_EV_RX_ALL, nullptr, &kParams[0]), nullptr);
  EXPECT_EQ(If0()->registeredClients.nNodes, 0);
  EXPECT_NE(TCPIP_STACK_RegisterHandler(If0(), TCPIP_EV_RX_ALL, Handler, &kParams[0]), nullptr);
  EXPECT_EQ(If0()->registeredClients.nNodes, 1);
}

TEST_F(WifiTaskTest, HandlersAreCalledWithTheWholeSetWhenTheirMaskMatches) {
  const TCPIP_EVENT appMask = TCPIP_EV_RX_ALL | TCPIP_EV_TX_ALL;  // 0x07FF
  ASSERT_NE(TCPIP_STACK_RegisterHandler(If0(), TCPIP_EV_RX_PKTPEND, Handler, &kParams[0]), nullptr);
  ASSERT_NE(TCPIP_STACK_RegisterHandler(If0(), TCPIP_EV_CONN_LOST, Handler, &kParams[1]), nullptr);
  ASSERT_NE(TCPIP_STACK_RegisterHandler(If0(), appMask, Handler, &kParams[2]), nullptr);

  testmac::Interrupt();
  EXPECT_EQ(seen[0].calls, 1u);
  EXPECT_EQ(seen[0].events, TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE);
  EXPECT_EQ(seen[0].net, static_cast<TCPIP_NET_HANDLE>(If0()));
  EXPECT_EQ(seen[1].calls, 0u);
  EXPECT_EQ(seen[2].calls, 1u);
  EXPECT_EQ(seen[2].events, TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE);
  EXPECT_THAT(std::vector<int>(order, order + orderCount), ElementsAre(0, 2));
  Pass();

  testmac::script().link = true;
  fakes::FireTick();
  Pass();
  EXPECT_EQ(seen[1].calls, 0u);  // a link that comes up is not its event

  testmac::script().link = false;
  fakes::FireTick();
  Pass();
  EXPECT_EQ(seen[1].calls, 1u);
  EXPECT_EQ(seen[1].events, TCPIP_EV_CONN_LOST);
  EXPECT_EQ(seen[0].calls, 1u);
  EXPECT_EQ(seen[2].calls, 1u);
}

TEST_F(WifiTaskTest, EachHandlerTakesOneNodeOfTheStackHeapUntilItIsFull) {
  const std::size_t before = TCPIP_HEAP_FreeSize(tcpip_stack_ctrl_data.memH);
  ASSERT_NE(TCPIP_STACK_RegisterHandler(If0(), TCPIP_EV_RX_ALL, Handler, &kParams[0]), nullptr);
  const std::size_t node = before - TCPIP_HEAP_FreeSize(tcpip_stack_ctrl_data.memH);
  EXPECT_GT(node, 0u);
  ASSERT_NE(TCPIP_STACK_RegisterHandler(If0(), TCPIP_EV_RX_ALL, Handler, &kParams[1]), nullptr);
  EXPECT_EQ(before - TCPIP_HEAP_FreeSize(tcpip_stack_ctrl_data.memH), 2 * node);

  void* rest = _TCPIP_HEAP_Malloc(tcpip_stack_ctrl_data.memH,
                                  TCPIP_HEAP_FreeSize(tcpip_stack_ctrl_data.memH) - 8);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(TCPIP_STACK_RegisterHandler(If0(), TCPIP_EV_RX_ALL, Handler, &kParams[2]), nullptr);
  EXPECT_EQ(If0()->registeredClients.nNodes, 2);
  (void)_TCPIP_HEAP_Free(tcpip_stack_ctrl_data.memH, rest);
}

// The interrupt routine of the test: the Wi-Fi module's line on external
// interrupt 1, masked by its routine as the driver's is.
bool interruptTaken = false;

}  // namespace
}  // namespace stacktest

extern "C" void __vector_dispatch_7(void) {
  stacktest::interruptTaken = true;
  testmac::Interrupt();
  PLIB_INT_SourceDisable(INT_INT1);
  PLIB_INT_SourceFlagClear(INT_INT1);
}

namespace stacktest {
namespace {

TEST_F(WifiTaskTest, HandlersRunInTheInterruptRoutineAtItsPriority) {
  interruptTaken = false;
  ASSERT_NE(TCPIP_STACK_RegisterHandler(If0(), TCPIP_EV_RX_PKTPEND, Handler, &kParams[3]), nullptr);
  PLIB_INT_MultiVectorSelect();
  PLIB_INT_VectorPrioritySet(INT_EXTERNAL_1_VECTOR, 3);
  PLIB_INT_SourceFlagClear(INT_INT1);
  PLIB_INT_SourceEnable(INT_INT1);
  PLAT_IntEnable();
  InjectIrqAt(sim::Now() + 1000, PLIB_INT_SourceIrq(INT_INT1));
  AdvanceUs(10);
  ASSERT_TRUE(interruptTaken);
  EXPECT_EQ(seen[3].calls, 1u);
  EXPECT_EQ(seen[3].priority, 3u);
  EXPECT_EQ(seen[3].depth, 1u);
  EXPECT_EQ(If0()->activeEvents, 0x0101);

  // The loop then takes what the interrupt recorded.
  Pass();
  EXPECT_EQ(fakes::TraceList().front(), "getPending:0101");
  EXPECT_EQ(If0()->activeEvents, 0);
}

}  // namespace
}  // namespace stacktest
