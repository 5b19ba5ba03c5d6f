// The display controller model on the pins: its instruction set, what it
// shows, and the misuse it reports (and ignores, as the controller would).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/regs/gpio.h"
#include "sim/core/sim.h"
#include "sim/devices/board.h"
#include "sim/devices/lcd.h"
#include "tests/unit/support/board_test.h"

namespace {

namespace board = sim::board;

constexpr std::uint32_t kRs = VRX_BIT(15);  // RB15
constexpr std::uint32_t kRw = VRX_BIT(5);   // RD5
constexpr std::uint32_t kE = VRX_BIT(4);    // RD4

const std::string kBlank(16, ' ');

// The text must be no longer than 16 characters: the subtraction is unsigned, and a longer one
// would ask for a huge string.
std::string Padded(const std::string& s) { return s + std::string(16 - s.size(), ' '); }

// Brings each test to a powered-up display with its pins set as outputs. The helpers below then go
// from single bus cycles to commands and whole texts.
class LcdModelTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    BusOutputs();
    // The controller ignores instructions for some time after power-up: 10 ms is too early and 20
    // ms is enough.
    AdvanceMs(20);  // past the controller's power-up
  }

  void TearDown() override {
    // A sink may refer to a local of the test, which is gone by now, so it has to be off before
    // the base tear-down can print anything.
    sim::SetStatusSink(nullptr);
    BoardTest::TearDown();
  }

  static void BusOutputs() {
    // The latches go low before the pins become outputs, so that enable doesn't rise and start a
    // cycle of its own.
    LATDCLR = kRw | kE;
    TRISECLR = 0xFF;
    TRISBCLR = kRs;
    TRISDCLR = kRw | kE;
  }

  // One bus cycle, then a wait for the controller.
  void Cycle(bool rs, std::uint8_t d, std::uint64_t waitUs) {
    if (rs)
      LATBSET = kRs;
    else
      LATBCLR = kRs;
    // Clearing all eight data pins and then setting those in d leaves the rest of port E alone.
    // The brief zero does no harm because enable is still low.
    LATECLR = 0xFF;
    LATESET = d;
    // Register select and data are in place before this pulse, and the controller takes them when
    // enable falls.
    LATDSET = kE;
    LATDCLR = kE;
    AdvanceUs(waitUs);
  }
  // Clear (0x01) and home (0x02) take far longer than the other instructions, so they get 2 ms
  // instead of 50 us.
  void Command(std::uint8_t d) { Cycle(false, d, d <= 0x03 ? 2000 : 50); }
  void Text(const std::string& s) {
    for (char c : s) Cycle(true, static_cast<std::uint8_t>(c), 50);
  }
  // The driver's set-up: two lines, increment, display on, cleared.
  void TwoLineDisplay() {
    for (std::uint8_t c : {0x38, 0x06, 0x0C, 0x01}) Command(c);
  }

  static sim::LcdController& Lcd() { return board::Lcd(); }
};

TEST_F(LcdModelTest, PowersUpBlankOffAndOnOneLine) {
  EXPECT_EQ(Lcd().Visible(), std::string(32, ' '));
  EXPECT_FALSE(Lcd().DisplayOn());
  EXPECT_FALSE(Lcd().TwoLines());
  EXPECT_EQ(Lcd().Commands(), 0u);
  EXPECT_EQ(board::LcdLine(0), kBlank);
  EXPECT_EQ(board::LcdLine(2), "");
}

TEST_F(LcdModelTest, TextGoesWhereTheAddressSaysAndTheCounterAdvances) {
  TwoLineDisplay();
  Text("Hi");
  Command(0xC0 | 3);
  Text("there");
  EXPECT_EQ(board::LcdLine(0), Padded("Hi"));
  EXPECT_EQ(board::LcdLine(1), Padded("   there"));
  // Four from the set-up and one for the address. The five letters of the second text then move
  // the counter from 0x43 to 0x48.
  EXPECT_EQ(Lcd().Commands(), 5u);
  EXPECT_EQ(Lcd().Characters(), 7u);
  EXPECT_EQ(Lcd().AddressCounter(), 0x48u);
}

