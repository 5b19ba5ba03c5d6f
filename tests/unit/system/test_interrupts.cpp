// Interrupt sources on the interrupt-controller model: masks, flags and
// priorities by abstract source, handler registration, the assertions on
// sources that do not exist, nesting and storms.
#include <string>
#include <vector>

#include "platform/plib_int.h"
#include "platform/regs/intc.h"
#include "sim/core/sim.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_int.h"
#include "system/sys_tick.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/firmware_reset.h"

namespace {

struct Source {
  const char* name;
  SYS_INT_SOURCE src;
  unsigned irq;
  unsigned vector;
};

constexpr Source kSources[] = {
    {"external 1", PLIB_INT_SOURCE_EXTERNAL_1, IRQ_INT1, VEC_INT1},
    {"external 3", PLIB_INT_SOURCE_EXTERNAL_3, IRQ_INT3, VEC_INT3},
    {"change notice", PLIB_INT_SOURCE_CHANGE_NOTICE, IRQ_CN, VEC_CN},
};

// Priority and sub-priority bits of a hardware vector.
unsigned VectorPriorityBits(unsigned vector) {
  return (static_cast<std::uint32_t>(VRX_IPC(vector / 4)) >> (8 * (vector % 4))) & 0x1Fu;
}

std::string g_log;

class InterruptsTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    smtest::FirmwareReportingFromReset();
    g_log.clear();
    for (const Source& s : kSources) SYS_INT_DynamicRegister(s.src, nullptr, nullptr);
    ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
    PLIB_INT_MultiVectorSelect();
    PLAT_IntEnable();
  }

  std::string Sent() {
    AdvanceMs(1);
    return TakeConsole();
  }
};

// ---- Masks, flags, priorities ----------------------------------------------------------

TEST_F(InterruptsTest, DisableAnswersTheEarlierStateAndRestorePutsItBack) {
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    EXPECT_FALSE(sim::IrqEnabled(s.irq));  // masked from reset
    SYS_INT_SourceEnable(s.src);
    EXPECT_TRUE(sim::IrqEnabled(s.irq));
    EXPECT_TRUE(SYS_INT_SourceDisable(s.src));
    EXPECT_FALSE(sim::IrqEnabled(s.irq));
    EXPECT_FALSE(SYS_INT_SourceDisable(s.src));
    EXPECT_FALSE(SYS_INT_SourceRestore(s.src, false));
    EXPECT_FALSE(sim::IrqEnabled(s.irq));
    EXPECT_TRUE(SYS_INT_SourceRestore(s.src, true));
    EXPECT_TRUE(sim::IrqEnabled(s.irq));
    // Restoring "was masked" does not mask an unmasked source.
    EXPECT_FALSE(SYS_INT_SourceRestore(s.src, false));
    EXPECT_TRUE(sim::IrqEnabled(s.irq));
    (void)SYS_INT_SourceDisable(s.src);
  }
}

TEST_F(InterruptsTest, StatusClearAndPrioritiesActOnTheMappedSourceAndVector) {
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    sim::RaiseIrq(s.irq);
    EXPECT_TRUE(sim::IrqFlag(s.irq));
    SYS_INT_SourceStatusClear(s.src);
    EXPECT_FALSE(sim::IrqFlag(s.irq));

    SYS_INT_PrioritySet(s.src, PLIB_INT_PRIORITY_LEVEL3);
    SYS_INT_SubprioritySet(s.src, PLIB_INT_SUBPRIORITY_LEVEL2);
    EXPECT_EQ(VectorPriorityBits(s.vector), (3u << 2) | 2u);
    SYS_INT_PrioritySet(s.src, PLIB_INT_PRIORITY_LEVEL7);
    EXPECT_EQ(VectorPriorityBits(s.vector), (7u << 2) | 2u);
  }
}

// ---- Registration --------------------------------------------------------------------------

void CountCalls(void* param) {
  ++*static_cast<int*>(param);
  SYS_INT_SourceStatusClear(PLIB_INT_SOURCE_EXTERNAL_1);
}

struct RegisterCase {
  bool unmaskedBefore;
  bool withHandler;
  bool unmaskedAfter;
};

// Removing a handler leaves the source masked even when it was unmasked:
// an interrupt must not reach a missing handler.
constexpr RegisterCase kRegisterCases[] = {
    {false, true, false},
    {true, true, true},
    {false, false, false},
    {true, false, false},
};

TEST_F(InterruptsTest, RegisteringKeepsTheMaskAndMasksARemovedHandler) {
  for (const Source& s : kSources) {
    for (const RegisterCase& c : kRegisterCases) {
      SCOPED_TRACE(std::string(s.name) + (c.unmaskedBefore ? ", unmasked" : ", masked") +
                   (c.withHandler ? ", handler" : ", none"));
      if (c.unmaskedBefore) {
        SYS_INT_SourceEnable(s.src);
      } else {
        (void)SYS_INT_SourceDisable(s.src);
      }
      int calls = 0;
      SYS_INT_DynamicRegister(s.src, c.withHandler ? CountCalls : nullptr, &calls);
      EXPECT_EQ(sim::IrqEnabled(s.irq), c.unmaskedAfter);
      (void)SYS_INT_SourceDisable(s.src);
    }
  }
}

