// The Ethernet image's board support also drives the Ethernet controller's
// chip select (RD14, active low) high.
#include <gtest/gtest.h>

#include <vector>

#include "bsp/trellisk/vrxq/bsp.h"
#include "platform/regs/gpio.h"
#include "sim/core/pins.h"
#include "tests/unit/support/board_test.h"

namespace {

using BspEthernetTest = smtest::BoardTest;

TEST_F(BspEthernetTest, ChipSelectGoesStraightToInactive) {
  std::vector<bool> levels;
  const int id = sim::pins::Listen(sim::pins::D, 14, [&](bool level) { levels.push_back(level); });
  EXPECT_FALSE(sim::pins::Level(sim::pins::D, 14)) << "floating before";
  BSP_Initialize();
  EXPECT_TRUE(sim::pins::IsOutput(sim::pins::D, 14));
  EXPECT_TRUE(sim::pins::Level(sim::pins::D, 14));
  // Never driven low on the way.
  EXPECT_EQ(levels, std::vector<bool>{true});
  EXPECT_EQ(TRISA & 0xFFu, 0x80u) << "and the rest of the board as usual";
  sim::pins::Unlisten(id);
}

}  // namespace
