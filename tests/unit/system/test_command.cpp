// The command processor at the console (UART 2 through the reporting
// calls), transcript by transcript: what is typed, key by key with one task
// call per key, and every byte the board sends back.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "sim/core/sim.h"
#include "system/sys_clk.h"
#include "system/sys_command.h"
#include "system/sys_debug.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/firmware_reset.h"

namespace {

// A character takes 10 bit times at 115200 baud (86.8 us); the task is
// called once each key has fully arrived.
constexpr std::uint64_t kKeyUs = 100;
// Long enough for the transmit FIFO and the shift register to empty.
constexpr std::uint64_t kDrainMs = 2;

const std::string kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D";

const std::string kPrompt = ">";
const std::string kHelp =
    "\r\n---------- Built in commands ----------"
    "\r\n *** reset: Reset host ***"
    "\r\n *** q: quit command processor ***"
    "\r\n *** help: help ***"
    "\r\n";
const std::string kNoWords = " *** Command Processor: Please type in a command***\r\n";
const std::string kTooMany = "\n\r Too many arguments. Maximum argus supported is 15!\r\n";
const std::string kExceeded = " *** Command Processor buffer exceeded. Retry. ***\r\n";
const std::string kUnknownEsc = " *** Command Processor: unknown command. ***\r\n";
const std::string kReboot = "\r\n *** System Reboot ***\r\n";
const std::string kBye = "\r\n *** Quitting the Command Processor. Bye ***\r\n";

std::string Unknown(const std::string& word) {
  return " *** Command Processor: unknown command: " + word + " ***\r\n";
}

std::string Times(unsigned n, const std::string& s) {
  std::string r;
  for (unsigned i = 0; i < n; ++i) r += s;
  return r;
}

class CommandTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // A case starts from reset: channels unbound, clock not yet worked out.
    smtest::FirmwareReportingFromReset();
    ASSERT_TRUE(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2));
    DeleteDevices();
    ASSERT_TRUE(_SYS_COMMAND_INIT());
    ASSERT_NE(_SYS_CMDIO_GET_HANDLE(0), nullptr);
    (void)TakeConsole();
  }

  void TearDown() override {
    DeleteDevices();
    BoardTest::TearDown();
  }

  static void DeleteDevices() {
    for (unsigned n = 0; n < 8 && _SYS_CMDIO_GET_HANDLE(0) != nullptr; ++n)
      (void)_SYS_CMDIO_DELETE(_SYS_CMDIO_GET_HANDLE(0));
  }

  // One task call, which may end in a reset or a halt.
  sim::Stop Step() {
    return Run([] { (void)_SYS_COMMAND_TASK(); });
  }

  // Types the keys one at a time, a task call after each; stops at the
  // first call that does not return. Then lets the transmitter finish what
  // the last call left in it.
  sim::Stop Type(std::string_view keys) {
    for (char c : keys) {
      FeedConsole(std::string_view(&c, 1));
      AdvanceUs(kKeyUs);
      sim::Stop s = Step();
      if (s != sim::Stop::kReturned) return s;
    }
    AdvanceMs(kDrainMs);
    return sim::Stop::kReturned;
  }
};

// ---- Transcripts -----------------------------------------------------------------

struct Transcript {
  const char* name;
  std::string keys;
  std::string output;
  sim::Stop stop = sim::Stop::kReturned;
};

const std::string kSixteen = "a b c d e f g h i j k l m n o p";
const std::string kFifteen = "a b c d e f g h i j k l m n o";
const std::string k100 = std::string(100, 'x');
// "help", blanks, and a last character: a full line of 100.
const std::string kFullHelp = "help" + std::string(95, ' ') + "x";

