// The debug and console channels on the UART model: binding, the report
// calls' exact bytes, the 200-byte cut, silence while unbound, and the
// general exception report.
#include <string>
#include <vector>

#include "sim/core/sim.h"
#include "sim/devices/board.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/firmware_reset.h"

namespace {

// The tests drive the report calls and compare every byte that leaves the UARTs, or the text on
// the display, with an exact expectation. Debug and console output go through two separate
// handles, debug_handle and console_handle, which start unbound in each test and must be bound
// before anything is sent. Calls that end in a halt are wrapped in Run, which hands the stop
// reason back so that the test can go on and read what was sent. Sent collects the output since
// the previous collection, so each check sees only its own report.
class ReportingTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Firmware state as after reset.
    smtest::FirmwareReportingFromReset();
  }

  // Both channels share UART 2, so their output arrives as one stream in call order.
  void BindBoth() {
    ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
    ASSERT_TRUE(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2));
  }

  // What has left UART 2 once the last character is on the line.
  std::string Sent() {
    // At 115200 baud 1 ms is time for about eleven characters, enough for the tail still in the
    // transmitter but not for a whole report; the rest has to leave during the calls themselves.
    AdvanceMs(1);
    return TakeConsole();
  }
};

// ---- Binding -------------------------------------------------------------------

struct BindCase {
  SYS_MODULE_ID id;
  bool bound;
  int port;  // UART port that carries the output, -1 for none
};

constexpr BindCase kBindCases[] = {
    {SYS_MODULE_ETH_1, false, -1},   {SYS_MODULE_UART_1, true, 0},  {SYS_MODULE_UART_2, true, 1},
    {SYS_MODULE_CHAR_LCD, false, -1}, {SYS_MODULE_DBAPPIO, false, -1}, {SYS_MODULE_TELNETS, false, -1},
};

TEST_F(ReportingTest, EachIdentifierBindsToItsUartOrNothing) {
  for (const BindCase& c : kBindCases) {
    SCOPED_TRACE(static_cast<int>(c.id));
    // A failed binding leaves the earlier handle in place, so without these resets the character
    // LCD row would still print through the UART 2 binding of the row before it.
    debug_handle = nullptr;
    console_handle = nullptr;
    EXPECT_EQ(_SYS_DEBUG_INIT(c.id), c.bound);
    EXPECT_EQ(_SYS_CONSOLE_INIT(c.id), c.bound);
    EXPECT_EQ(_SYS_DEBUG_OPEN(c.id) != nullptr, c.bound);
    // The text of UART 1 is not taken away between rows as the console's is, so only what follows
    // this mark belongs to the current row.
    const std::size_t uart1Before = Uart1().size();
    _SYS_ERROR(1, "f", "d");
    _SYS_CONSOLE_MESSAGE("c");
    // The error's "d" and the console's "c" meet as "dc": neither call adds a line end after its
    // text.
    const std::string expected = "\nSYS_ERROR occurred in file f on line 1. dc";
    EXPECT_EQ(Sent(), c.port == 1 ? expected : "");
    EXPECT_EQ(Uart1().substr(uart1Before), c.port == 0 ? expected : "");
  }
}

TEST_F(ReportingTest, AFailedBindingKeepsAnEarlierOne) {
  ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
  // The refused identifier must not clear the handle, or the error below would be lost.
  EXPECT_FALSE(_SYS_DEBUG_INIT(SYS_MODULE_CHAR_LCD));
  _SYS_ERROR(3, "x.cpp", "still here");
  EXPECT_EQ(Sent(), "\nSYS_ERROR occurred in file x.cpp on line 3. still here");
}

// ---- Unbound channels --------------------------------------------------------------

TEST_F(ReportingTest, UnboundChannelsAreSilent) {
  _SYS_ERROR(1, "a.cpp", "error");
  _SYS_ERROR_PRINT(SYS_ERROR_FATAL, "%s", "print");
  _SYS_CONSOLE_MESSAGE("message");
  _SYS_CONSOLE_PRINT("%d", 5);
  _SYS_CONSOLE_PUTC('x');
  EXPECT_FALSE(_SYS_CONSOLE_DATA_RDY());
  // Without a channel the read gives '\0' at once instead of waiting for a character.
  EXPECT_EQ(_SYS_CONSOLE_GETC(), '\0');
  // Losing the report must not lose the halt: an assertion stops the firmware even when it has
  // nowhere to write.
  EXPECT_EQ(Run([] { _SYS_ASSERT(2, "b.cpp", "assert"); }), sim::Stop::kHalted);
  AdvanceMs(1);
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(Uart1(), "");
}