TEST_F(LcdModelTest, AddressCounterRunsFromTheEndOfOneLineToTheOther) {
  TwoLineDisplay();
  // A line has 40 cells, 0x00 to 0x27 and 0x40 to 0x67, of which 16 show. The counter goes from
  // 0x27 to 0x40, and from 0x67 back to 0x00.
  Command(0x80 | 0x27);
  Text("AB");  // A in the top line's last (hidden) cell, B at the bottom line's start
  EXPECT_EQ(board::LcdLine(1), Padded("B"));
  Command(0xC0 | 0x27);
  Text("CD");
  EXPECT_EQ(board::LcdLine(0), Padded("D"));
}

TEST_F(LcdModelTest, DecrementShiftOffHomeAndClear) {
  TwoLineDisplay();
  Command(0x04);  // decrement
  // Sets address 5. The a lands there and the b at 4, so they read backwards.
  Command(0x85);
  Text("ab");
  EXPECT_EQ(board::LcdLine(0), Padded("    ba"));
  Command(0x06);
  Command(0x80);
  // Seventeen characters, one more than fits: the G waits in a hidden cell until the shift brings
  // it in.
  Text("0123456789ABCDEFG");
  Command(0x18);  // the display shifts left by one
  EXPECT_EQ(board::LcdLine(0), "123456789ABCDEFG");
  // Switching off blanks the view but keeps the text and the shift, as switching on again shows.
  Command(0x08);  // display off
  EXPECT_EQ(Lcd().Visible(), std::string(32, ' '));
  Command(0x0C);
  EXPECT_EQ(board::LcdLine(0), "123456789ABCDEFG");
  Command(0x02);  // home undoes the shift
  EXPECT_EQ(board::LcdLine(0), "0123456789ABCDEF");
  EXPECT_EQ(Lcd().AddressCounter(), 0u);
  Command(0x01);
  EXPECT_EQ(Lcd().Visible(), std::string(32, ' '));
}

TEST_F(LcdModelTest, OneLineModeShowsNoBottomLine) {
  for (std::uint8_t c : {0x30, 0x06, 0x0C}) Command(c);
  // In one-line mode this address is not the start of a bottom line, so the x is written but
  // doesn't show.
  Command(0x80 | 0x40);
  Text("x");
  Command(0x80);
  Text("y");
  EXPECT_EQ(board::LcdLine(0), Padded("y"));
  EXPECT_EQ(board::LcdLine(1), kBlank);
}

TEST_F(LcdModelTest, CharacterGeneratorWritesDoNotTouchTheText) {
  TwoLineDisplay();
  Text("ok");
  // Characters now go to the character generator until a display address is set again, which 0x82
  // does for cell 2.
  Command(0x40);
  Text("\x1f\x11\x11");
  EXPECT_EQ(board::LcdLine(0), Padded("ok"));
  Command(0x82);
  Text("!");
  EXPECT_EQ(board::LcdLine(0), Padded("ok!"));
}

// One way to spoil a character write. The function must be a lambda without captures, as it is
// kept as a plain pointer.
struct MisuseCase {
  const char* name;
  void (*spoil)();   // what goes wrong before the cycle
  std::uint64_t waitUs;  // since the previous instruction (a home)
  std::uint8_t data;
  const char* report;
};

const MisuseCase kMisuse[] = {
    {"read/write high", [] { LATDSET = kRw; }, 2000, 'x', "read/write (RD5) not driven low"},
    {"read/write not an output", [] { TRISDSET = kRw; }, 2000, 'x', "read/write (RD5) not driven low"},
    {"register select not an output", [] { TRISBSET = kRs; }, 2000, 'x', "register select (RB15)"},
    {"a data pin not an output", [] { TRISESET = VRX_BIT(4); }, 2000, 'x', "data pin RE4 not an output"},
    {"a character before home has finished", [] {}, 1000, 'x', "before the controller is ready"},
};

