// The stack with the module tables the images ship with, holding the rows
// of whichever protocol modules have joined (none at first): it starts,
// polls its driver, skips what no module takes and stops again.
#include <gtest/gtest.h>

#include "system/sys_debug.h"
#include "tcpip/core/tcpip_manager.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/tcpip/core/stack_fakes.h"
#include "tests/unit/support/testmac/testmac.h"
#include "tests/unit/support/firmware_reset.h"

namespace {

constexpr TCPIP_NETWORK_CONFIG kConfig = {"QEL9000",       "DUREDUZUR",     "02:8a:5c:00:00:00",
                                          "192.168.2.105", "255.255.255.0", "192.168.2.1",
                                          "192.168.2.1",   "0.0.0.0",       "full",
                                          TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON};
constexpr TCPIP_STACK_MODULE_CONFIG kModules[] = {{TCPIP_MODULE_MAC_QEL9000, nullptr}};

class ShippedTablesTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    smtest::FirmwareReportingFromReset();
    ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
    ASSERT_TRUE(_SYS_CONSOLE_INIT(SYS_MODULE_UART_2));
    fakes::Reset();
    testmac::Reset(testmac::Flavour::kEthernet);
  }
  void TearDown() override {
    TCPIP_STACK_DeInit();
    for (const char* m : testmac::misuse()) ADD_FAILURE() << "test MAC: " << m;
    BoardTest::TearDown();
  }
};

TEST_F(ShippedTablesTest, StartsRunsAndStopsWithTheModulesBuiltIn) {
  ASSERT_TRUE(TCPIP_STACK_Init(&kConfig, 1, kModules, 1));
  AdvanceMs(2);
  EXPECT_EQ(TakeConsole(),
            "TCP/IP Stack Initialization Started \n\rTCP/IP Stack Initialization Ended - success \n\r");
  EXPECT_TRUE(testmac::isOpen());

  // Frames that no module takes are read and skipped.
  const std::uint8_t frame[60] = {0x02, 0x54, 0x4D, 0x41, 0x43, 0x01, 0x52, 0x54,
                                  0x00, 0x01, 0x02, 0x03, 0x88, 0xB5};
  ASSERT_TRUE(testmac::Inject(frame, sizeof frame));
  ASSERT_TRUE(testmac::Inject(frame, sizeof frame));
  TCPIP_STACK_Task();
  EXPECT_EQ(testmac::Waiting(), 0u);
  EXPECT_EQ(testmac::stats().getHeaderCalls, 3u);

  // The stack's own tick still polls the link.
  testmac::script().link = true;
  fakes::FireTick();
  TCPIP_STACK_Task();
  EXPECT_EQ(testmac::stats().checkLinkCalls, 1u);

  TCPIP_STACK_DeInit();
  EXPECT_FALSE(testmac::isOpen());
  EXPECT_FALSE(testmac::initialised());
  EXPECT_EQ(fakes::tick().live, 0u);
}

// The task keeps polling the asynchronous rows after a tear-down (and
// before a start), so every module's de-initialisation must forget the
// ticks its timer counted: a row still pending would run its task on
// freed state.
TEST_F(ShippedTablesTest, AfterTheTearDownNoAsynchronousRowIsPending) {
  ASSERT_TRUE(TCPIP_STACK_Init(&kConfig, 1, kModules, 1));
  // Every timer fires a few times and no pass serves them.
  for (int i = 0; i < 3; ++i) fakes::FireTick();
  std::size_t pendingBefore = 0;
  for (const TCPIP_STACK_ASYNC_MODULE_ENTRY& row : TCPIP_STACK_MODULE_ASYNC_TBL) {
    if (row.asyncPending()) ++pendingBefore;
  }
  if (!TCPIP_STACK_MODULE_ASYNC_TBL.empty()) {
    EXPECT_GT(pendingBefore, 0u) << "no row counted the ticks: the case shows nothing";
  }

  TCPIP_STACK_DeInit();
  for (std::size_t i = 0; i < TCPIP_STACK_MODULE_ASYNC_TBL.size(); ++i) {
    EXPECT_FALSE(TCPIP_STACK_MODULE_ASYNC_TBL[i].asyncPending()) << "row " << i + 1;
  }
  EXPECT_EQ(fakes::tick().live, 0u) << "a module left its timer running";
}

}  // namespace
