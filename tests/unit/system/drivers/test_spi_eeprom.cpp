// The SPI EEPROM driver on the board's EEPROM model, strict mode on: how
// writes are cut into page-bounded bursts, the length limits, the channel's
// control word put back after every transaction, the read-ahead, a read in
// the middle of a write sequence, and the bounded wait for the write cycle.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/regs/gpio.h"
#include "platform/regs/intc.h"
#include "platform/regs/spi.h"
#include "sim/core/sim.h"
#include "sim/devices/eeprom.h"
#include "sim/devices/spi.h"
#include "platform/vrx.h"
#include "system/drivers/drv_spi_eeprom.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/firmware_reset.h"

namespace {

// The routine of SPI channel 2's vector (no firmware library of this test
// defines it), installed by the test of a long interrupt.
std::function<void()> spi2Routine;

}  // namespace

extern "C" void __vector_dispatch_31(void) {
  if (spi2Routine) spi2Routine();
}

namespace {

constexpr std::uint8_t kWren = 0x06, kWrite = 0x02, kRead = 0x03, kRdsr = 0x05;
using Txn = sim::Eeprom::Transaction;

// Long enough that every wait polls the part busy several times, short
// enough to keep the tables quick. The part's own 5 ms cycle is waited for
// in the table of the bounded wait.
constexpr sim::Nanos kQuickCycle = 50000;

class EepromDriverTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    smtest::FirmwareReportingFromReset();
    chip_.emplace();
    chip_->SetLogging(true);
    chip_->SetCycleTime(kQuickCycle);
    ASSERT_EQ(XEEInit(), XEE_SUCCESS);
  }
  void TearDown() override {
    spi2Routine = nullptr;
    BoardTest::TearDown();
    chip_.reset();
  }

  sim::Eeprom& Chip() { return *chip_; }

  std::vector<Txn> Only(std::uint8_t command) const {
    std::vector<Txn> out;
    for (const Txn& t : chip_->Log())
      if (t.command == command) out.push_back(t);
    return out;
  }

  // (address, data bytes) of every WRITE transaction.
  std::vector<std::pair<unsigned, std::size_t>> Bursts() const {
    std::vector<std::pair<unsigned, std::size_t>> out;
    for (const Txn& t : Only(kWrite)) out.emplace_back(t.address, t.data.size());
    return out;
  }

  std::optional<sim::Eeprom> chip_;
};

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31u + seed);
  return v;
}

TEST_F(EepromDriverTest, InitSetsPinsDivisorAndControlWord) {
  // 80 MHz peripheral clock: (80e6 - 1) / 20e6 = 3, SCK = 80e6 / 8 = 10 MHz.
  EXPECT_EQ(static_cast<std::uint32_t>(SPI2BRG), 3u);
  EXPECT_EQ(static_cast<std::uint32_t>(SPI2CON), XEE_SPI_CONTROL);
  EXPECT_EQ(sim::spi::ClockHz(2), 10000000u);
  EXPECT_EQ(TRISD & VRX_BIT(12), 0u);
  EXPECT_NE(LATD & VRX_BIT(12), 0u);
  EXPECT_EQ(TRISG & (VRX_BIT(6) | VRX_BIT(8)), 0u);
  EXPECT_NE(TRISG & VRX_BIT(7), 0u);
}

// ---- Writes: bursts never cross a page and carry at most 32 bytes ------------

struct WriteCase {
  std::uint32_t start;
  std::uint32_t length;
  std::vector<std::pair<unsigned, std::size_t>> bursts;
};

const WriteCase kWriteCases[] = {
    {60, 10, {{60, 4}, {64, 6}}},
    {0, 100, {{0, 32}, {32, 32}, {64, 32}, {96, 4}}},
    {0, 138, {{0, 32}, {32, 32}, {64, 32}, {96, 32}, {128, 10}}},  // the Wi-Fi record
    {40, 30, {{40, 24}, {64, 6}}},
    {10, 60, {{10, 32}, {42, 22}, {64, 6}}},
};

