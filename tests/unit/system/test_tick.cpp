// The system tick on the core-timer model: its rate and compare grid, tick
// timers and their list, the interrupt mask around list changes, and the
// busy-wait delays.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/plib_int.h"
#include "platform/regs/intc.h"
#include "sim/core/sim.h"
#include "system/sys_clk.h"
#include "system/sys_tick.h"
#include "tests/unit/support/board_test.h"

namespace {

constexpr std::uint32_t kCountsPerTick = 80000;  // 80 MHz, core timer at half, 500 ticks/s
constexpr sim::Nanos kNsPerTick = 2000000;

// (timer id, tick count passed to the callback), in call order.
std::vector<std::pair<int, SYS_TICK>> g_calls;

template <int Id>
void Record(SYS_TICK now) {
  g_calls.emplace_back(Id, now);
}

constexpr SYS_TICK_TIMER_FUNC kRecorders[] = {Record<0>, Record<1>, Record<2>, Record<3>};
constexpr int kLateId = 9;

class TickTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    _SystemClockFreq = SYS_CLK_UNKNOWN;
    _SystemTickCount = 0;
    g_calls.clear();
    PLIB_INT_MultiVectorSelect();
    ASSERT_TRUE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500));
    PLAT_IntEnable();
    // Half a tick in, so that whole-tick steps land between ticks.
    AdvanceMs(1);
  }

  void TearDown() override {
    for (SystemTickHandle h : created_) (void)SYS_TICK_TimerDelete(h);
    BoardTest::TearDown();
  }

  SystemTickHandle Create(SYS_TICK_TIMER_FUNC f) {
    SystemTickHandle h = SYS_TICK_TimerCreate(f);
    created_.push_back(h);
    return h;
  }

  // Lets time pass until the tick count is `t` (it is reached between two
  // ticks, so the main loop acts there).
  void RunToTick(SYS_TICK t) {
    ASSERT_TRUE(RunUntil([t] { return _SystemTickCount >= t; }, [this] { AdvanceMs(1); }));
    ASSERT_EQ(static_cast<SYS_TICK>(_SystemTickCount), t);
  }

  static bool TickUnmasked() { return sim::IrqEnabled(IRQ_CT); }

 private:
  std::vector<SystemTickHandle> created_;
};

std::vector<SYS_TICK> CallTicks() {
  std::vector<SYS_TICK> ticks;
  for (const auto& c : g_calls) ticks.push_back(c.second);
  return ticks;
}

// ---- The tick -----------------------------------------------------------------------

TEST_F(TickTest, Exactly500TicksASecondForTenSeconds) {
  for (SYS_TICK second = 1; second <= 10; ++second) {
    AdvanceMs(1000);
    EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount), 500u * second);
  }
  // Each compare is the previous one plus one period: no drift.
  EXPECT_EQ(PLAT_CoreCompareGet(), kCountsPerTick * 5001u);
}

TEST_F(TickTest, StartsOnVectorZeroAtPriorityFourSubPriorityOne) {
  EXPECT_TRUE(TickUnmasked());
  EXPECT_EQ(static_cast<std::uint32_t>(VRX_IPC(0)) & 0x1Fu, (4u << 2) | 1u);
  EXPECT_EQ(_SystemTickResolution, 500u);
}

TEST_F(TickTest, TickCountDifferencesSurviveTheWrap) {
  _SystemTickCount = 0xFFFFFFFEu;
  const SYS_TICK start = _SystemTickCount;
  AdvanceTicks(4);
  EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount), 2u);
  EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount - start), 4u);
}

TEST_F(TickTest, ZeroTicksPerSecondIsRefusedAndChangesNothing) {
  const std::uint32_t compare = PLAT_CoreCompareGet();
  EXPECT_FALSE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 0));
  // A clock too slow for the rate would give a period of 0 counts.
  EXPECT_FALSE(SYS_TICK_Initialize(999, 500));
  EXPECT_EQ(PLAT_CoreCompareGet(), compare);
  EXPECT_EQ(_SystemTickResolution, 500u);
  EXPECT_TRUE(TickUnmasked());
  AdvanceTicks(3);
  EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount), 3u);
}

struct LateCase {
  sim::Nanos lateNs;    // how long past the first compare interrupts stay off
  SYS_TICK ticks;       // ticks counted once they are back on
  std::uint32_t nextCompare;
};

