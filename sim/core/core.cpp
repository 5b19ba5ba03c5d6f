// Time, events, the register file, poll points, idle, host input, misuse
// and status reports, guarded runs, halt and reset.
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/regs/map.h"
#include "platform/vrx.h"
#include "sim/core/core_state.h"
#include "sim/core/wire.h"

namespace sim {
namespace detail {

CoreState g;

namespace {

// ---- Time ----------------------------------------------------------------

struct LiveClock {
  Nanos hostEpoch = 0;  // host monotonic time when live time began
  Nanos base = 0;       // board time at that moment
};
LiveClock live;

Nanos ClockMonotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1000000000u + static_cast<Nanos>(ts.tv_nsec);
}

// The host's monotonic clock as live time reads it. Every poll point reads
// it, and a busy-wait on an SPI byte makes a handful of reads between two
// bytes, so on an x86-64 host with an invariant time-stamp counter it is
// read through the counter (a third of clock_gettime's cost), scaled by a
// rate measured against the monotonic clock and anchored to it again after
// every idle sleep. Until the rate is known, and on other hosts, it is
// clock_gettime itself. Readings never go backwards.
#if defined(__x86_64__)
class HostClock {
 public:
  HostClock() : counter_(InvariantCounter()) {
    if (counter_) {
      anchorTicks_ = __rdtsc();
      anchorNs_ = ClockMonotonic();
    }
  }

  Nanos Read() {
    Nanos t;
    if (rate_ != 0) {
      const std::uint64_t ticks = __rdtsc() - anchorTicks_;
      t = anchorNs_ + static_cast<Nanos>((static_cast<unsigned __int128>(ticks) * rate_) >> kRateShift);
    } else {
      t = ClockMonotonic();
      if (counter_ && t - anchorNs_ >= kFirstSpanNs) Anchor();
    }
    if (t < last_) t = last_;
    last_ = t;
    return t;
  }

  // Measures the rate over the span since the last anchor (when it is long
  // enough to be exact) and anchors anew.
  void Anchor() {
    if (!counter_) return;
    const std::uint64_t ticks = __rdtsc();
    const Nanos ns = ClockMonotonic();
    if (ticks > anchorTicks_ && ns - anchorNs_ >= kFirstSpanNs) {
      rate_ = static_cast<std::uint64_t>((static_cast<unsigned __int128>(ns - anchorNs_) << kRateShift) /
                                         (ticks - anchorTicks_));
    }
    anchorTicks_ = ticks;
    anchorNs_ = ns;
  }

 private:
  static constexpr unsigned kRateShift = 32;
  static constexpr Nanos kFirstSpanNs = 10000000;  // 10 ms: a rate good to a few parts per million

  static bool InvariantCounter() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000007u) return false;
    __get_cpuid(0x80000007u, &a, &b, &c, &d);
    return (d & (1u << 8)) != 0;
  }

  const bool counter_;
  std::uint64_t anchorTicks_ = 0;
  Nanos anchorNs_ = 0;
  std::uint64_t rate_ = 0;  // nanoseconds per tick, in units of 2^-32
  Nanos last_ = 0;
};
#else
class HostClock {
 public:
  Nanos Read() { return ClockMonotonic(); }
  void Anchor() {}
};
#endif

HostClock& TheHostClock() {
  static HostClock c;
  return c;
}

Nanos HostMonotonic() { return TheHostClock().Read(); }

// Live time: while the firmware is busy the descriptors are looked at every
// 50 us (a frame from the network lands in the controller while the
// firmware is at work on the SPI bus, as on the board); waits shorter than
// 200 us are spun through rather than slept.
constexpr Nanos kHostIoPeriod = 50000;
constexpr Nanos kLiveSpinNs = 200000;
constexpr Nanos kIdleCap = 1000000;       // virtual: an idle jump with nothing scheduled
constexpr Nanos kSpinCap = 1000000;       // virtual: largest busy-wait step
constexpr Nanos kLiveSleepCap = 1000000000;

// ---- Events --------------------------------------------------------------

