// The analog-to-digital converter, as far as the firmware uses it: the
// board support's continuous scan of the potentiometer and the random
// service's timing of the converter's internal RC clock against Timer 1.
//
// Results: while the converter is on with automatic sampling and automatic
// conversion, each analog input it converts (the scan list, or CH0SA when
// not scanning; inputs configured digital read 0) is sampled continuously,
// so result buffer i (i up to SMPI) answers the input converted in that
// slot, in the result format of FORM, as it stands when read. Any other
// set-up leaves the buffers at 0, so a missing set-up shows.
//
// Interrupt flag: with the conversion clock from the internal RC oscillator
// (ADRC) the converter raises IRQ_AD1 every SMPI + 1 conversions, each
// conversion taking SAMC + 12 RC clock periods, plus a jitter of a few
// Timer 1 counts drawn from a seeded generator, so a run is reproducible.
// With the bus clock the flag is not modelled (nothing waits on it and the
// events would keep virtual time from jumping ahead).
#pragma once

#include <array>
#include <cstdint>

#include "sim/core/sim.h"

namespace sim {

class Adc final : public Device {
 public:
  static constexpr unsigned kInputs = 16;
  static constexpr unsigned kBuffers = 16;
  static constexpr std::uint16_t kFullScale = 1023;
  // Period of the internal RC conversion clock.
  static constexpr Nanos kRcPeriodNs = 200;
  static constexpr unsigned kDefaultJitterCounts = 4;
  static constexpr std::uint64_t kDefaultJitterSeed = 0x5EED0AD1u;

  const char* Name() const override { return "adc"; }
  std::uint32_t Read(std::uint32_t addr) override;
  void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) override;
  // Registers to reset values; the jitter generator restarts from its seed
  // and the jitter amount and a hold go back to their defaults. The analog
  // inputs are the board's and are kept.
  void Reset() override;

  // What is on analog input `an` (0..1023; larger values are clamped).
  void SetInput(unsigned an, std::uint16_t value);
  [[nodiscard]] std::uint16_t Input(unsigned an) const;

  // Tests and the launcher: the jitter generator's seed (takes effect at
  // once and at every reset), the largest jitter in Timer 1 counts (0:
  // none), and a converter that never raises its flag (the last two until
  // the next reset).
  void SetJitterSeed(std::uint64_t seed);
  void SetJitterCounts(unsigned maxCounts) { jitterCounts_ = maxCounts; }
  void HoldInterrupt(bool hold);
  // Flags raised since reset (tests).
  [[nodiscard]] std::uint64_t FlagsRaised() const { return flagsRaised_; }

 private:
  [[nodiscard]] bool AutoConverting() const;
  [[nodiscard]] bool RcTimed() const;
  [[nodiscard]] std::uint32_t Result(unsigned buffer) const;
  [[nodiscard]] Nanos NextInterval();
  void Reschedule();
  void Stop();
  void OnFlag();

  std::uint32_t con1_ = 0, con2_ = 0, con3_ = 0, chs_ = 0, cssl_ = 0, pcfg_ = 0;
  std::array<std::uint16_t, kInputs> inputs_{};
  std::uint64_t seed_ = kDefaultJitterSeed;
  std::uint64_t rng_ = kDefaultJitterSeed;
  unsigned jitterCounts_ = kDefaultJitterCounts;
  bool hold_ = false;
  EventId flagEvent_ = 0;
  Nanos nextFlagAt_ = 0;
  std::uint64_t flagsRaised_ = 0;
  bool warnedMode_ = false;
};

}  // namespace sim
