// System start-up on the board: the clock, cache and interrupt set-up it
// leaves behind, the bus-divider change under a busy DMA controller, and
// the system tasks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/regs/intc.h"
#include "platform/regs/osc.h"
#include "sim/core/sim.h"
#include "sim/devices/eeprom.h"
#include "sim/devices/uart.h"
#include "system/sys_clk.h"
#include "system/sys_init.h"
#include "system/sys_tick.h"
#include "tests/unit/rondelk/child_run.h"

namespace rondelktest {
namespace {

constexpr sim::Nanos kMs = 1000000u;
// DEVCFG2 with the PLL multiplier field (bits 4..6) and the PLL output
// divider field (bits 16..18) at these values.
std::uint32_t Devcfg2With(std::uint32_t multiplierField, std::uint32_t outputDividerField) {
  return (sim::ConfigWord(2) & ~(0x7u << 4) & ~(0x7u << 16)) | (multiplierField << 4) | (outputDividerField << 16);
}

struct Start {
  std::uint32_t sysclk = 0;
  std::uint32_t pbdiv = 0;
  std::uint32_t checon = 0;
  std::uint32_t bmxcon = 0;
  std::uint32_t dmacon = 0;
  std::uint32_t intcon = 0;
  bool kseg0 = false;
  bool ok = false;
  sim::Nanos pbdivChangedAt = 0;  // first board time the divider read 1
  std::string misuse;
};

// Starts the system with the given PLL multiplier and output divider
// fields and, optionally, the DMA controller busy for a while or already
// suspended.
Start RunStart(std::uint32_t multiplierField, sim::Nanos dmaBusy, bool dmaSuspended,
               std::uint32_t outputDividerField = 0) {
  const Observations o = InChild([=] {
    sim::PowerOn();
    sim::SetStrict(true);
    sim::SetStatusSink([](const std::string&) {});
    sim::uart::SetSink(1, [](std::uint8_t) {});
    sim::SetConfigWord(2, Devcfg2With(multiplierField, outputDividerField));
    sim::ResetBoard();
    _SystemClockFreq = SYS_CLK_UNKNOWN;
    auto* eeprom = new sim::Eeprom();
    (void)eeprom;
    auto* changedAt = new sim::Nanos(0);
    struct Watcher {
      static void Look(sim::Nanos* at) {
        if (*at == 0 && sim::PeripheralClockHz() != sim::SystemClockHz()) *at = sim::Now();
        if (*at == 0) (void)sim::Schedule(sim::Now() + 10000, [at] { Look(at); });
      }
    };
    (void)sim::Schedule(0, [changedAt] { Watcher::Look(changedAt); });
    if (dmaBusy != 0) sim::HoldDmaBusy(dmaBusy);
    bool ok = false;
    const sim::Stop stop = sim::RunGuarded([&] {
      if (dmaSuspended) DMACONSET = DMACON_SUSPEND;
      ok = SYS_Initialize();
    });
    Observations out;
    out.push_back(std::to_string(sim::SystemClockHz()));
    out.push_back(std::to_string((static_cast<std::uint32_t>(OSCCON) >> OSCCON_PBDIV_SHIFT) & 3u));
    out.push_back(std::to_string(static_cast<std::uint32_t>(CHECON)));
    out.push_back(std::to_string(static_cast<std::uint32_t>(BMXCON)));
    out.push_back(std::to_string(static_cast<std::uint32_t>(DMACON)));
    out.push_back(std::to_string(static_cast<std::uint32_t>(INTCON)));
    out.push_back(sim::Kseg0Cacheable() ? "1" : "0");
    out.push_back(ok && stop == sim::Stop::kReturned ? "1" : "0");
    out.push_back(std::to_string(*changedAt));
    out.push_back(sim::TakeMisuse());
    return out;
  });
  Start s;
  if (o.size() != 10) return s;
  s.sysclk = static_cast<std::uint32_t>(std::stoul(o[0]));
  s.pbdiv = static_cast<std::uint32_t>(std::stoul(o[1]));
  s.checon = static_cast<std::uint32_t>(std::stoul(o[2]));
  s.bmxcon = static_cast<std::uint32_t>(std::stoul(o[3]));
  s.dmacon = static_cast<std::uint32_t>(std::stoul(o[4]));
  s.intcon = static_cast<std::uint32_t>(std::stoul(o[5]));
  s.kseg0 = o[6] == "1";
  s.ok = o[7] == "1";
  s.pbdivChangedAt = std::stoull(o[8]);
  s.misuse = o[9];
  return s;
}

// The image's configuration words (8 MHz / 2 x 20) give 80 MHz: exactly
// 80 MHz keeps the bus at 1:1. x24 gives 96 MHz, x15 60 MHz, x15 / 2
// 30 MHz: a wait state for each whole 30 MHz step above 0.
TEST(SystemStart, ClockCacheAndInterruptSetUp) {
  struct Case {
    std::uint32_t multiplierField;
    std::uint32_t outputDividerField;
    std::uint32_t sysclk;
    std::uint32_t pbdiv;
    std::uint32_t waitStates;
  };
  for (const Case& c : {Case{5, 0, 80000000u, 0, 2}, Case{7, 0, 96000000u, 1, 3}, Case{0, 0, 60000000u, 0, 1},
                        Case{0, 1, 30000000u, 0, 0}}) {
    SCOPED_TRACE(c.sysclk);
    const Start s = RunStart(c.multiplierField, 0, false, c.outputDividerField);
    EXPECT_EQ(s.misuse, "");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.sysclk, c.sysclk);
    EXPECT_EQ(s.pbdiv, c.pbdiv) << "the bus runs 1:2 only above 80 MHz";
    EXPECT_EQ(s.checon, c.waitStates | CHECON_PREFEN_MASK) << "wait states, prefetch on, nothing else";
    EXPECT_EQ(s.bmxcon & BMXCON_BMXWSDRM, 0u) << "no data RAM wait state";
    EXPECT_EQ(s.dmacon & DMACON_SUSPEND, 0u) << "DMA resumed";
    EXPECT_NE(s.intcon & INTCON_MVEC, 0u);
    EXPECT_TRUE(s.kseg0);
  }
}

TEST(SystemStart, BusDividerWaitsForTheDmaTransfer) {
  const Start s = RunStart(7, 3 * kMs, false);
  EXPECT_EQ(s.misuse, "");
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.pbdiv, 1u);
  EXPECT_GE(s.pbdivChangedAt, 3 * kMs) << "the divider changed only once the DMA controller was idle";
  EXPECT_EQ(s.dmacon & DMACON_SUSPEND, 0u);
}

TEST(SystemStart, DmaSuspendedBeforeStaysSuspended) {
  const Start s = RunStart(7, 0, true);
  EXPECT_EQ(s.misuse, "");
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.pbdiv, 1u);
  EXPECT_NE(s.dmacon & DMACON_SUSPEND, 0u) << "someone else's suspend is left as it was";
}

}  // namespace
}  // namespace rondelktest
