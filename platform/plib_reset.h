// Peripheral-library call for the processor's software reset.
#pragma once

// Resets the processor through the reset controller: interrupts off, the
// system key unlocked, the reset bit set and then read, which starts the
// reset. Everything restarts from the reset vector; the call never returns.
[[noreturn]] void PLIB_RESET_SoftwareReset();
