// Reboot, the watchdog clear and the real-time clock on the board model.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/plib_rtcc.h"
#include "platform/regs/osc.h"
#include "platform/regs/rtcc.h"
#include "platform/regs/uart.h"
#include "sim/core/sim.h"
#include "sim/devices/rtcc.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_reboot.h"
#include "system/sys_rtcc.h"
#include "tests/unit/support/board_test.h"

namespace {

constexpr sim::Nanos kMs = 1000000u;

class RebootTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The cached frequency is a global that outlives a test, so each test starts with it unknown
    // instead of with what an earlier one left.
    _SystemClockFreq = SYS_CLK_UNKNOWN;
  }
};

TEST_F(RebootTest, RebootResetsTheBoard) {
  // Both handles are globals too; clearing them keeps a console opened by an earlier test from
  // carrying over.
  debug_handle = console_handle = nullptr;
  ASSERT_TRUE(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2));
  // The UART has to be on here, or finding it off after the reset would prove nothing.
  ASSERT_NE(U2MODE & UMODE_ON, 0u);
  unsigned resets = sim::Resets();

  // Run reports how the code under it ended: kReset means the reboot cut the lambda short, where a
  // plain return would give kReturned.
  EXPECT_EQ(Run([] {
              _SYS_CONSOLE_MESSAGE("going down\r\n");
              SYS_Reboot();
            }),
            sim::Stop::kReset);
  EXPECT_EQ(sim::Resets(), resets + 1);
  EXPECT_NE(RCON & RCON_SWR, 0u) << "a software reset is recorded as such";
  EXPECT_EQ(U2MODE & UMODE_ON, 0u) << "peripherals are back at their reset values";
  EXPECT_EQ(Console(), "going down\r\n") << "what was sent before the reset went out whole";
}

TEST_F(RebootTest, WatchdogClearIsCountedAndHarmless) {
  unsigned clears = sim::WatchdogClears();
  SYS_WDT_Clear();
  SYS_WDT_Clear();
  EXPECT_EQ(sim::WatchdogClears(), clears + 2);
  EXPECT_EQ(WDTCON & WDTCON_ON, 0u) << "the watchdog stays off";
}

// ---- Real-time clock -------------------------------------------------------------

constexpr std::uint32_t kTime = 0x23595800u;  // 23:59:58
// BCD bytes for year, month, day and weekday, with the weekday counted from Sunday as 0, so Friday
// is 05.
constexpr std::uint32_t kDate = 0x99123105u;  // Friday 31 December (20)99

// The clock source never comes up: 50 waits of 1 ms, then false, with
// nothing loaded into the clock.
void ExpectNotReady(rtccRes status) {
  sim::Nanos start = sim::Now();
  EXPECT_FALSE(SYS_RTCC_Initialize(kTime, kDate));
  sim::Nanos took = sim::Now() - start;
  EXPECT_GE(took, 50 * kMs);
  // The upper bound leaves less than one more wait, so a 51st would fail here.
  EXPECT_LT(took, 51 * kMs);
  EXPECT_EQ(PLIB_RTCC_ClockStatus(), status);
  EXPECT_NE(static_cast<std::uint32_t>(RTCTIME), kTime);
}

TEST_F(RebootTest, RtccSecondaryOscillatorNeverStarts) {
  sim::SetSecondaryOscillator(false);
  ExpectNotReady(RTCC_SOSC_NRDY);
  // Reached even when the checks in ExpectNotReady fail, since EXPECT macros don't return early,
  // so the oscillator is not left off.
  sim::SetSecondaryOscillator(true);
}

TEST_F(RebootTest, RtccClockNeverRuns) {
  sim::rtcc::HoldClock(true);
  ExpectNotReady(RTCC_CLK_NRDY);
}

