// The WRX700 module's interrupt line: RE8 on external interrupt 1, falling
// edge, priority 3, sub-priority 0. The module holds the line low while it
// has something to report; the interrupt's flag is raised only by a falling
// edge, so every "enable the line" goes through WF_EintEnable, which takes
// a request already signalled by an earlier edge.
#pragma once

// Line masked, RE8 an input, falling edge, flag cleared, priority set. Does
// not enable the interrupt.
void WF_EintInit();
// Flags the interrupt first when RE8 is already low, then enables it.
void WF_EintEnable();
void WF_EintDisable();
[[nodiscard]] bool WF_EintIsDisabled();
// RE8 low while the interrupt's flag is clear: the module asks for service
// and nothing has been flagged.
[[nodiscard]] bool WF_EintIsPending();
