/*
 * Keeps a packed BCD time and date that advance lazily: no event is scheduled, and elapsed seconds
 * are applied when a register is accessed or the hold changes. CatchUp turns whole seconds of
 * simulated time into Tick calls, and a midnight rollover goes on to NextDay. The phase within the
 * second lives in secondStart_, which is meaningful only while the clock runs, so each path that
 * starts the clock sets it afresh. Whatever can stop the clock or replace a register must catch up
 * first, except a reset, which discards the old state.
 */
#include "sim/devices/rtcc.h"

#include <cstdint>

#include "platform/regs/map.h"
#include "platform/regs/rtcc.h"
#include "sim/core/sim.h"

namespace sim {

namespace {

constexpr std::uint32_t kBase = vrx::map::kRtcc;
constexpr std::uint32_t kConAddr = kBase + 0x00;
constexpr std::uint32_t kAlrmAddr = kBase + 0x10;
constexpr std::uint32_t kTimeAddr = kBase + 0x20;
constexpr std::uint32_t kDateAddr = kBase + 0x30;
constexpr std::uint32_t kSize = 0x40;

constexpr Nanos kSecond = 1000000000u;
// RTCSYNC rises 32 cycles of the 32.768 kHz clock before a rollover.
constexpr Nanos kSyncWindow = 32u * kSecond / 32768u;

// Bits the firmware cannot write.
constexpr std::uint32_t kConReadOnly = RTCCON_RTCCLKON | RTCCON_RTCSYNC;

// The chip leaves time and date undefined at reset; a valid midnight of
// Saturday 1 January 2000 keeps the counting sane if nothing is loaded.
constexpr std::uint32_t kTimeReset = 0x00000000u;
// Year 00, month 01, day 01, weekday 6; Saturday as 6 makes Sunday 0.
constexpr std::uint32_t kDateReset = 0x00010106u;

// Field positions in the packed registers.
constexpr unsigned kHourShift = 24, kMinShift = 16, kSecShift = 8;
constexpr unsigned kYearShift = 24, kMonthShift = 16, kDayShift = 8;
constexpr std::uint32_t kWeekdayMask = 0x0Fu;

// The byte 0x59 gives 5 * 10 + 9 = 59. Nibbles above 9 are not rejected: 0x0F gives 15.
unsigned FromBcd(std::uint32_t reg, unsigned shift) {
  unsigned b = (reg >> shift) & 0xFFu;
  return (b >> 4) * 10u + (b & 0x0Fu);
}

// Needs v in 0..99, since a larger value would spill out of its byte.
std::uint32_t ToBcd(unsigned v, unsigned shift) {
  return static_cast<std::uint32_t>(((v / 10u) << 4) | (v % 10u)) << shift;
}

unsigned DaysIn(unsigned month, unsigned year) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Firmware can store any month, so this keeps the table index in range.
  if (month < 1 || month > 12) return 31;
  return month == 2 && year % 4u == 0 ? 29u : kDays[month - 1];  // 2000..2099
}

class Rtcc final : public Device {
 public:
  Rtcc() { MapDevice(kBase, kSize, this); }

  const char* Name() const override { return "rtcc"; }

  std::uint32_t Read(std::uint32_t addr) override {
    CatchUp();
    switch (addr) {
      case kConAddr: return ConWithStatus();
      case kAlrmAddr: return alrm_;
      case kTimeAddr: return time_;
      case kDateAddr: return date_;
      default: return 0;
    }
  }

  void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) override {
    (void)old;
    // Elapsed seconds belong to the old register values; applied after the write, they would
    // advance the newly loaded time.
    CatchUp();
    switch (addr) {
      case kConAddr: WriteCon(value); break;
      case kAlrmAddr: alrm_ = value; break;
      case kTimeAddr:
        // The low byte holds no time field and stays zero. The write leaves secondStart_ alone, so
        // a running clock keeps its phase and the next tick may come in less than a second.
        if (WritesAllowed("RTCTIME")) time_ = value & 0xFFFFFF00u;
        break;
      case kDateAddr:
        if (WritesAllowed("RTCDATE")) date_ = value & 0xFFFFFF0Fu;
        break;
      default: Misuse(Name(), "write of unknown register 0x%08x", addr); break;
    }
  }

