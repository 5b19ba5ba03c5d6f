/*
 * Starts the real-time clock once its source runs, and reads date and time through one shared
 * settling loop.
 */
#include "system/sys_rtcc.h"

#include "platform/plib_rtcc.h"
#include "system/sys_tick.h"

namespace {

constexpr unsigned kClockWaits = 50;  // of 1 ms each

std::uint32_t ReadSettled(std::uint32_t (*read)()) {
  std::uint32_t v = read();
  for (;;) {
    std::uint32_t again = read();
    if (again == v) return v;
    v = again;
  }
}

}  // namespace

bool SYS_RTCC_Initialize(std::uint32_t time, std::uint32_t date) {
  PLIB_RTCC_Initialize();
  unsigned waits = 0;
  while (PLIB_RTCC_ClockStatus() != RTCC_CLK_ON) {
    // The status is tested before the limit, so it is read once more after the 50th wait, 51 reads
    // at most.
    if (waits == kClockWaits) return false;
    SYS_TICK_MsDelay(1);
    ++waits;
  }
  PLIB_RTCC_Open(time, date, 0);
  return true;
}

std::uint32_t SYS_RTCC_DateGet() { return ReadSettled(PLIB_RTCC_DateRead); }

std::uint32_t SYS_RTCC_TimeGet() { return ReadSettled(PLIB_RTCC_TimeRead); }
