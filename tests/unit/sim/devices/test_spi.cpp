// The SPI channel model with a scripted slave on channel 1: the byte time
// from the baud divisor, the status bits at each moment of a transfer, the
// receive overflow, and what counts as misuse.
#include <string>
#include <vector>

#include "platform/regs/intc.h"
#include "platform/regs/osc.h"
#include "platform/regs/spi.h"
#include "sim/core/sim.h"
#include "sim/core/spi_bus.h"
#include "sim/devices/spi.h"
#include "tests/unit/support/board_test.h"

namespace {

// Answers each byte with the byte plus one and records what it saw.
class EchoSlave final : public sim::spi::Slave {
 public:
  explicit EchoSlave(unsigned channel) : channel_(channel) { sim::spi::Attach(channel, this); }
  ~EchoSlave() override { sim::spi::Detach(channel_, this); }
  std::uint8_t Exchange(std::uint8_t mosi) override {
    seen.push_back(mosi);
    return static_cast<std::uint8_t>(mosi + 1);
  }
  void Select(bool on) { sim::spi::SetSelected(this, on); }
  std::vector<std::uint8_t> seen;

 private:
  unsigned channel_;
};

class SpiChannelTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    SPI1CON = 0;
    SPI1BRG = 3;
    SPI1CON = SPICON_ON | SPICON_MSTEN | SPICON_CKE;
  }

  static std::uint32_t Stat() { return SPI1STAT; }

  // Polls until the received byte is there (bounded) and answers the time
  // it took from the buffer write.
  static sim::Nanos TimeOneByte(std::uint8_t out) {
    const sim::Nanos t0 = sim::Now();
    SPI1BUF = out;
    for (unsigned i = 0; i < 100000 && (Stat() & SPISTAT_SPIRBF) == 0; ++i) {
    }
    return sim::Now() - t0;
  }
};

struct ByteTimeCase {
  std::uint32_t brg;
  sim::Nanos ns;  // 16 * (BRG + 1) peripheral clocks at 80 MHz
};
constexpr ByteTimeCase kByteTimes[] = {{0, 200}, {3, 800}, {39, 8000}};

TEST_F(SpiChannelTest, ByteTakesEightClocksOfTheDividedClock) {
  EchoSlave slave(1);
  slave.Select(true);
  for (const ByteTimeCase& c : kByteTimes) {
    SCOPED_TRACE(c.brg);
    SPI1CON = 0;
    SPI1BRG = c.brg;
    SPI1CON = SPICON_ON | SPICON_MSTEN | SPICON_CKE;
    EXPECT_EQ(sim::spi::ByteTime(1), c.ns);
    const sim::Nanos took = TimeOneByte(0x10);
    EXPECT_GE(took, c.ns);
    EXPECT_LT(took, c.ns + 200);  // found at the next polls
    EXPECT_EQ(static_cast<std::uint32_t>(SPI1BUF), 0x11u);
    EXPECT_EQ(Stat() & SPISTAT_SPIRBF, 0u);  // reading emptied it
  }
  EXPECT_EQ(slave.seen, (std::vector<std::uint8_t>{0x10, 0x10, 0x10}));
}

// The byte time follows the peripheral clock from one byte to the next.
TEST_F(SpiChannelTest, AByteAfterThePeripheralClockHalvedTakesTwiceAsLong) {
  EchoSlave slave(1);
  slave.Select(true);
  const sim::Nanos before = TimeOneByte(0x20);
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1BUF), 0x21u);
  SYSKEY = 0;
  SYSKEY = SYSKEY_UNLOCK1;
  SYSKEY = SYSKEY_UNLOCK2;
  OSCCONSET = 1u << OSCCON_PBDIV_SHIFT;
  SYSKEY = SYSKEY_LOCK;
  ASSERT_EQ(sim::PeripheralClockHz(), 40000000u);
  const sim::Nanos after = TimeOneByte(0x21);
  EXPECT_GE(before, 800u);
  EXPECT_LT(before, 1000u);
  EXPECT_GE(after, 1600u);
  EXPECT_LT(after, 1800u);
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1BUF), 0x22u);
}

TEST_F(SpiChannelTest, StatusThroughATransfer) {
  EchoSlave slave(1);
  slave.Select(true);
  EXPECT_EQ(Stat() & (SPISTAT_SPITBE | SPISTAT_SPITBF | SPISTAT_SPIRBF), SPISTAT_SPITBE);
  SPI1BUF = 1;  // straight into the shift register
  EXPECT_TRUE(sim::spi::InFlight(1));
  EXPECT_EQ(Stat() & (SPISTAT_SPITBE | SPISTAT_SPITBF | SPISTAT_SPIRBF), SPISTAT_SPITBE);
  EXPECT_TRUE(sim::IrqFlag(IRQ_SPI1TX));
  SPI1BUF = 2;  // waits in the transmit buffer
  EXPECT_EQ(Stat() & (SPISTAT_SPITBE | SPISTAT_SPITBF), SPISTAT_SPITBF);
  AdvanceNs(850);
  EXPECT_EQ(Stat() & (SPISTAT_SPITBE | SPISTAT_SPITBF | SPISTAT_SPIRBF), SPISTAT_SPITBE | SPISTAT_SPIRBF);
  EXPECT_TRUE(sim::IrqFlag(IRQ_SPI1RX));
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1BUF), 2u);

  AdvanceNs(1000);  // the queued byte went out after the first
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1BUF), 3u);

  // A byte that arrives while the last one is still unread is lost.
  SPI1BUF = 4;
  AdvanceNs(900);
  EXPECT_EQ(Stat() & SPISTAT_SPIROV, 0u);
  SPI1BUF = 5;
  AdvanceNs(900);
  EXPECT_NE(Stat() & SPISTAT_SPIROV, 0u);
  EXPECT_TRUE(sim::IrqFlag(IRQ_SPI1E));
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1BUF), 5u);
  SPI1STATCLR = SPISTAT_SPIROV;
  EXPECT_EQ(Stat() & SPISTAT_SPIROV, 0u);
  EXPECT_EQ(slave.seen, (std::vector<std::uint8_t>{1, 2, 4, 5}));
}