// A binary heap of slots ordered by time, then by the order the events
// were scheduled in. Slots are reused and an id names its slot, so that
// scheduling and cancelling allocate nothing once the queue has grown to
// what the board keeps in flight: every SPI byte is an event.
class EventQueue {
 public:
  [[nodiscard]] bool Empty() const { return heap_.empty(); }
  [[nodiscard]] Nanos FirstAt() const { return heap_.empty() ? kNever : slots_[heap_[0]].at; }

  EventId Add(Nanos at, std::function<void()> fn) {
    std::uint32_t slot;
    if (free_.empty()) {
      slot = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
    } else {
      slot = free_.back();
      free_.pop_back();
    }
    Slot& s = slots_[slot];
    s.at = at;
    s.id = (++seq_ << kSlotBits) | slot;
    s.fn = std::move(fn);
    s.heapPos = static_cast<std::uint32_t>(heap_.size());
    heap_.push_back(slot);
    SiftUp(s.heapPos);
    return s.id;
  }

  // Unknown, past and cancelled ids are ignored.
  void Remove(EventId id) {
    const auto slot = static_cast<std::uint32_t>(id & kSlotMask);
    if (id == 0 || slot >= slots_.size() || slots_[slot].id != id) return;
    TakeOut(slot);
  }

  // Takes the first event's function out of the queue.
  std::function<void()> PopFirst() {
    const std::uint32_t slot = heap_[0];
    std::function<void()> fn = std::move(slots_[slot].fn);
    TakeOut(slot);
    return fn;
  }

  void Clear() {
    slots_.clear();
    heap_.clear();
    free_.clear();
  }

 private:
  static constexpr unsigned kSlotBits = 24;
  static constexpr EventId kSlotMask = (EventId{1} << kSlotBits) - 1u;

  struct Slot {
    Nanos at = 0;
    EventId id = 0;  // 0 while the slot is free
    std::uint32_t heapPos = 0;
    std::function<void()> fn;
  };

  [[nodiscard]] bool Before(std::uint32_t a, std::uint32_t b) const {
    const Slot& x = slots_[a];
    const Slot& y = slots_[b];
    return x.at != y.at ? x.at < y.at : x.id < y.id;
  }

  void Place(std::uint32_t pos, std::uint32_t slot) {
    heap_[pos] = slot;
    slots_[slot].heapPos = pos;
  }

  void SiftUp(std::uint32_t pos) {
    const std::uint32_t slot = heap_[pos];
    while (pos > 0) {
      const std::uint32_t parent = (pos - 1) / 2;
      if (!Before(slot, heap_[parent])) break;
      Place(pos, heap_[parent]);
      pos = parent;
    }
    Place(pos, slot);
  }

  void SiftDown(std::uint32_t pos) {
    const std::uint32_t slot = heap_[pos];
    const auto n = static_cast<std::uint32_t>(heap_.size());
    for (;;) {
      std::uint32_t child = 2 * pos + 1;
      if (child >= n) break;
      if (child + 1 < n && Before(heap_[child + 1], heap_[child])) ++child;
      if (!Before(heap_[child], slot)) break;
      Place(pos, heap_[child]);
      pos = child;
    }
    Place(pos, slot);
  }

  void TakeOut(std::uint32_t slot) {
    Slot& s = slots_[slot];
    const std::uint32_t pos = s.heapPos;
    const std::uint32_t last = heap_.back();
    heap_.pop_back();
    if (last != slot) {
      Place(pos, last);
      SiftDown(pos);
      SiftUp(slots_[last].heapPos);
    }
    s.id = 0;
    s.fn = nullptr;
    free_.push_back(slot);
  }

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> heap_;  // slot indices
  std::vector<std::uint32_t> free_;
  EventId seq_ = 0;
};

// Never destroyed, so that models may cancel their events from static
// destructors at exit.
EventQueue& Events() {
  static auto* q = new EventQueue();
  return *q;
}

void UpdateEventDeadline() { SetDeadline(kDlEvent, Events().FirstAt()); }

