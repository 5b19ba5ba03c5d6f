// The system tick: the core timer interrupts _SystemTickResolution times a
// second, the interrupt advances _SystemTickCount and runs the callbacks of
// expired tick timers. Busy-wait delays on the core timer serve drivers that
// wait a few micro- or milliseconds.
//
// Time-outs elsewhere are written in ticks and compared by unsigned 32-bit
// subtraction of tick counts, which stays right across the wrap.
#pragma once

#include <cstdint>

#include "platform/vrx.h"

using SYS_TICK = std::uint32_t;

// Ticks since the tick started; written only by the tick interrupt. Reading
// it is a poll point, so a loop that waits for it lets time pass.
extern vrx::Polled<SYS_TICK> _SystemTickCount;
// Ticks per second (500 on this board).
extern std::uint32_t _SystemTickResolution;

// A tick timer. Callbacks run in the tick interrupt with the tick count at
// expiry; by convention they only count or set flags for the main loop, and
// they never create, delete or re-rate timers.
struct _tag_TickNode;
using SystemTickHandle = const _tag_TickNode*;
using SYS_TICK_TIMER_FUNC = void (*)(SYS_TICK currSysTick);

// Starts the tick: the core timer interrupts every sysClock / (2 x
// ticksPerSec) counts, at priority 4, sub-priority 1. Empties the timer list
// (without freeing timers). False for 0 ticks per second, and nothing runs.
[[nodiscard]] bool SYS_TICK_Initialize(std::uint32_t sysClock, std::uint32_t ticksPerSec);

// A stopped timer, appended to the list; null for a null callback or when
// there is no memory.
[[nodiscard]] SystemTickHandle SYS_TICK_TimerCreate(SYS_TICK_TIMER_FUNC tFunc);
// Runs the timer every `rate` ticks from now on (0 stops it). False when the
// handle is null or not a timer in the list; nothing is changed then.
[[nodiscard]] bool SYS_TICK_TimerSetRate(SystemTickHandle h, std::uint32_t rate);
// Unlinks and frees the timer. False when it is not in the list.
[[nodiscard]] bool SYS_TICK_TimerDelete(SystemTickHandle h);

// Busy-wait delays on the core timer; interrupts keep being served. The
// arithmetic is 64-bit, so any argument waits as long as it says (the core
// timer wraps about every 107 s at 80 MHz; longer waits are counted across
// the wraps).
void SYS_TICK_MsDelay(std::uint32_t mSec);
void SYS_TICK_UsDelay(std::uint32_t uSec);
// At least one core-timer count.
void SYS_TICK_NsDelay(std::uint32_t nSec);
// Spins until `counts` core-timer counts (half the system clock) have
// passed; interrupts keep being served. For drivers whose waits are worked
// out in counts. Inline, so that a driver's wait does not pull the tick
// itself into a program. The elapsed count is summed in 64 bits from 32-bit
// differences: the wait is right across any number of core-timer wraps, as
// the loop looks at the timer far more often than once a wrap.
inline void SYS_TICK_CoreCountsWait(std::uint64_t counts) {
  std::uint32_t last = PLAT_CoreTimerGet();
  std::uint64_t elapsed = 0;
  while (elapsed < counts) {
    const std::uint32_t now = PLAT_CoreTimerGet();
    elapsed += static_cast<std::uint32_t>(now - last);
    last = now;
  }
}

// The core timer's interrupt routine (vector 0).
void _SystemTickIntHandler();

// The tick's re-arm: the core-timer compare value of the next tick, given
// the counts per tick. The image chooses one of two by what it links:
//   sys_tick_rearm.cpp (system_tick_rearm, what system_services brings):
//     the previous compare plus one period, so the tick stays on the grid
//     of the first compare whatever the interrupt latency, and a late tick
//     is followed at once by the ones it missed;
//   sys_tick_rearm_count.cpp (system_tick_rearm_count, the Ethernet debug
//     image): the current count plus one period, so every tick is at least
//     one period after the last one was taken; the latency of each is lost
//     and ticks missed while interrupts were off are not made up.
[[nodiscard]] std::uint32_t _SystemTickNextCompare(std::uint32_t updateRate);
