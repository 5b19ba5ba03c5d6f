// Register access over SPI and the module's interrupt line: byte order,
// empty array calls, the line's enable that takes a request already
// signalled, the pending test, and the transfers a hibernating module
// refuses.
#include "platform/plib_int.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_eint.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_registers.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// These tests check single register transfers and the handling of the interrupt line, with the
// model's trace and frame counter as witnesses. SetUp starts the hardware and then clears the
// trace, so a test can compare the trace as a whole. The interrupt tests offer a message, let
// simulated time pass until the line falls, and then look at the line, its flag and the deferred
// service separately. The last tests set the power save state by hand to see what an access does
// in each.
class RegisterTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    HardwareStart();
    model().ClearTrace();
  }
  // An indication the host decodes without effect on the link: the scan
  // results ready.
  void OfferMessage() { model().QueueManagementMessage({WF_MGMT_INDICATE_TYPE, WF_EVENT_SCAN_RESULTS_READY_SUBTYPE, 0}); }
};

TEST_F(RegisterTest, SixteenBitValuesTravelMostSignificantByteFirst) {
  std::uint16_t back = 0;
  ASSERT_EQ(Run([&] {
              Write16BitWFRegister(g_RawIndexReg[RAW_UNUSED_ID], 0x1234);
              back = Read16BitWFRegister(g_RawIndexReg[RAW_UNUSED_ID]);
            }),
            sim::Stop::kReturned);
  EXPECT_EQ(back, 0x1234);
  // Reading back 0x1234 alone would not prove the order, since a swap in both directions cancels
  // out. The trace shows the value as the module took it, where such a swap would appear as 3412.
  EXPECT_EQ(model().Trace(), (std::vector<std::string>{"w16 22 1234", "r16 22 1234"}));
}

TEST_F(RegisterTest, EmptyArrayCallsClockNothing) {
  const auto frames = model().counters().spiFrames;
  const std::uint16_t index = model().Register(g_RawIndexReg[RAW_SCRATCH_ID]);
  // A marker that a read of length zero must leave as it is.
  std::uint8_t b = 0x5A;
  ASSERT_EQ(Run([&] {
              ReadWFArray(g_RawDataReg[RAW_SCRATCH_ID], &b, 0);
              WriteWFArray(g_RawDataReg[RAW_SCRATCH_ID], &b, 0);
            }),
            sim::Stop::kReturned);
  // Not even a command byte may go out: an empty call opens no SPI frame.
  EXPECT_EQ(model().counters().spiFrames, frames);
  EXPECT_EQ(model().Register(g_RawIndexReg[RAW_SCRATCH_ID]), index) << "the window's index did not move";
  EXPECT_EQ(b, 0x5A);
}

TEST_F(RegisterTest, EnablingTheLineWhileItIsLowInterruptsAtOnce) {
  // The request is signalled while the line is masked and its flag is then
  // cleared: no new edge will come.
  WF_EintDisable();
  OfferMessage();
  AdvanceUs(10);
  ASSERT_TRUE(model().LineLow());
  // With the flag gone and the line already low, the edge is lost, and the enable itself has to
  // notice the level.
  PLIB_INT_SourceFlagClear(INT_INT1);
  EXPECT_TRUE(WF_EintIsPending());
  ASSERT_FALSE(WiFiAsyncTaskPending());
  WF_EintEnable();
  // Enough simulated time for the interrupt routine to run.
  AdvanceUs(1);
  EXPECT_TRUE(WiFiAsyncTaskPending()) << "the interrupt routine deferred the service";
  EXPECT_TRUE(WF_EintIsDisabled()) << "the routine masked the line";
  EXPECT_TRUE(Settle());
  // The deferred service fetched the message exactly once.
  EXPECT_EQ(model().counters().mgmtMounts, 1u);
}

TEST_F(RegisterTest, PendingMeansLowWithNothingFlagged) {
  WF_EintDisable();
  // The flag is raised by hand without a message, which separates the flag from the level of the
  // line.
  PLIB_INT_SourceFlagSet(INT_INT1);
  EXPECT_FALSE(WF_EintIsPending()) << "flag set, line high";
  OfferMessage();
  AdvanceUs(10);
  // A set flag means the interrupt will come by itself, so the request does not count as pending
  // although the line is low.
  EXPECT_FALSE(WF_EintIsPending()) << "flag set, line low";
  PLIB_INT_SourceFlagClear(INT_INT1);
  EXPECT_TRUE(WF_EintIsPending());
  // The offered message is taken before the test ends, so no request is left open.
  WF_EintEnable();
  AdvanceUs(1);
  EXPECT_TRUE(Settle());
}

TEST_F(RegisterTest, AHibernatingModuleIsNeverAddressed) {
  // Only the host's record of the state is changed here; the check under test relies on that
  // record.
  SetPowerSaveState(WF_PS_HIBERNATE);
  const auto frames = model().counters().spiFrames;
  EXPECT_EQ(Run([] { (void)Read8BitWFRegister(WF_HOST_INTR_REG); }), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_spi"), std::string::npos);
  EXPECT_EQ(model().counters().spiFrames, frames + 1) << "chip select fell, but no byte was clocked";
}

TEST_F(RegisterTest, OutsidePsPollTheModuleIsNotTouchedBeforeAnAccess) {
  const auto frames = model().counters().spiFrames;
  ASSERT_EQ(Run([] { EnsureWFisAwake(); }), sim::Stop::kReturned);
  // With power save off there is nothing to wake: no transfer is made and no task is scheduled.
  EXPECT_EQ(model().counters().spiFrames, frames);
  EXPECT_FALSE(WiFiAsyncTaskPending());
}

TEST_F(RegisterTest, InPsPollAnAccessWakesTheModuleAndSchedulesTheSleep) {
  // The state is set before low power mode is switched on, and the trace is cleared after both, so
  // that it holds the wake-up alone.
  SetPowerSaveState(WF_PS_PS_POLL_DTIM_ENABLED);
  ASSERT_EQ(Run([] { WFConfigureLowPowerMode(WF_LOW_POWER_MODE_ON); }), sim::Stop::kReturned);
  model().ClearTrace();
  ASSERT_EQ(Run([] { EnsureWFisAwake(); }), sim::Stop::kReturned);
  EXPECT_EQ(Folded(model().Trace()), (std::vector<std::string>{"w16 3d 0000", "w16 3e 003e", "r16 3f 0000"}));
  EXPECT_TRUE(isSleepNeeded());
  // The return to sleep is not done within the access: it is noted as needed and left to the
  // asynchronous task.
  EXPECT_NE(g_asyncTaskFlags & ASYNC_POWER_SAVE_REQUEST, 0);
  SetPowerSaveState(WF_PS_OFF);
}

}  // namespace
}  // namespace wifitest
