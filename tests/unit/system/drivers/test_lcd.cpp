// The character LCD driver on the display model: the power-up sequence,
// what the LCD output channel shows, the bus traffic of a redraw, and the
// busy-wait delays (never shorter than asked, also for long ones).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/vrx.h"
#include "sim/core/sim.h"
#include "sim/devices/board.h"
#include "sim/devices/lcd.h"
#include "system/drivers/drv_lcd.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "tests/unit/support/board_test.h"

namespace {

namespace board = sim::board;

const std::string kBlank(16, ' ');

// The text must be at most 16 characters, because the unsigned 16 - s.size() would wrap for a
// longer one. "Hello" gets 11 spaces.
std::string Padded(const std::string& s) { return s + std::string(16 - s.size(), ' '); }

class LcdDriverTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The clock frequency is a global that outlives a test, and DelaysThatReturnAtOnce leaves
    // 500000 in it. Setting it to unknown here keeps that value out of the next test.
    _SystemClockFreq = SYS_CLK_UNKNOWN;
  }

  // ASSERT_TRUE returns from this function only, so a test that calls Init() still runs on after a
  // failed initialisation.
  static void Init() { ASSERT_TRUE(_SYS_OUT_INIT(SYS_MODULE_CHAR_LCD)); }
  static std::string Top() { return board::LcdLine(0); }
  static std::string Bottom() { return board::LcdLine(1); }
  static sim::LcdController& Lcd() { return board::Lcd(); }
};

TEST_F(LcdDriverTest, InitLeavesABlankTwoLineDisplayAndABlankBuffer) {
  // The fill covers the terminator at index 32 too, so the blanks and the NUL found afterwards
  // must have been written by the initialisation.
  std::memset(LCDText, 'x', sizeof LCDText);
  Init();
  EXPECT_EQ(std::string(LCDText, 32), std::string(32, ' '));
  EXPECT_EQ(LCDText[32], '\0');
  EXPECT_TRUE(Lcd().DisplayOn());
  EXPECT_TRUE(Lcd().TwoLines());
  EXPECT_EQ(Top(), kBlank);
  EXPECT_EQ(Bottom(), kBlank);
  // Three wake-ups, then function set, entry mode, display on, clear.
  EXPECT_EQ(Lcd().Commands(), 7u);
  EXPECT_EQ(Lcd().Characters(), 0u);
  // 40 ms, three times 10 us and 2 ms, three times 50 us, 2 ms.
  EXPECT_GE(sim::Now(), 48180000u);
}

struct MessageStep {
  enum Kind : std::uint8_t { kMessage, kLine } kind;
  const char* text;
  // Used by kLine steps only; kMessage steps carry a 0 that is not read.
  int line;
};

struct MessageCase {
  const char* name;
  MessageStep steps[2];
  // Limits the loop to the steps that are filled in. In a one-step case the second element is
  // zero-initialised and its text is a null pointer.
  unsigned nSteps;
  const char* top;
  const char* bottom;
};

// The expected lines are written without padding; the test fills them up to 16 columns. Text past
// column 16 is dropped, not wrapped: of the 20 letters A to T, Q to T appear on neither line.
const MessageCase kMessages[] = {
    {"five characters", {{MessageStep::kMessage, "Hello", 0}}, 1, "Hello", ""},
    {"twenty characters", {{MessageStep::kMessage, "ABCDEFGHIJKLMNOPQRST", 0}}, 1, "ABCDEFGHIJKLMNOP", ""},
    {"twenty characters on line 0", {{MessageStep::kLine, "ABCDEFGHIJKLMNOPQRST", 0}}, 1, "ABCDEFGHIJKLMNOP", ""},
    {"twenty characters on line 1", {{MessageStep::kLine, "ABCDEFGHIJKLMNOPQRST", 1}}, 1, "", "ABCDEFGHIJKLMNOP"},
    {"line 1 then line 0: the top line's redraw blanks the bottom",
     {{MessageStep::kLine, "bottom", 1}, {MessageStep::kLine, "top", 0}}, 2, "top", ""},
    {"line 0 then line 1", {{MessageStep::kLine, "top", 0}, {MessageStep::kLine, "bottom", 1}}, 2, "top", "bottom"},
    {"an empty message clears", {{MessageStep::kLine, "something", 0}, {MessageStep::kMessage, "", 0}}, 2, "", ""},
};

