// The UART model at the register level: baud rate, transmit pacing and
// honest status bits, the receive FIFO, overrun (the receiver stops while
// OERR is set) and misuse.
#include <string>
#include <vector>

#include "platform/regs/osc.h"
#include "platform/regs/uart.h"
#include "sim/devices/uart.h"
#include "tests/unit/support/board_test.h"

namespace {

// Margin on each side of a character edge: a test looks 1 us before it and 1 us after it, not
// exactly on it.
constexpr sim::Nanos kUs = 1000;

class UartTest : public smtest::BoardTest {
 protected:
  // The console driver's set-up sequence at 115200 baud.
  static void InitConsole(std::uint32_t brg = 172) {
    // At an 80 MHz peripheral clock the default 172 gives 80000000 / (4 * 173) = 115606 baud,
    // about 0.35% above 115200.
    U2BRG = brg;
    U2MODE = 0;
    U2MODESET = UMODE_BRGH;
    U2STA = 0;
    U2MODESET = UMODE_ON;
    U2MODECLR = UMODE_STSEL;
    U2STASET = USTA_UTXEN;
    U2STASET = USTA_URXEN;
    // Reception stops while OERR is set, so set-up ends with the bit clear.
    U2STACLR = USTA_OERR;
  }
  // Checks URXDA before each read, because reading an empty FIFO counts as misuse. OERR is left as
  // it is, so after an overrun this returns just the bytes the FIFO held.
  static std::string Drain() {
    std::string got;
    while ((U2STA & USTA_URXDA) != 0) got.push_back(static_cast<char>(U2RXREG));
    return got;
  }
};

TEST_F(UartTest, BaudRateFromTheDivisorAndThePeripheralClock) {
  InitConsole(172);
  // The model numbers its UARTs from zero: index 1 is the one behind the U2 registers.
  EXPECT_EQ(sim::uart::BaudRate(1), 80000000u / (4u * 173u));
  // Ten bits of 4 * 173 clocks are 6920 clocks, 86500 ns at 80 MHz. The added 79999999 makes the
  // division round up.
  EXPECT_EQ(sim::uart::CharTimeNs(1), (10ull * 1000000000u * 4u * 173u + 79999999u) / 80000000u);

  // The oscillator register takes the new divider only between the two unlock keys, written in
  // this order, and the lock.
  SYSKEY = SYSKEY_UNLOCK1;
  SYSKEY = SYSKEY_UNLOCK2;
  OSCCONSET = 1u << OSCCON_PBDIV_SHIFT;  // 40 MHz bus
  SYSKEY = SYSKEY_LOCK;
  InitConsole(85);
  EXPECT_EQ(sim::uart::BaudRate(1), 40000000u / (4u * 86u));

  // With BRGH clear a bit lasts 16 clocks instead of 4, so the same divisor gives a quarter of the
  // rate, 29069 baud.
  U2MODECLR = UMODE_BRGH;
  EXPECT_EQ(sim::uart::BaudRate(1), 40000000u / (16u * 86u));
}

TEST_F(UartTest, TransmitIsPacedAndTheStatusBitsAreHonest) {
  InitConsole();
  const sim::Nanos ch = sim::uart::CharTimeNs(1);
  EXPECT_NE(U2STA & USTA_TRMT, 0u);
  const sim::Nanos start = sim::Now();
  for (char c : std::string("hello")) U2TXREG = static_cast<std::uint8_t>(c);
  // One byte in the shift register, four in the FIFO.
  EXPECT_NE(U2STA & USTA_UTXBF, 0u);
  EXPECT_EQ(U2STA & USTA_TRMT, 0u);
  // Register accesses can take simulated time too, so the wait is worked out from the start: the
  // look falls at 85.5 us of an 86.5 us character, and the next one at about 87.5 us.
  AdvanceNs(start + ch - kUs - sim::Now());
  EXPECT_EQ(Console(), "") << "the first byte takes a character time";
  AdvanceNs(2 * kUs);
  EXPECT_EQ(Console(), "h");
  EXPECT_EQ(U2STA & USTA_UTXBF, 0u) << "room again once the first byte left";
  AdvanceNs(4 * ch);
  EXPECT_EQ(Console(), "hello");
  EXPECT_NE(U2STA & USTA_TRMT, 0u);
}

// Waits on UTXBF before each write and on TRMT at the end, as an empty FIFO alone does not mean
// the last byte has left the shift register. A hundred characters take 8.65 ms, and the test
// allows a quarter more.
TEST_F(UartTest, PolledPrintTakesLineTimeAndFewPolls) {
  InitConsole();
  const std::string text(100, 'x');
  const sim::Nanos start = sim::Now();
  unsigned polls = 0;
  for (char c : text) {
    while ((U2STA & USTA_UTXBF) != 0) ++polls;
    U2TXREG = static_cast<std::uint8_t>(c);
  }
  while ((U2STA & USTA_TRMT) == 0) ++polls;
  const sim::Nanos took = sim::Now() - start;
  const sim::Nanos ch = sim::uart::CharTimeNs(1);
  EXPECT_EQ(Console(), text);
  EXPECT_GE(took, 100 * ch);
  EXPECT_LT(took, 100 * ch + 100 * ch / 4);
  EXPECT_LT(polls, 100u * 100u) << "a status poll that cannot change waits cheaply";
}

TEST_F(UartTest, TransmitMisuse) {
  struct Case {
    const char* what;
    bool on, txen;
    unsigned writes;
    const char* report;
  };
  // Six writes are the first count that overflows: one byte moves to the shift register, four fill
  // the FIFO and the sixth finds no room.
  const Case cases[] = {
      {"UART off", false, true, 1, "with the UART off"},
      {"transmitter off", true, false, 1, "with the transmitter off"},
      {"FIFO full", true, true, 6, "transmit FIFO full"},
  };
  for (const Case& c : cases) {
    // Turns back on whatever the previous case switched off.
    InitConsole();
    if (!c.txen) U2STACLR = USTA_UTXEN;
    if (!c.on) U2MODECLR = UMODE_ON;
    for (unsigned i = 0; i < c.writes; ++i) U2TXREG = 'a';
    EXPECT_NE(sim::TakeMisuse().find(c.report), std::string::npos) << c.what;
  }
}

TEST_F(UartTest, ReceiveFifoInOrder) {
  InitConsole();
  EXPECT_EQ(U2STA & USTA_URXDA, 0u);
  BurstConsole("abcd");
  EXPECT_NE(U2STA & USTA_URXDA, 0u);
  EXPECT_EQ(Drain(), "abcd");
  EXPECT_EQ(U2STA & USTA_OERR, 0u);
  (void)static_cast<std::uint32_t>(U2RXREG);
  EXPECT_NE(sim::TakeMisuse().find("no data"), std::string::npos);
}

TEST_F(UartTest, ReceiverStopsWhileOverrunIsSet) {
  InitConsole();
  // The burst arrives without line pacing: four bytes fit, and "e" and "f" are dropped.
  BurstConsole("abcdef");
  EXPECT_NE(U2STA & USTA_OERR, 0u);
  EXPECT_EQ(sim::uart::Dropped(1), 2u);
  EXPECT_EQ(Drain(), "abcd") << "the FIFO keeps what came before the overrun";
  BurstConsole("g");
  EXPECT_EQ(U2STA & USTA_URXDA, 0u) << "nothing is received while OERR is set";
  EXPECT_EQ(sim::uart::Dropped(1), 3u);
  U2STACLR = USTA_OERR;
  BurstConsole("h");
  EXPECT_EQ(Drain(), "h");
}

// Clearing OERR also discards the bytes received before the overrun, so a driver that wants them
// must drain the FIFO first.
TEST_F(UartTest, ClearingOverrunEmptiesTheFifo) {
  InitConsole();
  BurstConsole("abcde");
  ASSERT_NE(U2STA & USTA_OERR, 0u);
  U2STACLR = USTA_OERR;
  EXPECT_EQ(U2STA & USTA_URXDA, 0u);
  U2STASET = USTA_OERR;  // software cannot raise it
  EXPECT_EQ(U2STA & USTA_OERR, 0u);
}

TEST_F(UartTest, ReceivingNeedsOnAndReceiverEnable) {
  InitConsole();
  U2STACLR = USTA_URXEN;
  BurstConsole("a");
  U2STASET = USTA_URXEN;
  U2MODECLR = UMODE_ON;
  BurstConsole("b");
  U2MODESET = UMODE_ON;
  EXPECT_EQ(U2STA & USTA_URXDA, 0u);
  // Bytes arriving at a disabled receiver count as dropped too, "a" without URXEN and "b" with the
  // UART off.
  EXPECT_EQ(sim::uart::Dropped(1), 2u);
}

TEST_F(UartTest, FedBytesArriveAtLinePace) {
  InitConsole();
  const sim::Nanos ch = sim::uart::CharTimeNs(1);
  const sim::Nanos start = sim::Now();
  FeedConsole("hi!");
  AdvanceNs(start + ch - kUs - sim::Now());
  EXPECT_EQ(U2STA & USTA_URXDA, 0u);
  AdvanceNs(2 * kUs);
  EXPECT_EQ(Drain(), "h");
  AdvanceNs(2 * ch);
  EXPECT_EQ(Drain(), "i!");
  EXPECT_EQ(sim::uart::FeedPending(1), 0u);
}

TEST_F(UartTest, SlowReaderOfAFedLineOverruns) {
  InitConsole();
  FeedConsole("0123456789");
  // Ten character times bring all ten digits to the line. Nobody reads, so the fifth finds the
  // FIFO full and raises the overrun.
  AdvanceNs(10 * sim::uart::CharTimeNs(1));
  EXPECT_NE(U2STA & USTA_OERR, 0u);
  EXPECT_EQ(Drain(), "0123");
}

TEST_F(UartTest, UartOneIsSeparate) {
  U1BRG = 172;
  U1MODE = UMODE_ON | UMODE_BRGH;
  U1STA = USTA_UTXEN;
  U1TXREG = 'u';
  AdvanceUs(100);
  EXPECT_EQ(Uart1(), "u");
  EXPECT_EQ(Console(), "");
}

// The abort covers "a", already in the shift register, as well as "b" behind it. The 500 us wait
// is longer than both would have needed.
TEST_F(UartTest, TurningTheTransmitterOffAbortsWhatIsQueued) {
  InitConsole();
  U2TXREG = 'a';
  U2TXREG = 'b';
  U2STACLR = USTA_UTXEN;
  EXPECT_NE(U2STA & USTA_TRMT, 0u);
  AdvanceUs(500);
  EXPECT_EQ(Console(), "");
}

TEST_F(UartTest, BoardResetLetsTheQueuedBytesReachTheLine) {
  InitConsole();
  for (char c : std::string("bye!\r")) U2TXREG = static_cast<std::uint8_t>(c);
  sim::ResetBoard();
  EXPECT_EQ(Console(), "bye!\r");
  EXPECT_EQ(U2MODE & UMODE_ON, 0u);
  // Longer than the five characters' 432.5 us, so a second transmission would show up here.
  AdvanceMs(1);
  EXPECT_EQ(Console(), "bye!\r") << "nothing twice";
}

}  // namespace