TEST_F(LcdModelTest, MisuseIsReportedAndTheCycleIgnored) {
  for (const MisuseCase& c : kMisuse) {
    SCOPED_TRACE(c.name);
    // Repairs the pins that the previous case spoiled.
    BusOutputs();
    TwoLineDisplay();
    // Home is given the case's own wait: 2000 us is enough for it and 1000 us is not.
    Cycle(false, 0x02, c.waitUs);
    const std::uint64_t before = Lcd().Characters();
    c.spoil();
    Cycle(true, c.data, 50);
    EXPECT_NE(sim::TakeMisuse().find(c.report), std::string::npos);
    EXPECT_EQ(Lcd().Characters(), before);
    EXPECT_EQ(board::LcdLine(0), kBlank);
  }
}

TEST_F(LcdModelTest, ACharacterRightAfterAnotherIsTooFast) {
  TwoLineDisplay();
  // 30 us is less than a character needs, so the b (0x62) is reported and dropped while the a
  // stays.
  Cycle(true, 'a', 30);  // a character takes 41 us
  Cycle(true, 'b', 50);
  EXPECT_NE(sim::TakeMisuse().find("character 0x62 written"), std::string::npos);
  EXPECT_EQ(board::LcdLine(0), Padded("a"));
}

TEST_F(LcdModelTest, InstructionsDuringPowerUpAreTooEarly) {
  // The reset starts the controller's power-up again, so the wait in SetUp no longer counts.
  sim::ResetBoard();
  BusOutputs();
  AdvanceMs(10);
  Command(0x38);
  EXPECT_NE(sim::TakeMisuse().find("instruction 0x38"), std::string::npos);
  // The early instruction was ignored as well as reported. The same one takes effect once 20 ms
  // have passed.
  EXPECT_FALSE(Lcd().TwoLines());
  AdvanceMs(10);
  Command(0x38);
  EXPECT_TRUE(Lcd().TwoLines());
}

TEST_F(LcdModelTest, AddressOutsideTheDisplayRamIsMisuse) {
  TwoLineDisplay();
  // 0x28 is the first address after the top line's 0x27, and 0x68 the first after the bottom
  // line's 0x67.
  Command(0x80 | 0x28);
  EXPECT_NE(sim::TakeMisuse().find("display address 0x28"), std::string::npos);
  Command(0x80 | 0x68);
  EXPECT_NE(sim::TakeMisuse().find("display address 0x68"), std::string::npos);
}

TEST_F(LcdModelTest, EnableLetGoByAResetIsNoBusCycle) {
  TwoLineDisplay();
  LATDSET = kE;  // enable high, then the chip resets and lets go of it
  // Enable falls here because its pin becomes an input, which must not be taken for the end of a
  // bus cycle.
  sim::ResetBoard();
  EXPECT_EQ(sim::TakeMisuse(), "");
  EXPECT_EQ(Lcd().Commands(), 0u) << "the reset is a power cycle of the display";
}

TEST_F(LcdModelTest, SettledTextAppearsOnTheStatusOutput) {
  TwoLineDisplay();
  // Lets output about the set-up pass before the sink goes in.
  AdvanceMs(10);
  std::vector<std::string> status;
  sim::SetStatusSink([&](const std::string& line) { status.push_back(line); });
  Text("Hello");
  Command(0xC0);
  Text("world\x01");
  AdvanceMs(10);
  // The characters come about 50 us apart, so the text settles only after the last one and gives a
  // single line.
  ASSERT_EQ(status.size(), 1u);
  // The character 0x01 can't be printed and appears as a question mark.
  EXPECT_EQ(status[0], "lcd: [Hello           ] [world?          ]\n");
}

}  // namespace
