// The board core: register aliases, the interrupt controller (order,
// nesting, global disable, default handler, storms), the core timer, the
// oscillator decode, halts, resets, the watchdog and time skipping.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/plib_reset.h"
#include "platform/regs/intc.h"
#include "platform/regs/osc.h"
#include "platform/vrx.h"
#include "tests/unit/sim/core/vectors.h"
#include "tests/unit/support/board_test.h"

extern "C" void _general_exception_handler(void);

namespace {

using boardtest::Enable;
using boardtest::Flag;
using boardtest::Isr;
using boardtest::SetPriority;
using boardtest::Unflag;

constexpr sim::Nanos kUs = 1000, kMs = 1000000;

class CoreTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    boardtest::ClearIsrs();
  }
  void TearDown() override {
    boardtest::ClearIsrs();
    BoardTest::TearDown();
  }
};

// ---- Register file -----------------------------------------------------------

// A register that records what the register file hands it: reads count
// (a read with side effects), peeks do not.
class Probe final : public sim::Device {
 public:
  static constexpr std::uint32_t kBase = 0xBF88F000u;
  const char* Name() const override { return "probe"; }
  std::uint32_t Read(std::uint32_t) override {
    ++reads;
    return value;
  }
  std::uint32_t Peek(std::uint32_t) override { return value; }
  void Write(std::uint32_t, std::uint32_t v, std::uint32_t o) override {
    value = v;
    old = o;
  }
  std::uint32_t value = 0, old = 0;
  unsigned reads = 0;
};

struct AliasCase {
  std::uint32_t offset;  // 0 plain, 4 CLR, 8 SET, 12 INV
  std::uint32_t before, operand, after;
};

TEST_F(CoreTest, AliasesResolveAgainstThePeekedValueWithoutReading) {
  const AliasCase cases[] = {
      {0x0, 0xF0F0F0F0u, 0x12345678u, 0x12345678u},
      {0x4, 0xF0F0F0F0u, 0x30000030u, 0xC0F0F0C0u},
      {0x8, 0xF0F0F0F0u, 0x0000000Fu, 0xF0F0F0FFu},
      {0xC, 0xF0F0F0F0u, 0xFF0000FFu, 0x0FF0F00Fu},
  };
  Probe probe;
  sim::MapDevice(Probe::kBase, 0x10, &probe);
  for (const AliasCase& c : cases) {
    probe.value = c.before;
    vrx::RegWrite(Probe::kBase + c.offset, c.operand);
    EXPECT_EQ(probe.value, c.after) << "offset " << c.offset;
    EXPECT_EQ(probe.old, c.before) << "offset " << c.offset;
  }
  EXPECT_EQ(probe.reads, 0u);
  EXPECT_EQ(vrx::RegRead(Probe::kBase), cases[3].after);
  EXPECT_EQ(probe.reads, 1u);
  sim::UnmapDevice(&probe);
}

TEST_F(CoreTest, UnmappedAndAliasReadsAreMisuse) {
  EXPECT_EQ(vrx::RegRead(0xBF80E000u), 0u);
  EXPECT_NE(sim::TakeMisuse().find("unmapped address 0xbf80e000"), std::string::npos);
  (void)static_cast<std::uint32_t>(IEC0SET);
  EXPECT_NE(sim::TakeMisuse().find("alias"), std::string::npos);
  DEVCFG2 = 0;
  EXPECT_NE(sim::TakeMisuse().find("read-only configuration word"), std::string::npos);
}

TEST_F(CoreTest, InterruptControllerRegistersTakeAliases) {
  boardtest::SetPriority(VEC_U2, 5, 2);
  EXPECT_EQ((VRX_IPC(VEC_U2 / 4) >> 0) & 0x1Fu, (5u << 2) | 2u);
  IEC1SET = VRX_BIT(IRQ_U2RX - 32);
  IEC1INV = VRX_BIT(IRQ_U2TX - 32) | VRX_BIT(IRQ_U2RX - 32);
  EXPECT_FALSE(sim::IrqEnabled(IRQ_U2RX));
  EXPECT_TRUE(sim::IrqEnabled(IRQ_U2TX));
}

// ---- Interrupt order and nesting ---------------------------------------------------

struct Source {
  unsigned irq, vec, prio, sub;
};

TEST_F(CoreTest, PendingRequestsAreTakenByPriorityThenSubPriorityThenVector) {
  const Source sources[] = {
      {IRQ_CS0, VEC_CS0, 3, 0}, {IRQ_CS1, VEC_CS1, 3, 2}, {IRQ_INT0, VEC_INT0, 5, 0},
      {IRQ_T1, VEC_T1, 3, 2},   {IRQ_INT1, VEC_INT1, 1, 3},
  };
  std::vector<unsigned> order;
  boardtest::MultiVector();
  for (const Source& s : sources) {
    SetPriority(s.vec, s.prio, s.sub);
    Isr(s.vec) = [&order, s] {
      EXPECT_EQ(sim::CurrentPriority(), s.prio);
      order.push_back(s.vec);
      Unflag(s.irq);
    };
    Enable(s.irq);
    Flag(s.irq);
  }
  EXPECT_TRUE(order.empty()) << "interrupts are off at reset";
  PLAT_IntEnable();
  EXPECT_EQ(order, (std::vector<unsigned>{VEC_INT0, VEC_CS1, VEC_T1, VEC_CS0, VEC_INT1}));
  EXPECT_EQ(sim::CurrentPriority(), 0u);
  EXPECT_EQ(sim::InterruptDepth(), 0u);
}

