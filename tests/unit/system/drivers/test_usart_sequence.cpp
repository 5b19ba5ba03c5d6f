// The UART set-up's register writes, in order. A recorder takes the place
// of both UART models for the whole of this executable (the UART tests
// that need the real model are in uart_test).
#include <map>
#include <vector>

#include "platform/regs/map.h"
#include "platform/regs/uart.h"
#include "sim/core/sim.h"
#include "system/drivers/drv_usart.h"
#include "system/sys_clk.h"
#include "tests/unit/support/board_test.h"

namespace {

constexpr std::uint32_t kUartBlockSize = 0x50;

// Plain register storage that logs every access the register file passes
// on (writes arrive with the SET/CLR aliases already resolved).
class Recorder : public sim::Device {
 public:
  struct Access {
    char kind;  // 'r' or 'w'
    std::uint32_t addr;
    std::uint32_t value;
    bool operator==(const Access&) const = default;
  };

  const char* Name() const override { return "uart recorder"; }
  std::uint32_t Read(std::uint32_t addr) override {
    log.push_back({'r', addr, regs[addr]});
    return regs[addr];
  }
  std::uint32_t Peek(std::uint32_t addr) override { return regs[addr]; }
  void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t) override {
    log.push_back({'w', addr, value});
    regs[addr] = value;
  }
  void Reset() override {
    regs.clear();
    log.clear();
  }

  std::vector<Access> Writes() const {
    std::vector<Access> w;
    for (const Access& a : log)
      if (a.kind == 'w') w.push_back(a);
    return w;
  }

  std::map<std::uint32_t, std::uint32_t> regs;  // by address; 0 until written
  std::vector<Access> log;
};

Recorder recorder;

class UartSequenceTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    sim::MapDevice(vrx::map::kUart1, kUartBlockSize, &recorder);
    sim::MapDevice(vrx::map::kUart2, kUartBlockSize, &recorder);
    recorder.Reset();
    _SystemClockFreq = SYS_CLK_UNKNOWN;
  }
};

TEST_F(UartSequenceTest, InitWritesTheRegistersInOrder) {
  // Leftovers of an earlier set-up: two stop bits, 9 data bits, an overrun.
  recorder.regs[U2MODE.addr] = UMODE_STSEL | UMODE_PDSEL_MASK;
  recorder.regs[U2STA.addr] = USTA_OERR;

  ASSERT_TRUE(USART_INIT(1, 115200));
  using A = Recorder::Access;
  const std::uint32_t on = UMODE_ON | UMODE_BRGH, both = USTA_UTXEN | USTA_URXEN;
  const std::vector<A> expected = {
      {'w', U2BRG.addr, 172},                // (80 MHz / 115200) / 4 - 1
      {'w', U2MODE.addr, 0},                 // 8 data bits, no parity
      {'w', U2MODE.addr, UMODE_BRGH},        // baud clock / 4
      {'w', U2STA.addr, 0},
      {'w', U2MODE.addr, on},                // UART on
      {'w', U2MODE.addr, on},                // one stop bit
      {'w', U2STA.addr, USTA_UTXEN},         // transmitter, then receiver
      {'w', U2STA.addr, both},
      {'w', U2STA.addr, both},               // overrun cleared
  };
  EXPECT_EQ(recorder.Writes(), expected);
}

TEST_F(UartSequenceTest, RefusedPortsTouchNoRegister) {
  for (int port : {2, -1, 100}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(USART_INIT(port, 115200));
    EXPECT_EQ(USART_OPEN(port), nullptr);
  }
  EXPECT_FALSE(USART_INIT(1, 0));
  EXPECT_TRUE(recorder.log.empty());
}

}  // namespace