constexpr LateCase kLateCases[] = {
    {500000, 1, 2 * kCountsPerTick},
    {1900000, 1, 2 * kCountsPerTick},
    {2500000, 2, 3 * kCountsPerTick},
    {5000000, 3, 4 * kCountsPerTick},
};

// A tick taken late (interrupts off, or a long higher-priority routine)
// re-arms on the grid of the first compare, so no tick is lost and the
// next one comes at its usual count.
TEST_F(TickTest, ALateTickKeepsTheCompareOnItsGrid) {
  for (const LateCase& c : kLateCases) {
    SCOPED_TRACE(c.lateNs);
    _SystemTickCount = 0;
    ASSERT_TRUE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500));
    const sim::Nanos start = sim::Now();
    const std::uint32_t status = PLAT_IntDisable();
    AdvanceNs(kNsPerTick + c.lateNs);
    EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount), 0u);
    PLAT_IntRestore(status);
    // The missed ticks are taken one after another as the board polls.
    AdvanceNs(1000);
    EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount), c.ticks);
    EXPECT_EQ(PLAT_CoreCompareGet(), c.nextCompare);
    // The next tick comes when the count meets that compare.
    const sim::Nanos due = start + static_cast<sim::Nanos>(c.ticks + 1) * kNsPerTick;
    AdvanceNs(due - sim::Now() - 1000);
    EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount), c.ticks);
    AdvanceNs(2000);
    EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount), c.ticks + 1);
  }
}

// ---- Tick timers ------------------------------------------------------------------------

struct RateStep {
  SYS_TICK atTick;
  std::uint32_t rate;
};

struct ScheduleCase {
  const char* name;
  std::vector<RateStep> steps;
  SYS_TICK runTo;
  std::vector<SYS_TICK> calls;
};

const ScheduleCase kScheduleCases[] = {
    {"never rated", {}, 200, {}},
    {"rate 50", {{0, 50}}, 170, {50, 100, 150}},
    {"rate set later", {{7, 50}}, 170, {57, 107, 157}},
    {"re-rated with the same rate restarts the countdown", {{0, 50}, {30, 50}}, 200, {80, 130, 180}},
    {"re-rated faster", {{0, 50}, {70, 10}}, 105, {50, 80, 90, 100}},
    {"rate 0 stops it", {{0, 50}, {120, 0}}, 300, {50, 100}},
    {"rate 0 then restarted", {{0, 50}, {60, 0}, {150, 20}}, 200, {50, 170, 190}},
    {"rate 1", {{0, 1}}, 4, {1, 2, 3, 4}},
};

TEST_F(TickTest, TimersRunOnTheirSchedule) {
  for (const ScheduleCase& c : kScheduleCases) {
    SCOPED_TRACE(c.name);
    _SystemTickCount = 0;
    g_calls.clear();
    SystemTickHandle h = Create(Record<0>);
    ASSERT_NE(h, nullptr);
    for (const RateStep& s : c.steps) {
      RunToTick(s.atTick);
      EXPECT_TRUE(SYS_TICK_TimerSetRate(h, s.rate));
    }
    RunToTick(c.runTo);
    EXPECT_EQ(CallTicks(), c.calls);
    EXPECT_TRUE(SYS_TICK_TimerDelete(h));
  }
}

TEST_F(TickTest, CreationNeedsACallback) { EXPECT_EQ(SYS_TICK_TimerCreate(nullptr), nullptr); }

constexpr int kUnknown = -1;
constexpr int kNull = -2;

struct ListCase {
  const char* name;
  int timers;
  std::vector<int> deletes;  // timer index, kUnknown or kNull
  std::vector<bool> results;
  std::vector<int> order;    // callback order afterwards, with a timer appended last
};