void RunOneEvent() {
  std::function<void()> fn = Events().PopFirst();
  UpdateEventDeadline();
  ++g.inDevice;
  fn();
  --g.inDevice;
  // An event is not news for the idle loop by itself: the idle wait never
  // sleeps past the next event anyway, and most events answer what the
  // firmware is busy-waiting for (an SPI byte, a UART character). Events
  // that bring something new from outside say so (NoteActivity) or raise
  // an interrupt.
}

// ---- Host input ------------------------------------------------------------

struct Watch {
  int fd;
  short events;  // POLLIN or POLLOUT: a descriptor may be watched for each
  std::function<void()> ready;
};
std::vector<Watch>& Watches() {
  static auto* w = new std::vector<Watch>();
  return *w;
}

// Waits up to `timeoutNs` for a watched descriptor and serves those ready.
void PollHostIo(Nanos timeoutNs) {
  auto& w = Watches();
  if (w.empty()) {
    if (timeoutNs > 0) {
      timespec ts{static_cast<time_t>(timeoutNs / 1000000000u), static_cast<long>(timeoutNs % 1000000000u)};
      nanosleep(&ts, nullptr);
    }
    return;
  }
  static std::vector<pollfd>& fds = *new std::vector<pollfd>();  // reused: no allocation per look
  fds.clear();
  for (const Watch& x : w) fds.push_back({x.fd, x.events, 0});
  timespec ts{static_cast<time_t>(timeoutNs / 1000000000u), static_cast<long>(timeoutNs % 1000000000u)};
  int n = ppoll(fds.data(), fds.size(), &ts, nullptr);
  if (n <= 0) return;
  // The callbacks are device work, on the time they were woken at.
  if (g.mode == TimeMode::kLive) g.now = std::max(g.now, LiveNow());
  for (const pollfd& p : fds) {
    if ((p.revents & (p.events | POLLHUP | POLLERR)) == 0) continue;
    // The callback list may change under us: look the descriptor up again.
    auto it = std::find_if(w.begin(), w.end(), [&](const Watch& x) { return x.fd == p.fd && x.events == p.events; });
    if (it == w.end()) continue;
    std::function<void()> fn = it->ready;
    ++g.inDevice;
    fn();
    --g.inDevice;
    ++g.activity;
  }
}

// ---- Register file ---------------------------------------------------------

constexpr vrx::Addr kWindowBase = 0xBF800000u;
constexpr vrx::Addr kWindowSize = 0x00090000u;
constexpr unsigned kMaxDevices = 64;

// Plain arrays: constant-initialised, so models may map themselves from
// static constructors in any order.
Device* slots[kWindowSize >> 4];
Device* devices[kMaxDevices];
unsigned deviceCount;

inline Device* Lookup(vrx::Addr addr) {
  vrx::Addr off = addr - kWindowBase;
  return off < kWindowSize ? slots[off >> 4] : nullptr;
}

// ---- Busy-wait acceleration ------------------------------------------------

struct Spin {
  bool on = false;
  std::uint32_t key = 0;
  std::uint32_t value = 0;
  unsigned count = 0;
  Nanos start = 0;
};
Spin spin;

// ---- Misuse, status ----------------------------------------------------------

bool strict = false;
std::string& MisuseLog() {
  static auto* s = new std::string();
  return *s;
}
std::function<void(const std::string&)>& StatusSink() {
  static auto* f = new std::function<void(const std::string&)>();
  return *f;
}