TEST_F(CoreTest, HigherPriorityPreemptsLowerNeverTheReverse) {
  struct Case {
    unsigned outerPrio, outerSub, innerPrio, innerSub;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {2, 0, 5, 0, {"outer+", "inner@2", "outer-"}},  // higher pre-empts at the raising write
      {5, 0, 2, 0, {"outer+", "outer-", "inner@1"}},  // lower waits for the higher to return
      {3, 0, 3, 0, {"outer+", "outer-", "inner@1"}},  // equal never pre-empts
      {3, 0, 3, 3, {"outer+", "outer-", "inner@1"}},  // nor does a higher sub-priority
      {1, 3, 7, 0, {"outer+", "inner@2", "outer-"}},  // the sub-priority ranks only within one level
  };
  for (const Case& c : cases) {
    SetUp();
    std::vector<std::string> log;
    boardtest::MultiVector();
    SetPriority(VEC_INT0, c.outerPrio, c.outerSub);
    SetPriority(VEC_T1, c.innerPrio, c.innerSub);
    Isr(VEC_INT0) = [&] {
      log.push_back("outer+");
      Unflag(IRQ_INT0);
      Flag(IRQ_T1);
      vrx::Poll();
      log.push_back("outer-");
    };
    Isr(VEC_T1) = [&] {
      log.push_back("inner@" + std::to_string(sim::InterruptDepth()));
      Unflag(IRQ_T1);
    };
    Enable(IRQ_INT0);
    Enable(IRQ_T1);
    PLAT_IntEnable();
    Flag(IRQ_INT0);
    EXPECT_EQ(log, c.expected) << "outer " << c.outerPrio << "." << c.outerSub << " inner " << c.innerPrio
                               << "." << c.innerSub;
    TearDown();
  }
}

TEST_F(CoreTest, PriorityZeroNeverInterrupts) {
  unsigned taken = 0;
  boardtest::MultiVector();
  SetPriority(VEC_INT2, 0, 3);
  Isr(VEC_INT2) = [&] { ++taken; };
  Enable(IRQ_INT2);
  PLAT_IntEnable();
  Flag(IRQ_INT2);
  AdvanceMs(5);
  EXPECT_EQ(taken, 0u);
  EXPECT_TRUE(sim::IrqFlag(IRQ_INT2));
}

TEST_F(CoreTest, DisableReturnsThePreviousStateAndRestoreTakesItBack) {
  unsigned taken = 0;
  boardtest::MultiVector();
  SetPriority(VEC_INT3, 4, 0);
  Isr(VEC_INT3) = [&] {
    ++taken;
    Unflag(IRQ_INT3);
  };
  Enable(IRQ_INT3);
  EXPECT_EQ(PLAT_IntDisable(), 0u) << "off at reset";
  PLAT_IntEnable();
  const std::uint32_t outer = PLAT_IntDisable();
  const std::uint32_t inner = PLAT_IntDisable();
  EXPECT_NE(outer, 0u);
  EXPECT_EQ(inner, 0u);
  Flag(IRQ_INT3);
  AdvanceUs(10);
  PLAT_IntRestore(inner);
  EXPECT_EQ(taken, 0u) << "restoring the inner state keeps them off";
  PLAT_IntRestore(outer);
  EXPECT_EQ(taken, 1u) << "the pending request is taken as soon as they are back on";
  EXPECT_TRUE(sim::InterruptsEnabled());
}

TEST_F(CoreTest, RoutineThatDisablesInterruptsGetsThemBackOnReturn) {
  boardtest::MultiVector();
  SetPriority(VEC_INT4, 2, 0);
  Isr(VEC_INT4) = [] {
    (void)PLAT_IntDisable();
    Unflag(IRQ_INT4);
  };
  Enable(IRQ_INT4);
  PLAT_IntEnable();
  Flag(IRQ_INT4);
  EXPECT_TRUE(sim::InterruptsEnabled());
}

TEST_F(CoreTest, UndefinedVectorBreaksAndResets) {
  boardtest::MultiVector();
  SetPriority(boardtest::kUndefinedVector, 1, 0);
  Enable(IRQ_CN);
  PLAT_IntEnable();
  const sim::Stop stop = Run([] { Flag(IRQ_CN); });
  EXPECT_EQ(stop, sim::Stop::kReset);
  EXPECT_NE(sim::TakeMisuse().find("vector 26"), std::string::npos);
  EXPECT_EQ(sim::DebugBreaks(), 1u);
  EXPECT_EQ(sim::Resets(), 1u);
  EXPECT_NE(RCON & RCON_SWR, 0u);
  EXPECT_FALSE(sim::IrqEnabled(IRQ_CN)) << "the board is at reset values";
  EXPECT_FALSE(sim::InterruptsEnabled());
}