TEST_F(ReportingTest, EachChannelIsBoundOnItsOwn) {
  ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
  _SYS_CONSOLE_MESSAGE("console");
  _SYS_ERROR_PRINT(SYS_ERROR_WARN, "debug");
  EXPECT_EQ(Sent(), "\nSYS_ERROR_PRINT issued: debug");

  // Swaps the roles: with the debug handle cleared and the console bound, the same two calls now
  // let only the console text through.
  debug_handle = nullptr;
  ASSERT_TRUE(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2));
  _SYS_CONSOLE_MESSAGE("console");
  _SYS_ERROR_PRINT(SYS_ERROR_WARN, "debug");
  EXPECT_EQ(Sent(), "console");
}

// ---- Report bytes ----------------------------------------------------------------

struct LevelCase {
  int level;
  bool printed;
};

// Levels 0 to 4 print and 5 upwards do not. The -1 row matters because a plain signed "less than
// 5" comparison would let it through.
constexpr LevelCase kLevelCases[] = {
    {0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {5, false}, {6, false}, {-1, false},
};

TEST_F(ReportingTest, ErrorPrintHasAHeaderForLevelsBelowDebug) {
  BindBoth();
  for (const LevelCase& c : kLevelCases) {
    SCOPED_TRACE(c.level);
    _SYS_ERROR_PRINT(static_cast<SYS_ERROR_LEVEL>(c.level), "level %d, %s", c.level, "text");
    EXPECT_EQ(Sent(), c.printed ? "\nSYS_ERROR_PRINT issued: level " + std::to_string(c.level) + ", text"
                                : "");
  }
}

TEST_F(ReportingTest, ErrorAndAssertReportFileLineAndMessage) {
  BindBoth();
  _SYS_ERROR(42, "tcpip/ipv4/arp.cpp", "no entry");
  EXPECT_EQ(Sent(), "\nSYS_ERROR occurred in file tcpip/ipv4/arp.cpp on line 42. no entry");

  EXPECT_EQ(Run([] { _SYS_ASSERT(7, "wifi/wf_spi.cpp", "bad move"); }), sim::Stop::kHalted);
  EXPECT_EQ(Sent(), "\nSYS_ASSERT occurred in file wifi/wf_spi.cpp on line 7. bad move");

  // The convenience form passes the caller's own file and line.
  int line = 0;
  EXPECT_EQ(Run([&line] {
              // The assertion has to stay on the very next line for this sum to hold. The
              // assignment also has to come first, because the halt ends the lambda and nothing
              // after the assertion would run.
              line = __LINE__ + 1;
              SYS_ASSERT(1 + 1 == 3, "arithmetic");
            }),
            sim::Stop::kHalted);
  EXPECT_EQ(Sent(), "\nSYS_ASSERT occurred in file " + std::string(__FILE__) + " on line " +
                        std::to_string(line) + ". arithmetic");
  EXPECT_EQ(Run([] { SYS_ASSERT(true, "never"); }), sim::Stop::kReturned);
}

TEST_F(ReportingTest, AssertionHaltsWithoutClearingTheWatchdog) {
  BindBoth();
  // The count is compared before and after because a halt that kept clearing the watchdog would
  // prevent it from ever resetting a stuck board.
  const unsigned clears = sim::WatchdogClears();
  EXPECT_EQ(Run([] { _SYS_ASSERT(1, "f", ""); }), sim::Stop::kHalted);
  EXPECT_EQ(sim::WatchdogClears(), clears);
}

TEST_F(ReportingTest, PercentSignsInMessagesPassThroughUntouched) {
  BindBoth();
  // Used as a format, this text would read arguments that were not passed, and %n would even write
  // through one. Message calls must therefore send it as plain data, and the print calls receive
  // it as the argument of "%s".
  const char* const text = "100% %s %d %n %%";
  _SYS_CONSOLE_MESSAGE(text);
  EXPECT_EQ(Sent(), text);
  _SYS_ERROR(9, "f.cpp", text);
  EXPECT_EQ(Sent(), std::string("\nSYS_ERROR occurred in file f.cpp on line 9. ") + text);
  _SYS_CONSOLE_PRINT("%s", text);
  EXPECT_EQ(Sent(), text);
  _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "%s", text);
  EXPECT_EQ(Sent(), std::string("\nSYS_ERROR_PRINT issued: ") + text);
  EXPECT_EQ(Run([text] { _SYS_ASSERT(4, "g.cpp", text); }), sim::Stop::kHalted);
  EXPECT_EQ(Sent(), std::string("\nSYS_ASSERT occurred in file g.cpp on line 4. ") + text);
}