__attribute__((format(printf, 1, 0))) std::string VFormat(const char* fmt, va_list ap) {
  char buf[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(s.data(), s.size(), fmt, ap);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

// ---- Guarded runs, halt, reset -------------------------------------------------

// Trivially destructible: it lives in RunGuarded's frame across longjmp.
struct Guard {
  std::jmp_buf jb;
  Guard* prev;
};
Guard* guard = nullptr;
constexpr int kJumpHalted = 1;
constexpr int kJumpReset = 2;
Nanos runBudget = 600ull * 1000000000u;
int haltExitStatus = 0;
std::function<void()>& ResetHandler() {
  static auto* f = new std::function<void()>();
  return *f;
}
std::uint64_t idleSeen = 0;
unsigned resetCount = 0;
unsigned idleSleeps = 0;

[[noreturn]] void BudgetOver() {
  SetDeadline(kDlBudget, kNever);
  Misuse("board", "the guarded run is still going after %llu ms of virtual time (a wait that never ends?)",
         static_cast<unsigned long long>(runBudget / 1000000u));
  HaltCpu();
}

// Earliest deadline other than the live host-input check (idle sleeps look
// at the descriptors themselves).
Nanos NextWork() {
  Nanos t = kNever;
  for (unsigned i = 0; i < kDlCount; ++i)
    if (i != kDlHostIo) t = std::min(t, g.deadline[i]);
  return t;
}

// One idle wait: virtual time jumps to the next thing that happens, live
// time sleeps until then (or until host input).
void IdleWait(Nanos limit) {
  if (g.mode == TimeMode::kVirtual) {
    if (!Watches().empty()) PollHostIo(0);
    Nanos target = std::min({NextWork(), g.now + kIdleCap, limit});
    if (target > g.now) g.now = target;
  } else {
    Nanos now = LiveNow();
    Nanos target = std::min({NextWork(), now + kLiveSleepCap, limit});
    if (target > now && target - now < kLiveSpinNs) {
      // A sleep this short would end several times too late (the host
      // wakes a sleeper tens of microseconds after its time): the wait is
      // spun through, looking at the descriptors all along.
      const std::uint64_t seen = g.activity;
      do {
        PollHostIo(0);
      } while (g.activity == seen && LiveNow() < target);
    } else {
      if (target > now) ++idleSleeps;
      PollHostIo(target > now ? target - now : 0);
      TheHostClock().Anchor();
    }
    g.now = LiveNow();
    SetDeadline(kDlHostIo, g.now + kHostIoPeriod);
  }
  if (g.now >= g.next) RunDue();
  if (g.ie && g.pendPrio > g.cpuPrio) DeliverInterrupts();
}

}  // namespace

Nanos LiveNow() { return HostMonotonic() - live.hostEpoch + live.base; }

void SetDeadline(Deadline d, Nanos at) {
  g.deadline[d] = at;
  Nanos n = g.deadline[0];
  for (unsigned i = 1; i < kDlCount; ++i) n = std::min(n, g.deadline[i]);
  g.next = n;
}

void RunDue() {
  while (g.now >= g.next) {
    unsigned which = 0;
    for (unsigned i = 1; i < kDlCount; ++i)
      if (g.deadline[i] < g.deadline[which]) which = i;
    switch (which) {
      case kDlEvent: RunOneEvent(); break;
      case kDlCoreTimer: CoreTimerFire(); break;
      case kDlWatchdog: WatchdogExpired(); break;
      case kDlDma: DmaHoldOver(); break;
      case kDlBudget: BudgetOver();
      case kDlHostIo:
        PollHostIo(0);
        SetDeadline(kDlHostIo, g.mode == TimeMode::kLive ? g.now + kHostIoPeriod : kNever);
        break;
      case kDlReset:
        SetDeadline(kDlReset, kNever);
        BoardReset(g.resetCause);
      // A deadline without a case of its own is cleared, so that it cannot
      // keep this loop busy for ever.
      default:
        if (which < kDlCount) SetDeadline(static_cast<Deadline>(which), kNever);
        break;
    }
  }
}

void NoteSpin(std::uint32_t key, std::uint32_t value, unsigned shift, Nanos changesAt) {
  if (g.mode != TimeMode::kVirtual || g.depth != 0) return;
  if (!spin.on || spin.key != key || spin.value != value) {
    spin = Spin{true, key, value, 0, g.now};
    return;
  }
  if (++spin.count < 4) return;
  if (changesAt > g.now) {
    // Nothing before then can change what the firmware reads.
    const Nanos target = std::min({changesAt, g.next, g.now + kSpinCap});
    if (target > g.now) g.now = target;
    return;
  }
  Nanos step = (g.now - spin.start) >> shift;
  if (step <= kPollCostNs) return;
  Nanos target = std::min({g.now + step, g.now + kSpinCap, g.next});
  if (target > g.now) g.now = target;
}

void BreakSpin() { spin.on = false; }

void ResetDevices() {
  for (unsigned i = 0; i < deviceCount; ++i) devices[i]->Reset();
}

[[noreturn]] void HaltCpu() {
  if (guard != nullptr) std::longjmp(guard->jb, kJumpHalted);
  if (haltExitStatus != 0) {
    Status("firmware halted: exiting with status %d\n", haltExitStatus);
    std::fflush(nullptr);
    std::exit(haltExitStatus);
  }
  Status("firmware halted\n");
  // In virtual time a halt outside a guarded run is a test that lost its
  // way: it serves interrupts for the run budget at most.
  const Nanos giveUp = g.now + runBudget;
  for (;;) {
    if (g.mode == TimeMode::kVirtual &&
        ((NextWork() == kNever && Watches().empty()) || g.now >= giveUp)) {
      Status("halted with nothing left to happen\n");
      std::fflush(nullptr);
      std::exit(kStuckExitStatus);
    }
    IdleWait(kNever);
  }
}

[[noreturn]] void BoardReset(std::uint32_t rconBits) {
  ResetBoard();
  SetResetCause(rconBits);
  ++resetCount;
  if (guard != nullptr) std::longjmp(guard->jb, kJumpReset);
  Status("board reset\n");
  std::function<void()>& h = ResetHandler();
  if (h) h();
  std::fflush(nullptr);
  std::exit(kResetExitStatus);
}

unsigned ResetCount() { return resetCount; }
void ClearResetCount() { resetCount = 0; }

}  // namespace detail

