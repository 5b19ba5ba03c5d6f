// Appending a node that is already in the list stops a debug build with an
// assertion (it would otherwise cut the list behind the node). A release
// build has no such check, so the case exists in debug builds only.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "system/sys_debug.h"
#include "tcpip/core/tcpip_notify.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/firmware_reset.h"

namespace {

#ifndef NDEBUG
class ListAssertTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    smtest::FirmwareReportingFromReset();
    ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
  }
};

TEST_F(ListAssertTest, AddTailOfANodeAlreadyInTheList) {
  SGL_LIST_NODE n[3] = {};
  for (int which = 0; which < 3; which++) {
    SCOPED_TRACE(which);
    SINGLE_LIST l;
    SingleListInit(&l);
    for (SGL_LIST_NODE& x : n) SingleListAddTail(&l, &x);
    EXPECT_EQ(Run([&] { SingleListAddTail(&l, &n[which]); }), sim::Stop::kHalted);
    AdvanceMs(1);
    EXPECT_THAT(TakeConsole(),
                ::testing::AllOf(::testing::StartsWith("\nSYS_ASSERT occurred in file "),
                                 ::testing::HasSubstr("tcpip_notify.cpp"),
                                 ::testing::EndsWith("SingleListAddTail: node already in the list\r\n")));
    // Stopped before anything was changed.
    EXPECT_EQ(l.head, &n[0]);
    EXPECT_EQ(l.tail, &n[2]);
    EXPECT_EQ(l.nNodes, 3);
    EXPECT_EQ(n[0].next, &n[1]);
    EXPECT_EQ(n[1].next, &n[2]);
    EXPECT_EQ(n[2].next, nullptr);
  }
}
#endif

}  // namespace
