// The warning of a failed debug allocation, on the debug channel (UART 2).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "system/sys_debug.h"
#include "tcpip/core/tcpip_heap.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/firmware_reset.h"

namespace {

// Module numbers as the stack's modules pass them.
constexpr int kModuleTcp = 8;
constexpr int kModuleManager = 31;

class HeapReportTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    smtest::FirmwareReportingFromReset();
    ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
    h_ = TCPIP_HEAP_Create(reinterpret_cast<std::uint8_t*>(buf_), sizeof buf_,
                           TCPIP_HEAP_FLAG_NONE, nullptr);
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    EXPECT_TRUE(TCPIP_HEAP_Delete(h_));
    BoardTest::TearDown();
  }
  // What has left UART 2 once the last character is on the line.
  std::string Sent() {
    AdvanceMs(1);
    return TakeConsole();
  }

  std::uint64_t buf_[544 / 8];  // 64 units: 504 bytes free
  TCPIP_HEAP_HANDLE h_ = nullptr;
};

TEST_F(HeapReportTest, FailedAllocationsNameSizeModuleAndLine) {
  EXPECT_EQ(_TCPIP_HEAP_MallocDebug(h_, 600, kModuleTcp, 321), nullptr);
  EXPECT_EQ(Sent(),
            "\nSYS_ERROR_PRINT issued: Heap allocation of 600 bytes failed in module 8 line 321\r\n");

  // The zeroed form reports the product.
  EXPECT_EQ(_TCPIP_HEAP_CallocDebug(h_, 10, 70, kModuleManager, 55), nullptr);
  EXPECT_EQ(Sent(),
            "\nSYS_ERROR_PRINT issued: Heap allocation of 700 bytes failed in module 31 line 55\r\n");

  // A product too large for any heap is shown as the largest "%d" value
  // rather than as what it wraps to.
  EXPECT_EQ(_TCPIP_HEAP_CallocDebug(h_, SIZE_MAX / 2 + 1, 2, kModuleTcp, 9), nullptr);
  EXPECT_EQ(Sent(),
            "\nSYS_ERROR_PRINT issued: Heap allocation of 2147483647 bytes failed in module 8 "
            "line 9\r\n");
}

TEST_F(HeapReportTest, NoWarningForSuccessOrAnInvalidHandle) {
  void* p = _TCPIP_HEAP_MallocDebug(h_, 496, kModuleTcp, 1);  // 63 units: all 64 taken
  ASSERT_NE(p, nullptr);
  void* q = _TCPIP_HEAP_CallocDebug(nullptr, 1, 8, kModuleTcp, 2);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(_TCPIP_HEAP_MallocDebug(nullptr, 8, kModuleTcp, 3), nullptr);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(_TCPIP_HEAP_FreeDebug(h_, p, kModuleTcp), 64);
}

}  // namespace
