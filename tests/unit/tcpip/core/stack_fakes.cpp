#include "tests/unit/tcpip/core/stack_fakes.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The system tick as these tests have it, and the random word: link-time
// doubles of system/sys_tick.cpp and of SYS_GENERATE_RANDOM_DWORD, defined
// here under the firmware's own declarations, so the linker takes these and
// leaves the system services' objects that hold the real ones out of the
// executable (one of them pulled in by something else would be a duplicate
// definition, a link error, never a silent mix). The core timer never runs
// here: a test plays the tick interrupt for the timers (FireTick), can make
// a timer's creation fail, and reads the rates set. Sampling the board's
// clock jitter for the random word is slow and proves nothing here.
struct _tag_TickNode {
  SYS_TICK_TIMER_FUNC fn;
  std::uint32_t rate;
};

vrx::Polled<SYS_TICK> _SystemTickCount;
std::uint32_t _SystemTickResolution = 500;

namespace fakes {
namespace {

constexpr std::size_t kTraceEntries = 4096;
struct Entry {
  char text[40];
};
Entry traceLog[kTraceEntries];
std::size_t traceCount = 0;

TickState tickState;
// The timers alive, in creation order (a null slot is free). Their nodes
// come from malloc as the real ones do, so a timer left behind shows in the
// general-purpose heap too.
_tag_TickNode* timers[8] = {};

std::size_t failMallocBytes = 0;

}  // namespace

void TraceReset() { traceCount = 0; }

void Trace(const char* what, std::uint32_t arg) {
  if (traceCount == kTraceEntries) return;
  char* t = traceLog[traceCount++].text;
  if (arg == 0) {
    std::snprintf(t, sizeof traceLog[0].text, "%s", what);
  } else if (std::strcmp(what, "conn") == 0 || std::strcmp(what, "ack") == 0 ||
             std::strcmp(what, "getPending") == 0 || std::strcmp(what, "handler") == 0) {
    std::snprintf(t, sizeof traceLog[0].text, "%s:%04X", what, static_cast<unsigned>(arg));
  } else {
    std::snprintf(t, sizeof traceLog[0].text, "%s:%u", what, static_cast<unsigned>(arg));
  }
}

std::vector<std::string> TraceList() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < traceCount; ++i) out.emplace_back(traceLog[i].text);
  return out;
}

std::vector<std::string> TraceOf(const std::string& prefix) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < traceCount; ++i) {
    if (std::strncmp(traceLog[i].text, prefix.c_str(), prefix.size()) == 0) {
      out.emplace_back(traceLog[i].text);
    }
  }
  return out;
}

TickState& tick() { return tickState; }

void FireTick() {
  for (const _tag_TickNode* t : timers) {
    if (t != nullptr && t->rate != 0) t->fn(_SystemTickCount);
  }
}

void FailNextMalloc(std::size_t bytes) { failMallocBytes = bytes; }

std::size_t GeneralHeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

void Reset() {
  TraceReset();
  tickState = TickState{};
  for (_tag_TickNode*& t : timers) {
    // Timers a test left behind (a stack that was not torn down).
    std::free(t);
    t = nullptr;
  }
  failMallocBytes = 0;
  _SystemTickResolution = 500;
}

}  // namespace fakes

// ---- The tick timers ---------------------------------------------------------------------

SystemTickHandle SYS_TICK_TimerCreate(SYS_TICK_TIMER_FUNC tFunc) {
  fakes::TickState& t = fakes::tick();
  ++t.creates;
  if (t.failCreate || tFunc == nullptr) return nullptr;
  for (_tag_TickNode*& slot : fakes::timers) {
    if (slot != nullptr) continue;
    slot = static_cast<_tag_TickNode*>(std::malloc(sizeof(_tag_TickNode)));
    if (slot == nullptr) return nullptr;
    *slot = _tag_TickNode{tFunc, 0};
    ++t.live;
    t.fn = tFunc;
    return slot;
  }
  ADD_FAILURE() << "more tick timers alive than the double holds";
  return nullptr;
}

bool SYS_TICK_TimerSetRate(SystemTickHandle h, std::uint32_t rate) {
  for (_tag_TickNode* slot : fakes::timers) {
    if (slot != nullptr && slot == h) {
      slot->rate = rate;
      fakes::tick().rate = rate;
      return true;
    }
  }
  return false;
}

bool SYS_TICK_TimerDelete(SystemTickHandle h) {
  fakes::TickState& t = fakes::tick();
  ++t.deletes;
  for (_tag_TickNode*& slot : fakes::timers) {
    if (slot != nullptr && slot == h) {
      std::free(slot);
      slot = nullptr;
      --t.live;
      return true;
    }
  }
  return false;
}

// ---- The random word --------------------------------------------------------------------------

std::uint32_t SYS_GENERATE_RANDOM_DWORD() { return 0x5EED1234u; }

// ---- malloc, wrapped by the linker ---------------------------------------------------------

extern "C" void* __real_malloc(std::size_t n);

extern "C" void* __wrap_malloc(std::size_t n) {
  if (n != 0 && n == fakes::failMallocBytes) {
    fakes::failMallocBytes = 0;
    return nullptr;
  }
  return __real_malloc(n);
}