const ListCase kListCases[] = {
    {"the only timer", 1, {0}, {true}, {kLateId}},
    {"the only timer twice", 1, {0, 0}, {true, false}, {kLateId}},
    {"head", 3, {0}, {true}, {1, 2, kLateId}},
    {"middle", 3, {1}, {true}, {0, 2, kLateId}},
    {"tail", 3, {2}, {true}, {0, 1, kLateId}},
    {"middle twice", 3, {1, 1}, {true, false}, {0, 2, kLateId}},
    {"tail, then the new tail", 3, {2, 1}, {true, true}, {0, kLateId}},
    {"all from the tail", 3, {2, 1, 0}, {true, true, true}, {kLateId}},
    {"unknown", 3, {kUnknown}, {false}, {0, 1, 2, kLateId}},
    {"null", 3, {kNull}, {false}, {0, 1, 2, kLateId}},
    {"empty list", 0, {kUnknown, kNull}, {false, false}, {kLateId}},
};

TEST_F(TickTest, DeletingKeepsTheListWhole) {
  // Not a timer: deleting it must not read or write it.
  alignas(8) unsigned char stranger[64];
  std::memset(stranger, 0xA5, sizeof stranger);
  const auto unknown = reinterpret_cast<SystemTickHandle>(stranger);

  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500));
    std::vector<SystemTickHandle> timers;
    for (int i = 0; i < c.timers; ++i) timers.push_back(SYS_TICK_TimerCreate(kRecorders[i]));
    for (std::size_t i = 0; i < c.deletes.size(); ++i) {
      const int d = c.deletes[i];
      SystemTickHandle h = d == kUnknown ? unknown : d == kNull ? nullptr : timers[static_cast<std::size_t>(d)];
      EXPECT_EQ(SYS_TICK_TimerDelete(h), c.results[i]) << "delete " << i;
    }
    // The list still runs in order, and a new timer is appended at its tail.
    SystemTickHandle late = SYS_TICK_TimerCreate(Record<kLateId>);
    for (SystemTickHandle h : timers) (void)SYS_TICK_TimerSetRate(h, 1);
    ASSERT_TRUE(SYS_TICK_TimerSetRate(late, 1));
    g_calls.clear();
    AdvanceTicks(1);
    std::vector<int> order;
    for (const auto& call : g_calls) order.push_back(call.first);
    EXPECT_EQ(order, c.order);
    ASSERT_TRUE(SYS_TICK_TimerDelete(late));
    for (SystemTickHandle h : timers) (void)SYS_TICK_TimerDelete(h);
  }
  for (unsigned char b : stranger) ASSERT_EQ(b, 0xA5);
}

TEST_F(TickTest, SetRateAnswersFalseForAHandleNotInTheList) {
  alignas(8) unsigned char stranger[64];
  std::memset(stranger, 0xA5, sizeof stranger);
  SystemTickHandle h = Create(Record<0>);
  SystemTickHandle gone = SYS_TICK_TimerCreate(Record<1>);
  ASSERT_TRUE(SYS_TICK_TimerDelete(gone));

  EXPECT_FALSE(SYS_TICK_TimerSetRate(nullptr, 5));
  EXPECT_FALSE(SYS_TICK_TimerSetRate(reinterpret_cast<SystemTickHandle>(stranger), 5));
  EXPECT_FALSE(SYS_TICK_TimerSetRate(gone, 5));
  for (unsigned char b : stranger) ASSERT_EQ(b, 0xA5);
  EXPECT_TRUE(TickUnmasked());

  EXPECT_TRUE(SYS_TICK_TimerSetRate(h, 5));
  AdvanceTicks(5);
  EXPECT_EQ(g_calls.size(), 1u);
}

// ---- The tick's mask around list changes ---------------------------------------------------

struct MaskCase {
  const char* name;
  void (*op)(SystemTickHandle existing);
};

const MaskCase kMaskCases[] = {
    {"create", [](SystemTickHandle) { (void)SYS_TICK_TimerDelete(SYS_TICK_TimerCreate(Record<1>)); }},
    {"set rate", [](SystemTickHandle h) { EXPECT_TRUE(SYS_TICK_TimerSetRate(h, 3)); }},
    {"set rate of an unknown handle", [](SystemTickHandle) { (void)SYS_TICK_TimerSetRate(nullptr, 3); }},
    {"delete", [](SystemTickHandle) {
       EXPECT_TRUE(SYS_TICK_TimerDelete(SYS_TICK_TimerCreate(Record<1>)));
     }},
    {"delete an unknown handle", [](SystemTickHandle h) {
       (void)SYS_TICK_TimerDelete(reinterpret_cast<SystemTickHandle>(&h));
     }},
};

