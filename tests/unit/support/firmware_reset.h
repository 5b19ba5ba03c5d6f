// Firmware state that a board reset would clear but that survives from one
// test case to the next in the same process: the reporting channels'
// bindings and the cached system clock. Header only, so tests that do not
// link the firmware's reporting code need not include it.
#pragma once

#include "system/sys_clk.h"
#include "system/sys_debug.h"

namespace smtest {

inline void FirmwareReportingFromReset() {
  debug_handle = nullptr;
  console_handle = nullptr;
  _SystemClockFreq = SYS_CLK_UNKNOWN;
}

}  // namespace smtest
