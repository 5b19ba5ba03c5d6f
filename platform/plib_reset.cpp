#include "platform/plib_reset.h"

#include "platform/regs/osc.h"

void PLIB_RESET_SoftwareReset() {
  // Nothing may touch the bus between the two key words and the reset
  // request, so no interrupt routine gets to run in between.
  (void)PLAT_IntDisable();
  SYSKEY = 0;
  SYSKEY = SYSKEY_UNLOCK1;
  SYSKEY = SYSKEY_UNLOCK2;
  RSWRSTSET = RSWRST_SWRST;
  (void)static_cast<std::uint32_t>(RSWRST);  // the read starts the reset
  // The reset takes effect within a few cycles of the read. Should it not
  // (a lock that did not open), stop here rather than run on as if reset.
  PLAT_Halt();
}
