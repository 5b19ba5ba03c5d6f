/*
 * Turns one Wi-Fi event code into console output, by a fixed message, the driver's own debug
 * output helpers or the bare numbers, and keeps no state between calls.
 */
#include "rondelk/wf_config.h"

#include <cstdio>

#include "system/sys_debug.h"
#include "tcpip/wifi/wf_debug_output.h"
#include "tcpip/wifi/wf_event_handler.h"

namespace {

constexpr char kModule[] = "../wf_config";
// Holds the longest count: a 16-bit info has at most five digits, so 65535 takes six bytes with
// its terminator.
constexpr std::size_t kCountText = 8;

}  // namespace

void WF_ProcessEvent(std::uint8_t event, std::uint16_t eventInfo) {
  switch (event) {
    case WF_EVENT_CONNECTION_SUCCESSFUL:
      _SYS_CONSOLE_MESSAGE("Event: Connection Successful\r\n");
      WF_OutputConnectionContext();
      break;
    case WF_EVENT_CONNECTION_FAILED:
    case WF_EVENT_CONNECTION_TEMPORARILY_LOST:
    // The three codes share this call, so the event goes along with its info to tell them apart.
    case WF_EVENT_CONNECTION_PERMANENTLY_LOST: WF_OutputConnectionDebugMsg(event, eventInfo); break;
    case WF_EVENT_CONNECTION_REESTABLISHED:
      _SYS_CONSOLE_MESSAGE("Event: Connection Reestablished\r\n");
      WF_OutputConnectionContext();
      break;
    case WF_EVENT_SCAN_RESULTS_READY: {
      _SYS_CONSOLE_MESSAGE("Event: Scan Results Ready,");
      char count[kCountText];
      // For this event the info is the number of results; it widens to int, so %d prints it
      // without a sign.
      std::snprintf(count, sizeof count, "%d", eventInfo);
      _SYS_CONSOLE_MESSAGE(count);
      _SYS_CONSOLE_MESSAGE("results\r\n");
      break;
    }
    case WF_EVENT_INVALID_WPS_PIN: _SYS_CONSOLE_MESSAGE("Invalid WPS PIN; connection failed\r\n"); break;
    case WF_EVENT_ERROR:
      _SYS_CONSOLE_PRINT("Event: WiFi error occurred (%d) See t_mgmtErrors and t_wfErrorEvents", eventInfo);
      break;
    // Codes the driver stores when the module sends their indications,
    // with no text of their own: reported, and the board goes on.
    case WF_EVENT_KEY_CALCULATION_REQUEST:
    case WF_EVENT_IE_RESULTS_READY:
    case WF_EVENT_SOFT_AP:
    case WF_EVENT_DISCONNECT_DONE: _SYS_CONSOLE_PRINT("Event: %d (info %d)\r\n", event, eventInfo); break;
    // A code without a label above ends in this assertion, so a newly stored event needs its own
    // case first.
    default: _SYS_ASSERT(__LINE__, kModule, "Unknown WiFi Event");
  }
}
