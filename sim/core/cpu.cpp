// The CPU's own state behind platform/vrx.h: the core timer and its
// compare, the global interrupt enable, exception cause and address, debug
// break, halt and the KSEG0 cache hint.
#include <cstdint>

#include "platform/regs/intc.h"
#include "platform/vrx.h"
#include "sim/core/core_state.h"

// The firmware's general exception report; absent in images and tests that
// do not define it.
extern "C" void _general_exception_handler(void) __attribute__((weak));

namespace sim {
namespace detail {
namespace {

constexpr Nanos kNsPerSecond = 1000000000u;
constexpr std::uint64_t kCountWrap = std::uint64_t{1} << 32;
constexpr std::uint32_t kStatusIe = 1u;  // status word bit: interrupts enabled
constexpr unsigned kCauseCodeShift = 2;
constexpr std::uint32_t kCauseCodeMask = 0x1Fu;

// The count is kept as a base (count and time at the last write or clock
// change) plus the time since, at half the system clock.
struct CoreTimer {
  std::uint32_t baseCount = 0;
  Nanos baseNs = 0;
  std::uint32_t hz = 40000000;  // counting rate
  std::uint32_t compare = 0;
  bool armed = false;  // a compare was written since reset
};
CoreTimer ct;

struct Cpu {
  std::uint32_t cause = 0;
  std::uint32_t epc = 0;
  bool inException = false;
  bool ieBeforeException = false;
  unsigned debugBreaks = 0;
  bool kseg0Cacheable = false;
};
Cpu cpu;

std::uint32_t CountAt(Nanos t) {
  const Nanos d = t - ct.baseNs;
  // Split so that the product stays within 64 bits for any elapsed time.
  const std::uint64_t counts = (d / kNsPerSecond) * ct.hz + (d % kNsPerSecond) * ct.hz / kNsPerSecond;
  return ct.baseCount + static_cast<std::uint32_t>(counts);
}

// The first time at which at least `counts` more counts have elapsed.
Nanos TimeForCounts(std::uint64_t counts) {
  return (counts * kNsPerSecond + ct.hz - 1) / ct.hz;
}

// The compare fires once the count has reached or passed it: a compare
// written behind the count (a late tick re-arming on its grid) fires at
// once, one ahead fires when the count gets there. Behind and ahead are
// judged over the 32-bit wrap: up to half a wrap behind is passed.
void Arm() {
  if (!ct.armed) {
    SetDeadline(kDlCoreTimer, kNever);
    return;
  }
  const auto diff = static_cast<std::int32_t>(ct.compare - CountAt(g.now));
  SetDeadline(kDlCoreTimer, diff <= 0 ? g.now : g.now + TimeForCounts(static_cast<std::uint64_t>(diff)));
}

}  // namespace

// The flag is raised wherever the firmware is, in the core-timer routine
// too, as on the chip: a routine that re-arms before clearing its flag and
// runs past the new compare loses that tick, and the test sees it.
void CoreTimerFire() {
  RaiseIrq(IRQ_CT);
  // Unless written again, the count meets the compare a whole wrap later.
  const std::uint32_t ahead = ct.compare - CountAt(g.now);
  SetDeadline(kDlCoreTimer, g.now + TimeForCounts(ahead != 0 ? ahead : kCountWrap));
}

void CoreTimerClockChanged() {
  const std::uint32_t hz = SystemClockHz() / 2;
  if (hz == ct.hz) return;
  ct.baseCount = CountAt(g.now);
  ct.baseNs = g.now;
  ct.hz = hz != 0 ? hz : 1;
  Arm();
}

void CpuReset() {
  ct.baseCount = 0;
  ct.baseNs = g.now;
  ct.compare = 0;
  ct.armed = false;
  SetDeadline(kDlCoreTimer, kNever);
  cpu.cause = 0;
  cpu.epc = 0;
  cpu.inException = false;
  cpu.kseg0Cacheable = false;
}

void CpuPowerOn() { cpu.debugBreaks = 0; }

void LeaveExceptionContext() {
  if (!cpu.inException) return;
  cpu.inException = false;
  g.ie = cpu.ieBeforeException;
}

}  // namespace detail

using namespace detail;

void RaiseException(unsigned code, std::uint32_t address) {
  cpu.cause = (code & kCauseCodeMask) << kCauseCodeShift;
  cpu.epc = address;
  if (_general_exception_handler == nullptr) {
    Misuse("cpu", "exception %u at 0x%08x with no exception handler in the image", code, address);
    return;
  }
  // Exception level blocks interrupts until the handler returns.
  cpu.ieBeforeException = g.ie;
  cpu.inException = true;
  g.ie = false;
  _general_exception_handler();
  LeaveExceptionContext();
}

unsigned DebugBreaks() { return cpu.debugBreaks; }
bool Kseg0Cacheable() { return cpu.kseg0Cacheable; }

}  // namespace sim

std::uint32_t PLAT_CoreTimerGet() {
  sim::detail::PollPoint();
  const std::uint32_t v = sim::detail::CountAt(sim::detail::g.now);
  // A delay loop re-reads the count from one place in the code: let it run
  // on in steps of at most 1/1024 of the wait so far (never past the next
  // deadline). A read from another place starts a new wait, so that a long
  // delay made of short ones (each its own loop, nothing else in between)
  // does not hand the steps grown in one wait on to the next, where each
  // would overshoot a little more.
  const auto site = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  sim::detail::NoteSpin(sim::detail::kSpinCountKey, site, 10);
  return v;
}

void PLAT_CoreTimerSet(std::uint32_t count) {
  using namespace sim::detail;
  PollPoint();
  BreakSpin();
  ct.baseCount = count;
  ct.baseNs = g.now;
  Arm();
}

std::uint32_t PLAT_CoreCompareGet() {
  sim::detail::PollPoint();
  return sim::detail::ct.compare;
}

void PLAT_CoreCompareSet(std::uint32_t compare) {
  using namespace sim::detail;
  PollPoint();
  BreakSpin();
  ct.compare = compare;
  ct.armed = true;
  Arm();
}

std::uint32_t PLAT_IntDisable() {
  using namespace sim::detail;
  PollPoint();
  const bool was = g.ie;
  g.ie = false;
  return was ? kStatusIe : 0u;
}

void PLAT_IntRestore(std::uint32_t status) {
  using namespace sim::detail;
  PollPoint();
  if (cpu.inException) return;  // exception level keeps them off
  g.ie = (status & kStatusIe) != 0;
  if (g.ie && g.pendPrio > g.cpuPrio) DeliverInterrupts();
}

void PLAT_IntEnable() {
  using namespace sim::detail;
  PollPoint();
  if (cpu.inException) return;
  g.ie = true;
  if (g.pendPrio > g.cpuPrio) DeliverInterrupts();
}

std::uint32_t PLAT_ExceptionCause() { return sim::detail::cpu.cause; }
std::uint32_t PLAT_ExceptionAddress() { return sim::detail::cpu.epc; }

void PLAT_DebugBreak() {
  ++sim::detail::cpu.debugBreaks;
  sim::Status("debug break\n");
}

void PLAT_Halt() {
  // Due work first: a reset that the last register access started wins.
  sim::detail::PollPoint();
  sim::detail::HaltCpu();
}

void PLAT_CacheKseg0Enable() {
  sim::detail::PollPoint();
  sim::detail::cpu.kseg0Cacheable = true;
}
