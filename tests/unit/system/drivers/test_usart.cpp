// The UART character device on the UART model: set-up and baud divisor,
// output, input, line reads and the receive overrun.
#include <algorithm>
#include <iterator>
#include <string>

#include "platform/regs/osc.h"
#include "platform/regs/uart.h"
#include "sim/core/sim.h"
#include "sim/devices/uart.h"
#include "system/drivers/drv_usart.h"
#include "system/sys_clk.h"
#include "tests/unit/support/board_test.h"

namespace {

constexpr int kConsolePort = 1;  // UART 2

class UartTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    _SystemClockFreq = SYS_CLK_UNKNOWN;
  }

  // Peripheral bus divider field: 0..3 for 1:1 to 1:8.
  static void SetBusDivider(std::uint32_t field) {
    SYSKEY = 0;
    SYSKEY = SYSKEY_UNLOCK1;
    SYSKEY = SYSKEY_UNLOCK2;
    OSCCON = (OSCCON & ~OSCCON_PBDIV_MASK) | (field << OSCCON_PBDIV_SHIFT);
    SYSKEY = SYSKEY_LOCK;
  }

  // PLL input divider field of the configuration word (1 divides by 2).
  static void SetPllInputDivider(std::uint32_t field) {
    sim::SetConfigWord(2, (sim::ConfigWord(2) & ~DEVCFG2_FPLLIDIV_MASK) | field);
  }

  _SYS_CDEV_HANDLE Port() {
    EXPECT_TRUE(USART_INIT(kConsolePort, 115200));
    return USART_OPEN(kConsolePort);
  }

  std::string Sent() {
    AdvanceMs(1);
    return TakeConsole();
  }
};

// ---- Set-up ------------------------------------------------------------------------

struct BaudCase {
  const char* name;
  std::uint32_t pllInputDivider;  // field
  std::uint32_t busDivider;       // field
  unsigned baud;
  std::uint32_t brg;
};

constexpr BaudCase kBaudCases[] = {
    {"80 MHz", 1, 0, 115200, 172},
    {"80 MHz system, 40 MHz bus", 1, 1, 115200, 85},
    {"40 MHz system", 3, 0, 115200, 85},
    {"80 MHz at 9600 baud", 1, 0, 9600, 2082},
    {"80 MHz system, 10 MHz bus", 1, 3, 115200, 20},
};

TEST_F(UartTest, DivisorComesFromThePeripheralClock) {
  for (const BaudCase& c : kBaudCases) {
    SCOPED_TRACE(c.name);
    _SystemClockFreq = SYS_CLK_UNKNOWN;
    SetPllInputDivider(c.pllInputDivider);
    SetBusDivider(c.busDivider);
    ASSERT_TRUE(USART_INIT(kConsolePort, c.baud));
    EXPECT_EQ(static_cast<std::uint32_t>(U2BRG), c.brg);
  }
}

TEST_F(UartTest, InitLeavesTheUartOnFor8N1WithBothDirections) {
  U2MODE = UMODE_STSEL | UMODE_PDSEL_MASK;  // leftovers from an earlier set-up
  ASSERT_TRUE(USART_INIT(kConsolePort, 115200));
  EXPECT_EQ(static_cast<std::uint32_t>(U2MODE), UMODE_ON | UMODE_BRGH);
  const std::uint32_t sta = U2STA;
  EXPECT_EQ(sta & (USTA_UTXEN | USTA_URXEN), USTA_UTXEN | USTA_URXEN);
  EXPECT_EQ(sta & USTA_OERR, 0u);
}

TEST_F(UartTest, OnlyPortsZeroAndOneExist) {
  for (int port : {-1, 2, 7}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(USART_INIT(port, 115200));
    EXPECT_EQ(USART_OPEN(port), nullptr);
  }
  EXPECT_FALSE(USART_INIT(kConsolePort, 0));
  // Nothing was set up.
  EXPECT_EQ(static_cast<std::uint32_t>(U2MODE), 0u);
  EXPECT_EQ(static_cast<std::uint32_t>(U1MODE), 0u);
  EXPECT_NE(USART_OPEN(0), USART_OPEN(1));
}

// ---- Output ------------------------------------------------------------------------

TEST_F(UartTest, PrintWritesEveryCharacterOnItsPort) {
  _SYS_CDEV_HANDLE h = Port();
  USART_PRINT(h, "");
  EXPECT_EQ(Sent(), "");
  const std::string text = "a line longer than any transmit buffer: 0123456789abcdef\r\n";
  USART_PRINT(h, text.c_str());
  USART_PUTC(h, '!');
  EXPECT_EQ(Sent(), text + "!");

  ASSERT_TRUE(USART_INIT(0, 115200));
  USART_PRINT(USART_OPEN(0), "one");
  AdvanceMs(1);
  EXPECT_EQ(Uart1(), "one");
  EXPECT_EQ(TakeConsole(), "");
}

