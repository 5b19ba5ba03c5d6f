// The Wi-Fi driver's console report: the banner and settings dump the
// connect sequence prints before it asks the module to connect (every value
// read back from the module but the SSID), the check of the built-in
// default SSID at driver start, the print of the connected access point
// (deferred to the stack's next pass) and the decoding of connection
// failures and losses into text.
//
// Codes come from the module and index text tables: one beyond a table has
// no text, and its number is printed instead. Keys, pass phrases and PINs
// are never printed.
//
// Main loop only; the dump and the access point's print make blocking
// management requests.
#pragma once

#include <cstdint>

void OutputDemoHeader();
// An empty built-in default SSID stops the firmware (after saying so).
void ValidateConfig();
// Asks for the connected access point's print at the next stack pass.
void WF_OutputConnectionContext();
// The print itself: the BSSID and channel the module reports.
void _WF_OutputConnectionContext();
// Event 2 (connection failed), 3 (temporarily lost) or 4 (permanently
// lost) with its info, as text; any other event prints nothing.
void WF_OutputConnectionDebugMsg(std::uint8_t event, std::uint16_t eventInfo);