TEST_F(CoreTest, SingleVectorModeIsReported) {
  unsigned onZero = 0;
  SetPriority(VEC_T1, 2, 0);
  Isr(VEC_CT) = [&] {
    ++onZero;
    Unflag(IRQ_T1);
  };
  Enable(IRQ_T1);
  PLAT_IntEnable();
  Flag(IRQ_T1);
  EXPECT_EQ(onZero, 1u);
  EXPECT_NE(sim::TakeMisuse().find("single-vector"), std::string::npos);
}

TEST_F(CoreTest, StormIsReportedOnceAndTheSourceMasked) {
  unsigned calls = 0;
  boardtest::MultiVector();
  SetPriority(VEC_T1, 3, 0);
  Isr(VEC_T1) = [&] { ++calls; };  // forgets to clear its flag
  Enable(IRQ_T1);
  PLAT_IntEnable();
  Flag(IRQ_T1);
  EXPECT_EQ(calls, sim::kStormLimit);
  const std::string misuse = sim::TakeMisuse();
  EXPECT_NE(misuse.find("storm"), std::string::npos);
  EXPECT_EQ(misuse.find("storm"), misuse.rfind("storm")) << "reported once";
  EXPECT_FALSE(sim::IrqEnabled(IRQ_T1));
  EXPECT_TRUE(sim::IrqFlag(IRQ_T1));
}

TEST_F(CoreTest, InjectedRequestArrivesAtItsTime) {
  sim::Nanos at = 0;
  boardtest::MultiVector();
  SetPriority(VEC_INT1, 3, 0);
  Isr(VEC_INT1) = [&] {
    at = sim::Now();
    Unflag(IRQ_INT1);
  };
  Enable(IRQ_INT1);
  PLAT_IntEnable();
  InjectIrqAt(3 * kMs, IRQ_INT1);
  AdvanceMs(2);
  EXPECT_EQ(at, 0u);
  AdvanceMs(2);
  EXPECT_EQ(at, 3 * kMs);
}

// ---- Core timer ---------------------------------------------------------------------

TEST_F(CoreTest, CoreTimerCountsAtHalfTheSystemClock) {
  PLAT_CoreTimerSet(0);
  AdvanceMs(1);
  EXPECT_NEAR(PLAT_CoreTimerGet(), 40000u, 2u);
  PLAT_CoreTimerSet(0xFFFFFFF0u);
  AdvanceUs(1);
  EXPECT_NEAR(PLAT_CoreTimerGet(), 0x18u, 2u) << "wraps";
}

// A tick routine on its grid: clear the flag, then re-arm from the previous
// compare (so that a compare already passed raises the flag again);
// optionally slow on its first entry, or in the other order.
struct Tick {
  std::uint32_t period = 80000;
  sim::Nanos lateFor = 0;
  bool reArmFirst = false;
  std::vector<sim::Nanos> at;
  void Install() {
    Isr(VEC_CT) = [this] {
      at.push_back(sim::Now());
      if (at.size() == 1 && lateFor != 0) {
        const sim::Nanos until = sim::Now() + lateFor;
        while (sim::Now() < until) (void)PLAT_CoreTimerGet();
      }
      if (!reArmFirst) Unflag(IRQ_CT);
      PLAT_CoreCompareSet(PLAT_CoreCompareGet() + period);
      if (reArmFirst) Unflag(IRQ_CT);
    };
    boardtest::MultiVector();
    SetPriority(VEC_CT, 4, 1);
    PLAT_CoreTimerSet(0);
    PLAT_CoreCompareSet(period);
    Unflag(IRQ_CT);
    Enable(IRQ_CT);
    PLAT_IntEnable();
  }
};

TEST_F(CoreTest, CoreTimerCompareFiresOnItsGrid) {
  Tick tick;
  tick.Install();
  AdvanceMs(20);
  ASSERT_EQ(tick.at.size(), 10u);
  for (std::size_t i = 0; i < tick.at.size(); ++i) {
    EXPECT_GE(tick.at[i], (i + 1) * 2 * kMs);
    EXPECT_LT(tick.at[i], (i + 1) * 2 * kMs + kUs);
  }
}

TEST_F(CoreTest, LateTickRoutineLosesNoTick) {
  Tick tick;
  tick.lateFor = 5 * kMs;  // more than two periods late
  tick.Install();
  AdvanceMs(20);
  EXPECT_EQ(tick.at.size(), 10u);
  EXPECT_EQ(PLAT_CoreCompareGet(), 11u * 80000u) << "still on the grid";
}

// The board raises the flag as the chip does, in the tick's own routine
// too, rather than holding it for the routine to clear: a late routine
// that re-arms first clears the tick it has just re-armed for, and the
// count meets that compare again only a wrap later.
TEST_F(CoreTest, LateTickRoutineThatReArmsBeforeClearingLosesTheTick) {
  Tick tick;
  tick.lateFor = 5 * kMs;
  tick.reArmFirst = true;
  tick.Install();
  AdvanceMs(20);
  EXPECT_EQ(tick.at.size(), 1u);
  EXPECT_FALSE(sim::IrqFlag(IRQ_CT));
}

