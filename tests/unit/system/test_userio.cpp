// User I/O: LEDs by identifier, and the push buttons' debouncing on the
// running system tick (a 30 ms window, 15 ticks at 500 ticks a second).
#include <gtest/gtest.h>

#include "bsp/trellisk/vrxq/bsp.h"
#include "platform/plib_int.h"
#include "platform/regs/gpio.h"
#include "platform/vrx.h"
#include "sim/devices/board.h"
#include "system/sys_clk.h"
#include "system/sys_tick.h"
#include "system/sys_userio.h"
#include "tests/unit/support/board_test.h"

namespace {

namespace board = sim::board;

// Brings up the board and the user I/O but leaves the tick stopped, so a test either calls
// StartTick or sets the tick count by hand.
class UserIoTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The clock frequency is a global that outlives a test, so each test starts again from
    // unknown.
    _SystemClockFreq = SYS_CLK_UNKNOWN;
    BSP_Initialize();
    ASSERT_TRUE(SYS_USERIO_Initialize(nullptr));
  }

  // The tick is set up before interrupts are enabled. At 500 ticks a second one tick lasts 2 ms,
  // so a loop that advances 1 ms per pass runs the task about twice on each count.
  void StartTick() {
    PLIB_INT_MultiVectorSelect();
    ASSERT_TRUE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500));
    PLAT_IntEnable();
  }

  // Refers to the live record, not a snapshot: a read after a task pass sees what that pass
  // stored.
  static const SYS_USERIO_SM& State() { return *SYS_USERIO_StateGet(); }

  // Gathers the four separate fields so that a loop can pick one by number; n must be below 4.
  static std::int32_t Button(unsigned n) {
    const std::int32_t b[] = {State().b0, State().b1, State().b2, State().b3};
    return b[n];
  }
};

TEST_F(UserIoTest, SetLedTakesExactlyOneOfTheEightLeds) {
  struct LedCase {
    const char* name;
    std::uint32_t id;
    std::uint8_t state;
    std::uint32_t latchBefore;
    std::uint32_t latchAfter;
  };
  // Identifiers are bit masks on the latch: switching LED 2 off from 0xFF clears 0x04 and leaves
  // 0xFB. Only bit 0 of the state counts, so 3 lights LED 5 (0x20) and 2 darkens it. An identifier
  // with two bits set, such as 0x03, must leave the latch as it was.
  constexpr LedCase kCases[] = {
      {"LED 0 on", SYS_USERIO_LED_0, SYS_USERIO_LED_ASSERTED, 0x00, 0x01},
      {"LED 2 on, no other", SYS_USERIO_LED_2, SYS_USERIO_LED_ASSERTED, 0x00, 0x04},
      {"LED 2 off, no other", SYS_USERIO_LED_2, SYS_USERIO_LED_DEASSERTED, 0xFF, 0xFB},
      {"LED 7's latch (its pin is an input)", SYS_USERIO_LED_7, SYS_USERIO_LED_ASSERTED, 0x00, 0x80},
      {"state bit 0 decides", SYS_USERIO_LED_5, 3, 0x00, 0x20},
      {"state 2 is off", SYS_USERIO_LED_5, 2, 0xFF, 0xDF},
      {"none", SYS_USERIO_LED_NONE, SYS_USERIO_LED_ASSERTED, 0x00, 0x00},
      {"two LEDs at once", 0x03, SYS_USERIO_LED_ASSERTED, 0x00, 0x00},
      {"two LEDs at once, off", 0x03, SYS_USERIO_LED_DEASSERTED, 0xFF, 0xFF},
      {"beyond the board's eight", SYS_USERIO_LED_8, SYS_USERIO_LED_ASSERTED, 0x00, 0x00},
      {"the last identifier", SYS_USERIO_LED_30, SYS_USERIO_LED_ASSERTED, 0x00, 0x00},
      {"not an identifier", 0x80000000u, SYS_USERIO_LED_ASSERTED, 0x00, 0x00},
  };
  for (const LedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Bits 8 to 15 start as ones, so a call that wrote the low byte alone and cleared the rest
    // would fail the comparison below.
    LATA = 0xFF00u | c.latchBefore;
    SYS_USERIO_SetLED(static_cast<SYS_USERIO_LED_ID>(c.id), static_cast<SYS_USERIO_LED_STATE>(c.state));
    EXPECT_EQ(LATA, 0xFF00u | c.latchAfter);
  }
}