// In live time a byte that only the firmware's polling waits for ends at
// the first look once its time is over, without an event; a byte queued
// behind it, or an enabled channel interrupt, still ends on time with no
// one looking. BRG 39: 8 us a byte.
TEST_F(SpiChannelTest, InLiveTimeBytesEndOnTimeWithOrWithoutAnEvent) {
  EchoSlave slave(1);
  slave.Select(true);
  SPI1CON = 0;
  SPI1BRG = 39;
  SPI1CON = SPICON_ON | SPICON_MSTEN | SPICON_CKE;
  sim::SetTimeMode(sim::TimeMode::kLive);

  const sim::Nanos took = TimeOneByte(0x20);
  EXPECT_GE(took, 8000u);
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1BUF), 0x21u);

  // Two bytes, the second queued: the first ends on time while nobody
  // looks and the second starts then, so by the next look both are out and
  // the second's answer has overrun the unread first.
  SPI1BUF = 0x30;
  SPI1BUF = 0x31;
  sim::Advance(20000);
  EXPECT_EQ(slave.seen, (std::vector<std::uint8_t>{0x20, 0x30}));
  EXPECT_NE(Stat() & SPISTAT_SPIROV, 0u);
  EXPECT_EQ(slave.seen, (std::vector<std::uint8_t>{0x20, 0x30, 0x31}));
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1BUF), 0x31u);
  SPI1STATCLR = SPISTAT_SPIROV;

  // With the receive interrupt enabled the flag rises at the byte's end.
  static_assert(IRQ_SPI1RX < 32, "in IFS0 and IEC0");
  IFS0CLR = 1u << IRQ_SPI1RX;
  IEC0SET = 1u << IRQ_SPI1RX;
  SPI1BUF = 0x40;
  sim::Advance(10000);
  EXPECT_TRUE(sim::IrqFlag(IRQ_SPI1RX));
  EXPECT_EQ(slave.seen.back(), 0x40);
  IEC0CLR = 1u << IRQ_SPI1RX;
  sim::SetTimeMode(sim::TimeMode::kVirtual);
}

TEST_F(SpiChannelTest, NobodySelectedReadsFF) {
  EchoSlave slave(1);
  (void)TimeOneByte(0x20);
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1BUF), 0xFFu);
  EXPECT_TRUE(slave.seen.empty());
}

TEST_F(SpiChannelTest, DeselectedMidByteTheSlaveNeverSeesIt) {
  EchoSlave slave(1);
  slave.Select(true);
  SPI1BUF = 0x30;
  slave.Select(false);
  AdvanceNs(1000);
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1BUF), 0xFFu);
  EXPECT_TRUE(slave.seen.empty());
}

TEST_F(SpiChannelTest, TurningOffEmptiesTheBuffers) {
  EchoSlave slave(1);
  slave.Select(true);
  (void)TimeOneByte(1);
  SPI1CONCLR = SPICON_ON;
  EXPECT_EQ(Stat() & (SPISTAT_SPIRBF | SPISTAT_SPITBF | SPISTAT_SPIROV), 0u);
}

struct MisuseCase {
  const char* name;
  void (*run)();
  const char* report;
};

const MisuseCase kMisuse[] = {
    {"buffer write while off",
     [] {
       SPI1CONCLR = SPICON_ON;
       SPI1BUF = 1;
     },
     "while the module is off"},
    {"transmit buffer overrun",
     [] {
       SPI1BUF = 1;
       SPI1BUF = 2;
       SPI1BUF = 3;
     },
     "transmit buffer is full"},
    {"mode change while on", [] { SPI1CONSET = SPICON_CKP; }, "while the module is on"},
    {"divisor change mid-byte",
     [] {
       SPI1BUF = 1;
       SPI1BRG = 7;
     },
     "baud divisor rewritten"},
    {"off mid-byte",
     [] {
       SPI1BUF = 1;
       SPI1CONCLR = SPICON_ON;
     },
     "turned off in the middle of a byte"},
    {"16-bit transfers",
     [] {
       SPI1CON = 0;
       SPI1CON = SPICON_ON | SPICON_MSTEN | SPICON_MODE16;
       SPI1BUF = 1;
     },
     "only 8-bit master transfers"},
};

TEST_F(SpiChannelTest, MisuseIsReported) {
  for (const MisuseCase& c : kMisuse) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.run();
    const std::string misuse = sim::TakeMisuse();
    EXPECT_NE(misuse.find(c.report), std::string::npos) << misuse;
  }
}

TEST_F(SpiChannelTest, TwoSlavesSelectedAtOnce) {
  EchoSlave a(1), b(1);
  a.Select(true);
  b.Select(true);
  (void)TimeOneByte(9);
  EXPECT_NE(sim::TakeMisuse().find("2 devices selected at once"), std::string::npos);
  EXPECT_EQ(a.seen.size() + b.seen.size(), 1u);
}

}  // namespace