// The compare fires once the count has reached or passed it, judged over
// the 32-bit wrap (a compare up to half a wrap behind the count is passed),
// and a written compare fires once.
TEST_F(CoreTest, CompareFiresWhenTheCountHasReachedOrPassedIt) {
  struct Case {
    const char* what;
    std::uint32_t count, compare;
    sim::Nanos due;  // after the count was written; 0: at the next poll
  };
  const Case cases[] = {
      {"ahead", 0, 40000, 1 * kMs},
      {"behind", 100000, 50000, 0},
      {"equal", 1234, 1234, 0},
      {"ahead across the wrap", 0xFFFFFFF0u, 0x10u, 32 * 25},
      {"passed across the wrap", 0x10u, 0xFFFFFFF0u, 0},
      {"less than half a wrap behind", 0x70000000u, 0x10u, 0},
      {"more than half a wrap behind is ahead", 0x90000000u, 0x10u, 0x70000010ull * 25},
  };
  for (const Case& c : cases) {
    SetUp();
    PLAT_CoreTimerSet(c.count);
    const sim::Nanos written = sim::Now();
    PLAT_CoreCompareSet(c.compare);
    if (c.due == 0) {
      vrx::Poll();
    } else {
      AdvanceNs(written + c.due - 100 - sim::Now());
      EXPECT_FALSE(sim::IrqFlag(IRQ_CT)) << c.what << ": early";
      AdvanceNs(200);
    }
    EXPECT_TRUE(sim::IrqFlag(IRQ_CT)) << c.what;
    Unflag(IRQ_CT);
    AdvanceMs(50);
    EXPECT_FALSE(sim::IrqFlag(IRQ_CT)) << c.what << ": a written compare fires once";
    TearDown();
  }
}

// ---- Oscillator ----------------------------------------------------------------------

constexpr std::uint32_t Osccon(unsigned cosc, unsigned mult, unsigned odiv, unsigned frcdiv, unsigned pbdiv) {
  return (cosc << OSCCON_COSC_SHIFT) | (mult << OSCCON_PLLMULT_SHIFT) | (odiv << OSCCON_PLLODIV_SHIFT) |
         (frcdiv << OSCCON_FRCDIV_SHIFT) | (pbdiv << OSCCON_PBDIV_SHIFT) | VRX_BIT(OSCCON_SOSCEN_BIT);
}

void UnlockedOscconWrite(std::uint32_t v) {
  SYSKEY = 0;
  SYSKEY = SYSKEY_UNLOCK1;
  SYSKEY = SYSKEY_UNLOCK2;
  OSCCON = v;
  SYSKEY = SYSKEY_LOCK;
}

TEST_F(CoreTest, OscillatorDecode) {
  struct Case {
    const char* what;
    unsigned idivField;
    std::uint32_t osccon;
    std::uint32_t sysHz, pbHz;
  };
  const Case cases[] = {
      {"reset: 8 MHz /2 x20 /1", 1, Osccon(OSC_PRI_PLL, 5, 0, 0, 0), 80000000, 80000000},
      {"multiplier field 7 is x24", 1, Osccon(OSC_PRI_PLL, 7, 0, 0, 1), 96000000, 48000000},
      {"multiplier field 0 is x15", 1, Osccon(OSC_PRI_PLL, 0, 0, 0, 0), 60000000, 60000000},
      {"input divider field 6 is /10", 6, Osccon(OSC_PRI_PLL, 5, 0, 0, 0), 16000000, 16000000},
      {"input divider field 7 is /12", 7, Osccon(OSC_PRI_PLL, 5, 0, 0, 0), 8000000 / 12 * 20, 8000000 / 12 * 20},
      {"output divider field 3 is /8", 1, Osccon(OSC_PRI_PLL, 5, 3, 0, 2), 10000000, 2500000},
      {"fast RC through the PLL", 3, Osccon(OSC_FRC_PLL, 5, 1, 0, 3), 20000000, 2500000},
      {"primary", 1, Osccon(OSC_PRI, 5, 0, 0, 0), 8000000, 8000000},
      {"secondary", 1, Osccon(OSC_SOSC, 5, 0, 0, 0), 32768, 32768},
      {"low-power RC", 1, Osccon(OSC_LPRC, 5, 0, 0, 0), 31000, 31000},
      {"fast RC / 16", 1, Osccon(OSC_FRC_DIV16, 5, 0, 0, 0), 500000, 500000},
      {"fast RC divider 2 is /4", 1, Osccon(OSC_FRC_DIV, 5, 0, 2, 0), 2000000, 2000000},
      {"fast RC divider 7 is /256", 1, Osccon(OSC_FRC_DIV, 5, 0, 7, 0), 31250, 31250},
      {"fast RC", 1, Osccon(OSC_FRC, 5, 0, 0, 0), 8000000, 8000000},
  };
  for (const Case& c : cases) {
    const std::uint32_t cfg2 = (sim::ConfigWord(2) & ~DEVCFG2_FPLLIDIV_MASK) | c.idivField;
    sim::SetConfigWord(2, cfg2);
    UnlockedOscconWrite(c.osccon);
    EXPECT_EQ(DEVCFG2 & DEVCFG2_FPLLIDIV_MASK, c.idivField) << c.what;
    EXPECT_EQ(sim::SystemClockHz(), c.sysHz) << c.what;
    EXPECT_EQ(sim::PeripheralClockHz(), c.pbHz) << c.what;
  }
}