TEST_F(RebootTest, RtccStartsAndReadsSettle) {
  sim::Nanos start = sim::Now();
  ASSERT_TRUE(SYS_RTCC_Initialize(kTime, kDate));
  EXPECT_LT(sim::Now() - start, 50 * kMs);
  EXPECT_EQ(PLIB_RTCC_ClockStatus(), RTCC_CLK_ON);
  EXPECT_EQ(RTCCON & RTCCON_RTCWREN, 0u) << "writes are locked again";
  EXPECT_EQ(SYS_RTCC_TimeGet(), kTime);
  EXPECT_EQ(SYS_RTCC_DateGet(), kDate);

  // Just before the next second the clock warns of the rollover; reads on
  // either side of it each give one whole value.
  AdvanceUs(999500);
  // About 999.5 ms into the second, the read still has to give :58; the 600 us that follow carry
  // the clock just over the edge to :59.
  EXPECT_NE(RTCCON & RTCCON_RTCSYNC, 0u);
  EXPECT_EQ(SYS_RTCC_TimeGet(), kTime);
  AdvanceUs(600);
  EXPECT_EQ(RTCCON & RTCCON_RTCSYNC, 0u);
  EXPECT_EQ(SYS_RTCC_TimeGet(), 0x23595900u);
}

struct Rollover {
  const char* name;
  std::uint32_t time, date;
  unsigned seconds;
  std::uint32_t expectTime, expectDate;
};

// The weekday is a counter of its own: it steps at midnight along with the day and wraps from 06
// to 00. The last row runs 3,661 s, which is 1 h 1 min 1 s, so 12:00:00 becomes 13:01:01.
const Rollover kRollovers[] = {
    {"OneSecond", 0x23595800u, 0x99123105u, 1, 0x23595900u, 0x99123105u},
    {"NewCentury", 0x23595800u, 0x99123105u, 2, 0x00000000u, 0x00010106u},  // Sat 1 Jan 2000
    {"LeapDay", 0x23595900u, 0x24022803u, 1, 0x00000000u, 0x24022904u},     // Wed 28 Feb 2024
    {"NoLeapDay", 0x23595900u, 0x23022802u, 1, 0x00000000u, 0x23030103u},   // Tue 28 Feb 2023
    {"ThirtyDayMonth", 0x23595900u, 0x24043002u, 1, 0x00000000u, 0x24050103u},
    {"SaturdayToSunday", 0x23595900u, 0x24060106u, 1, 0x00000000u, 0x24060200u},
    {"BcdCarries", 0x09595900u, 0x24061506u, 1, 0x10000000u, 0x24061506u},
    {"HourMinuteSecond", 0x12000000u, 0x24061506u, 3661, 0x13010100u, 0x24061506u},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const Rollover& r, std::ostream* os) { *os << r.name; }

class RtccRollover : public RebootTest, public ::testing::WithParamInterface<Rollover> {};

TEST_P(RtccRollover, AdvancesOncePerSecond) {
  const Rollover& r = GetParam();
  ASSERT_TRUE(SYS_RTCC_Initialize(r.time, r.date));
  // Half a second past the rollover, so the count is not on an edge; in
  // steps, each well inside the board's budget for one run.
  for (std::uint64_t ms = 1000u * r.seconds + 500u; ms > 0;) {
    // For 3,661 s the total is 3,661,500 ms: 61 steps of 60,000 and a last one of 1,500. A step is
    // never larger than what remains, so the unsigned count lands on 0 without wrapping.
    std::uint64_t step = ms < 60000u ? ms : 60000u;
    AdvanceMs(step);
    ms -= step;
  }
  EXPECT_EQ(SYS_RTCC_TimeGet(), r.expectTime) << std::hex << SYS_RTCC_TimeGet();
  EXPECT_EQ(SYS_RTCC_DateGet(), r.expectDate) << std::hex << SYS_RTCC_DateGet();
}

INSTANTIATE_TEST_SUITE_P(Calendar, RtccRollover, ::testing::ValuesIn(kRollovers),
                         [](const ::testing::TestParamInfo<Rollover>& info) {
                           // GoogleTest accepts only unique names of letters, digits and
                           // underscores here, which is why the table's names have no spaces.
                           return std::string(info.param.name);
                         });

}  // namespace
