// The application's Wi-Fi event callback: the text of each event it is
// handed, the events the driver stores without a text of their own
// reported by number, and the codes the driver never stores stopping the
// firmware.
#include <gtest/gtest.h>

#include <string>

#include "platform/plib_int.h"
#include "rondelk/wf_config.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/firmware_reset.h"

namespace {

class WifiEventCallbackTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    smtest::FirmwareReportingFromReset();
    ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
    ASSERT_TRUE(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2));
    g_outputConnectionContext = false;
  }
  std::string Printed(std::uint8_t event, std::uint16_t info) {
    (void)TakeConsole();
    EXPECT_EQ(Run([&] { WF_ProcessEvent(event, info); }), sim::Stop::kReturned);
    AdvanceMs(20);
    return TakeConsole();
  }
};

TEST_F(WifiEventCallbackTest, EachEventItsText) {
  EXPECT_EQ(Printed(WF_EVENT_CONNECTION_SUCCESSFUL, 0xFFFF), "Event: Connection Successful\r\n");
  EXPECT_TRUE(g_outputConnectionContext) << "the access point follows at the next pass";
  g_outputConnectionContext = false;
  EXPECT_EQ(Printed(WF_EVENT_CONNECTION_REESTABLISHED, 0), "Event: Connection Reestablished\r\n");
  EXPECT_TRUE(g_outputConnectionContext);
  EXPECT_EQ(Printed(WF_EVENT_CONNECTION_FAILED, 0x0700), "Event: Connection Failed : WF_PSK_HANDSHAKE_FAILURE\r\n");
  EXPECT_EQ(Printed(WF_EVENT_CONNECTION_TEMPORARILY_LOST, 1),
            "Event: Connection Temporarily Lost  -- eventInfo = 1, WF_BEACON_TIMEOUT\r\n");
  EXPECT_EQ(Printed(WF_EVENT_SCAN_RESULTS_READY, 12), "Event: Scan Results Ready,12results\r\n");
  EXPECT_EQ(Printed(WF_EVENT_INVALID_WPS_PIN, 0), "Invalid WPS PIN; connection failed\r\n");
  EXPECT_EQ(Printed(WF_EVENT_ERROR, 42), "Event: WiFi error occurred (42) See t_mgmtErrors and t_wfErrorEvents");
}

// The driver stores these when the module sends their indications: the
// board reports them and goes on.
TEST_F(WifiEventCallbackTest, StoredEventsWithoutATextAreReportedByNumber) {
  EXPECT_EQ(Printed(WF_EVENT_KEY_CALCULATION_REQUEST, 0), "Event: 8 (info 0)\r\n");
  EXPECT_EQ(Printed(WF_EVENT_IE_RESULTS_READY, 0x0102), "Event: 10 (info 258)\r\n");
  EXPECT_EQ(Printed(WF_EVENT_SOFT_AP, 0), "Event: 13 (info 0)\r\n");
  EXPECT_EQ(Printed(WF_EVENT_DISCONNECT_DONE, 0), "Event: 14 (info 0)\r\n");
}

TEST_F(WifiEventCallbackTest, ACodeTheDriverNeverStoresStopsTheFirmware) {
  for (const std::uint8_t code : {0, 6, 7, 11, 16, 255}) {
    SCOPED_TRACE(int{code});
    EXPECT_EQ(Run([code] { WF_ProcessEvent(code, 0); }), sim::Stop::kHalted);
    AdvanceMs(20);
    const std::string report = TakeConsole();
    EXPECT_NE(report.find("SYS_ASSERT occurred in file ../wf_config"), std::string::npos) << report;
    EXPECT_NE(report.find("Unknown WiFi Event"), std::string::npos) << report;
  }
}

}  // namespace
