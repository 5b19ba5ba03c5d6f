// The clock queries against the oscillator model: the decode of every
// oscillator source and PLL setting, the peripheral bus divider, and the
// cached system clock.
#include "platform/regs/osc.h"
#include "sim/core/sim.h"
#include "system/sys_clk.h"
#include "tests/unit/support/board_test.h"

namespace {

// Each test puts the board on a chosen oscillator setting through Select and compares the answers
// of the clock queries with a frequency in hertz. Select patches the PLL input divider into a
// configuration word, then starts the switch through the key-protected OSCCON register.
// SYS_CLK_ClockGet and SYS_CLK_PeripheralClockGet work from the cached _SystemClockFreq, while
// SYS_CLK_OscClockGet follows the registers each time, so SetUp has to empty that cache before a
// test.
constexpr unsigned kOscconNoscShift = 8;             // new oscillator for a switch
constexpr std::uint32_t kOscconOswen = VRX_BIT(0);   // start the switch

class ClockTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    _SystemClockFreq = SYS_CLK_UNKNOWN;
  }

  // OSCCON takes a write only after both keys have been written in this order, with nothing
  // between them; the lock afterwards closes the register again.
  static void WriteOsccon(std::uint32_t value) {
    SYSKEY = 0;
    SYSKEY = SYSKEY_UNLOCK1;
    SYSKEY = SYSKEY_UNLOCK2;
    OSCCON = value;
    SYSKEY = SYSKEY_LOCK;
  }

  // Raw register field values, not factors: pllMult 5 means x20 and pllInDiv 1 means /2.
  struct Setting {
    std::uint32_t osc, pllMult, pllOutDiv, frcDiv, pllInDiv, busDiv;
  };

  // Switches to the oscillator with the given fields (all others 0).
  static void Select(const Setting& s) {
    sim::SetConfigWord(2, (sim::ConfigWord(2) & ~DEVCFG2_FPLLIDIV_MASK) | s.pllInDiv);
    WriteOsccon((s.osc << kOscconNoscShift) | kOscconOswen | (s.pllMult << OSCCON_PLLMULT_SHIFT) |
                (s.pllOutDiv << OSCCON_PLLODIV_SHIFT) | (s.frcDiv << OSCCON_FRCDIV_SHIFT) |
                (s.busDiv << OSCCON_PBDIV_SHIFT));
    // Confirms that the switch took effect. A failure here returns from Select only, so the
    // calling test still runs its own checks.
    ASSERT_EQ((static_cast<std::uint32_t>(OSCCON) >> OSCCON_COSC_SHIFT) & 7u, s.osc);
  }
};

TEST_F(ClockTest, TheImageRunsAt80MHzOnBothClocks) {
  EXPECT_EQ(SYS_CLK_OscClockGet(), 80000000u);
  EXPECT_EQ(SYS_CLK_ClockGet(), 80000000u);
  EXPECT_EQ(SYS_CLK_PeripheralClockGet(), 80000000u);
}

struct DecodeCase {
  const char* name;
  std::uint32_t osc, pllMult, pllOutDiv, frcDiv, pllInDiv;
  std::uint32_t hz;
};

// The /12 row fixes the order of the arithmetic: 8000000 / 12 truncates to 666666, and times 20
// gives 13333320, whereas multiplying first would give 13333333.
constexpr DecodeCase kDecodeCases[] = {
    {"primary with PLL, /2 x20 /1", OSC_PRI_PLL, 5, 0, 0, 1, 80000000},
    {"multiplier field 7 is x24", OSC_PRI_PLL, 7, 0, 0, 1, 96000000},
    {"multiplier field 0 is x15", OSC_PRI_PLL, 0, 0, 0, 1, 60000000},
    {"input divider field 6 is /10", OSC_PRI_PLL, 7, 0, 0, 6, 19200000},
    {"input divider field 7 is /12", OSC_PRI_PLL, 5, 0, 0, 7, 13333320},
    {"input divider field 0 is /1", OSC_PRI_PLL, 0, 1, 0, 0, 60000000},
    {"output divider field 3 is /8", OSC_PRI_PLL, 5, 3, 0, 1, 10000000},
    {"output divider field 7 is /128", OSC_PRI_PLL, 5, 7, 0, 1, 625000},
    {"fast RC with PLL", OSC_FRC_PLL, 5, 1, 0, 1, 40000000},
    {"primary", OSC_PRI, 5, 3, 5, 1, 8000000},
    {"secondary", OSC_SOSC, 5, 0, 0, 1, 32768},
    {"low-power RC", OSC_LPRC, 5, 0, 0, 1, 31000},
    {"fast RC / 16", OSC_FRC_DIV16, 5, 0, 0, 1, 500000},
    {"fast RC divider field 0", OSC_FRC_DIV, 5, 0, 0, 1, 8000000},
    {"fast RC divider field 3", OSC_FRC_DIV, 5, 0, 3, 1, 1000000},
    {"fast RC divider field 6", OSC_FRC_DIV, 5, 0, 6, 1, 125000},
    {"fast RC divider field 7 is /256", OSC_FRC_DIV, 5, 0, 7, 1, 31250},
    {"fast RC", OSC_FRC, 5, 3, 7, 1, 8000000},
};

TEST_F(ClockTest, OscillatorSettingsDecode) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    Select({c.osc, c.pllMult, c.pllOutDiv, c.frcDiv, c.pllInDiv, 0});
    EXPECT_EQ(SYS_CLK_OscClockGet(), c.hz);
    EXPECT_EQ(sim::SystemClockHz(), c.hz);  // the board agrees
  }
}

TEST_F(ClockTest, PeripheralClockIsTheSystemClockOverTheBusDivider) {
  for (std::uint32_t div = 0; div < 4; ++div) {
    SCOPED_TRACE(div);
    Select({OSC_PRI_PLL, 5, 0, 0, 1, div});
    // Fields 0 to 3 give 80, 40, 20 and 10 MHz. The cached system clock stays right through the
    // loop because only the bus divider changes.
    EXPECT_EQ(SYS_CLK_PeripheralClockGet(), 80000000u >> div);
    EXPECT_EQ(sim::PeripheralClockHz(), 80000000u >> div);
  }
}

TEST_F(ClockTest, TheSystemClockIsWorkedOutOnceAndCached) {
  Select({OSC_PRI_PLL, 7, 0, 0, 1, 0});
  EXPECT_EQ(SYS_CLK_ClockGet(), 96000000u);
  EXPECT_EQ(_SystemClockFreq, 96000000u);

  // A later change of the oscillator is not noticed by the cached value,
  // though the bus divider is read each time.
  Select({OSC_PRI_PLL, 5, 0, 0, 1, 1});
  EXPECT_EQ(SYS_CLK_OscClockGet(), 80000000u);
  EXPECT_EQ(SYS_CLK_ClockGet(), 96000000u);
  // The stale 96 MHz is halved here; the oscillator's real 80 MHz would give 40 MHz.
  EXPECT_EQ(SYS_CLK_PeripheralClockGet(), 48000000u);
}

}  // namespace