TEST_F(EepromDriverTest, WritesAreCutAtPagesAndTheCacheSize) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(std::to_string(c.start) + "/" + std::to_string(c.length));
    Chip().Erase();
    Chip().ClearLog();
    const std::vector<std::uint8_t> data = Pattern(c.length, c.start);
    const sim::Nanos t0 = sim::Now();
    (void)XEEBeginWrite(c.start);
    ASSERT_EQ(XEEWriteArray(data.data(), c.length), XEE_SUCCESS);

    EXPECT_EQ(Bursts(), c.bursts);
    // Each burst follows its own WREN and is waited for: the status reads
    // after it first find the cycle running, and the last one before the
    // next burst finds it over.
    const auto& log = Chip().Log();
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].command != kWrite) continue;
      ASSERT_GT(i, 0u);
      EXPECT_EQ(log[i - 1].command, kWren);
      std::size_t j = i + 1;
      while (j < log.size() && log[j].command == kRdsr) ++j;
      ASSERT_GT(j, i + 2) << "no wait after the burst";
      EXPECT_EQ(log[i + 1].data.at(0) & 0x01, 1) << "the cycle was not running";
      EXPECT_EQ(log[j - 1].data.at(0) & 0x01, 0) << "left before the write cycle ended";
    }
    EXPECT_GE(sim::Now() - t0, c.bursts.size() * kQuickCycle);

    for (std::uint32_t i = 0; i < c.length; ++i) ASSERT_EQ(Chip().At(c.start + i), data[i]) << i;
    if (c.start > 0) {
      EXPECT_EQ(Chip().At(c.start - 1), 0xFF);
    }
    EXPECT_EQ(Chip().At(c.start + c.length), 0xFF);
  }
}

TEST_F(EepromDriverTest, LengthLimitIs65535) {
  Chip().SetCycleTime(0);
  std::vector<std::uint8_t> big = Pattern(65536, 7);

  // 65536: refused with no bus traffic, and the cache keeps what it holds.
  (void)XEEBeginWrite(0);
  ASSERT_EQ(XEEWrite(0xAB), XEE_SUCCESS);
  EXPECT_EQ(XEEWriteArray(big.data(), 65536), XEE_BIG_LENGTH);
  EXPECT_EQ(XEEReadArray(0, big.data(), 65536), XEE_BIG_LENGTH);
  EXPECT_TRUE(Chip().Log().empty());
  ASSERT_EQ(XEEEndWrite(), XEE_SUCCESS);
  EXPECT_EQ(Bursts(), (std::vector<std::pair<unsigned, std::size_t>>{{0, 1}}));
  EXPECT_EQ(Chip().At(0), 0xAB);

  // 65535 from 0 runs twice round the 32 KiB array (address bit 15 is not
  // decoded): the second pass wins everywhere but the last byte.
  Chip().ClearLog();
  (void)XEEBeginWrite(0);
  ASSERT_EQ(XEEWriteArray(big.data(), 65535), XEE_SUCCESS);
  EXPECT_EQ(Only(kWrite).size(), 2048u);
  for (std::uint32_t a = 0; a < 32767; ++a) ASSERT_EQ(Chip().At(a), big[a + 32768]) << a;
  EXPECT_EQ(Chip().At(32767), big[32767]);

  Chip().ClearLog();
  std::vector<std::uint8_t> back(65535);
  ASSERT_EQ(XEEReadArray(0, back.data(), 65535), XEE_SUCCESS);
  ASSERT_EQ(Chip().Log().size(), 1u);
  EXPECT_EQ(Chip().Log()[0].data.size(), 65535u);
  for (std::uint32_t i = 0; i < 65535; ++i) ASSERT_EQ(back[i], Chip().At(i % 32768)) << i;
}

TEST_F(EepromDriverTest, EndWriteWithAnEmptyCacheSendsNothing) {
  (void)XEEBeginWrite(5);
  EXPECT_EQ(XEEEndWrite(), XEE_SUCCESS);
  EXPECT_TRUE(Chip().Log().empty());
  // Nor after a write that ended on a page boundary.
  std::vector<std::uint8_t> d = Pattern(64, 1);
  (void)XEEBeginWrite(0);
  ASSERT_EQ(XEEWriteArray(d.data(), 64), XEE_SUCCESS);
  Chip().ClearLog();
  EXPECT_EQ(XEEEndWrite(), XEE_SUCCESS);
  EXPECT_TRUE(Chip().Log().empty());
}

