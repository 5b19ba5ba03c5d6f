/*
 * Wraps the simulator for a target: PowerOn resets it and routes the console port into a shared
 * buffer, MustReturn runs firmware under a guard and quotes that buffer when it stops, and
 * CheckNoMisuse drains the simulator's misuse log. PowerOn has to come first for each input, or
 * output and misuse of the previous one carry over.
 */
#include "tests/fuzz/support/fuzz_board.h"

#include "sim/devices/uart.h"
#include "tests/fuzz/support/fuzz_check.h"

namespace fuzzboard {
namespace {

constexpr unsigned kConsolePort = 1;
// Output beyond this is dropped from the capture (not from the line): a
// target that looks at the console looks at its beginning.
constexpr std::size_t kCaptureLimit = 1u << 16;

std::string console;

const char* StopName(sim::Stop s) {
  switch (s) {
    case sim::Stop::kReturned: return "returned";
    case sim::Stop::kHalted: return "halted";
    case sim::Stop::kReset: return "reset the board";
  }
  return "?";
}

}  // namespace

void PowerOn() {
  sim::PowerOn();
  sim::SetStrict(true);
  sim::SetStatusSink([](const std::string&) {});
  console.clear();
  for (unsigned p = 0; p < sim::uart::kPorts; ++p) {
    sim::uart::SetSink(p, [p](std::uint8_t b) {
      if (p == kConsolePort && console.size() < kCaptureLimit) console.push_back(static_cast<char>(b));
    });
  }
  (void)sim::TakeMisuse();
}

const std::string& Console() { return console; }

std::string TakeConsole() {
  std::string out;
  out.swap(console);
  return out;
}

void CheckNoMisuse(const char* when) {
  const std::string misuse = sim::TakeMisuse();
  FUZZ_CHECK(misuse.empty(), "misuse reported by the board %s:\n%s", when, misuse.c_str());
}

void MustReturn(const char* what, const std::function<void()>& fn) {
  const sim::Stop s = sim::RunGuarded(fn);
  FUZZ_CHECK(s == sim::Stop::kReturned, "the firmware %s during %s; console:\n%s", StopName(s), what,
             console.c_str());
}

void AdvanceNs(sim::Nanos ns) {
  // Inside a guarded run the enclosing guard already catches a halt or reset, so time advances
  // directly; outside one the wait gets a guard of its own.
  if (sim::InRunGuarded()) {
    sim::Advance(ns);
    return;
  }
  MustReturn("an idle wait", [ns] { sim::Advance(ns); });
}

}  // namespace fuzzboard