using namespace detail;

// ---- Time ----------------------------------------------------------------

void SetTimeMode(TimeMode mode) {
  if (mode == g.mode) return;
  if (mode == TimeMode::kLive) {
    // Sleeps end as close to their time as the host allows (its default
    // slack adds 50 us to every one).
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    live.hostEpoch = HostMonotonic();
    live.base = g.now;
    g.mode = mode;
    SetDeadline(kDlHostIo, g.now + kHostIoPeriod);
  } else {
    g.now = LiveNow();
    g.mode = mode;
    SetDeadline(kDlHostIo, kNever);
  }
}

TimeMode GetTimeMode() { return g.mode; }

Nanos Now() {
  // Device work (a model's register access, an event, host input) takes
  // the time of the poll point that started it, nanoseconds ago: a model
  // looks at the time several times per SPI byte, and the host's clock is
  // not free.
  if (g.mode == TimeMode::kVirtual || g.inDevice != 0) return g.now;
  return LiveNow();
}

void Advance(Nanos duration) { RunUntil(Now() + duration); }

void RunUntil(Nanos until) {
  BreakSpin();
  if (g.mode == TimeMode::kLive) {
    while (LiveNow() < until) IdleWait(until);
    return;
  }
  // Time a test lets pass on purpose does not count against the budget of
  // the guarded run it is in.
  if (g.deadline[kDlBudget] != kNever && until > g.now) {
    const Nanos extra = until - g.now;
    SetDeadline(kDlBudget, g.deadline[kDlBudget] > kNever - extra ? kNever : g.deadline[kDlBudget] + extra);
  }
  for (;;) {
    if (g.now >= g.next) RunDue();
    if (g.ie && g.pendPrio > g.cpuPrio) DeliverInterrupts();
    if (g.now >= until) break;
    g.now = std::min(g.next, until);
  }
}

// ---- Events --------------------------------------------------------------

EventId Schedule(Nanos at, std::function<void()> fn) {
  const EventId id = Events().Add(at, std::move(fn));
  UpdateEventDeadline();
  return id;
}

void Cancel(EventId id) {
  Events().Remove(id);
  UpdateEventDeadline();
}

namespace {

void AddWatch(int fd, short events, std::function<void()> ready) {
  auto& w = Watches();
  for (detail::Watch& x : w)
    if (x.fd == fd && x.events == events) {
      x.ready = std::move(ready);
      return;
    }
  w.push_back({fd, events, std::move(ready)});
}

void RemoveWatch(int fd, short events) {
  auto& w = Watches();
  w.erase(std::remove_if(w.begin(), w.end(), [&](const detail::Watch& x) { return x.fd == fd && x.events == events; }),
          w.end());
}

}  // namespace