const Transcript kTranscripts[] = {
    {"Help", "help\r", "help\r\n" + kHelp + kPrompt},
    // An argument names a command group, and "q" is none.
    {"HelpArgumentIsAGroup", "help q\r", "help q\r\n\r\nUnknown command group. Try help\r\n>"},
    {"UnknownCommand", "foo bar\r", "foo bar\r\n" + Unknown("foo") + kPrompt},
    {"BlankLine", "\r", "\r\n>"},
    {"BlanksOnly", " \t \r", " \t \r\n" + kNoWords + kPrompt},
    {"Backspace", "abd\bc\r", "abd\b \bc\r\n" + Unknown("abc") + kPrompt},
    {"BackspaceAtStart", "\ba\r", "a\r\n" + Unknown("a") + kPrompt},
    {"SixteenWords", kSixteen + "\r", kSixteen + "\r\n" + kTooMany + kNoWords + kPrompt},
    // Only a 16th word is too many: blanks after the 15th are not.
    {"FifteenWordsAndABlank", kFifteen + " \r", kFifteen + " \r\n" + Unknown("a") + kPrompt},
    {"FifteenWordsAndATab", kFifteen + "\t\r", kFifteen + "\t\r\n" + Unknown("a") + kPrompt},
    // The 101st character throws the line away; Enter then finds it empty.
    {"BufferExceeded", k100 + "y\r", k100 + kExceeded + kPrompt + "\r\n>"},
    // 100 characters are a line; the device's formatted print keeps 99.
    {"HundredCharacters", k100 + "\r", k100 + "\r\n" + Unknown(k100).substr(0, 99) + kPrompt},
    // A backspace on a full line makes room for one character again, and
    // the line then runs ("help" with the argument "q").
    {"BackspaceOnAFullLineMakesRoom", kFullHelp + "\bq\r",
     kFullHelp + "\b \bq\r\n\r\nUnknown command group. Try help\r\n>"},
    // A recall erases what is left of the line after the backspace: the
    // line is three characters long again, so the recall backs over three.
    {"BackspaceThenHistoryRecall", "one\rabcd\b" + kUp + "\r",
     "one\r\n" + Unknown("one") + ">abcd\b \b" + "\b\b\b" + "\r\n>one\r\n" + Unknown("one") + kPrompt},
    {"CutAtCursor", "abc" + kLeft + kLeft + "\r",
     "abc" + kLeft + kLeft + "\r\n" + Unknown("a") + kPrompt},
    {"CursorAtStartIsAnEmptyLine", "abc" + Times(3, kLeft) + "\r", "abc" + Times(3, kLeft) + "\r\n>"},
    {"Overwrite", "xbc" + Times(3, kLeft) + "a" + kRight + kRight + "\r",
     "xbc" + Times(3, kLeft) + "a" + kRight + kRight + "\r\n" + Unknown("abc") + kPrompt},
    {"RightArrowStopsAtTheEnd", "ab" + kLeft + kRight + kRight + "\r",
     "ab" + kLeft + kRight + "\r\n" + Unknown("ab") + kPrompt},
    {"LeftArrowStopsAtTheStart", "a" + kLeft + kLeft + "b\r",
     "a" + kLeft + "b\r\n" + Unknown("b") + kPrompt},
    // Newest first; a fourth up finds nothing older; down walks back and
    // stops at the newest. Each recall backs over the shown line (erasing
    // what the new one will not cover) and shows the line on a new prompt.
    {"History",
     "one\rtwo\rthree\r" + Times(4, kUp) + Times(3, kDown) + "\r",
     "one\r\n" + Unknown("one") + ">two\r\n" + Unknown("two") + ">three\r\n" + Unknown("three") +
         ">" +
         "\r\n>three" +                           // up: the newest
         "\b \b\b \b\b\b\b" + "\r\n>two" +        // up: erase two, back three
         "\b\b\b" + "\r\n>one" +                  // up: the oldest
                                                  // up: nothing older
         "\b\b\b" + "\r\n>two" +                  // down
         "\b\b\b" + "\r\n>three" +                // down: the newest again
                                                  // down: nothing newer
         "\r\n" + Unknown("three") + kPrompt},
    // A recall backs over the whole line typed so far, not only up to the
    // cursor: six characters to erase or back over for a line of three.
    {"HistoryBacksOverTheWholeLineNotJustToTheCursor", "one\rabcdef" + kLeft + kLeft + kUp + "\r",
     "one\r\n" + Unknown("one") + ">abcdef" + kLeft + kLeft + Times(3, "\b \b") + "\b\b\b" +
         "\r\n>one\r\n" + Unknown("one") + kPrompt},
    {"HistoryUpWithNothingRemembered", kUp + "\r", "\r\n>"},
    {"HistoryKeepsOnlyThree", "a\rb\rc\rd\r" + Times(4, kUp),
     "a\r\n" + Unknown("a") + ">b\r\n" + Unknown("b") + ">c\r\n" + Unknown("c") + ">d\r\n" +
         Unknown("d") + ">" + "\r\n>d" + "\b\r\n>c" + "\b\r\n>b"},
    // CR and LF each end a line: the LF of a CRLF is an empty line.
    {"CrLf", "foo\r\n", "foo\r\n" + Unknown("foo") + ">\r\n>"},
    {"LineFeedAlone", "foo\n", "foo\r\n" + Unknown("foo") + kPrompt},
    // An unknown sequence starts a fresh line: nothing of "abc" is left for
    // a right arrow to walk over or for Enter to run.
    {"UnknownEscapeEmptiesTheLine", "abc\x1b[X" + kRight + "\r", "abc" + kUnknownEsc + ">\r\n>"},
    // Enter at the start of the line leaves nothing behind either: before,
    // the right arrows walked back over "reset" and Enter rebooted the board
    // behind an empty prompt.
    {"StaleLineAfterEnterAtStart", "reset" + Times(5, kLeft) + "\r" + Times(5, kRight) + "\r",
     "reset" + Times(5, kLeft) + "\r\n>\r\n>"},
    {"Reset", "reset\r", "reset\r\n" + kReboot, sim::Stop::kReset},
    // Commands are case-sensitive.
    {"ResetIsCaseSensitive", "RESET\r", "RESET\r\n" + Unknown("RESET") + kPrompt},
    // After "q" nothing more is written, not even the prompt, and nothing
    // typed is read.
    {"QuitThenSilence", "q\rhelp", "q\r\n" + kBye},
};

