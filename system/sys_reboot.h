// Software reboot and the watchdog clear of the system services.
#pragma once

// Resets the processor; everything restarts from the reset vector.
[[noreturn]] void SYS_Reboot();

// Clears the watchdog timer. Harmless while the watchdog is off, as the
// image's configuration words leave it.
void SYS_WDT_Clear();