void WatchFd(int fd, std::function<void()> ready) { AddWatch(fd, POLLIN, std::move(ready)); }
void UnwatchFd(int fd) { RemoveWatch(fd, POLLIN); }
void WatchFdWritable(int fd, std::function<void()> ready) { AddWatch(fd, POLLOUT, std::move(ready)); }
void UnwatchFdWritable(int fd) { RemoveWatch(fd, POLLOUT); }

void NoteActivity() { ++g.activity; }

// ---- Register file ---------------------------------------------------------

void MapDevice(std::uint32_t base, std::uint32_t size, Device* device) {
  if ((base & 0xFu) != 0 || (size & 0xFu) != 0 || base - kWindowBase >= kWindowSize ||
      size > kWindowSize - (base - kWindowBase)) {
    Status("board: cannot map %s at 0x%08x (+0x%x)\n", device->Name(), base, size);
    return;
  }
  for (std::uint32_t a = base; a < base + size; a += 16u) slots[(a - kWindowBase) >> 4] = device;
  for (unsigned i = 0; i < deviceCount; ++i)
    if (devices[i] == device) return;
  if (deviceCount < kMaxDevices) devices[deviceCount++] = device;
}

void UnmapDevice(Device* device) {
  for (Device*& s : slots)
    if (s == device) s = nullptr;
  for (unsigned i = 0; i < deviceCount; ++i)
    if (devices[i] == device) {
      for (unsigned j = i + 1; j < deviceCount; ++j) devices[j - 1] = devices[j];
      --deviceCount;
      break;
    }
}

}  // namespace sim

namespace vrx {

using sim::detail::g;

std::uint32_t RegRead(Addr addr) {
  sim::detail::PollPoint();
  if ((addr & 3u) == 0) {
    if (sim::Device* d = sim::detail::Lookup(addr)) {
      if ((addr & VRX_ALIAS_MASK) != VRX_ALIAS_NONE) {
        sim::Misuse(d->Name(), "read of the CLR/SET/INV alias 0x%08x", addr);
        return 0;
      }
      ++g.inDevice;
      std::uint32_t v = d->Read(addr);
      --g.inDevice;
      // Busy-wait steps are virtual time's alone: live time asks no model.
      if (g.mode == sim::TimeMode::kVirtual) sim::detail::NoteSpin(addr, v, 3, d->ChangesAt(addr));
      return v;
    }
    if (sim::detail::IsConfigAddress(addr)) return sim::detail::ConfigRead(addr);
  }
  sim::Misuse("bus", "read of unmapped address 0x%08x", addr);
  return 0;
}

void RegWrite(Addr addr, std::uint32_t value) {
  sim::detail::PollPoint();
  if (g.depth == 0) sim::detail::BreakSpin();
  sim::Device* d = (addr & 3u) == 0 ? sim::detail::Lookup(addr) : nullptr;
  if (d == nullptr) {
    if (sim::detail::IsConfigAddress(addr))
      sim::Misuse("config", "write of 0x%08x to the read-only configuration word at 0x%08x", value, addr);
    else
      sim::Misuse("bus", "write of 0x%08x to unmapped address 0x%08x", value, addr);
    return;
  }
  const Addr reg = addr & ~(VRX_ALIAS_MASK | 3u);
  ++g.inDevice;
  const std::uint32_t old = d->Peek(reg);
  std::uint32_t nv = value;
  switch (addr & VRX_ALIAS_MASK) {
    case VRX_ALIAS_CLR: nv = old & ~value; break;
    case VRX_ALIAS_SET: nv = old | value; break;
    case VRX_ALIAS_INV: nv = old ^ value; break;
    default: break;
  }
  d->Write(reg, nv, old);
  --g.inDevice;
  // A write may have raised or unmasked a request: the chip takes it
  // within a few cycles, before the next instruction that could notice.
  if (g.inDevice == 0) {
    if (g.now >= g.next) sim::detail::RunDue();
    if (g.ie && g.pendPrio > g.cpuPrio) sim::detail::DeliverInterrupts();
  }
}

void Poll() {
  sim::detail::PollPoint();
  sim::detail::NoteSpin(sim::detail::kSpinPollKey, 0, 3);
}

}  // namespace vrx