void PrintTo(const Transcript& t, std::ostream* os) { *os << t.name; }

class Transcripts : public CommandTest, public ::testing::WithParamInterface<Transcript> {};

TEST_P(Transcripts, ByteForByte) {
  const Transcript& t = GetParam();
  EXPECT_EQ(Type(t.keys), t.stop);
  EXPECT_EQ(Console(), t.output);
}

INSTANTIATE_TEST_SUITE_P(Console, Transcripts, ::testing::ValuesIn(kTranscripts),
                         [](const ::testing::TestParamInfo<Transcript>& info) {
                           return std::string(info.param.name);
                         });

// ---- Around the transcripts ----------------------------------------------------------

// The processor never waits for the rest of an escape sequence: with only
// the escape character there, each task call returns at once, and the
// sequence completes whenever its characters come.
TEST_F(CommandTest, LoneEscapeNeverHoldsTheLoop) {
  ASSERT_EQ(Type("abc\x1b"), sim::Stop::kReturned);
  for (int i = 0; i < 20; ++i) {
    sim::Nanos before = sim::Now();
    ASSERT_EQ(Step(), sim::Stop::kReturned);
    EXPECT_LT(sim::Now() - before, 10000u) << "call " << i;
    AdvanceMs(5);
  }
  ASSERT_EQ(Type("["), sim::Stop::kReturned);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Step(), sim::Stop::kReturned);
  ASSERT_EQ(Type("DX\r"), sim::Stop::kReturned);
  EXPECT_EQ(Console(), "abc" + kLeft + "X\r\n" + Unknown("abX") + kPrompt);
}

TEST_F(CommandTest, QuitStopsTheProcessor) {
  ASSERT_EQ(Type("q\r"), sim::Stop::kReturned);
  EXPECT_EQ(_SYS_CMDIO_GET_HANDLE(0), nullptr);
  EXPECT_FALSE(_SYS_COMMAND_TASK());
  // Started again, it serves the console as before.
  ASSERT_TRUE(_SYS_COMMAND_INIT());
  EXPECT_TRUE(_SYS_COMMAND_TASK());
  (void)TakeConsole();
  ASSERT_EQ(Type("help\r"), sim::Stop::kReturned);
  EXPECT_EQ(Console(), "help\r\n" + kHelp + kPrompt);
}