TEST_F(CoreTest, OscconAtResetAndTheUnlockSequence) {
  EXPECT_EQ((OSCCON >> OSCCON_COSC_SHIFT) & 7u, unsigned{OSC_PRI_PLL});
  EXPECT_EQ((OSCCON >> OSCCON_PLLMULT_SHIFT) & 7u, 5u);
  EXPECT_EQ(OSCCON & OSCCON_PBDIV_MASK, 0u);
  EXPECT_NE(OSCCON & VRX_BIT(OSCCON_SOSCRDY_BIT), 0u);
  EXPECT_EQ(DEVCFG2 & DEVCFG2_FPLLIDIV_MASK, 1u);

  OSCCONSET = 1u << OSCCON_PBDIV_SHIFT;  // locked
  EXPECT_NE(sim::TakeMisuse().find("without the system unlock"), std::string::npos);
  EXPECT_EQ(sim::PeripheralClockHz(), 80000000u);

  SYSKEY = SYSKEY_UNLOCK1;
  SYSKEY = 0x12345678u;  // breaks the sequence
  SYSKEY = SYSKEY_UNLOCK2;
  OSCCONSET = 1u << OSCCON_PBDIV_SHIFT;
  EXPECT_NE(sim::TakeMisuse().find("without the system unlock"), std::string::npos);

  SYSKEY = SYSKEY_UNLOCK1;
  SYSKEY = SYSKEY_UNLOCK2;
  OSCCONSET = 1u << OSCCON_PBDIV_SHIFT;
  SYSKEY = SYSKEY_LOCK;
  EXPECT_EQ(sim::PeripheralClockHz(), 40000000u);
  EXPECT_EQ(sim::SystemClockHz(), 80000000u);
}

TEST_F(CoreTest, SecondaryOscillatorReadyOnlyWhenItStarts) {
  sim::SetSecondaryOscillator(false);
  EXPECT_EQ(OSCCON & VRX_BIT(OSCCON_SOSCRDY_BIT), 0u);
  sim::SetSecondaryOscillator(true);
  EXPECT_NE(OSCCON & VRX_BIT(OSCCON_SOSCRDY_BIT), 0u);
}

TEST_F(CoreTest, ClockChangeKeepsTheCoreTimerCount) {
  PLAT_CoreTimerSet(0);
  AdvanceMs(1);
  UnlockedOscconWrite(Osccon(OSC_PRI_PLL, 0, 0, 0, 0));  // 60 MHz
  const std::uint32_t before = PLAT_CoreTimerGet();
  AdvanceMs(1);
  EXPECT_NEAR(PLAT_CoreTimerGet() - before, 30000u, 2u);
}

TEST_F(CoreTest, CacheBusMatrixAndDmaRegisters) {
  CHECON = 2u;
  CHECONSET = CHECON_PREFEN_MASK;
  EXPECT_EQ(CHECON, 2u | CHECON_PREFEN_MASK);
  EXPECT_NE(BMXCON & BMXCON_BMXWSDRM, 0u);
  BMXCONCLR = BMXCON_BMXWSDRM;
  EXPECT_EQ(BMXCON & BMXCON_BMXWSDRM, 0u);
  EXPECT_EQ(DMACON & DMACON_DMABUSY, 0u);
  DMACONSET = DMACON_SUSPEND;
  sim::HoldDmaBusy(10 * kUs);
  const sim::Nanos start = sim::Now();
  EXPECT_NE(DMACON & DMACON_DMABUSY, 0u);
  EXPECT_TRUE(RunUntil([] { return (DMACON & DMACON_DMABUSY) == 0; }, [] {}, 1000));
  EXPECT_GE(sim::Now() - start, 10 * kUs);
  EXPECT_NE(DMACON & DMACON_SUSPEND, 0u);
  PLAT_CacheKseg0Enable();
  EXPECT_TRUE(sim::Kseg0Cacheable());
}

// ---- Exceptions, halt, reset, watchdog ----------------------------------------------------

std::uint32_t seenCause, seenAddress;
bool seenInterruptsOn;

TEST_F(CoreTest, ExceptionRunsTheHandlerWithCauseAndAddress) {
  PLAT_IntEnable();
  sim::RaiseException(13, 0x9D001234u);
  EXPECT_EQ((seenCause >> 2) & 0x1Fu, 13u);
  EXPECT_EQ(seenAddress, 0x9D001234u);
  EXPECT_FALSE(seenInterruptsOn) << "exception level blocks interrupts";
  EXPECT_TRUE(sim::InterruptsEnabled()) << "and they are back after the handler";
  PLAT_DebugBreak();
  EXPECT_EQ(sim::DebugBreaks(), 1u);
}

TEST_F(CoreTest, HaltEndsTheGuardedRunFromMainOrFromAnInterrupt) {
  EXPECT_EQ(Run([] { PLAT_Halt(); }), sim::Stop::kHalted);
  EXPECT_EQ(Run([] {}), sim::Stop::kReturned);

  // From the main loop the state at the halt is the state.
  PLAT_IntEnable();
  EXPECT_EQ(Run([] {
              (void)PLAT_IntDisable();
              PLAT_Halt();
            }),
            sim::Stop::kHalted);
  EXPECT_FALSE(sim::InterruptsEnabled());

  // A halt from an interrupt routine that turned interrupts off (as an
  // assertion does) leaves the CPU as the routine's return would have.
  boardtest::MultiVector();
  SetPriority(VEC_T1, 6, 0);
  Isr(VEC_T1) = [] {
    (void)PLAT_IntDisable();
    PLAT_Halt();
  };
  Enable(IRQ_T1);
  PLAT_IntEnable();
  EXPECT_EQ(Run([] { Flag(IRQ_T1); }), sim::Stop::kHalted);
  EXPECT_EQ(sim::InterruptDepth(), 0u);
  EXPECT_EQ(sim::CurrentPriority(), 0u);
  EXPECT_TRUE(sim::InterruptsEnabled());
}

