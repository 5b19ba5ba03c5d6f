// The tick's re-arm on the grid of the first compare (see sys_tick.h).
#include "platform/vrx.h"
#include "system/sys_tick.h"

std::uint32_t _SystemTickNextCompare(std::uint32_t updateRate) {
  return PLAT_CoreCompareGet() + updateRate;
}
