// The console report's decoding of connection failures and losses: each
// code's text, the detail's table by the failure, and codes beyond a table
// printed as their number (they come from the module).
#include <string>

#include "tcpip/wifi/wf_debug_output.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

using ReportTest = WifiTest;

// The tests read back the text that the firmware prints on its console and compare it in full,
// line ends included. The first calls the decoder directly with an event and its info for each row
// of a table. The second shows that the access point report is only requested by its call and is
// printed by the next pass of the MAC process. In both, simulated time must pass after the call
// before the console holds the text.
TEST_F(ReportTest, FailuresAndLossesAsText) {
  struct Case {
    std::uint8_t event;
    // For a failure the high byte is the failure code and the low byte its detail. For a loss the
    // detail sits in the low byte.
    std::uint16_t info;
    const char* text;
  };
  // 0x0F03 is failure 0x0F with deauthentication reason 3. WPS and P2P details split into two half
  // bytes: in 0x118A, 8 gives EAP_REQ_M4 and 0xA gives DEVPASSWD_AUTH_FAILURE. In a loss, bit 7
  // marks a deauthentication and bit 6 a disassociation: 0x83 is reason 3 and 0x48 reason 8. Bit 7
  // is tested first, so 0xFF is deauthentication reason 127.
  const Case cases[] = {
      {WF_EVENT_CONNECTION_FAILED, 0x0F03, "Event: Connection Failed : WF_RECV_DEAUTH : WF_DEAUTH_LEAVING\r\n"},
      {WF_EVENT_CONNECTION_FAILED, 0x030F, "Event: Connection Failed : WF_AUTHENTICATION_FAILURE : WF_CHALLENGE_FAIL\r\n"},
      {WF_EVENT_CONNECTION_FAILED, 0x0A00, "Event: Connection Failed : WF_NO_SUITABLE_AP_FOUND_FAILURE\r\n"},
      {WF_EVENT_CONNECTION_FAILED, 0x118A, "Event: Connection Failed : WF_WPS_FAILURE : EAP_REQ_M4 : DEVPASSWD_AUTH_FAILURE\r\n"},
      {WF_EVENT_CONNECTION_FAILED, 0x12A3, "Event: Connection Failed : WF_P2P_FAILURE : P2PSTClient : WFD_LIMIT_REACHED\r\n"},
      {WF_EVENT_CONNECTION_TEMPORARILY_LOST, 1,
       "Event: Connection Temporarily Lost  -- eventInfo = 1, WF_BEACON_TIMEOUT\r\n"},
      {WF_EVENT_CONNECTION_PERMANENTLY_LOST, 0x83,
       "Event: Connection Permanently Lost  -- eventInfo = Received deauth : WF_DEAUTH_LEAVING\r\n"},
      {WF_EVENT_CONNECTION_TEMPORARILY_LOST, 0x48,
       "Event: Connection Temporarily Lost  -- eventInfo = Received disassoc : WF_DISASSOC_STA_HAS_LEFT\r\n"},
      // Beyond the tables: the numbers.
      {WF_EVENT_CONNECTION_FAILED, 0x1900, "Event: Connection Failed : 25\r\n"},
      {WF_EVENT_CONNECTION_FAILED, 0x0F64, "Event: Connection Failed : WF_RECV_DEAUTH : 100\r\n"},
      {WF_EVENT_CONNECTION_FAILED, 0x0463, "Event: Connection Failed : WF_ASSOCIATION_FAILURE : 99\r\n"},
      {WF_EVENT_CONNECTION_FAILED, 0x11F0, "Event: Connection Failed : WF_WPS_FAILURE : 15 : NOERR\r\n"},
      {WF_EVENT_CONNECTION_FAILED, 0x12B0, "Event: Connection Failed : WF_P2P_FAILURE : 11 : WFD_SUCCESS\r\n"},
      {WF_EVENT_CONNECTION_TEMPORARILY_LOST, 9, "Event: Connection Temporarily Lost  -- eventInfo = 9, 9\r\n"},
      {WF_EVENT_CONNECTION_PERMANENTLY_LOST, 0xFF,
       "Event: Connection Permanently Lost  -- eventInfo = Received deauth : 127\r\n"},
      // Other events print nothing.
      {WF_EVENT_CONNECTION_SUCCESSFUL, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    (void)TakeConsole();
    ASSERT_EQ(Run([&] { WF_OutputConnectionDebugMsg(c.event, c.info); }), sim::Stop::kReturned);
    // The console sends its text over simulated time; without the wait the comparison could see
    // part of a line.
    AdvanceMs(20);
    EXPECT_EQ(TakeConsole(), c.text);
  }
}

TEST_F(ReportTest, TheConnectedAccessPointIsPrintedAtTheNextPass) {
  DriverStart();
  Connect();
  (void)TakeConsole();
  // This call leaves a request behind; the text appears when WRX700_MACProcess runs.
  WF_OutputConnectionContext();
  AdvanceMs(20);
  EXPECT_EQ(TakeConsole(), "") << "nothing yet";
  ASSERT_EQ(Run([] { WRX700_MACProcess(nullptr); }), sim::Stop::kReturned);
  AdvanceMs(20);
  EXPECT_EQ(TakeConsole(), "  Connected BSSID  :  02:AB:CD:00:00:06\r\n            Channel:  6\r\n");
  // The first pass used up the request, so a second pass has nothing to print.
  ASSERT_EQ(Run([] { WRX700_MACProcess(nullptr); }), sim::Stop::kReturned);
  AdvanceMs(20);
  EXPECT_EQ(TakeConsole(), "") << "once";
}

}  // namespace
}  // namespace wifitest
