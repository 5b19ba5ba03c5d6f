// The fixture of the application tasks' tests: the board model with the
// console and the display bound and the pins and converter set up, the
// stack's doubles (app_tasks_fakes.h) and the settings back at their
// defaults, and the tasks' state as after a reset; the clock is the tick
// count, set by the test.
#pragma once

#include <cstdint>
#include <string>

#include "bsp/trellisk/vrxq/bsp.h"
#include "rondelk/app_settings.h"
#include "rondelk/app_tasks.h"
#include "rondelk/app_tasks_private.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tests/unit/rondelk/app_tasks_fakes.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/firmware_reset.h"

namespace apptest {

// An address in network order, as IPV4_ADDR::Val holds it.
constexpr std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 | static_cast<std::uint32_t>(c) << 16 |
         static_cast<std::uint32_t>(d) << 24;
}

class AppTasksTest : public smtest::BoardTest {
 protected:
  // The tick count at the start (not 0, so that differences are taken).
  static constexpr SYS_TICK kStart = 1000;

  void SetUp() override {
    BoardTest::SetUp();
    smtest::FirmwareReportingFromReset();
    BSP_Initialize();
    ASSERT_TRUE(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2));
    ASSERT_TRUE(_SYS_OUT_INIT(SYS_MODULE_CHAR_LCD));
    _SystemTickResolution = 500;
    ResetAll();
  }

  void TearDown() override {
    APP_SETTINGS_Defaults();
    BoardTest::TearDown();
  }

  void ResetAll() {
    fakes::Reset();
    RONDELK_TasksReset();
    APP_SETTINGS_Defaults();
    SetClock(kStart);
  }

  static void SetClock(SYS_TICK t) { _SystemTickCount = t; }

  void Step(unsigned n = 1) {
    for (unsigned i = 0; i < n; ++i) rondelk_tasks(&netTag_);
  }

  // The first two steps: the start output, then the first dispatch.
  void Start() {
    Step(2);
    (void)ConsoleNow();
  }

  // What the console has sent, once its last character is on the line.
  std::string ConsoleNow() {
    AdvanceMs(2);
    return TakeConsole();
  }

  // Steps until the machine is back at the dispatch: the transaction at
  // hand is over.
  bool RunToDispatch(unsigned maxSteps = 20000) {
    return RunUntil([] { return RONDELK_TasksState() == SM_HTTPC_TRANSACTION_DISPATCH; }, [this] { Step(); },
                    maxSteps);
  }

  // Steps until one more connection has been opened and its transaction is
  // over, the machine back at the dispatch.
  bool RunTransaction(unsigned maxSteps = 20000) {
    const std::size_t n = fakes::W().connections.size();
    return RunUntil(
        [n] {
          return fakes::W().connections.size() > n && fakes::W().connections.back().closed &&
                 RONDELK_TasksState() == SM_HTTPC_TRANSACTION_DISPATCH;
        },
        [this] { Step(); }, maxSteps);
  }

 private:
  int netTag_ = 0;  // stands for the interface: the doubles only test it for none
};

}  // namespace apptest