  void Reset() override {
    con_ = 0;
    alrm_ = 0;
    time_ = kTimeReset;
    date_ = kDateReset;
    held_ = false;
    secondStart_ = Now();
  }

  void Hold(bool held) {
    // Must come before held_ changes: once held, CatchUp returns at once and the seconds already
    // run would be lost.
    CatchUp();
    bool wasRunning = Running();
    held_ = held;
    if (!wasRunning && Running()) secondStart_ = Now();
  }

 private:
  [[nodiscard]] bool Running() const { return (con_ & RTCCON_ON) != 0 && !held_; }

  std::uint32_t ConWithStatus() const {
    std::uint32_t v = con_ & ~kConReadOnly;
    if (Running()) {
      v |= RTCCON_RTCCLKON;
      // Read has caught up by now, so the difference is below one second; the bit appears from
      // 999,023,438 ns on.
      if (Now() - secondStart_ >= kSecond - kSyncWindow) v |= RTCCON_RTCSYNC;
    }
    return v;
  }

  bool WritesAllowed(const char* reg) {
    if ((con_ & RTCCON_RTCWREN) != 0) return true;
    Misuse(Name(), "%s written without RTCWREN", reg);
    return false;
  }

  void WriteCon(std::uint32_t value) {
    bool wasRunning = Running();
    // The enable is tested in the stored word, not in the new value, so one write that sets both
    // RTCWREN and ON does not start a stopped clock. ON then keeps its old state while the other
    // writable bits are still taken.
    if (((value ^ con_) & RTCCON_ON) != 0 && (con_ & RTCCON_RTCWREN) == 0) {
      Misuse(Name(), "ON changed without RTCWREN");
      value = (value & ~RTCCON_ON) | (con_ & RTCCON_ON);
    }
    con_ = value & ~kConReadOnly;
    // The prescaler starts a fresh second when the clock starts.
    if (!wasRunning && Running()) secondStart_ = Now();
  }

  // Applies the whole seconds that have passed since the last look.
  void CatchUp() {
    if (!Running()) return;
    Nanos now = Now();
    while (now - secondStart_ >= kSecond) {
      // Stepping by a full second keeps the remainder: after 2.5 s there are two ticks and 0.5 s
      // stays on account.
      secondStart_ += kSecond;
      Tick();
    }
  }

  // Carries ripple upwards: 0x23595900 becomes 0x00000000 and asks for the next day.
  void Tick() {
    unsigned sec = FromBcd(time_, kSecShift) + 1u, min = FromBcd(time_, kMinShift),
             hour = FromBcd(time_, kHourShift);
    bool nextDay = false;
    if (sec >= 60u) {
      sec = 0;
      if (++min >= 60u) {
        min = 0;
        if (++hour >= 24u) {
          hour = 0;
          nextDay = true;
        }
      }
    }
    time_ = ToBcd(hour, kHourShift) | ToBcd(min, kMinShift) | ToBcd(sec, kSecShift);
    if (nextDay) NextDay();
  }

  void NextDay() {
    unsigned day = FromBcd(date_, kDayShift) + 1u, month = FromBcd(date_, kMonthShift),
             year = FromBcd(date_, kYearShift);
    // The weekday just counts on modulo 7 and is not derived from the date, so it is only as right
    // as what was loaded.
    unsigned weekday = ((date_ & kWeekdayMask) + 1u) % 7u;
    // From 0x99123104, day 32 exceeds 31, month 13 wraps to 1 and year 99 to 00, giving
    // 0x00010105.
    if (day > DaysIn(month, year)) {
      day = 1;
      if (++month > 12u) {
        month = 1;
        year = (year + 1u) % 100u;
      }
    }
    date_ = ToBcd(year, kYearShift) | ToBcd(month, kMonthShift) | ToBcd(day, kDayShift) |
            weekday;
  }

  std::uint32_t con_ = 0;
  std::uint32_t alrm_ = 0;
  std::uint32_t time_ = kTimeReset;
  std::uint32_t date_ = kDateReset;
  bool held_ = false;
  Nanos secondStart_ = 0;  // when the second under way began (while running)
};

Rtcc gRtcc;

}  // namespace

void rtcc::HoldClock(bool held) { gRtcc.Hold(held); }

}  // namespace sim