TEST_F(CoreTest, TickKeepsRunningAfterAHaltInItsOwnRoutine) {
  Tick tick;
  tick.Install();
  Isr(VEC_CT) = [] { PLAT_Halt(); };
  EXPECT_EQ(Run([] { sim::Advance(3 * kMs); }), sim::Stop::kHalted);
  Isr(VEC_CT) = [] { Unflag(IRQ_CT); };  // the flag the halted routine left set
  vrx::Poll();
  tick.Install();
  AdvanceMs(10);
  EXPECT_EQ(tick.at.size(), 5u) << "the abandoned routine no longer holds its priority";
}

TEST_F(CoreTest, SoftwareResetNeedsTheUnlock) {
  RSWRSTSET = RSWRST_SWRST;
  EXPECT_NE(sim::TakeMisuse().find("without the system unlock"), std::string::npos);
  EXPECT_EQ(Run([] { (void)static_cast<std::uint32_t>(RSWRST); }), sim::Stop::kReturned);

  RCONCLR = RCON_SWR;
  EXPECT_EQ(Run([] { PLIB_RESET_SoftwareReset(); }), sim::Stop::kReset);
  EXPECT_NE(RCON & RCON_SWR, 0u);
  EXPECT_EQ(sim::Resets(), 1u);
  EXPECT_EQ(RSWRST & RSWRST_SWRST, 0u) << "the board is at reset values";
}

TEST_F(CoreTest, RequestedResetHappensAtTheNextPollPoint) {
  sim::RequestReset();
  EXPECT_EQ(Run([] { vrx::Poll(); }), sim::Stop::kReset);
}

TEST_F(CoreTest, WatchdogResetsUnlessCleared) {
  EXPECT_EQ(WDTCON & WDTCON_ON, 0u) << "off at reset";
  WDTCONSET = WDTCON_WDTCLR;  // harmless when off
  EXPECT_EQ(sim::WatchdogClears(), 1u);

  WDTCONSET = WDTCON_ON;
  EXPECT_EQ(Run([] {
              for (int i = 0; i < 6; ++i) {
                sim::Advance(500 * kMs);
                WDTCONSET = WDTCON_WDTCLR;
              }
            }),
            sim::Stop::kReturned);
  EXPECT_EQ(sim::WatchdogClears(), 7u);

  const sim::Nanos start = sim::Now();
  EXPECT_EQ(Run([] { sim::Advance(5000 * kMs); }), sim::Stop::kReset);
  EXPECT_EQ(sim::Now() - start, 1024 * kMs);
  EXPECT_NE(RCON & (1u << 4), 0u) << "watchdog time-out recorded";
  EXPECT_EQ(WDTCON & WDTCON_ON, 0u);
}

TEST_F(CoreTest, OnlyAClearOrTurningItOnStartsANewWatchdogPeriod) {
  struct Case {
    const char* what;
    void (*write)();
    sim::Nanos resetAt;
  };
  const Case cases[] = {
      {"the same value again", [] { WDTCON = static_cast<std::uint32_t>(WDTCON); }, 1024 * kMs},
      {"ON set again", [] { WDTCONSET = WDTCON_ON; }, 1024 * kMs},
      {"a clear", [] { WDTCONSET = WDTCON_WDTCLR; }, 600 * kMs + 1024 * kMs},
      {"off and on again", [] { WDTCONCLR = WDTCON_ON; WDTCONSET = WDTCON_ON; }, 600 * kMs + 1024 * kMs},
  };
  for (const Case& c : cases) {
    SetUp();
    WDTCONSET = WDTCON_ON;
    const sim::Nanos start = sim::Now();
    EXPECT_EQ(Run([&c] {
                sim::Advance(600 * kMs);
                c.write();
                sim::Advance(5000 * kMs);
              }),
              sim::Stop::kReset)
        << c.what;
    EXPECT_GE(sim::Now() - start, c.resetAt) << c.what;
    EXPECT_LT(sim::Now() - start, c.resetAt + kUs) << c.what;
    TearDown();
  }
}

TEST_F(CoreTest, EndlessWaitFailsWithinTheRunBudget) {
  sim::SetRunBudget(50 * kMs);
  EXPECT_EQ(Run([] {
              while ((RCON & VRX_BIT(31)) == 0) {
              }
            }),
            sim::Stop::kHalted);
  EXPECT_NE(sim::TakeMisuse().find("still going"), std::string::npos);
  EXPECT_LT(sim::Now(), 60 * kMs);
}

// Outside RunGuarded (the simulator running an image) a halt keeps serving
// interrupts, or exits when asked to; a reset runs the reset handler.
using CoreDeathTest = CoreTest;

