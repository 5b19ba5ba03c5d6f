// Timer 1: a 16-bit counter of the peripheral bus clock through a 1, 8, 64
// or 256 prescaler, cleared on matching its period register, when it also
// raises its interrupt flag (IRQ_T1).
//
// The count is worked out from virtual time when it is read, so the model
// costs nothing while nobody looks; only the period match is an event. The
// counting rate is taken when the timer is started, written or re-prescaled
// (a change of the peripheral bus divider while it runs is not followed).
// Reset values: T1CON 0, TMR1 0, PR1 0xFFFF. The external clock input
// (TCS) is not modelled: the timer then stands still.
#pragma once

#include <cstdint>

#include "sim/core/sim.h"

namespace sim {

class Timer1 final : public Device {
 public:
  const char* Name() const override { return "timer1"; }
  std::uint32_t Read(std::uint32_t addr) override;
  void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) override;
  void Reset() override;

  [[nodiscard]] std::uint16_t Count() const;
  [[nodiscard]] bool Running() const;
  // Counts per second while running (peripheral clock / prescaler).
  [[nodiscard]] std::uint32_t RateHz() const { return rateHz_; }

 private:
  [[nodiscard]] std::uint64_t ElapsedCounts() const;
  // Takes the current count as the new base (at Now) and re-arms the
  // period-match event.
  void Rebase(std::uint16_t count);
  void Arm();
  void OnMatch();

  std::uint32_t t1con_ = 0;
  std::uint32_t pr1_ = 0xFFFF;
  std::uint16_t baseCount_ = 0;   // TMR1 at baseTime_
  Nanos baseTime_ = 0;
  std::uint32_t rateHz_ = 0;      // 0 while stopped
  EventId matchEvent_ = 0;
};

}  // namespace sim