struct CutCase {
  std::size_t length;
  std::size_t printed;
};

// The buffer holds 200 bytes including the terminating zero, so 199 characters fit whole and 200
// is the first length to lose one.
constexpr CutCase kCutCases[] = {{0, 0}, {198, 198}, {199, 199}, {200, 199}, {250, 199}};

TEST_F(ReportingTest, FormattedOutputIsCutAt199Characters) {
  BindBoth();
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(c.length);
    std::string text;
    // The running alphabet makes a lost, repeated or shifted character visible, which a single
    // repeated letter would hide.
    for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    const std::string cut = text.substr(0, c.printed);
    _SYS_CONSOLE_PRINT("%s", text.c_str());
    EXPECT_EQ(Sent(), cut);
    _SYS_ERROR_PRINT(SYS_ERROR_INFO, "%s", text.c_str());
    // The fixed header does not count towards the limit: 25 header characters and 199 of text make
    // 224 in all.
    EXPECT_EQ(Sent(), "\nSYS_ERROR_PRINT issued: " + cut);
  }
}

TEST_F(ReportingTest, ErrorMessagesAreNeverCutButTheirHeaderIs) {
  BindBoth();
  const std::string message(300, 'm');
  _SYS_ERROR(1, "f", message.c_str());
  // All 300 characters arrive, so the message cannot have passed through the 200-byte buffer that
  // holds the header.
  EXPECT_EQ(Sent(), "\nSYS_ERROR occurred in file f on line 1. " + message);

  // A file name so long that the header alone passes the buffer.
  const std::string file(250, 'p');
  _SYS_ERROR(1, file.c_str(), "m");
  const std::string header = "\nSYS_ERROR occurred in file " + file + " on line 1. ";
  // The text before the file name takes 28 characters, which leaves room for 171 of the 250
  // letters. The line number is lost, and the message follows the cut directly.
  EXPECT_EQ(Sent(), header.substr(0, 199) + "m");
}

TEST_F(ReportingTest, DebugAndConsoleInterleaveOnOneLine) {
  BindBoth();
  _SYS_CONSOLE_MESSAGE("a");
  _SYS_ERROR_PRINT(SYS_ERROR_WARN, "b");
  _SYS_CONSOLE_PUTC('c');
  _SYS_CONSOLE_PRINT("%c", 'd');
  EXPECT_EQ(Sent(), "a\nSYS_ERROR_PRINT issued: bcd");
}

TEST_F(ReportingTest, ConsoleInputComesThroughTheChannel) {
  BindBoth();
  EXPECT_FALSE(_SYS_CONSOLE_DATA_RDY());
  FeedConsole("hi");
  char first = 0, second = 0;
  EXPECT_EQ(Run([&] {
              first = _SYS_CONSOLE_GETC();
              second = _SYS_CONSOLE_GETC();
            }),
            sim::Stop::kReturned);
  EXPECT_EQ(first, 'h');
  EXPECT_EQ(second, 'i');
  EXPECT_FALSE(_SYS_CONSOLE_DATA_RDY());
}

// ---- LCD channel ------------------------------------------------------------------

const std::string kBlankLine(16, ' ');

// Takes at most 16 characters: for a longer string the unsigned subtraction wraps to a huge count
// and the string constructor throws.
std::string Padded(const std::string& s) { return s + std::string(16 - s.size(), ' '); }

// Text shown on the display after a sequence of channel calls.
struct LcdStep {
  int line;  // -1: _SYS_OUT_MESSAGE; 0 or 1: _SYS_OUT_MESSAGE_LINE
  const char* text;
};

struct LcdCase {
  const char* name;
  std::vector<LcdStep> steps;
  std::string top, bottom;
};

const LcdCase kLcdCases[] = {
    {"message", {{-1, "Hello"}}, Padded("Hello"), kBlankLine},
    {"message of 20 characters", {{-1, "0123456789abcdefghij"}}, "0123456789abcdef", kBlankLine},
    {"top then bottom", {{0, "Top"}, {1, "Bottom"}}, Padded("Top"), Padded("Bottom")},
    // Writing the top line redraws the bottom one from the buffer's blank
    // second half.
    {"bottom then top", {{1, "Bottom"}, {0, "Top"}}, Padded("Top"), kBlankLine},
    {"bottom keeps the top", {{0, "Top"}, {1, "0123456789abcdefghij"}}, Padded("Top"), "0123456789abcdef"},
    {"message clears both lines", {{0, "Top"}, {1, "Bottom"}, {-1, "New"}}, Padded("New"), kBlankLine},
    {"empty message", {{0, "Top"}, {1, "Bottom"}, {-1, ""}}, kBlankLine, kBlankLine},
};