TEST_F(CommandTest, DeviceList) {
  _CMDIO_DEV_NODE* console = _SYS_CMDIO_GET_HANDLE(0);
  ASSERT_NE(console, nullptr);
  EXPECT_EQ(_SYS_CMDIO_GET_HANDLE(1), nullptr);
  EXPECT_EQ(_SYS_CMDIO_GET_HANDLE(-1), nullptr);
  const _CMDIO_DEV_API* api = console->pCmdApi;
  _CMDIO_DEV_NODE* second = _SYS_CMDIO_ADD(api, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(_SYS_CMDIO_GET_HANDLE(1), second);

  _CMDIO_DEV_NODE stranger{};
  EXPECT_FALSE(_SYS_CMDIO_DELETE(&stranger));
  EXPECT_FALSE(_SYS_CMDIO_DELETE(nullptr));
  EXPECT_TRUE(_SYS_CMDIO_DELETE(console));
  EXPECT_EQ(_SYS_CMDIO_GET_HANDLE(0), second);
  EXPECT_TRUE(_SYS_CMDIO_DELETE(second));
  EXPECT_EQ(_SYS_CMDIO_GET_HANDLE(0), nullptr);
  EXPECT_FALSE(_SYS_CMDIO_DELETE(second)) << "empty list";
  // The list works again after it was emptied.
  _CMDIO_DEV_NODE* again = _SYS_CMDIO_ADD(api, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(_SYS_CMDIO_GET_HANDLE(0), again);
}

// ---- Command groups ----------------------------------------------------------------------

int Echo(_CMDIO_DEV_NODE* pCmdIO, int argc, char** argv) {
  pCmdIO->pCmdApi->print(pCmdIO->cmdIoParam, "argc=%d last=%s", argc, argv[argc - 1]);
  return argc;
}

int Nop(_CMDIO_DEV_NODE*, int, char**) { return 0; }

const _SYS_CMD_DCPT kTools[] = {{"echo", Echo, ": echo the words"}, {"nop", Nop, ": nothing"}};
const _SYS_CMD_DCPT kMore[] = {{"more", Nop, ": more"}};
const _SYS_CMD_DCPT kThird[] = {{"third", Nop, ""}};
const _SYS_CMD_DCPT kFourth[] = {{"fourth", Nop, ""}};
const _SYS_CMD_DCPT kFifth[] = {{"fifth", Nop, ""}};

TEST_F(CommandTest, Groups) {
  // A null array would look like the free slots' own null.
  EXPECT_FALSE(_SYS_COMMAND_ADDGRP(nullptr, 1, "none", ": nothing")) << "null array";
  EXPECT_TRUE(_SYS_COMMAND_ADDGRP(kTools, 2, "tools", ": test tools"));
  EXPECT_FALSE(_SYS_COMMAND_ADDGRP(kTools, 2, "other", ": x")) << "same array, other name";
  EXPECT_TRUE(_SYS_COMMAND_ADDGRP(kTools, 2, "tools", ": updated")) << "same array, same name";
  EXPECT_TRUE(_SYS_COMMAND_ADDGRP(kMore, 1, "more", ": more things"));

  // The last free slot is taken first, and help lists the slots in order.
  ASSERT_EQ(Type("help\r"), sim::Stop::kReturned);
  EXPECT_EQ(TakeConsole(),
            "help\r\n\r\n------- Supported command groups ------"
            "\r\n *** more: more things ***"
            "\r\n *** tools: updated ***" +
                kHelp + kPrompt);

  ASSERT_EQ(Type("help tools\r"), sim::Stop::kReturned);
  EXPECT_EQ(TakeConsole(),
            "help tools\r\n\r\n *** echo: echo the words ***\r\n *** nop: nothing ***\r\n>");

  ASSERT_EQ(Type("echo 1 2\r"), sim::Stop::kReturned);
  EXPECT_EQ(TakeConsole(), "echo 1 2\r\nargc=3 last=2>");

  EXPECT_TRUE(_SYS_COMMAND_ADDGRP(kThird, 1, "third", ""));
  EXPECT_TRUE(_SYS_COMMAND_ADDGRP(kFourth, 1, "fourth", ""));
  EXPECT_FALSE(_SYS_COMMAND_ADDGRP(kFifth, 1, "fifth", "")) << "all four slots taken";

  // "q" clears the groups with everything else.
  ASSERT_EQ(Type("q\r"), sim::Stop::kReturned);
  ASSERT_TRUE(_SYS_COMMAND_INIT());
  EXPECT_TRUE(_SYS_COMMAND_ADDGRP(kFifth, 1, "fifth", ""));
}

}  // namespace