TEST_F(InterruptsTest, TheHandlerGetsItsParameter) {
  int calls = 0;
  SYS_INT_PrioritySet(PLIB_INT_SOURCE_EXTERNAL_1, PLIB_INT_PRIORITY_LEVEL3);
  SYS_INT_DynamicRegister(PLIB_INT_SOURCE_EXTERNAL_1, CountCalls, &calls);
  SYS_INT_SourceEnable(PLIB_INT_SOURCE_EXTERNAL_1);
  InjectIrqAt(sim::Now() + 1000, IRQ_INT1);
  InjectIrqAt(sim::Now() + 5000, IRQ_INT1);
  AdvanceUs(10);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Sent(), "");
}

// ---- Sources that do not exist -------------------------------------------------------------

struct Operation {
  const char* name;
  void (*run)(SYS_INT_SOURCE src);
};

void Ignore(void*) {}

const Operation kOperations[] = {
    {"disable", [](SYS_INT_SOURCE s) { (void)SYS_INT_SourceDisable(s); }},
    {"enable", [](SYS_INT_SOURCE s) { SYS_INT_SourceEnable(s); }},
    {"restore", [](SYS_INT_SOURCE s) { (void)SYS_INT_SourceRestore(s, true); }},
    {"status clear", [](SYS_INT_SOURCE s) { SYS_INT_SourceStatusClear(s); }},
    {"priority", [](SYS_INT_SOURCE s) { SYS_INT_PrioritySet(s, PLIB_INT_PRIORITY_LEVEL1); }},
    {"sub-priority", [](SYS_INT_SOURCE s) { SYS_INT_SubprioritySet(s, PLIB_INT_SUBPRIORITY_LEVEL0); }},
    {"register", [](SYS_INT_SOURCE s) { SYS_INT_DynamicRegister(s, Ignore, nullptr); }},
    {"remove", [](SYS_INT_SOURCE s) { SYS_INT_DynamicRegister(s, nullptr, nullptr); }},
};

// The Ethernet source has no interrupt on this chip; its empty table
// entries would name the core timer (identifier 0). Acting on it, or on a
// number past the table, is an assertion, and the system tick is left
// alone.
TEST_F(InterruptsTest, SourcesThatDoNotExistAssertInEveryOperation) {
  ASSERT_TRUE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500));
  const std::uint32_t tickPriority = VectorPriorityBits(VEC_CT);
  for (const Operation& op : kOperations) {
    for (unsigned n : {3u, 4u, 200u}) {
      SCOPED_TRACE(std::string(op.name) + " on source " + std::to_string(n));
      // A pending tick, held off, shows whether its flag was touched.
      const std::uint32_t status = PLAT_IntDisable();
      sim::RaiseIrq(IRQ_CT);
      EXPECT_EQ(Run([&] { op.run(static_cast<SYS_INT_SOURCE>(n)); }), sim::Stop::kHalted);
      EXPECT_TRUE(sim::IrqEnabled(IRQ_CT));
      EXPECT_TRUE(sim::IrqFlag(IRQ_CT));
      EXPECT_EQ(VectorPriorityBits(VEC_CT), tickPriority);
      PLIB_INT_SourceFlagClear(INT_CT);
      PLAT_IntRestore(status);
      const std::string sent = Sent();
      EXPECT_EQ(sent.rfind("\nSYS_ASSERT occurred in file ", 0), 0u) << sent;
      EXPECT_GE(sent.size(), 2u);
      EXPECT_EQ(sent.substr(sent.size() - 2), ". ") << "an empty message";
    }
  }
}

TEST_F(InterruptsTest, AnInterruptWithoutAHandlerAsserts) {
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    SYS_INT_PrioritySet(s.src, PLIB_INT_PRIORITY_LEVEL2);
    SYS_INT_SourceEnable(s.src);  // enabled behind the registration's back
    EXPECT_EQ(Run([&] {
                sim::RaiseIrq(s.irq);
                vrx::Poll();
              }),
              sim::Stop::kHalted);
    // All but the last few characters of the report are on the line by
    // the time the firmware halts.
    EXPECT_EQ(Console().rfind("\nSYS_ASSERT occurred in file ", 0), 0u);
    EXPECT_EQ(sim::CurrentPriority(), 0u);
    // The request is still flagged and enabled: any poll point would take
    // it again. Only a reset clears it.
    sim::ResetBoard();
    (void)TakeConsole();
    ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
    PLIB_INT_MultiVectorSelect();
    PLAT_IntEnable();
  }
}

// ---- Nesting -------------------------------------------------------------------------------

