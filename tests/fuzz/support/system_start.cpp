/*
 * Runs the start-up sequence as one step under MustReturn, checking the result of each call that
 * reports one.
 */
#include "tests/fuzz/support/system_start.h"

#include "platform/plib_int.h"
#include "platform/vrx.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tests/fuzz/support/fuzz_board.h"
#include "tests/fuzz/support/fuzz_check.h"

namespace fuzzboard {

void StartSystemServices(bool console) {
  MustReturn("the system start", [console] {
    FUZZ_CHECK(_SYS_DEBUG_INIT(SYS_MODULE_UART_2), "the debug channel did not start");
    if (console) FUZZ_CHECK(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2), "the console did not start");
    PLIB_INT_MultiVectorSelect();
    FUZZ_CHECK(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500), "the tick did not start");
    // Comes last, so that interrupts are let in only with multi-vector mode selected and the tick
    // set up.
    PLAT_IntEnable();
  });
}

}  // namespace fuzzboard
