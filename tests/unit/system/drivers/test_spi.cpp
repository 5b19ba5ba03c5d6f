// The SPI driver on the SPI channel model with a scripted slave on channel
// 1: how many bytes a transfer clocks for each pair of lengths, what goes
// out and what is stored, that every received byte is read out of the
// channel, the open passing its arguments through, and the bounded wait on
// a channel that never exchanges a byte.
#include <cstring>
#include <string>
#include <vector>

#include "platform/regs/spi.h"
#include "sim/core/sim.h"
#include "sim/core/spi_bus.h"
#include "sim/devices/spi.h"
#include "system/drivers/drv_spi.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/firmware_reset.h"

namespace {

// Answers byte i of a transfer with 0xA0 + i and records what it saw.
class CountingSlave final : public sim::spi::Slave {
 public:
  CountingSlave() {
    sim::spi::Attach(1, this);
    sim::spi::SetSelected(this, true);
  }
  ~CountingSlave() override { sim::spi::Detach(1, this); }
  std::uint8_t Exchange(std::uint8_t mosi) override {
    seen.push_back(mosi);
    return static_cast<std::uint8_t>(0xA0 + seen.size() - 1);
  }
  std::vector<std::uint8_t> seen;
};

class SpiDriverTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    smtest::FirmwareReportingFromReset();
  }
  static constexpr SpiOpenFlags kEthFlags = SPI_OPEN_MSTEN | SPI_OPEN_CKE_REV | SPI_OPEN_SMP_END;
};

struct LengthCase {
  const char* name;
  bool withTx;
  std::uint16_t txLen;
  std::uint16_t rxLen;
  std::vector<std::uint8_t> sent;    // what the slave saw
  std::vector<std::uint8_t> stored;  // the receive buffer's first rxLen bytes
};

const LengthCase kLengthCases[] = {
    {"ReceiveOnly", true, 0, 3, {0x00, 0x00, 0x00}, {0xA0, 0xA1, 0xA2}},
    {"TransmitOnly", true, 3, 0, {0x11, 0x22, 0x33}, {}},
    {"NullTransmitBuffer", false, 2, 2, {0x00, 0x00}, {0xA0, 0xA1}},
    {"Nothing", true, 0, 0, {}, {}},
    {"CommandThenData", true, 1, 4, {0x11, 0x00, 0x00, 0x00}, {0xA0, 0xA1, 0xA2, 0xA3}},
    {"LongerTransmit", true, 4, 2, {0x11, 0x22, 0x33, 0x44}, {0xA0, 0xA1}},
};

class SpiLengthTest : public SpiDriverTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(SpiLengthTest, ClocksTheLongerLengthAndStoresTheReceiveLength) {
  const LengthCase& c = GetParam();
  ASSERT_TRUE(DRV_SPI_Initialize(SPI_CHANNEL1, kEthFlags, 5));
  CountingSlave slave;
  const std::uint8_t tx[] = {0x11, 0x22, 0x33, 0x44};
  std::uint8_t rx[8];
  std::memset(rx, 0xEE, sizeof rx);
  DRV_SPI_TxRx(SPI_CHANNEL1, c.withTx ? tx : nullptr, c.txLen, rx, c.rxLen);
  EXPECT_EQ(slave.seen, c.sent);
  EXPECT_EQ(std::vector<std::uint8_t>(rx, rx + c.rxLen), c.stored);
  EXPECT_EQ(rx[c.rxLen], 0xEE) << "nothing stored past the receive length";
  // Every received byte was taken out of the channel.
  EXPECT_EQ(SPI1STAT & (SPISTAT_SPIRBF | SPISTAT_SPIROV), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SpiLengthTest, ::testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpiDriverTest, NullReceiveBufferDropsEveryByte) {
  ASSERT_TRUE(DRV_SPI_Initialize(SPI_CHANNEL1, kEthFlags, 5));
  CountingSlave slave;
  const std::uint8_t tx[] = {1, 2};
  DRV_SPI_TxRx(SPI_CHANNEL1, tx, 2, nullptr, 5);
  EXPECT_EQ(slave.seen, (std::vector<std::uint8_t>{1, 2, 0, 0, 0}));
  EXPECT_EQ(SPI1STAT & SPISTAT_SPIRBF, 0u);
}

TEST_F(SpiDriverTest, OpenPassesFlagsAndDividerThrough) {
  // The Ethernet driver's set-up: divider 80 MHz / 14 MHz = 5, BRG 5 / 2 - 1.
  ASSERT_TRUE(DRV_SPI_Initialize(SPI_CHANNEL1, kEthFlags, 5));
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1CON), kEthFlags | SPICON_ON);
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1BRG), 1u);
  EXPECT_EQ(sim::spi::ClockHz(1), 20000000u);
}

TEST_F(SpiDriverTest, TransferTakesOneByteTimePerByte) {
  ASSERT_TRUE(DRV_SPI_Initialize(SPI_CHANNEL1, kEthFlags, 5));
  CountingSlave slave;
  std::uint8_t rx[100];
  const sim::Nanos t0 = sim::Now();
  DRV_SPI_TxRx(SPI_CHANNEL1, nullptr, 0, rx, sizeof rx);
  const sim::Nanos took = sim::Now() - t0;
  EXPECT_GE(took, 100 * sim::spi::ByteTime(1));
  // Polled to completion byte by byte, with little overhead on top.
  EXPECT_LT(took, 100 * (sim::spi::ByteTime(1) + 400));
}

TEST_F(SpiDriverTest, ChannelThatNeverExchangesEndsTheTransferAtTheBound) {
  // Channel 1 never opened: its writes are lost and no byte ever arrives.
  std::uint8_t rx[3] = {1, 2, 3};
  const std::uint8_t tx[3] = {9, 9, 9};
  const sim::Nanos t0 = sim::Now();
  EXPECT_EQ(Run([&] { DRV_SPI_TxRx(SPI_CHANNEL1, tx, 3, rx, 3); }), sim::Stop::kReturned);
  const sim::Nanos took = sim::Now() - t0;
  EXPECT_GE(took, DRV_SPI_BYTE_WAIT_MS * 1000000ull);
  EXPECT_LT(took, 2 * DRV_SPI_BYTE_WAIT_MS * 1000000ull);
  EXPECT_EQ(std::vector<std::uint8_t>(rx, rx + 3), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(DRV_SPI_Timeouts(), 1u);
  // The channel model reports the buffer write on a channel that is off.
  EXPECT_NE(sim::TakeMisuse().find("off"), std::string::npos);
}

}  // namespace
