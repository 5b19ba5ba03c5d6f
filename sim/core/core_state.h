// State shared by the board core's files (not for device models). The hot
// path (a poll point) is inline here: one time step, two comparisons.
#pragma once

#include <cstdint>

#include "sim/core/sim.h"

namespace sim::detail {

inline constexpr Nanos kNever = ~Nanos{0};

// Things that happen at a time of their own; the earliest is `next`.
enum Deadline : unsigned {
  kDlEvent,      // head of the event queue
  kDlCoreTimer,  // core-timer compare reached
  kDlWatchdog,   // watchdog period over
  kDlDma,        // end of a test's DMA busy hold
  kDlBudget,     // guarded run out of virtual time
  kDlHostIo,     // live time: look at the watched descriptors
  kDlReset,      // a requested reset is due
  kDlCount
};

struct CoreState {
  Nanos now = 0;
  Nanos next = kNever;
  Nanos deadline[kDlCount] = {kNever, kNever, kNever, kNever, kNever, kNever, kNever};
  TimeMode mode = TimeMode::kVirtual;
  // CPU.
  bool ie = false;              // global interrupt enable
  std::uint8_t cpuPrio = 0;     // current priority level
  std::uint8_t pendPrio = 0;    // best priority among flagged, enabled, wired requests
  unsigned depth = 0;           // interrupt nesting
  int inDevice = 0;             // inside a model's Read/Write or an event
  std::uint64_t activity = 0;   // bumped by interrupts, host input and NoteActivity
  std::uint32_t resetCause = 0; // RCON bits of the reset due at kDlReset
};

extern CoreState g;

[[nodiscard]] Nanos LiveNow();
void SetDeadline(Deadline d, Nanos at);
void RunDue();              // runs whatever is due at g.now
void DeliverInterrupts();   // intc.cpp

inline void Step() {
  if (g.mode == TimeMode::kVirtual)
    g.now += kPollCostNs;
  else
    g.now = LiveNow();
}

// A poll point: time passes, due work runs, pending interrupts are taken.
inline void PollPoint() {
  Step();
  if (g.inDevice != 0) return;
  if (g.now >= g.next) RunDue();
  if (g.ie && g.pendPrio > g.cpuPrio) DeliverInterrupts();
}

// Busy-wait acceleration (virtual time): a main-loop read that repeats
// without anything else happening lets time run on faster, never past the
// next deadline, so a wait is never shorter than asked. Each repeat steps
// by the time spun so far >> `shift`, or goes straight to `changesAt`
// when the device knows when the value changes (0: it does not).
void NoteSpin(std::uint32_t key, std::uint32_t value, unsigned shift, Nanos changesAt = 0);
void BreakSpin();
inline constexpr std::uint32_t kSpinPollKey = 0xFFFFFFFFu;   // vrx::Poll
inline constexpr std::uint32_t kSpinCountKey = 0xFFFFFFFEu;  // core-timer reads

// Board pieces (each file's own reset and hooks).
void CpuReset();
void CpuPowerOn();
void CoreTimerClockChanged();
void CoreTimerFire();
void SysconPowerOn();
// Configuration words live in boot flash, outside the peripheral window.
[[nodiscard]] bool IsConfigAddress(std::uint32_t addr);
[[nodiscard]] std::uint32_t ConfigRead(std::uint32_t addr);
void WatchdogExpired();
void DmaHoldOver();
void ResetDevices();
[[noreturn]] void DefaultInterrupt(unsigned vector);

// Causes recorded in RCON.
inline constexpr std::uint32_t kRconPor = 1u << 0;
inline constexpr std::uint32_t kRconBor = 1u << 1;
inline constexpr std::uint32_t kRconWdto = 1u << 4;
inline constexpr std::uint32_t kRconSwr = 1u << 6;
inline constexpr std::uint32_t kRconExtr = 1u << 7;
void SetResetCause(std::uint32_t rconBits);
[[nodiscard]] unsigned ResetCount();
void ClearResetCount();
// A halt inside the exception handler leaves exception context.
void LeaveExceptionContext();

// A reset of the board with the given RCON cause: inside RunGuarded the run
// ends with Stop::kReset, outside the reset handler runs.
[[noreturn]] void BoardReset(std::uint32_t rconBits);
[[noreturn]] void HaltCpu();

}  // namespace sim::detail