// A handler logs its entry (with the CPU's priority), raises the other
// source if it is the first to run, gives the board a poll point, and logs
// its exit.
void NestingHandler(void* param) {
  const auto* self = static_cast<const Source*>(param);
  const Source& other = self == &kSources[0] ? kSources[1] : kSources[0];
  const bool first = g_log.empty();
  g_log += std::string(self == &kSources[0] ? "1" : "3") + "<" + std::to_string(sim::CurrentPriority()) + " ";
  if (first) sim::RaiseIrq(other.irq);
  vrx::Poll();
  SYS_INT_SourceStatusClear(self->src);
  g_log += std::string(self == &kSources[0] ? "1" : "3") + "> ";
}

struct NestingCase {
  unsigned ext1Priority;
  unsigned ext3Priority;
  unsigned first;  // irq raised from outside
  const char* log;
};

constexpr NestingCase kNestingCases[] = {
    // A higher priority pre-empts a lower one.
    {3, 5, IRQ_INT1, "1<3 3<5 3> 1> "},
    // A lower or equal one waits for the running routine to return.
    {3, 5, IRQ_INT3, "3<5 3> 1<3 1> "},
    {4, 4, IRQ_INT1, "1<4 1> 3<4 3> "},
};

TEST_F(InterruptsTest, HigherPrioritiesPreemptLowerOnesNeverTheReverse) {
  for (const NestingCase& c : kNestingCases) {
    SCOPED_TRACE(c.log);
    g_log.clear();
    SYS_INT_PrioritySet(PLIB_INT_SOURCE_EXTERNAL_1, static_cast<SYS_INT_PRIORITY>(c.ext1Priority));
    SYS_INT_PrioritySet(PLIB_INT_SOURCE_EXTERNAL_3, static_cast<SYS_INT_PRIORITY>(c.ext3Priority));
    SYS_INT_DynamicRegister(PLIB_INT_SOURCE_EXTERNAL_1, NestingHandler, const_cast<Source*>(&kSources[0]));
    SYS_INT_DynamicRegister(PLIB_INT_SOURCE_EXTERNAL_3, NestingHandler, const_cast<Source*>(&kSources[1]));
    SYS_INT_SourceEnable(PLIB_INT_SOURCE_EXTERNAL_1);
    SYS_INT_SourceEnable(PLIB_INT_SOURCE_EXTERNAL_3);
    sim::RaiseIrq(c.first);
    AdvanceUs(10);
    EXPECT_EQ(g_log, c.log);
    EXPECT_EQ(sim::CurrentPriority(), 0u);
    SYS_INT_DynamicRegister(PLIB_INT_SOURCE_EXTERNAL_1, nullptr, nullptr);
    SYS_INT_DynamicRegister(PLIB_INT_SOURCE_EXTERNAL_3, nullptr, nullptr);
  }
}

// A routine below the tick's priority (as the Wi-Fi module's, at 3) is
// pre-empted by the tick: the count advances while it runs.
void SlowHandler(void* param) {
  auto* ticks = static_cast<SYS_TICK*>(param);
  const SYS_TICK start = _SystemTickCount;
  const sim::Nanos until = sim::Now() + 10000000;
  while (sim::Now() < until) vrx::Poll();
  *ticks = _SystemTickCount - start;
  SYS_INT_SourceStatusClear(PLIB_INT_SOURCE_EXTERNAL_1);
}

TEST_F(InterruptsTest, TheTickPreemptsALowerPriorityRoutine) {
  ASSERT_TRUE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500));
  SYS_TICK ticks = 0;
  SYS_INT_PrioritySet(PLIB_INT_SOURCE_EXTERNAL_1, PLIB_INT_PRIORITY_LEVEL3);
  SYS_INT_DynamicRegister(PLIB_INT_SOURCE_EXTERNAL_1, SlowHandler, &ticks);
  SYS_INT_SourceEnable(PLIB_INT_SOURCE_EXTERNAL_1);
  sim::RaiseIrq(IRQ_INT1);
  AdvanceUs(1);
  EXPECT_EQ(ticks, 5u);
}

// ---- Storms ------------------------------------------------------------------------------------

void NeverClears(void* param) { ++*static_cast<unsigned*>(param); }

TEST_F(InterruptsTest, AHandlerThatNeverClearsItsFlagIsAStorm) {
  unsigned calls = 0;
  SYS_INT_PrioritySet(PLIB_INT_SOURCE_CHANGE_NOTICE, PLIB_INT_PRIORITY_LEVEL2);
  SYS_INT_DynamicRegister(PLIB_INT_SOURCE_CHANGE_NOTICE, NeverClears, &calls);
  SYS_INT_SourceEnable(PLIB_INT_SOURCE_CHANGE_NOTICE);
  sim::RaiseIrq(IRQ_CN);
  AdvanceUs(1);
  const std::string misuse = sim::TakeMisuse();
  EXPECT_NE(misuse.find("storm"), std::string::npos) << misuse;
  EXPECT_EQ(calls, sim::kStormLimit);
  // The board masked the source so that the test could go on.
  EXPECT_FALSE(sim::IrqEnabled(IRQ_CN));
}

}  // namespace