unsigned haltedTicks;

TEST_F(CoreDeathTest, UnguardedHaltExitsWithTheChosenStatus) {
  EXPECT_EXIT(
      {
        sim::SetHaltExits(7);
        PLAT_Halt();
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(CoreDeathTest, UnguardedHaltServesInterruptsUntilTheWatchdogResets) {
  EXPECT_EXIT(
      {
        Isr(VEC_CT) = [] {
          ++haltedTicks;
          Unflag(IRQ_CT);
          PLAT_CoreCompareSet(PLAT_CoreCompareGet() + 80000u);
        };
        boardtest::MultiVector();
        SetPriority(VEC_CT, 4, 1);
        PLAT_CoreCompareSet(80000u);
        Enable(IRQ_CT);
        PLAT_IntEnable();
        WDTCONSET = WDTCON_ON;
        sim::SetResetHandler([] { std::_Exit(haltedTicks >= 500 && haltedTicks <= 515 ? 42 : 1); });
        PLAT_Halt();
      },
      ::testing::ExitedWithCode(42), "");
}

TEST_F(CoreDeathTest, UnguardedResetWithoutAHandlerExits) {
  EXPECT_EXIT(PLIB_RESET_SoftwareReset(), ::testing::ExitedWithCode(sim::kResetExitStatus), "");
}

// ---- Time ---------------------------------------------------------------------------------

TEST_F(CoreTest, IdleMainLoopJumpsToTheNextTick) {
  Tick tick;
  tick.Install();
  unsigned passes = 0;
  EXPECT_TRUE(RunUntil([&] { return tick.at.size() >= 10; }, [&] {
    ++passes;
    PLAT_Idle();
  }, 1000));
  EXPECT_LE(passes, 25u) << "one or two passes per tick";
  EXPECT_LT(sim::Now(), 20 * kMs + 10 * kUs);
}

// A model's activity, or the firmware's own word that its next pass has
// work (PLAT_WorkPending), makes the pass's idle return at once.
TEST_F(CoreTest, ActivityKeepsTheIdleLoopFromSkipping) {
  for (void (*busy)() : {&sim::NoteActivity, &PLAT_WorkPending}) {
    Tick tick;
    tick.Install();
    const sim::Nanos start = sim::Now();
    for (int i = 0; i < 100; ++i) {
      busy();
      PLAT_Idle();
    }
    EXPECT_LT(sim::Now() - start, 100 * 10 * sim::kPollCostNs);
    EXPECT_TRUE(tick.at.empty());
  }
}

// Live time: the board's clock is the host's; an idle wait for something a
// few tens of microseconds away is spun through (a sleep that short would
// end far too late), one for milliseconds is slept. Told apart by the
// simulator's count of the waits it slept; that a slept wait gives the
// processor up is seen in the thread's voluntary context switches (a spun
// one may make some too: an emulator's own locks, a loaded host).
TEST_F(CoreTest, LiveTimeSpinsShortIdleWaitsAndSleepsLongOnes) {
  auto voluntarySwitches = [] {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);  // this thread's own: an emulator's helpers sleep as they like
    return ru.ru_nvcsw;
  };
  sim::SetTimeMode(sim::TimeMode::kLive);
  // The board's clock keeps step with the host's across a sleep (the best
  // of a few tries, so that the test's own preemption does not count).
  sim::Nanos best = ~sim::Nanos{0};
  for (int i = 0; i < 5; ++i) {
    const auto h0 = std::chrono::steady_clock::now();
    const sim::Nanos b0 = sim::Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const sim::Nanos b1 = sim::Now();
    const auto host = static_cast<sim::Nanos>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - h0).count());
    const sim::Nanos board = b1 - b0;
    best = std::min(best, board > host ? board - host : host - board);
  }
  EXPECT_LT(best, 200 * kUs);

  struct Counts {
    unsigned slept;
    long switches;
  };
  auto waits = [&](sim::Nanos each) {
    const unsigned slept = sim::IdleSleeps();
    const long switches = voluntarySwitches();
    for (int n = 0; n < 20; ++n) {
      bool ran = false;
      // News from outside, as a frame or a character is: the idle loop
      // runs a pass for it rather than idling on, wherever it ran.
      (void)sim::Schedule(sim::Now() + each, [&] {
        ran = true;
        sim::NoteActivity();
      });
      for (int i = 0; i < 1000000 && !ran; ++i) PLAT_Idle();
      EXPECT_TRUE(ran);
    }
    return Counts{sim::IdleSleeps() - slept, voluntarySwitches() - switches};
  };
  EXPECT_EQ(waits(50 * kUs).slept, 0u) << "50 us waits slept";
  const Counts slow = waits(20 * kMs);
  EXPECT_GE(slow.slept, 20u) << "20 ms waits were spun";
  EXPECT_GE(slow.switches, 20) << "a slept wait kept the processor";
  sim::SetTimeMode(sim::TimeMode::kVirtual);
}

