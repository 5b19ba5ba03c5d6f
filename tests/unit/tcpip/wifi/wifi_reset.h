// The Wi-Fi driver's state that a board reset would set back, for the unit
// tests and the fuzz targets that run the driver many times in one process.
#pragma once

namespace wifitest {

// The driver's state that a board reset would set back but that survives
// from one test case (or fuzz input) to the next in the same process (an
// assertion leaves an exchange open, for one), as the statics start. The
// driver start itself resets what it keeps of the module.
void WifiFirmwareFromReset();

}  // namespace wifitest