TEST_F(EepromDriverTest, BeginWriteDropsCachedBytes) {
  (void)XEEBeginWrite(0);
  ASSERT_EQ(XEEWrite(1), XEE_SUCCESS);
  ASSERT_EQ(XEEWrite(2), XEE_SUCCESS);
  (void)XEEBeginWrite(100);
  ASSERT_EQ(XEEWrite(3), XEE_SUCCESS);
  ASSERT_EQ(XEEEndWrite(), XEE_SUCCESS);
  EXPECT_EQ(Bursts(), (std::vector<std::pair<unsigned, std::size_t>>{{100, 1}}));
  EXPECT_EQ(Chip().At(0), 0xFF);
}

// ---- Bus sharing ----------------------------------------------------------------

TEST_F(EepromDriverTest, EveryTransactionRestoresTheControlWordExactly) {
  // Another user's set-ups: on and off, other modes (clock idle high, sample
  // at end, 16-bit), and the driver's own word.
  const std::uint32_t kWords[] = {0x8260, 0x0260, 0x8120, 0x0000, 0x8720, 0x0020};
  for (std::uint32_t word : kWords) {
    SCOPED_TRACE(word);
    auto install = [word] {
      SPI2CON = 0;
      SPI2CON = word;
    };
    std::uint8_t buf[4];
    install();
    ASSERT_EQ(XEEReadArray(100, buf, sizeof buf), XEE_SUCCESS);
    EXPECT_EQ(static_cast<std::uint32_t>(SPI2CON), word);
    install();
    (void)XEEIsBusy();
    EXPECT_EQ(static_cast<std::uint32_t>(SPI2CON), word);
    install();
    (void)XEEBeginWrite(70);
    ASSERT_EQ(XEEWriteArray(buf, 2), XEE_SUCCESS);
    EXPECT_EQ(static_cast<std::uint32_t>(SPI2CON), word);
    EXPECT_EQ(static_cast<std::uint32_t>(SPI2BRG), 3u);
  }
}

// ---- Reading ---------------------------------------------------------------------

TEST_F(EepromDriverTest, ReadAheadFetches32BytesATime) {
  const std::vector<std::uint8_t> data = Pattern(64, 9);
  ASSERT_TRUE(Chip().Program(100, data.data(), data.size(), nullptr));
  (void)XEEBeginRead(100);
  for (unsigned i = 0; i < 33; ++i) ASSERT_EQ(XEERead(), data[i]) << i;
  (void)XEEEndRead();
  const std::vector<Txn> reads = Only(kRead);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].address, 100u);
  EXPECT_EQ(reads[0].data.size(), 32u);
  EXPECT_EQ(reads[1].address, 132u);
  EXPECT_EQ(reads[1].data.size(), 32u);
  EXPECT_EQ(Chip().Log().size(), 2u);
}

TEST_F(EepromDriverTest, ReadArrayInTheMiddleOfAWriteSequence) {
  const std::vector<std::uint8_t> there = Pattern(8, 3);
  ASSERT_TRUE(Chip().Program(300, there.data(), there.size(), nullptr));
  (void)XEEBeginWrite(10);
  for (std::uint8_t v = 0; v < 5; ++v) ASSERT_EQ(XEEWrite(v), XEE_SUCCESS);
  EXPECT_TRUE(Chip().Log().empty());  // still cached

  std::uint8_t buf[8] = {};
  ASSERT_EQ(XEEReadArray(300, buf, sizeof buf), XEE_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 8), there);

  for (std::uint8_t v = 5; v < 10; ++v) ASSERT_EQ(XEEWrite(v), XEE_SUCCESS);
  ASSERT_EQ(XEEEndWrite(), XEE_SUCCESS);
  EXPECT_EQ(Bursts(), (std::vector<std::pair<unsigned, std::size_t>>{{10, 10}}));
  for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(Chip().At(10 + i), i);
}

