/*
 * Passes a reboot to the platform library and clears the watchdog.
 */
#include "system/sys_reboot.h"

#include "platform/plib_reset.h"
#include "platform/regs/osc.h"

void SYS_Reboot() { PLIB_RESET_SoftwareReset(); }

void SYS_WDT_Clear() { WDTCONSET = WDTCON_WDTCLR; }
