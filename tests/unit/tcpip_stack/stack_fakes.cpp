/*
 * Replaces the tick timers, random source and malloc with controllable versions, and keeps a text
 * trace that tests can read back. Timers live in a fixed table whose slots serve as handles, and
 * they run only when FireTick is called. Reset clears the trace, timers, counters and any armed
 * malloc failure, so call it between tests.
 */
#include "tests/unit/tcpip_stack/stack_fakes.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "system/sys_random.h"

// ---- The system tick (in place of the system services' timers) -----------------------

vrx::Polled<SYS_TICK> _SystemTickCount;
std::uint32_t _SystemTickResolution = 500;

struct _tag_TickNode {
  SYS_TICK_TIMER_FUNC fn;
  std::uint32_t rate;
  bool live;
};

namespace fakes {
namespace {

constexpr std::size_t kTraceEntries = 4096;
struct Entry {
  char text[40];
};
Entry traceLog[kTraceEntries];
std::size_t traceCount = 0;

TickState tickState;
_tag_TickNode timers[8];

// Size of the request to fail; zero means no failure is armed.
std::size_t failMallocBytes = 0;

}  // namespace

void TraceReset() { traceCount = 0; }

void Trace(const char* what, std::uint32_t arg) {
  // Once the log is full, later entries are dropped and the earliest are kept.
  if (traceCount == kTraceEntries) return;
  char* t = traceLog[traceCount++].text;
  // A zero argument leaves just the name. Otherwise four names print hex and the rest decimal: 31
  // gives "ack:001F" but "send:31".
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
    // Matches by prefix, so "conn" also returns "conn:0050" and any longer name starting with it.
    if (std::strncmp(traceLog[i].text, prefix.c_str(), prefix.size()) == 0) {
      out.emplace_back(traceLog[i].text);
    }
  }
  return out;
}

TickState& tick() { return tickState; }

void FireTick() {
  for (const _tag_TickNode& t : timers) {
    // A timer has rate 0 until SYS_TICK_TimerSetRate is called, so it does not fire before then.
    // The callback gets the current count, which is not advanced here.
    if (t.live && t.rate != 0) t.fn(_SystemTickCount);
  }
}

void FailNextMalloc(std::size_t bytes) { failMallocBytes = bytes; }

std::size_t GeneralHeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  // Adds mmapped blocks to the arena bytes, since large allocations bypass the arena.
  return mi.uordblks + mi.hblkhd;
}

void Reset() {
  TraceReset();
  tickState = TickState{};
  for (_tag_TickNode& t : timers) t = _tag_TickNode{};
  failMallocBytes = 0;
  _SystemTickResolution = 500;
}

}  // namespace fakes

// ---- Tick timer calls --------------------------------------------------------------------

SystemTickHandle SYS_TICK_TimerCreate(SYS_TICK_TIMER_FUNC tFunc) {
  fakes::TickState& t = fakes::tick();
  // Counted before the checks, so failed attempts show up too, whereas live counts successes only.
  ++t.creates;
  if (t.failCreate || tFunc == nullptr) return nullptr;
  for (_tag_TickNode& n : fakes::timers) {
    if (!n.live) {
      n = _tag_TickNode{tFunc, 0, true};
      ++t.live;
      t.fn = tFunc;
      return &n;
    }
  }
  return nullptr;
}

bool SYS_TICK_TimerSetRate(SystemTickHandle h, std::uint32_t rate) {
  auto* n = const_cast<_tag_TickNode*>(h);
  // A deleted timer's handle still points into the table, so the live flag is what rejects it.
  if (n == nullptr || !n->live) return false;
  n->rate = rate;
  fakes::tick().rate = rate;
  return true;
}

bool SYS_TICK_TimerDelete(SystemTickHandle h) {
  fakes::TickState& t = fakes::tick();
  ++t.deletes;
  auto* n = const_cast<_tag_TickNode*>(h);
  if (n == nullptr || !n->live) return false;
  n->live = false;
  --t.live;
  return true;
}

// ---- The random service ------------------------------------------------------------------

std::uint32_t SYS_GENERATE_RANDOM_DWORD() { return 0x5EED1234u; }

// ---- malloc, wrapped by the linker ---------------------------------------------------------

extern "C" void* __real_malloc(std::size_t n);

extern "C" void* __wrap_malloc(std::size_t n) {
  // Only an exact size match fails, and only once. The zero test keeps malloc(0) from matching the
  // unarmed state.
  if (n != 0 && n == fakes::failMallocBytes) {
    fakes::failMallocBytes = 0;
    return nullptr;
  }
  return __real_malloc(n);
}
