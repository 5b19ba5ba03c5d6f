#include "tests/unit/support/board_test.h"

#include "sim/devices/uart.h"
#include "tests/unit/support/seed_recorder.h"

namespace smtest {
namespace {

constexpr unsigned kUart1Port = 0;
constexpr unsigned kConsolePort = 1;

// Output captured since SetUp, per port. Module-level because the sinks
// outlive a fixture object only until the next SetUp replaces them.
std::string captured[sim::uart::kPorts];

}  // namespace

void BoardTest::SetUp() {
  sim::PowerOn();
  sim::SetStrict(true);
  sim::SetStatusSink(nullptr);
  for (unsigned p = 0; p < sim::uart::kPorts; ++p) {
    captured[p].clear();
    sim::uart::SetSink(p, [p](std::uint8_t b) { captured[p].push_back(static_cast<char>(b)); });
  }
  (void)sim::TakeMisuse();
  seeds::BeginCase();
}

void BoardTest::TearDown() {
  seeds::EndCase();
  const std::string misuse = sim::TakeMisuse();
  EXPECT_TRUE(misuse.empty()) << "misuse reported by the board:\n" << misuse;
}

std::string BoardTest::Console() const { return captured[kConsolePort]; }

std::string BoardTest::TakeConsole() {
  std::string out;
  out.swap(captured[kConsolePort]);
  return out;
}

std::string BoardTest::Uart1() const { return captured[kUart1Port]; }

void BoardTest::FeedConsole(std::string_view bytes) {
  seeds::Console(bytes);
  sim::uart::Feed(kConsolePort, bytes);
}

void BoardTest::BurstConsole(std::string_view bytes) {
  seeds::Console(bytes);
  for (char c : bytes) sim::uart::Inject(kConsolePort, static_cast<std::uint8_t>(c));
}

void BoardTest::AdvanceNs(sim::Nanos ns) {
  if (sim::InRunGuarded()) {
    sim::Advance(ns);
    return;
  }
  // Interrupt routines run while time passes; one that halts or resets the
  // board must not take the test with it.
  const sim::Stop stop = sim::RunGuarded([ns] { sim::Advance(ns); });
  if (stop != sim::Stop::kReturned)
    ADD_FAILURE() << "the firmware " << (stop == sim::Stop::kHalted ? "halted" : "reset the board")
                  << " while time passed; run the step inside Run() to expect it";
}

void BoardTest::InjectIrqAt(sim::Nanos at, unsigned irq) {
  (void)sim::Schedule(at, [irq] { sim::RaiseIrq(irq); });
}

bool BoardTest::RunUntil(const std::function<bool()>& done, const std::function<void()>& step,
                         unsigned maxSteps) {
  for (unsigned i = 0; i < maxSteps && !done(); ++i) step();
  return done();
}

}  // namespace smtest