TEST_F(LcdDriverTest, OutputChannelMessages) {
  Init();
  for (const MessageCase& c : kMessages) {
    SCOPED_TRACE(c.name);
    _SYS_OUT_MESSAGE("");
    for (unsigned i = 0; i < c.nSteps; ++i) {
      const MessageStep& s = c.steps[i];
      if (s.kind == MessageStep::kMessage)
        _SYS_OUT_MESSAGE(s.text);
      else
        _SYS_OUT_MESSAGE_LINE(s.text, s.line);
    }
    EXPECT_EQ(Top(), Padded(c.top));
    EXPECT_EQ(Bottom(), Padded(c.bottom));
  }
}

struct RedrawCase {
  int position;
  // A redraw that starts in the top line needs two address commands, one for each line; one that
  // starts at 16 or later needs a single one.
  std::uint64_t commands;
  // For positions 0 to 32 this is 32 - position, for example 27 from position 5.
  std::uint64_t characters;
  const char* top;     // after a redraw of "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345" over "................"
  const char* bottom;  // over "________________"
};

// Position 20 is column 4 of the bottom line, so four underscores stay and 12 letters follow.
// Position 32, just past the last cell, still sends an address but no character, while -1 sends
// nothing.
constexpr RedrawCase kRedraws[] = {
    {0, 2, 32, "ABCDEFGHIJKLMNOP", "QRSTUVWXYZ012345"},
    {5, 2, 27, ".....ABCDEFGHIJK", "LMNOPQRSTUVWXYZ0"},
    {15, 2, 17, "...............A", "BCDEFGHIJKLMNOPQ"},
    {16, 1, 16, "................", "ABCDEFGHIJKLMNOP"},
    {20, 1, 12, "................", "____ABCDEFGHIJKL"},
    {31, 1, 1, "................", "_______________A"},
    {32, 1, 0, "................", "________________"},
    {-1, 0, 0, "................", "________________"},
};

TEST_F(LcdDriverTest, RedrawTrafficAndText) {
  Init();
  for (const RedrawCase& c : kRedraws) {
    SCOPED_TRACE(c.position);
    std::memcpy(LCDText, "................________________", 32);
    // Puts the background on the display, replacing the previous case's letters. Dots above and
    // underscores below show which cells the second redraw left alone.
    LCD_UPDATE_OFFSET(0);
    std::memcpy(LCDText, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);
    // The counters run on, so they are read after the background redraw; the differences then
    // cover only the redraw under test.
    const std::uint64_t commands = Lcd().Commands();
    const std::uint64_t characters = Lcd().Characters();
    LCD_UPDATE_OFFSET(c.position);
    EXPECT_EQ(Lcd().Commands() - commands, c.commands);
    EXPECT_EQ(Lcd().Characters() - characters, c.characters);
    EXPECT_EQ(Top(), c.top);
    EXPECT_EQ(Bottom(), c.bottom);
  }
}

TEST_F(LcdDriverTest, FullRedrawThroughTheChannelIsTwoAddressesAndThirtyTwoCharacters) {
  Init();
  const std::uint64_t commands = Lcd().Commands();
  const std::uint64_t characters = Lcd().Characters();
  _SYS_OUT_MESSAGE_LINE("Strandmesh v6.0", 0);
  EXPECT_EQ(Lcd().Commands() - commands, 2u);
  EXPECT_EQ(Lcd().Characters() - characters, 32u);
  _SYS_OUT_MESSAGE("x");  // a clear as well
  // Counted from the same start as above: 2 commands of the first message, then the clear and two
  // addresses make 5.
  EXPECT_EQ(Lcd().Commands() - commands, 5u);
}