TEST_F(CoreTest, BusyWaitOnTheCoreTimerIsCheapAndNeverShort) {
  for (std::uint32_t ms : {1u, 5u, 100u}) {
    const std::uint32_t start = PLAT_CoreTimerGet();
    const sim::Nanos t0 = sim::Now();
    unsigned reads = 0;
    while (PLAT_CoreTimerGet() - start < ms * 40000u) ++reads;
    const sim::Nanos took = sim::Now() - t0;
    EXPECT_GE(took, ms * kMs);
    EXPECT_LE(took, ms * kMs + ms * kMs / 512 + kUs) << ms << " ms";
    EXPECT_LT(reads, 20000u) << ms << " ms";
  }
}

// A driver's long delay made of short ones (a millisecond as four 250 us
// waits, each its own loop over the count): each wait runs at most 1/1024
// of its own length late, plus the few polls between waits, so the chain
// lasts what its parts ask and not a growing share more.
void WaitCounts(std::uint32_t counts) {
  const std::uint32_t start = PLAT_CoreTimerGet();
  while (PLAT_CoreTimerGet() - start < counts) {
  }
}

TEST_F(CoreTest, ChainedShortBusyWaitsAddUpToWhatTheyAsk) {
  for (std::uint32_t ms : {1u, 40u, 100u}) {
    const sim::Nanos t0 = sim::Now();
    for (std::uint32_t i = 0; i < 4 * ms; ++i) WaitCounts(10000);
    const sim::Nanos took = sim::Now() - t0;
    EXPECT_GE(took, ms * kMs);
    EXPECT_LE(took, ms * kMs + ms * kMs / 256) << ms << " ms";
  }
}

TEST_F(CoreTest, EventsAtOneTimeRunInScheduleOrderAndCancelWorks) {
  std::string order;
  (void)sim::Schedule(5 * kUs, [&] { order += 'a'; });
  const sim::EventId b = sim::Schedule(5 * kUs, [&] { order += 'b'; });
  (void)sim::Schedule(5 * kUs, [&] { order += 'c'; });
  (void)sim::Schedule(1 * kUs, [&] { order += '0'; });
  sim::Cancel(b);
  sim::Cancel(b);
  AdvanceUs(10);
  EXPECT_EQ(order, "0ac");
}

// The queue reuses the places of events that ran or were cancelled: ids
// that are no longer live (0, one that ran, one whose place another event
// now has) cancel nothing, and a thousand events scheduled, cancelled and
// rescheduled from inside events run in time order, ties in schedule order.
TEST_F(CoreTest, ReusedEventPlacesKeepTheOrderAndOldIdsCancelNothing) {
  struct Expect {
    sim::Nanos at;
    unsigned seq;
  };
  std::vector<Expect> expected;
  std::vector<std::pair<sim::Nanos, unsigned>> ran;
  unsigned seq = 0;
  std::uint32_t lfsr = 0xACE1u;
  auto next = [&] {
    lfsr = lfsr * 1664525u + 1013904223u;
    return lfsr >> 8;
  };
  // An empty queue (what the board's parts schedule at power-on is over):
  // the first event takes the first place.
  sim::PowerOn();
  sim::Advance(1000000000);
  const sim::Nanos t0 = sim::Now();
  std::function<void(sim::Nanos)> add = [&](sim::Nanos at) {
    const unsigned mine = seq++;
    expected.push_back({at, mine});
    (void)sim::Schedule(at, [&, at, mine] {
      ran.emplace_back(at, mine);
      // Every third event schedules another, at its own time or later.
      if (mine % 3 == 0 && seq < 1000) add(at + (next() % 4) * kUs);
    });
  };

  const sim::EventId first = sim::Schedule(t0 + kUs, [] {});
  add(t0 + 5 * kUs);
  AdvanceUs(2);
  sim::Cancel(0);
  sim::Cancel(first);  // ran; its place is free
  std::vector<sim::EventId> doomed;
  for (int i = 0; i < 300; ++i) {
    if (i % 4 == 0) {
      doomed.push_back(sim::Schedule(t0 + 10 * kUs + (next() % 50) * kUs, [&] { ran.emplace_back(0, ~0u); }));
    } else {
      add(t0 + 10 * kUs + (next() % 50) * kUs);
    }
  }
  for (sim::EventId id : doomed) sim::Cancel(id);
  // A place freed by a cancel is taken again; the old id must not reach
  // the new event.
  add(t0 + 20 * kUs);
  for (sim::EventId id : doomed) sim::Cancel(id);
  sim::Cancel(first);
  AdvanceUs(1000);

  std::stable_sort(expected.begin(), expected.end(), [](const Expect& a, const Expect& b) {
    return a.at != b.at ? a.at < b.at : a.seq < b.seq;
  });
  ASSERT_EQ(ran.size(), expected.size());
  for (std::size_t i = 0; i < ran.size(); ++i) {
    ASSERT_EQ(ran[i].first, expected[i].at) << i;
    ASSERT_EQ(ran[i].second, expected[i].seq) << i;
  }

  // Every place is free again: "no event" (0) still cancels nothing.
  bool last = false;
  (void)sim::Schedule(sim::Now() + kUs, [&] { last = true; });
  sim::Cancel(0);
  AdvanceUs(2);
  EXPECT_TRUE(last);
}

}  // namespace

extern "C" void _general_exception_handler(void) {
  seenCause = PLAT_ExceptionCause();
  seenAddress = PLAT_ExceptionAddress();
  seenInterruptsOn = sim::InterruptsEnabled();
}