void PLAT_Idle() {
  using namespace sim::detail;
  PollPoint();
  BreakSpin();
  if (g.activity != idleSeen) {
    idleSeen = g.activity;
    return;
  }
  IdleWait(kNever);
  idleSeen = g.activity;
}

void PLAT_WorkPending() { sim::NoteActivity(); }

namespace sim {

// ---- Misuse and status -----------------------------------------------------------

void Misuse(const char* who, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = VFormat(fmt, ap);
  va_end(ap);
  Status("misuse: %s: %s\n", who, msg.c_str());
  if (strict) {
    std::string& log = MisuseLog();
    log += who;
    log += ": ";
    log += msg;
    log += '\n';
  }
}

void SetStrict(bool s) { strict = s; }
bool Strict() { return strict; }

std::string TakeMisuse() {
  std::string out;
  out.swap(MisuseLog());
  return out;
}

void Status(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = VFormat(fmt, ap);
  va_end(ap);
  auto& sink = StatusSink();
  if (sink) {
    sink(msg);
  } else {
    std::fwrite(msg.data(), 1, msg.size(), stderr);
  }
}

void SetStatusSink(std::function<void(const std::string&)> sink) { StatusSink() = std::move(sink); }

// ---- Guarded runs --------------------------------------------------------------

Stop RunGuarded(const std::function<void()>& fn) {
  Guard here;
  here.prev = guard;
  const unsigned savedDepth = g.depth;
  const std::uint8_t savedPrio = g.cpuPrio;
  const bool outermost = guard == nullptr;
  if (outermost && g.mode == TimeMode::kVirtual) {
    SetDeadline(kDlBudget, runBudget > kNever - g.now ? kNever : g.now + runBudget);
  }
  int jumped = 0;  // set only after setjmp's second return
  switch (setjmp(here.jb)) {
    case 0:
      guard = &here;
      fn();
      break;
    case kJumpHalted: jumped = kJumpHalted; break;
    default: jumped = kJumpReset; break;
  }
  guard = here.prev;
  if (outermost) SetDeadline(kDlBudget, kNever);
  if (jumped == 0) return Stop::kReturned;
  g.inDevice = 0;
  if (jumped == kJumpReset) return Stop::kReset;
  // The halted code's interrupt frames are gone, and with them what their
  // epilogues would have restored: the priority, and interrupts on (a
  // routine is only ever entered with them on).
  if (g.depth > savedDepth) g.ie = true;
  g.depth = savedDepth;
  g.cpuPrio = savedPrio;
  LeaveExceptionContext();
  return Stop::kHalted;
}

bool InRunGuarded() { return guard != nullptr; }
void SetRunBudget(Nanos budget) { runBudget = budget; }
void SetHaltExits(int exitStatus) { haltExitStatus = exitStatus; }
void SetResetHandler(std::function<void()> onReset) { ResetHandler() = std::move(onReset); }

void RequestReset() {
  g.resetCause = kRconExtr;
  SetDeadline(kDlReset, g.now);
}

void ResetBoard() {
  g.ie = false;
  g.cpuPrio = 0;
  g.depth = 0;
  g.inDevice = 0;
  SetDeadline(kDlReset, kNever);
  BreakSpin();
  CpuReset();
  ResetDevices();
}

unsigned Resets() { return ResetCount(); }
unsigned IdleSleeps() { return idleSleeps; }

void PowerOn() {
  Events().Clear();
  for (unsigned i = 0; i < kDlCount; ++i) g.deadline[i] = kNever;
  SetDeadline(kDlEvent, kNever);
  g.mode = TimeMode::kVirtual;
  g.now = 0;
  g.activity = 0;
  idleSeen = 0;
  idleSleeps = 0;
  haltExitStatus = 0;
  runBudget = 600ull * 1000000000u;
  MisuseLog().clear();
  ClearResetCount();
  // The wire's frames on their way were events: its stage starts afresh.
  wire::PowerOnImpairments();
  CpuPowerOn();
  SysconPowerOn();
  ResetBoard();
}

}  // namespace sim