// A caller that already has the tick masked keeps it masked.
TEST_F(TickTest, TimerCallsPutTheTickMaskBackAsItWas) {
  SystemTickHandle h = Create(Record<0>);
  for (const MaskCase& c : kMaskCases) {
    for (bool unmasked : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (unmasked ? ", tick unmasked" : ", tick masked"));
      if (unmasked) {
        PLIB_INT_SourceEnable(INT_CT);
      } else {
        PLIB_INT_SourceDisable(INT_CT);
      }
      c.op(h);
      EXPECT_EQ(TickUnmasked(), unmasked);
    }
  }
}

// ---- Delays -----------------------------------------------------------------------------------

struct DelayCase {
  const char* name;
  void (*delay)(std::uint32_t);
  std::uint32_t arg;
  sim::Nanos least;
};

const DelayCase kDelayCases[] = {
    {"0 ms", SYS_TICK_MsDelay, 0, 0},
    {"1 ms", SYS_TICK_MsDelay, 1, 1000000},
    {"25 ms", SYS_TICK_MsDelay, 25, 25000000},
    {"0 us", SYS_TICK_UsDelay, 0, 0},
    {"1 us", SYS_TICK_UsDelay, 1, 1000},
    {"1500 us", SYS_TICK_UsDelay, 1500, 1500000},
    {"1 ns waits one count", SYS_TICK_NsDelay, 1, 25},
    {"0 ns waits one count", SYS_TICK_NsDelay, 0, 25},
    {"100 ns", SYS_TICK_NsDelay, 100, 100},
    // 40 MHz x 10^6 ns does not fit in 32 bits.
    {"1 ms in ns", SYS_TICK_NsDelay, 1000000, 1000000},
};

TEST_F(TickTest, DelaysWaitAtLeastTheirTimeWhileTheTickRuns) {
  for (const DelayCase& c : kDelayCases) {
    SCOPED_TRACE(c.name);
    const SYS_TICK ticks = _SystemTickCount;
    const sim::Nanos start = sim::Now();
    c.delay(c.arg);
    const sim::Nanos took = sim::Now() - start;
    EXPECT_GE(took, c.least);
    EXPECT_LE(took, c.least + c.least / 500 + 2000);
    // Interrupts keep being served during a delay.
    EXPECT_GE(static_cast<SYS_TICK>(_SystemTickCount - ticks), static_cast<SYS_TICK>(c.least / kNsPerTick));
  }
}

const DelayCase kLongDelayCases[] = {
    // Past the 32-bit count of the core timer at 80 MHz (about 107 s).
    {"107375 ms", SYS_TICK_MsDelay, 107375, 107375000000ull},
    {"200 s in ms", SYS_TICK_MsDelay, 200000, 200000000000ull},
    {"150 s in us", SYS_TICK_UsDelay, 150000000, 150000000000ull},
    {"the longest ns delay", SYS_TICK_NsDelay, 0xFFFFFFFFu, 4294967275ull},
};

// 64-bit arithmetic: long delays are as long as they say, across whole
// wraps of the core timer. (The tick is masked so that the board can skip
// through the wait quickly.)
TEST_F(TickTest, LongDelaysDoNotOverflow) {
  PLIB_INT_SourceDisable(INT_CT);
  for (const DelayCase& c : kLongDelayCases) {
    SCOPED_TRACE(c.name);
    const sim::Nanos start = sim::Now();
    c.delay(c.arg);
    const sim::Nanos took = sim::Now() - start;
    EXPECT_GE(took, c.least);
    EXPECT_LE(took, c.least + c.least / 500 + 2000);
  }
}

TEST_F(TickTest, DelaysRunAcrossTheCoreTimerWrap) {
  PLIB_INT_SourceDisable(INT_CT);
  for (std::uint32_t before : {1u, 20000u, 39999u}) {
    SCOPED_TRACE(before);
    PLAT_CoreTimerSet(0u - before);
    const sim::Nanos start = sim::Now();
    SYS_TICK_MsDelay(1);
    const sim::Nanos took = sim::Now() - start;
    EXPECT_GE(took, 1000000u);
    EXPECT_LE(took, 1002000u);
    EXPECT_LT(PLAT_CoreTimerGet(), 50000u);  // it did wrap
  }
}

}  // namespace