TEST_F(ReportingTest, LcdChannelShowsAtMost16CharactersALine) {
  ASSERT_TRUE(_SYS_OUT_INIT(SYS_MODULE_CHAR_LCD));
  EXPECT_EQ(sim::board::LcdLine(0), kBlankLine);
  EXPECT_EQ(sim::board::LcdLine(1), kBlankLine);
  for (const LcdCase& c : kLcdCases) {
    SCOPED_TRACE(c.name);
    // The display keeps its text between rows, so both lines are blanked first; a row that writes
    // only one line would otherwise show the previous row's other line.
    _SYS_OUT_MESSAGE("");
    _SYS_OUT_MESSAGE_LINE("", 1);
    for (const LcdStep& s : c.steps) {
      if (s.line < 0) {
        _SYS_OUT_MESSAGE(s.text);
      } else {
        _SYS_OUT_MESSAGE_LINE(s.text, s.line);
      }
    }
    EXPECT_EQ(sim::board::LcdLine(0), c.top);
    EXPECT_EQ(sim::board::LcdLine(1), c.bottom);
  }
}

TEST_F(ReportingTest, LcdChannelRedrawsFromTheGivenPosition) {
  ASSERT_TRUE(_SYS_OUT_INIT(SYS_MODULE_CHAR_LCD));
  // Positions count through both lines, 16 to a line, so 16 is the first column of the bottom one.
  _SYS_OUT_MESSAGE_OFFSET("abc", 16);
  EXPECT_EQ(sim::board::LcdLine(0), kBlankLine);
  EXPECT_EQ(sim::board::LcdLine(1), Padded("abc"));
  // Position 5 on the top line: the text starts in column 5 and runs on.
  _SYS_OUT_MESSAGE_OFFSET("0123456789abcdefXYZ", 5);
  // Eleven characters fill columns 5 to 15 and five more go to the bottom line. "XYZ" does not
  // appear, because the text is cut at 16 characters wherever it starts.
  EXPECT_EQ(sim::board::LcdLine(0), "     0123456789a");
  EXPECT_EQ(sim::board::LcdLine(1), "bcdef           ");
}

// ---- General exception report --------------------------------------------------------

struct ExceptionCase {
  unsigned code;
  std::uint32_t address;
  const char* report;  // the line naming the exception
};

// Codes 2 and 15 are named Reserved while 16, 20 and 31 are Unidentified, so the names end at code
// 15 and a larger code must not index past them. Addresses are padded to eight lowercase
// hexadecimal digits, as 0x1 shows.
const ExceptionCase kExceptionCases[] = {
    {13, 0x9D001234u, "\n\rA Tr type exception occurred at address: 0x9d001234\n\r"},
    {2, 0x00000010u, "\n\rA Reserved type exception occurred at address: 0x00000010\n\r"},
    {20, 0xBFC00000u, "\n\rA Unidentified type exception occurred at address: 0xbfc00000\n\r"},
    {0, 0x00000000u, "\n\rA Int type exception occurred at address: 0x00000000\n\r"},
    {4, 0xFFFFFFFFu, "\n\rA AdEL type exception occurred at address: 0xffffffff\n\r"},
    {15, 0x9D000ABCu, "\n\rA Reserved type exception occurred at address: 0x9d000abc\n\r"},
    {16, 0x9D000ABCu, "\n\rA Unidentified type exception occurred at address: 0x9d000abc\n\r"},
    {31, 0x1u, "\n\rA Unidentified type exception occurred at address: 0x00000001\n\r"},
};

TEST_F(ReportingTest, ExceptionReportNamesTheCodeAndStaysHalted) {
  BindBoth();
  for (const ExceptionCase& c : kExceptionCases) {
    SCOPED_TRACE(c.code);
    const unsigned breaks = sim::DebugBreaks();
    // Returning from the report would resume at the faulting address and
    // raise the exception again; it must stop instead.
    EXPECT_EQ(Run([&c] { sim::RaiseException(c.code, c.address); }), sim::Stop::kHalted);
    // Exactly one debug break for each exception: a second one would mean that the report had been
    // entered again.
    EXPECT_EQ(sim::DebugBreaks(), breaks + 1);
    EXPECT_EQ(Sent(), std::string("\n\rSystem Exception Handler entered.\n\r") + c.report +
                          "\n\rSystem will halt!\n\r");
  }
}

}  // namespace
