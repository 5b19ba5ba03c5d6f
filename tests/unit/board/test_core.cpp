/*
 * Checks that the system and peripheral clocks both read 80 MHz at reset.
 */
#include "tests/unit/support/board_test.h"

#include "platform/regs/intc.h"

namespace {

class CoreTest : public smtest::BoardTest {};

TEST_F(CoreTest, ClockAtReset) {
  EXPECT_EQ(sim::SystemClockHz(), 80000000u);
  EXPECT_EQ(sim::PeripheralClockHz(), 80000000u);
}

}  // namespace
