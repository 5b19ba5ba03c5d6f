// The command processor's input: the bytes arrive on the console (UART 2)
// at the line's pace, one task call after each, as the main loop makes
// them, with a command group registered so that the group dispatch runs
// too. Whatever is typed, the line's cursor and end stay inside its
// buffer, a handler gets 1 to 15 words that are neither empty nor hold a
// blank, only "reset" resets the board, the processor still answers
// "help" afterwards (unless "q" stopped it), and once it is stopped every
// block it took from the heap is back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "sim/core/sim.h"
#include "sim/devices/uart.h"
#include "system/sys_command.h"
#include "system/sys_debug.h"
#include "tests/fuzz/support/c_heap.h"
#include "tests/fuzz/support/fuzz_board.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/unit/support/firmware_reset.h"

namespace {

constexpr unsigned kConsolePort = 1;
// A character takes 10 bit times at 115200 baud (86.8 us).
constexpr std::uint64_t kKeyNs = 100000;
constexpr std::uint64_t kDrainMs = 20;
constexpr std::size_t kMaxKeys = 2048;

const char kHelpHeading[] = "---------- Built in commands ----------";
const char kReboot[] = " *** System Reboot ***";
const char kBye[] = " *** Quitting the Command Processor. Bye ***";
// Ends whatever the keys left: an escape sequence half typed (the escape
// character and two more complete any), then the few characters that may
// have been typed into the line, then an empty line.
const char kClear[] = "\x1bxx\b\b\b\r";

int groupCalls = 0;

// A registered command: its words are checked as the processor hands them.
int CheckWords(_CMDIO_DEV_NODE* pCmdIO, int argc, char** argv) {
  ++groupCalls;
  FUZZ_CHECK(pCmdIO != nullptr, "a command without its device");
  FUZZ_CHECK(argc >= 1 && argc <= static_cast<int>(MAX_CMD_ARGS), "a command with %d words", argc);
  std::size_t total = 0;
  for (int i = 0; i < argc; ++i) {
    const std::size_t n = std::strlen(argv[i]);
    FUZZ_CHECK(n > 0, "word %d is empty", i);
    FUZZ_CHECK(std::strpbrk(argv[i], " \t") == nullptr, "word %d holds a blank", i);
    total += n + 1;
  }
  FUZZ_CHECK(total <= SYS_CMD_MAX_LENGTH + 1, "words of %zu characters from a line of at most %u", total,
             SYS_CMD_MAX_LENGTH);
  return 0;
}

constexpr _SYS_CMD_DCPT kGroup[] = {
    {"fz", CheckWords, ": checks its words"},
    {"fuzz", CheckWords, ": checks its words"},
};

void CheckLine() {
  const _CMDIO_DEV_NODE* d = _SYS_CMDIO_GET_HANDLE(0);
  if (d == nullptr) return;
  FUZZ_CHECK(d->cmdBuff <= d->cmdPnt && d->cmdPnt <= d->cmdEnd && d->cmdEnd <= d->cmdBuff + SYS_CMD_MAX_LENGTH,
             "the cursor at %td and the end at %td of a %u-character line", d->cmdPnt - d->cmdBuff,
             d->cmdEnd - d->cmdBuff, SYS_CMD_MAX_LENGTH);
  FUZZ_CHECK(d->escState <= CMD_ESC_GOT_FIRST, "escape state %u", d->escState);
}

// Types one key and makes one task call; answers how the call ended.
sim::Stop Key(char c) {
  sim::uart::Feed(kConsolePort, std::string_view(&c, 1));
  fuzzboard::AdvanceNs(kKeyNs);
  return sim::RunGuarded([] { (void)_SYS_COMMAND_TASK(); });
}

// Types the keys; false when one of them reset the board.
bool Type(std::string_view keys) {
  for (char c : keys) {
    const sim::Stop s = Key(c);
    FUZZ_CHECK(s != sim::Stop::kHalted, "the firmware halted; console:\n%s", fuzzboard::Console().c_str());
    if (s == sim::Stop::kReset) return false;
    CheckLine();
  }
  fuzzboard::AdvanceMs(kDrainMs);
  return true;
}

void Start() {
  smtest::FirmwareReportingFromReset();
  fuzzboard::MustReturn("the start", [] {
    FUZZ_CHECK(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2), "the console did not start");
    FUZZ_CHECK(_SYS_COMMAND_INIT(), "the command processor did not start");
    FUZZ_CHECK(_SYS_COMMAND_ADDGRP(kGroup, 2, "fuzz", ": the target's group"), "the group was refused");
  });
}

bool Alive() { return _SYS_CMDIO_GET_HANDLE(0) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const long liveBlocks = fuzzheap::LiveBlocks();
  fuzzboard::PowerOn();
  Start();
  (void)fuzzboard::TakeConsole();
  groupCalls = 0;

  const std::string_view keys(reinterpret_cast<const char*>(data), size < kMaxKeys ? size : kMaxKeys);
  bool reset = false;
  std::size_t typed = 0;
  for (; typed < keys.size() && Alive(); ++typed) {
    if (!Type(keys.substr(typed, 1))) {
      reset = true;
      break;
    }
  }
  const std::string out = fuzzboard::TakeConsole();
  if (reset) {
    FUZZ_CHECK(out.find(kReboot) != std::string::npos, "the board reset without the reboot message");
    // As after the reset: the firmware starts again.
    fuzzboard::PowerOn();
    Start();
  } else if (typed < keys.size() || !Alive()) {
    FUZZ_CHECK(out.find(kBye) != std::string::npos, "the processor stopped without its farewell");
  } else {
    // Whatever the keys left, the processor answers help.
    FUZZ_CHECK(Type(std::string(kClear) + "help\r"), "help reset the board");
    const std::string help = fuzzboard::TakeConsole();
    FUZZ_CHECK(help.find(kHelpHeading) != std::string::npos, "help no longer answers; it said:\n%s",
               help.c_str());
  }
  if (Alive()) FUZZ_CHECK(Type(std::string(kClear) + "q\r") && !Alive(), "q did not stop the processor");
  FUZZ_CHECK(fuzzheap::LiveBlocks() == liveBlocks, "%ld blocks of the heap not given back",
             fuzzheap::LiveBlocks() - liveBlocks);
  fuzzboard::CheckNoMisuse("while keys were typed");
  return 0;
}