TEST_F(UserIoTest, GetLedReadsTheLatchNowForExactlyOneOfTheEightLeds) {
  struct GetCase {
    const char* name;
    std::uint32_t latch;
    std::uint32_t id;
    SYS_USERIO_LED_STATE expected;
  };
  // In the refused cases the bits named by the identifier are lit in the latch, so a bare mask
  // test would answer asserted; deasserted proves that the identifier itself is checked.
  constexpr GetCase kCases[] = {
      {"LED 0 lit", 0x01, SYS_USERIO_LED_0, SYS_USERIO_LED_ASSERTED},
      {"LED 0 dark among lit ones", 0xFE, SYS_USERIO_LED_0, SYS_USERIO_LED_DEASSERTED},
      {"LED 7's latch (its pin is an input)", 0x80, SYS_USERIO_LED_7, SYS_USERIO_LED_ASSERTED},
      {"none", 0xFF, SYS_USERIO_LED_NONE, SYS_USERIO_LED_DEASSERTED},
      {"two LEDs at once", 0xFF, 0x03, SYS_USERIO_LED_DEASSERTED},
      {"beyond the board's eight: latch bit 8 is no LED", 0x1FF, SYS_USERIO_LED_8, SYS_USERIO_LED_DEASSERTED},
  };
  for (const GetCase& c : kCases) {
    SCOPED_TRACE(c.name);
    LATA = c.latch;
    EXPECT_EQ(SYS_USERIO_GetLED(static_cast<SYS_USERIO_LED_ID>(c.id)), c.expected);
  }
  // The latch, not the state record: a change since the last task pass
  // shows at once.
  LATA = 0x00;
  // Stores led1 as 0, the old value expected below; without this pass the field would still hold
  // the -1 that initialization leaves.
  SYS_USERIO_Tasks();
  SYS_USERIO_SetLED(SYS_USERIO_LED_1, SYS_USERIO_LED_ASSERTED);
  EXPECT_EQ(State().led1, 0);
  EXPECT_EQ(SYS_USERIO_GetLED(SYS_USERIO_LED_1), SYS_USERIO_LED_ASSERTED);
}

TEST_F(UserIoTest, InitializeThenOneTaskPassFillsTheStateRecord) {
  EXPECT_EQ(State().b0, 1);
  EXPECT_EQ(State().b1, 1);
  EXPECT_EQ(State().b2, 1);
  EXPECT_EQ(State().b3, 1);
  // Steps through the LED fields from the first, which relies on led0 to led7 lying one after
  // another in the record. The pointer is used again after the task pass, so the record must also
  // stay in place.
  const std::int32_t* leds = &State().led0;
  for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(leds[k], -1) << k;
  SYS_USERIO_SetLED(SYS_USERIO_LED_1, SYS_USERIO_LED_ASSERTED);
  SYS_USERIO_SetLED(SYS_USERIO_LED_6, SYS_USERIO_LED_ASSERTED);
  SYS_USERIO_Tasks();
  for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(leds[k], k == 1 || k == 6 ? 1 : 0) << k;
  // LEDs 1 and 6 are 0x02 and 0x40, together 0x42, this time read from the simulated board and not
  // from the record.
  EXPECT_EQ(board::Leds(), 0x42u);
}

// One press of button 0, timed in 1 ms loop steps from the start of the case; seen says whether
// the record must ever show it pressed.
struct PressCase {
  const char* name;
  std::uint32_t startTick;
  unsigned pressAtMs;
  unsigned pressMs;
  bool seen;
};

// The task runs every millisecond from 0; the first window is 0 to 30 ms.
// A tick count from 0xFFFFFFF8 wraps 16 ms in.
constexpr PressCase kPressCases[] = {
    {"40 ms press", 0, 10, 40, true},
    {"5 ms press inside one window", 0, 5, 5, false},
    {"40 ms press across the wrap", 0xFFFFFFF8u, 10, 40, true},
    {"5 ms press inside a window across the wrap", 0xFFFFFFF8u, 12, 5, false},
    {"5 ms press inside a window that opens at the last count", 0xFFFFFFFFu, 5, 5, false},
};