TEST_F(EepromDriverTest, ReadOfLengthZeroSendsOnlyCommandAndAddress) {
  ASSERT_EQ(XEEReadArray(0x1234, nullptr, 0), XEE_SUCCESS);
  ASSERT_EQ(Chip().Log().size(), 1u);
  EXPECT_EQ(Chip().Log()[0].bytes, 3u);
  EXPECT_EQ(Chip().Log()[0].address, 0x1234u);
}

// ---- The bounded write-cycle wait --------------------------------------------------

struct WaitCase {
  const char* name;
  sim::Eeprom::Fault fault;
  sim::Nanos slowCycle;
  std::uint32_t length;  // written from address 0
  XEE_RESULT result;
  std::size_t bursts;  // WRITE transactions sent
  sim::Nanos minWait, maxWait;  // per burst
};

constexpr sim::Nanos kMs = 1000000;
const WaitCase kWaitCases[] = {
    {"the part's 5 ms cycle", sim::Eeprom::Fault::kNone, 0, 40, XEE_SUCCESS, 2, 5 * kMs, 6 * kMs},
    {"stuck busy", sim::Eeprom::Fault::kStuckBusy, 0, 100, XEE_WRITE_TIMEOUT, 1, 20 * kMs, 21 * kMs},
    {"30 ms cycle", sim::Eeprom::Fault::kSlowCycle, 30 * kMs, 100, XEE_WRITE_TIMEOUT, 1, 20 * kMs, 21 * kMs},
    {"15 ms cycle", sim::Eeprom::Fault::kSlowCycle, 15 * kMs, 100, XEE_SUCCESS, 4, 15 * kMs, 16 * kMs},
};
static_assert(sim::Eeprom::kDefaultCycle == 5 * kMs);

TEST_F(EepromDriverTest, WriteCycleWaitIsBoundedAndReported) {
  ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
  Chip().SetCycleTime(sim::Eeprom::kDefaultCycle);
  const std::string report =
      "\nSYS_ERROR_PRINT issued: XEE: write cycle still busy after 20 ms, write abandoned\r\n";
  for (const WaitCase& c : kWaitCases) {
    SCOPED_TRACE(c.name);
    AdvanceMs(40);  // any earlier cycle is over
    (void)TakeConsole();
    Chip().ClearLog();
    Chip().InjectFault(c.fault, c.slowCycle);
    const std::vector<std::uint8_t> data = Pattern(c.length, 5);
    const sim::Nanos t0 = sim::Now();
    (void)XEEBeginWrite(0);
    EXPECT_EQ(XEEWriteArray(data.data(), c.length), c.result);
    const sim::Nanos waited = sim::Now() - t0;
    Chip().InjectFault(sim::Eeprom::Fault::kNone);
    AdvanceMs(1);
    EXPECT_EQ(Only(kWrite).size(), c.bursts);  // a failure gives up after its burst
    if (c.result == XEE_SUCCESS) {
      EXPECT_EQ(TakeConsole(), "");
      EXPECT_GE(waited, c.bursts * c.minWait);
      EXPECT_LT(waited, c.bursts * c.maxWait);
    } else {
      EXPECT_EQ(TakeConsole(), report);
      // The report itself holds the caller for its time on the line.
      const sim::Nanos onTheLine = sim::Nanos{report.size()} * 10u * 1000000000u / 115200u;
      EXPECT_GE(waited, c.minWait);
      EXPECT_LT(waited, c.maxWait + onTheLine);
    }
  }
}

