// System start-up: the board, the processor's clocks and cache, interrupts,
// the tick and every system service, in a fixed order, before the network
// stack starts; and the system services' share of each main-loop pass.
#pragma once

// Brings the system up step by step (board, bus divider, flash wait
// states, cache and prefetch, multi-vector interrupts, tick, storage
// medium, reporting channels, random service, command processor, user I/O,
// file-system layer) and stops at the first step that fails, answering
// false without a message of its own. Last it mounts the page image
// read-only at /MyDrive1 and makes it the current directory; the mount's
// result is reported on the console and a failed mount does not fail the
// start. An erased or broken image mounts too (it has no files); the mount
// fails only when it cannot be recorded.
[[nodiscard]] bool SYS_Initialize();

// One main-loop pass of the system services: the command processor, then
// user I/O.
void SYS_Tasks();

// The storage media driver on the image's storage description. False when
// the driver refuses it.
[[nodiscard]] bool SYS_DRIVERS_Initialize();
