// The Ethernet image's task: the controller reports no events, so every
// pass assumes receive pending and transmit done, and nothing is asked of
// or acknowledged to the driver.
#include <gtest/gtest.h>

#include "tests/unit/tcpip/core/stack_fixture.h"

namespace stacktest {
namespace {

class EthTaskTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    ASSERT_TRUE(Start());
    (void)Sent();
  }
};

TEST_F(EthTaskTest, EveryPassPollsTheReceivePathWhateverWasRecorded) {
  for (int i = 1; i <= 5; ++i) {
    Pass();
    EXPECT_EQ(testmac::stats().getHeaderCalls, static_cast<unsigned>(i));
  }
  // A recorded event adds to the assumed ones; the dispatch runs as always.
  TCPIPMacEventCB(If0(), TCPIP_EV_TX_ABORT);
  Pass();
  EXPECT_EQ(testmac::stats().getHeaderCalls, 6u);
  EXPECT_EQ(newTcpipErrorEventCnt, 1u);
}

TEST_F(EthTaskTest, TheDriverIsNeitherAskedNorAcknowledgedNorConnected) {
  TCPIPMacEventCB(If0(), TCPIP_EV_RX_PKTPEND);
  Pass(3);
  // The Ethernet object has no event slots: a call would have stopped the
  // test on an empty slot.
  EXPECT_EQ(testmac::stats().ackCalls, 0u);
  EXPECT_EQ(testmac::stats().getPendingCalls, 0u);
  EXPECT_EQ(testmac::stats().connectCalls, 0u);
  EXPECT_EQ(testmac::stats().processCalls, 0u);
  EXPECT_EQ(testmac::stats().asyncPendingCalls, 0u);
}

}  // namespace
}  // namespace stacktest
