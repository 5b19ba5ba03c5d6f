// The tick of the Ethernet debug image, which re-arms from the current
// count instead of the compare grid: each period starts when the interrupt
// routine re-arms, so the routine's latency is lost on every tick and a
// tick taken late does not make up the ones it missed (the grid's own
// behaviour is in test_tick.cpp).
#include <cstdint>

#include "platform/plib_int.h"
#include "sim/core/sim.h"
#include "system/sys_clk.h"
#include "system/sys_tick.h"
#include "tests/unit/support/board_test.h"

namespace {

constexpr std::uint32_t kCountsPerTick = 80000;  // 80 MHz, core timer at half, 500 ticks/s
constexpr sim::Nanos kNsPerTick = 2000000;
constexpr sim::Nanos kNsPerCount = 25;

class TickRearmCountTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    _SystemClockFreq = SYS_CLK_UNKNOWN;
    _SystemTickCount = 0;
    PLIB_INT_MultiVectorSelect();
    ASSERT_TRUE(SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500));
    PLAT_IntEnable();
  }
};

// The compare after a tick lies one period past the count at which the
// routine re-armed, which is a few counts past where the test reads it.
void ExpectOnePeriodFromNow() {
  const std::uint32_t ahead = PLAT_CoreCompareGet() - PLAT_CoreTimerGet();
  EXPECT_LE(ahead, kCountsPerTick);
  EXPECT_GE(ahead, kCountsPerTick - 100u);
}

TEST_F(TickRearmCountTest, ALateTickIsCountedOnceAndTheNextComesAPeriodLater) {
  // Interrupts stay off from before the first compare until 2.5 periods
  // past it: the grid would take 3 ticks at once (test_tick.cpp); this
  // takes one and starts a new period from there.
  const std::uint32_t status = PLAT_IntDisable();
  AdvanceNs(kNsPerTick + 5 * kNsPerTick / 2);
  EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount), 0u);
  PLAT_IntRestore(status);
  AdvanceNs(1000);
  EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount), 1u);
  ExpectOnePeriodFromNow();
  const sim::Nanos due = sim::Now() + static_cast<sim::Nanos>(PLAT_CoreCompareGet() - PLAT_CoreTimerGet()) *
                                          kNsPerCount;
  AdvanceNs(due - sim::Now() - 1000);
  EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount), 1u);
  AdvanceNs(2000);
  EXPECT_EQ(static_cast<SYS_TICK>(_SystemTickCount), 2u);
  ExpectOnePeriodFromNow();
}

// A tick timer whose callback takes 100 us: on the grid the tick still
// counts 500 a second; re-armed from the count every period is that much
// longer.
void SlowCallback(SYS_TICK) { SYS_TICK_UsDelay(100); }

TEST_F(TickRearmCountTest, TheRoutinesTimeIsAddedToEveryPeriod) {
  SystemTickHandle h = SYS_TICK_TimerCreate(SlowCallback);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(SYS_TICK_TimerSetRate(h, 1));
  AdvanceMs(10000);
  // Periods of 2.1 ms and a little more (the routine's own accesses):
  // 10 s / 2.1 ms = 4761 ticks at most.
  const SYS_TICK ticks = _SystemTickCount;
  EXPECT_LE(ticks, 4761u);
  EXPECT_GE(ticks, 4700u);
  EXPECT_TRUE(SYS_TICK_TimerDelete(h));
}

}  // namespace
