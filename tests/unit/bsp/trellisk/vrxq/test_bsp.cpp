// Board support: the register state BSP_Initialize leaves, and what it
// means on the board (LEDs dark, buttons readable, the potentiometer in the
// first result buffer for good).
#include <gtest/gtest.h>

#include "bsp/trellisk/vrxq/bsp.h"
#include "platform/regs/adc.h"
#include "platform/regs/gpio.h"
#include "platform/regs/osc.h"
#include "sim/devices/board.h"
#include "tests/unit/support/board_test.h"

namespace {

namespace board = sim::board;

using BspTest = smtest::BoardTest;

TEST_F(BspTest, RegisterStateAfterInitialize) {
  // LEDs that an earlier run left on.
  LATASET = 0xFF;
  BSP_Initialize();

  struct RegCase {
    const char* name;
    VrxReg reg;
    // Bits outside the mask are not compared: the DDPCON row looks at the JTAG bit alone.
    std::uint32_t mask;
    std::uint32_t value;
  };
  // The values are bit sets: 0x98000 is bits 19, 16 and 15, and the AD1PCFG mask 0x14 is bits 4
  // and 2.
  const RegCase kState[] = {
      {"TRISA: LEDs 0..6 outputs, RA7 the button's input", TRISA, 0xFF, 0x80},
      {"LATA: LEDs off", LATA, 0xFF, 0x00},
      {"DDPCON: JTAG port off", DDPCON, DDPCON_JTAGEN, 0},
      {"CNPUE: pull-ups of RD6, RD7, RD13", CNPUE, 0xFFFFFFFF, 0x98000},
      {"AD1CHS", AD1CHS, 0xFFFFFFFF, 0},
      {"AD1PCFG: AN2 and AN4 analog", AD1PCFG, 0x14, 0},
      {"AD1CON1", AD1CON1, 0xFFFF, 0x84E4},
      {"AD1CON2", AD1CON2, 0xFFFF, 0x0404},
      {"AD1CON3", AD1CON3, 0xFFFF, 0x1003},
      {"AD1CSSL: scan AN2 only", AD1CSSL, 0xFFFF, 0x0004},
      {"TRISD: the Ethernet chip select is left alone", TRISD, VRX_BIT(14), VRX_BIT(14)},
  };
  for (const RegCase& c : kState) EXPECT_EQ(c.reg & c.mask, c.value) << c.name;
  EXPECT_EQ(board::Leds(), 0u);
}

TEST_F(BspTest, ButtonsReadReleasedAfterInitialize) {
  BSP_Initialize();
  struct Pin {
    // Stands for the register and is read afresh on each use, so one entry gives 1 before a press
    // and 0 during it.
    VrxReg port;
    unsigned bit;
  };
  // The position in this table has to match the button number that PressButton takes.
  const Pin buttons[board::kButtons] = {{PORTD, 13}, {PORTA, 7}, {PORTD, 7}, {PORTD, 6}};
  for (unsigned n = 0; n < board::kButtons; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ((buttons[n].port >> buttons[n].bit) & 1u, 1u);
    ASSERT_TRUE(board::PressButton(n));
    EXPECT_EQ((buttons[n].port >> buttons[n].bit) & 1u, 0u);
    ASSERT_TRUE(board::ReleaseButton(n));
  }
}

TEST_F(BspTest, PotentiometerFollowsTheBoardWithoutFurtherCalls) {
  ASSERT_TRUE(board::SetPotentiometer(600));
  EXPECT_EQ(ADC1BUF0, 0u) << "no set-up, no samples";
  BSP_Initialize();
  // The test advances no time before this read, so the first sample must be in the buffer when
  // BSP_Initialize returns.
  EXPECT_EQ(ADC1BUF0, 600u);
  // Covers both ends of the 10-bit range, and each value differs from the one before it, so a
  // stale sample fails the check.
  for (unsigned v : {0u, 1023u, 17u, 512u}) {
    ASSERT_TRUE(board::SetPotentiometer(v));
    AdvanceMs(3);
    EXPECT_EQ(ADC1BUF0, v);
  }
}

}  // namespace