// An interrupt routine that keeps the processor for 25 ms right after the
// part has answered its first "busy": the 5 ms cycle ends meanwhile, so the
// write stands and nothing is reported, though more than the wait's bound
// has passed when the driver looks at the clock again.
TEST_F(EepromDriverTest, ALongInterruptDuringTheWaitAbandonsNoWrite) {
  static_assert(VRX_IrqVector(IRQ_SPI2RX) == VEC_SPI2 && VEC_SPI2 == 31);
  ASSERT_TRUE(_SYS_DEBUG_INIT(SYS_MODULE_UART_2));
  Chip().SetCycleTime(sim::Eeprom::kDefaultCycle);
  int bytesInCycle = 0;
  bool held = false;
  spi2Routine = [&] {
    VRX_CLR(VRX_IFS(IRQ_SPI2RX / 32)) = VRX_BIT(IRQ_SPI2RX % 32);
    // In the write cycle the driver sends RDSR, then reads the status: the
    // second byte received.
    if (held || !Chip().Busy() || ++bytesInCycle < 2) return;
    held = true;
    const std::uint32_t start = PLAT_CoreTimerGet();
    const std::uint32_t ticks = SYS_CLK_ClockGet() / 2000u * 25u;
    while (PLAT_CoreTimerGet() - start < ticks) {
    }
  };
  INTCONSET = INTCON_MVEC;
  VRX_SET(VRX_IPC(VEC_SPI2 / 4)) = (1u << 2) << ((VEC_SPI2 % 4) * 8);  // priority 1
  VRX_SET(VRX_IEC(IRQ_SPI2RX / 32)) = VRX_BIT(IRQ_SPI2RX % 32);
  PLAT_IntEnable();
  (void)TakeConsole();
  const std::vector<std::uint8_t> data = Pattern(8, 11);
  const sim::Nanos t0 = sim::Now();
  (void)XEEBeginWrite(300);
  EXPECT_EQ(XEEWriteArray(data.data(), data.size()), XEE_SUCCESS);
  EXPECT_EQ(XEEEndWrite(), XEE_SUCCESS);
  const sim::Nanos waited = sim::Now() - t0;
  (void)PLAT_IntDisable();
  VRX_CLR(VRX_IEC(IRQ_SPI2RX / 32)) = VRX_BIT(IRQ_SPI2RX % 32);
  spi2Routine = nullptr;
  EXPECT_TRUE(held);
  EXPECT_GE(waited, 25 * kMs);
  EXPECT_EQ(TakeConsole(), "");
  EXPECT_EQ(Bursts(), (std::vector<std::pair<unsigned, std::size_t>>{{300, 8}}));
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(Chip().At(300 + i), data[i]) << i;
}

// The write-out that gives up may come from the byte that ends a page or
// from the end of the sequence: each call reports it, and the sequence goes
// on after the bytes it gave up on.
TEST_F(EepromDriverTest, EachWriteCallReportsAnAbandonedWrite) {
  // What the driver's wait leaves of a slow cycle.
  const sim::Nanos rest = sim::Eeprom::kDefaultSlowCycle - sim::Nanos{XEE_WRITE_WAIT_MS} * 1000000u;
  Chip().InjectFault(sim::Eeprom::Fault::kSlowCycle);
  (void)XEEBeginWrite(61);
  EXPECT_EQ(XEEWrite(1), XEE_SUCCESS);
  EXPECT_EQ(XEEWrite(2), XEE_SUCCESS);
  EXPECT_EQ(XEEWrite(3), XEE_WRITE_TIMEOUT);  // address 63 ends the page
  AdvanceNs(rest);
  EXPECT_EQ(XEEWrite(4), XEE_SUCCESS);  // cached again
  EXPECT_EQ(XEEEndWrite(), XEE_WRITE_TIMEOUT);
  AdvanceNs(rest);
  EXPECT_EQ(XEEEndWrite(), XEE_SUCCESS);  // nothing left to write
  EXPECT_EQ(Bursts(), (std::vector<std::pair<unsigned, std::size_t>>{{61, 3}, {64, 1}}));

  Chip().InjectFault(sim::Eeprom::Fault::kNone);
  const std::uint8_t data[2] = {0xA5, 0x5A};
  (void)XEEBeginWrite(200);
  EXPECT_EQ(XEEWriteArray(data, 2), XEE_SUCCESS);
  EXPECT_EQ(Chip().At(200), 0xA5);
  EXPECT_EQ(Chip().At(201), 0x5A);
}

}  // namespace
