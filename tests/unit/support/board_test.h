// The fixture of every unit test that runs firmware code on the board model:
// virtual time, strict device models, the console captured byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sim/core/sim.h"

namespace smtest {

class BoardTest : public ::testing::Test {
 protected:
  // Board reset, virtual time from 0, strict mode, console capture on both
  // UARTs, misuse log emptied.
  void SetUp() override;
  // Fails the test if a device model or the CPU recorded misuse.
  void TearDown() override;

  // What the firmware has sent on UART 2 (port 1), and on UART 1 (port 0).
  std::string Console() const;
  std::string TakeConsole();
  std::string Uart1() const;
  // Bytes that arrive on UART 2's receive line one at a time at the line's
  // pace (10 bit times at the programmed baud rate each), starting now.
  void FeedConsole(std::string_view bytes);
  // Bytes that are all waiting in the receiver at once (a paste while the
  // loop is busy: beyond the receive FIFO they overrun).
  void BurstConsole(std::string_view bytes);

  // Let virtual time pass with the firmware idle: events run and interrupts
  // are delivered on the way.
  void AdvanceNs(sim::Nanos ns);
  void AdvanceUs(std::uint64_t us) { AdvanceNs(us * 1000u); }
  void AdvanceMs(std::uint64_t ms) { AdvanceNs(ms * 1000000u); }
  // n system ticks of 2 ms.
  void AdvanceTicks(std::uint64_t n) { AdvanceMs(2u * n); }

  // Raise interrupt request `irq` at virtual time `at`.
  void InjectIrqAt(sim::Nanos at, unsigned irq);

  // Runs firmware code that may halt or reset (see sim::RunGuarded).
  sim::Stop Run(const std::function<void()>& fn) { return sim::RunGuarded(fn); }

  // Calls `step` until `done` answers true or `maxSteps` calls have been
  // made (every poll loop in a test is bounded); answers `done()`.
  static bool RunUntil(const std::function<bool()>& done, const std::function<void()>& step,
                       unsigned maxSteps = 100000);
};

}  // namespace smtest
