#include "sim/devices/timer1.h"

#include "platform/regs/intc.h"
#include "platform/regs/map.h"
#include "platform/regs/timer1.h"

namespace sim {

namespace {

constexpr std::uint32_t kT1conOff = 0x00, kTmr1Off = 0x10, kPr1Off = 0x20;
constexpr std::uint64_t kNsPerSecond = 1000000000u;
constexpr std::uint32_t kPrescale[4] = {1, 8, 64, 256};
constexpr std::uint32_t kT1conWritable = 0xFFFFu;

// floor(ns * hz / 1e9) without overflowing 64 bits for any ns.
std::uint64_t CountsIn(Nanos ns, std::uint32_t hz) {
  return (ns / kNsPerSecond) * hz + ((ns % kNsPerSecond) * hz) / kNsPerSecond;
}

// The first time (ns after the base) at which `counts` counts have passed.
Nanos TimeOfCount(std::uint64_t counts, std::uint32_t hz) {
  return (counts * kNsPerSecond + hz - 1u) / hz;
}

}  // namespace

bool Timer1::Running() const { return (t1con_ & T1CON_ON) != 0 && (t1con_ & T1CON_TCS) == 0; }

std::uint64_t Timer1::ElapsedCounts() const {
  if (rateHz_ == 0) return 0;
  return CountsIn(Now() - baseTime_, rateHz_);
}

std::uint16_t Timer1::Count() const {
  const std::uint64_t e = ElapsedCounts();
  const std::uint64_t period = static_cast<std::uint64_t>(pr1_) + 1u;
  if (baseCount_ <= pr1_) return static_cast<std::uint16_t>((baseCount_ + e) % period);
  // Above the period the counter runs on to the 16-bit roll-over first.
  const std::uint64_t toWrap = 0x10000u - baseCount_;
  if (e < toWrap) return static_cast<std::uint16_t>(baseCount_ + e);
  return static_cast<std::uint16_t>((e - toWrap) % period);
}

void Timer1::Rebase(std::uint16_t count) {
  baseCount_ = count;
  baseTime_ = Now();
  rateHz_ = 0;
  if (Running()) {
    const unsigned ps = (t1con_ >> T1CON_TCKPS_SHIFT) & 3u;
    rateHz_ = PeripheralClockHz() / kPrescale[ps];
  }
  Arm();
}

void Timer1::Arm() {
  if (matchEvent_ != 0) {
    Cancel(matchEvent_);
    matchEvent_ = 0;
  }
  // A zero period would match on every count; nothing here uses it.
  if (rateHz_ == 0 || pr1_ == 0) return;
  // Counts until the counter next goes from PR1 back to 0.
  const std::uint64_t toMatch = baseCount_ <= pr1_
                                    ? static_cast<std::uint64_t>(pr1_) + 1u - baseCount_
                                    : 0x10000u - baseCount_ + static_cast<std::uint64_t>(pr1_) + 1u;
  const Nanos at = baseTime_ + TimeOfCount(toMatch, rateHz_);
  matchEvent_ = Schedule(at, [this, at] {
    matchEvent_ = 0;
    RaiseIrq(IRQ_T1);
    // Count on from the match itself, not from the poll point that ran
    // this event, so a late poll does not shift the period.
    baseCount_ = 0;
    baseTime_ = at;
    Arm();
  });
}

std::uint32_t Timer1::Read(std::uint32_t addr) {
  switch (addr - vrx::map::kTimer1) {
    case kT1conOff: return t1con_;
    case kTmr1Off: return Count();
    case kPr1Off: return pr1_;
    default: return 0;
  }
}

void Timer1::Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) {
  (void)old;
  const std::uint16_t now = Count();
  switch (addr - vrx::map::kTimer1) {
    case kT1conOff:
      if ((value & T1CON_TCS) != 0 && (t1con_ & T1CON_TCS) == 0)
        Status("timer1: external clock input not modelled; the timer stands still\n");
      t1con_ = value & kT1conWritable;
      Rebase(now);
      break;
    case kTmr1Off: Rebase(static_cast<std::uint16_t>(value)); break;
    case kPr1Off:
      pr1_ = value & 0xFFFFu;
      Rebase(now);
      break;
    default: break;
  }
}

void Timer1::Reset() {
  t1con_ = 0;
  pr1_ = 0xFFFF;
  Rebase(0);
}

}  // namespace sim
