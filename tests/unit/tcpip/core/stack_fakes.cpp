#include "tests/unit/tcpip/core/stack_fakes.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>

// The system services' tick timers are the real ones; the calls the stack
// makes are wrapped by the linker (see CMakeLists.txt), so a test can make
// the creation fail and can play the tick interrupt for the stack's timer.
// The random word is wrapped the same way: sampling the board's clock
// jitter is slow and proves nothing here.
extern "C" {
SystemTickHandle __real__Z20SYS_TICK_TimerCreatePFvjE(SYS_TICK_TIMER_FUNC tFunc);
bool __real__Z21SYS_TICK_TimerSetRatePK13_tag_TickNodej(SystemTickHandle h, std::uint32_t rate);
bool __real__Z20SYS_TICK_TimerDeletePK13_tag_TickNode(SystemTickHandle h);
}

namespace fakes {
namespace {

constexpr std::size_t kTraceEntries = 4096;
struct Entry {
  char text[40];
};
Entry traceLog[kTraceEntries];
std::size_t traceCount = 0;

TickState tickState;
struct Timer {
  SystemTickHandle h;
  SYS_TICK_TIMER_FUNC fn;
  std::uint32_t rate;
};
Timer timers[8];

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
  for (const Timer& t : timers) {
    if (t.h != nullptr && t.rate != 0) t.fn(_SystemTickCount);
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
  for (const Timer& t : timers) {
    // Timers a test left behind (a stack that was not torn down).
    if (t.h != nullptr) (void)__real__Z20SYS_TICK_TimerDeletePK13_tag_TickNode(t.h);
  }
  for (Timer& t : timers) t = Timer{};
  failMallocBytes = 0;
  _SystemTickResolution = 500;
}

}  // namespace fakes

// ---- Tick timer calls ----------------------------------------------------------------------

extern "C" SystemTickHandle __wrap__Z20SYS_TICK_TimerCreatePFvjE(SYS_TICK_TIMER_FUNC tFunc) {
  fakes::TickState& t = fakes::tick();
  ++t.creates;
  if (t.failCreate) return nullptr;
  const SystemTickHandle h = __real__Z20SYS_TICK_TimerCreatePFvjE(tFunc);
  if (h == nullptr) return nullptr;
  for (fakes::Timer& slot : fakes::timers) {
    if (slot.h == nullptr) {
      slot = fakes::Timer{h, tFunc, 0};
      break;
    }
  }
  ++t.live;
  t.fn = tFunc;
  return h;
}

extern "C" bool __wrap__Z21SYS_TICK_TimerSetRatePK13_tag_TickNodej(SystemTickHandle h,
                                                                   std::uint32_t rate) {
  for (fakes::Timer& slot : fakes::timers) {
    if (slot.h == h) slot.rate = rate;
  }
  fakes::tick().rate = rate;
  return __real__Z21SYS_TICK_TimerSetRatePK13_tag_TickNodej(h, rate);
}

extern "C" bool __wrap__Z20SYS_TICK_TimerDeletePK13_tag_TickNode(SystemTickHandle h) {
  fakes::TickState& t = fakes::tick();
  ++t.deletes;
  const bool found = __real__Z20SYS_TICK_TimerDeletePK13_tag_TickNode(h);
  if (found) {
    for (fakes::Timer& slot : fakes::timers) {
      if (slot.h == h) slot = fakes::Timer{};
    }
    --t.live;
  }
  return found;
}

// ---- The random service --------------------------------------------------------------------

extern "C" std::uint32_t __wrap__Z25SYS_GENERATE_RANDOM_DWORDv() { return 0x5EED1234u; }

// ---- malloc, wrapped by the linker ---------------------------------------------------------

extern "C" void* __real_malloc(std::size_t n);

extern "C" void* __wrap_malloc(std::size_t n) {
  if (n != 0 && n == fakes::failMallocBytes) {
    fakes::failMallocBytes = 0;
    return nullptr;
  }
  return __real_malloc(n);
}