TEST_F(UartTest, OutputKeepsPaceWithTheLine) {
  _SYS_CDEV_HANDLE h = Port();
  const std::string text(100, 'x');
  const sim::Nanos start = sim::Now();
  USART_PRINT(h, text.c_str());
  // One character time each; the last few may still be in the transmit
  // FIFO when the call returns.
  const sim::Nanos took = sim::Now() - start;
  const sim::Nanos perChar = sim::uart::CharTimeNs(kConsolePort);
  EXPECT_GT(took, (100u - sim::uart::kTxFifoDepth - 1u) * perChar);
  EXPECT_LT(took, 100u * perChar);
  EXPECT_EQ(Sent(), text);
}

// ---- Input -------------------------------------------------------------------------

TEST_F(UartTest, GetcWaitsForACharacter) {
  _SYS_CDEV_HANDLE h = Port();
  EXPECT_FALSE(USART_DATA_RDY(h));
  const sim::Nanos start = sim::Now();
  FeedConsole("k");
  char c = 0;
  ASSERT_EQ(Run([&] { c = USART_GETC(h); }), sim::Stop::kReturned);
  EXPECT_EQ(c, 'k');
  EXPECT_GE(sim::Now() - start, sim::uart::CharTimeNs(kConsolePort));  // one character on the line
  EXPECT_FALSE(USART_DATA_RDY(h));
}

struct GetsCase {
  const char* name;
  std::string input;
  int length;
  int result;
  std::string stored;
  std::string rest;  // what a later read still finds
};

const GetsCase kGetsCases[] = {
    {"line", "abc\nz", 10, 3, "abc\n", "z"},
    {"only a line feed", "\nz", 10, 0, "\n", "z"},
    {"buffer full first", "abcdefz", 4, 4, "abcd", "efz"},
    {"line feed as the last cell", "abc\nz", 4, 3, "abc\n", "z"},
    {"buffer full just before the line feed", "abc\nz", 3, 3, "abc", "\nz"},
    {"length 0", "az", 0, 0, "", "az"},
    {"negative length", "az", -1, 0, "", "az"},
};

TEST_F(UartTest, GetsStopsAtALineFeedOrAFullBuffer) {
  for (const GetsCase& c : kGetsCases) {
    SCOPED_TRACE(c.name);
    _SYS_CDEV_HANDLE h = Port();
    FeedConsole(c.input);
    char buf[16];
    std::fill(std::begin(buf), std::end(buf), '#');
    int n = -99;
    ASSERT_EQ(Run([&] { n = USART_GETS(h, buf, c.length); }), sim::Stop::kReturned);
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(std::string(buf, c.stored.size()), c.stored);
    EXPECT_EQ(buf[c.stored.size()], '#');  // no NUL added, nothing beyond
    std::string rest;
    ASSERT_TRUE(RunUntil([&] { return rest.size() == c.rest.size(); },
                         [&] {
                           AdvanceUs(100);
                           while (USART_DATA_RDY(h)) rest += USART_GETC(h);
                         }));
    EXPECT_EQ(rest, c.rest);
  }
}

// ---- Receive overrun -----------------------------------------------------------------

// A paste while the loop is busy overruns the receiver, which then takes
// nothing more until the overrun is cleared. Reading through the driver
// clears it once the characters received before it are read, so the
// console hears again; reading the registers alone (what a driver that
// leaves the flag alone sees) stays deaf.
TEST_F(UartTest, ReceptionResumesAfterAnOverrun) {
  _SYS_CDEV_HANDLE h = Port();
  const std::string paste(64, 'p');
  BurstConsole(paste);
  AdvanceMs(1);
  ASSERT_NE(U2STA & USTA_OERR, 0u);

  // The fault: the characters held before the overrun can be read, and
  // then nothing arrives any more.
  std::string held;
  while ((U2STA & USTA_URXDA) != 0) held += static_cast<char>(U2RXREG & 0xFFu);
  EXPECT_FALSE(held.empty());
  EXPECT_LT(held.size(), paste.size());
  EXPECT_EQ(held, std::string(held.size(), 'p'));
  FeedConsole("lost");
  AdvanceMs(5);
  EXPECT_EQ(U2STA & USTA_URXDA, 0u);
  ASSERT_NE(U2STA & USTA_OERR, 0u);

  // The fix: the driver clears the overrun, and the next line arrives.
  EXPECT_FALSE(USART_DATA_RDY(h));
  EXPECT_EQ(U2STA & USTA_OERR, 0u);
  FeedConsole("ok\n");
  char buf[8] = {};
  int n = 0;
  ASSERT_EQ(Run([&] { n = USART_GETS(h, buf, static_cast<int>(sizeof buf)); }), sim::Stop::kReturned);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::string(buf, 3), "ok\n");
}

TEST_F(UartTest, GetcDeliversWhatWasHeldThenClearsTheOverrun) {
  _SYS_CDEV_HANDLE h = Port();
  const std::string paste = "0123456789abcdefghijklmnopqrstuvwxyz";
  BurstConsole(paste);
  AdvanceMs(1);
  ASSERT_NE(U2STA & USTA_OERR, 0u);
  // Arrives a character time from now: long after the held characters
  // have been read and the overrun cleared.
  FeedConsole("!");
  std::string got;
  ASSERT_EQ(Run([&] {
              char c;
              do {
                c = USART_GETC(h);
                got += c;
              } while (c != '!' && got.size() < 64);
            }),
            sim::Stop::kReturned);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got, paste.substr(0, got.size() - 1) + "!");
}

}  // namespace
