#include "system/sys_tick.h"

#include <cstdlib>

#include "platform/plib_int.h"
#include "system/sys_clk.h"

struct _tag_TickNode {
  _tag_TickNode* next;
  SYS_TICK_TIMER_FUNC tFunc;
  std::uint32_t rate;     // period in ticks; 0: stopped
  std::uint32_t currCnt;  // ticks left until the next expiry
};

vrx::Polled<SYS_TICK> _SystemTickCount;
std::uint32_t _SystemTickResolution = 0;

namespace {

constexpr unsigned kTickPriority = 4;
constexpr unsigned kTickSubPriority = 1;

// Core-timer counts per tick; the core timer runs at half the system clock.
std::uint32_t _SystemTickUpdateRate = 0;
// The timer list, shared with the tick interrupt: the main loop changes it
// only with the core-timer interrupt masked.
_tag_TickNode* _tickHead = nullptr;
_tag_TickNode* _tickTail = nullptr;

// Masks the tick interrupt and answers whether it was unmasked, so that a
// caller running with it masked (start-up, or a critical section of its
// own) does not get it unmasked behind its back.
bool TickMask() {
  const bool was = PLIB_INT_SourceIsEnabled(INT_CT);
  PLIB_INT_SourceDisable(INT_CT);
  return was;
}

void TickRestore(bool was) {
  if (was) PLIB_INT_SourceEnable(INT_CT);
}

// Only handles of timers in the list are ever dereferenced.
_tag_TickNode* Find(SystemTickHandle h) {
  for (_tag_TickNode* n = _tickHead; n != nullptr; n = n->next)
    if (n == h) return n;
  return nullptr;
}

std::uint64_t CoreCounts(std::uint32_t n, std::uint64_t perSecond) {
  return static_cast<std::uint64_t>(SYS_CLK_ClockGet()) / 2u * n / perSecond;
}

}  // namespace

bool SYS_TICK_Initialize(std::uint32_t sysClock, std::uint32_t ticksPerSec) {
  if (ticksPerSec == 0) return false;
  const std::uint64_t rate = sysClock / (2u * static_cast<std::uint64_t>(ticksPerSec));
  // A period of 0 counts would interrupt without end.
  if (rate == 0) return false;
  PLIB_INT_SourceDisable(INT_CT);
  _SystemTickResolution = ticksPerSec;
  _SystemTickUpdateRate = static_cast<std::uint32_t>(rate);
  _tickHead = _tickTail = nullptr;
  PLIB_INT_SourceFlagClear(INT_CT);
  PLAT_CoreTimerSet(0);
  PLAT_CoreCompareSet(_SystemTickUpdateRate);
  PLIB_INT_VectorPrioritySet(INT_CORE_TIMER_VECTOR, kTickPriority);
  PLIB_INT_VectorSubPrioritySet(INT_CORE_TIMER_VECTOR, kTickSubPriority);
  PLIB_INT_SourceEnable(INT_CT);
  return true;
}

void _SystemTickIntHandler() {
  ++_SystemTickCount;
  const SYS_TICK now = _SystemTickCount;
  for (_tag_TickNode* n = _tickHead; n != nullptr; n = n->next) {
    if (n->rate == 0) continue;
    if (--n->currCnt == 0) {
      n->currCnt = n->rate;
      n->tFunc(now);
    }
  }
  // The flag is cleared before the compare is re-armed: if this interrupt
  // ran so late that the next compare is already passed, re-arming raises
  // the flag again and the missed tick is taken at once.
  PLIB_INT_SourceFlagClear(INT_CT);
  PLAT_CoreCompareSet(_SystemTickNextCompare(_SystemTickUpdateRate));
}

SystemTickHandle SYS_TICK_TimerCreate(SYS_TICK_TIMER_FUNC tFunc) {
  if (tFunc == nullptr) return nullptr;
  auto* n = static_cast<_tag_TickNode*>(std::malloc(sizeof(_tag_TickNode)));
  if (n == nullptr) return nullptr;
  n->next = nullptr;
  n->tFunc = tFunc;
  n->rate = 0;
  n->currCnt = 0;
  const bool was = TickMask();
  if (_tickHead == nullptr) {
    _tickHead = _tickTail = n;
  } else {
    _tickTail->next = n;
    _tickTail = n;
  }
  TickRestore(was);
  return n;
}

bool SYS_TICK_TimerSetRate(SystemTickHandle h, std::uint32_t rate) {
  if (h == nullptr) return false;
  const bool was = TickMask();
  _tag_TickNode* n = Find(h);
  if (n != nullptr) {
    n->rate = rate;
    n->currCnt = rate;
  }
  TickRestore(was);
  return n != nullptr;
}

bool SYS_TICK_TimerDelete(SystemTickHandle h) {
  if (_tickHead == nullptr || h == nullptr) return false;
  const bool was = TickMask();
  _tag_TickNode* found = nullptr;
  if (_tickHead == h) {
    found = _tickHead;
    _tickHead = found->next;
    if (_tickHead == nullptr) _tickTail = nullptr;
  } else {
    for (_tag_TickNode* prev = _tickHead; prev->next != nullptr; prev = prev->next) {
      if (prev->next == h) {
        found = prev->next;
        prev->next = found->next;
        if (_tickTail == found) _tickTail = prev;
        break;
      }
    }
  }
  TickRestore(was);
  std::free(found);
  return found != nullptr;
}

void SYS_TICK_MsDelay(std::uint32_t mSec) { SYS_TICK_CoreCountsWait(CoreCounts(mSec, 1000u)); }

void SYS_TICK_UsDelay(std::uint32_t uSec) { SYS_TICK_CoreCountsWait(CoreCounts(uSec, 1000000u)); }

void SYS_TICK_NsDelay(std::uint32_t nSec) {
  const std::uint64_t counts = CoreCounts(nSec, 1000000000u);
  SYS_TICK_CoreCountsWait(counts != 0 ? counts : 1u);
}