TEST_F(LcdDriverTest, ANulEndsTheTextAndBlanksTheRestOfItsLine) {
  Init();
  // Each half is exactly 16 bytes: 5 + NUL + 10 for the top line, 6 + NUL + 9 for the bottom one.
  // Changing a word's length would shift the second line.
  std::memcpy(LCDText, "Hello\0ignoredxxxBottom\0more.....", 32);
  LCD_UPDATE_OFFSET(0);
  EXPECT_EQ(Top(), Padded("Hello"));
  EXPECT_EQ(Bottom(), Padded("Bottom"));
  // The buffer is rewritten as well as the display: blanks replace the NUL and the characters
  // behind it.
  EXPECT_EQ(std::string(LCDText, 16), Padded("Hello"));
  EXPECT_EQ(std::string(LCDText + 16, 16), Padded("Bottom"));
  EXPECT_EQ(LCDText[32], '\0');
}

// ---- Delays -------------------------------------------------------------------

struct DelayCase {
  const char* name;
  std::uint32_t n;      // in 10 us
  std::uint32_t coreTimerStart;
};

// At 80 MHz the core timer counts 40 ticks a microsecond. The wrap case starts 256 ticks before
// zero and needs 40000, so it must cross. For 30 s, 800 x 3000000 = 2400000000 exceeds the signed
// limit of 2147483647; 120 s needs 4800000000 ticks, more than 32 bits hold.
const DelayCase kDelays[] = {
    {"10 us", 1, 0},
    {"50 us", 5, 0},
    {"1 ms", 100, 0},
    {"1 ms across the core timer's wrap", 100, 0xFFFFFF00u},
    // (clock / 100000) x n no longer fits a signed 32-bit counter.
    {"30 s", 3000000, 0},
    // More than one turn of the core timer (107 s at 80 MHz).
    {"120 s", 12000000, 0},
};

TEST_F(LcdDriverTest, Delay10usIsNeverShorterThanAsked) {
  ASSERT_EQ(SYS_CLK_ClockGet(), 80000000u);
  for (const DelayCase& c : kDelays) {
    SCOPED_TRACE(c.name);
    PLAT_CoreTimerSet(c.coreTimerStart);
    const sim::Nanos start = sim::Now();
    Delay10us(c.n);
    const sim::Nanos took = sim::Now() - start;
    // The cast comes before the multiplication because 12000000 x 10000 does not fit 32 bits.
    const sim::Nanos asked = static_cast<sim::Nanos>(c.n) * 10000u;
    EXPECT_GE(took, asked);
    // The slack is 0.2 percent plus 1 us: 10 us may take up to 11.02 us, and 120 s up to about 240
    // ms more.
    EXPECT_LE(took, asked + asked / 500u + 1000u);
  }
}

TEST_F(LcdDriverTest, DelayMsWaitsWholeMilliseconds) {
  for (std::uint16_t ms : {std::uint16_t{1}, std::uint16_t{3}, std::uint16_t{40}}) {
    const sim::Nanos start = sim::Now();
    DelayMs(ms);
    EXPECT_GE(sim::Now() - start, ms * 1000000u);
    // The board lets a long busy-wait run on in growing steps, which a
    // chain of short waits adds up; never shorter, a little longer.
    EXPECT_LE(sim::Now() - start, ms * 1250000u);
  }
}

TEST_F(LcdDriverTest, DelaysThatReturnAtOnce) {
  sim::Nanos start = sim::Now();
  DelayMs(0);
  Delay10us(0);
  EXPECT_LT(sim::Now() - start, 1000u);
  // Written straight into the global, so the two delays below, 10 ms each, see the low clock and
  // must together take less than 1 us.
  _SystemClockFreq = 500000;  // 500 kHz and below: no calibrated wait
  start = sim::Now();
  Delay10us(1000);
  DelayMs(10);
  EXPECT_LT(sim::Now() - start, 1000u);
}

}  // namespace