// What counts is the level when a window closes. A press from 10 to 50 ms is still held at 30 ms
// and is stored; one from 5 to 10 ms is over by then and leaves no trace.
TEST_F(UserIoTest, DebounceSeesHeldPressesAndMissesShortOnes) {
  StartTick();
  for (const PressCase& c : kPressCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SYS_USERIO_Initialize(nullptr));
    // Set after the initialization and before the first pass, because that pass opens the window
    // at this count.
    _SystemTickCount = c.startTick;
    bool seen = false;
    unsigned seenAtMs = 0;
    // 120 ms leaves room for further windows after the first, so a release at 50 ms is stored well
    // before the final check.
    for (unsigned ms = 0; ms < 120; ++ms) {
      // The button changes before the task pass of the same step. A 40 ms press at 10 is therefore
      // sampled as held by the passes at 10 to 49, which is why the first sighting must come
      // before 50.
      if (ms == c.pressAtMs) {
        ASSERT_TRUE(board::PressButton(0));
      }
      if (ms == c.pressAtMs + c.pressMs) {
        ASSERT_TRUE(board::ReleaseButton(0));
      }
      SYS_USERIO_Tasks();
      if (State().b0 == 0 && !seen) {
        seen = true;
        seenAtMs = ms;
      }
      EXPECT_EQ(State().b1, 1);
      AdvanceMs(1);
    }
    EXPECT_EQ(seen, c.seen);
    if (seen) {
      EXPECT_LT(seenAtMs, c.pressAtMs + c.pressMs) << "stored as pressed while still held";
    }
    EXPECT_EQ(State().b0, 1) << "released at the end";
  }
}

// The window is 15 ticks long: a sample 14 ticks after it opened is not
// stored, one 15 ticks after it is. The tick count is set by hand (the tick
// interrupt is not running, its rate is the board's), also across the
// count's wrap.
TEST_F(UserIoTest, TheWindowClosesFifteenTicksAfterItOpened) {
  // StartTick is not called here, so the rate is given by hand: 30 ms at 500 ticks a second makes
  // the 15 ticks.
  _SystemTickResolution = 500;
  struct WindowCase {
    const char* name;
    std::uint32_t openAt;
    std::uint32_t ticksLater;
    std::int32_t stored;  // button 0 after the second pass
  };
  // 0xFFFFFFF5 is 11 counts short of the wrap, so 14 and 15 ticks later the count reads 3 and 4.
  // Only an unsigned difference, not a comparison of the counts, gives the right age.
  constexpr WindowCase kCases[] = {
      {"14 ticks: still open", 1000, 14, SYS_USERIO_BUTTON_DEASSERTED},
      {"15 ticks: the sample is stored", 1000, 15, SYS_USERIO_BUTTON_ASSERTED},
      {"14 ticks across the wrap", 0xFFFFFFF5u, 14, SYS_USERIO_BUTTON_DEASSERTED},
      {"15 ticks across the wrap", 0xFFFFFFF5u, 15, SYS_USERIO_BUTTON_ASSERTED},
  };
  for (const WindowCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SYS_USERIO_Initialize(nullptr));
    // The case before ended with the button held; it has to be up again before the pass that opens
    // the window.
    ASSERT_TRUE(board::ReleaseButton(0));
    _SystemTickCount = c.openAt;
    SYS_USERIO_Tasks();  // opens the window
    ASSERT_EQ(State().b0, SYS_USERIO_BUTTON_DEASSERTED);
    ASSERT_TRUE(board::PressButton(0));
    _SystemTickCount = c.openAt + c.ticksLater;
    SYS_USERIO_Tasks();
    EXPECT_EQ(State().b0, c.stored);
  }
  ASSERT_TRUE(board::ReleaseButton(0));
}

TEST_F(UserIoTest, EachButtonLandsInItsOwnField) {
  StartTick();
  for (unsigned n = 0; n < board::kButtons; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(SYS_USERIO_Initialize(nullptr));
    ASSERT_TRUE(board::PressButton(n));
    // The first pass opens the window, which closes within about 30 ms; 35 passes reach beyond
    // that.
    for (unsigned ms = 0; ms < 35; ++ms) {
      SYS_USERIO_Tasks();
      AdvanceMs(1);
    }
    for (unsigned m = 0; m < board::kButtons; ++m) EXPECT_EQ(Button(m), m == n ? 0 : 1) << m;
    // Released before the next round, so that only one button is down at a time.
    ASSERT_TRUE(board::ReleaseButton(n));
  }
}

}  // namespace
