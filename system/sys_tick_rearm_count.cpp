// The tick's re-arm from the current count, the Ethernet debug image's
// (see sys_tick.h). Each period starts when the interrupt routine gets
// here, so the tick runs slow by the routine's latency and a late tick
// does not make up the ones it missed.
#include "platform/vrx.h"
#include "system/sys_tick.h"

std::uint32_t _SystemTickNextCompare(std::uint32_t updateRate) {
  return PLAT_CoreTimerGet() + updateRate;
}
