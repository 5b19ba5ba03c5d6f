// The driver's SPI access layer against the controller model, frame by
// frame: bank selection, unbanked access, bit set and clear, the memory
// windows, PHY reads and writes, the reset sequence and the flag toggle
// before power-down, and the bounds on the PHY wait.
#include <functional>
#include <string>

#include "platform/regs/intc.h"
#include "platform/vrx.h"
#include "sim/core/pins.h"
#include "system/sys_clk.h"
#include "tcpip/drivers/qel9000/qel9000_private.h"
#include "tests/unit/tcpip/drivers/qel9000/qel_fixture.h"

namespace qeltest {
namespace {
std::function<void()> spi1Routine;
}  // namespace
}  // namespace qeltest

extern "C" void __vector_dispatch_23(void) {
  if (qeltest::spi1Routine) qeltest::spi1Routine();
}

namespace qeltest {
namespace {

using namespace qel9000;

// Consecutive identical frames collapsed into one: a poll loop's length
// depends on timing, its frames do not.
std::vector<Bytes> Collapse(const std::vector<Bytes>& frames) {
  std::vector<Bytes> out;
  for (const Bytes& f : frames) {
    if (out.empty() || out.back() != f) out.push_back(f);
  }
  return out;
}

class SpiAccessTest : public QelTest {
 protected:
  void SetUp() override {
    QelTest::SetUp();
    Start();
    model().SetLogging(true);
  }
};

// ---- Registers --------------------------------------------------------------------------

struct AccessCase {
  const char* name;
  std::uint16_t fromBankOf;  // a register read first to put the controller in its bank
  void (*access)();
  std::vector<Bytes> frames;
  std::uint8_t bankAfter;
};

const AccessCase kAccessCases[] = {
    {"SameBankTwiceSelectsOnce", 0x44, [] { (void)ReadReg(0x1E); (void)ReadReg(0x1E); },
     {{0xC0}, {0x1E, 0x00, 0x00}, {0x1E, 0x00, 0x00}}, 0x00},
    {"SharedGroupCountsAsBankZero", 0x6A, [] { (void)ReadReg(0x1A); },
     {{0xC0}, {0x1A, 0x00, 0x00}}, 0x00},
    {"BankThree", 0x1E, [] { (void)ReadReg(0x6A); }, {{0xC6}, {0x0A, 0x00, 0x00}}, 0x60},
    {"BankedWrite", 0x1E, [] { WriteReg(0x44, 0x0015); }, {{0xC4}, {0x44, 0x15, 0x00}}, 0x40},
    {"UnbankedWriteKeepsTheBank", 0x44, [] { WriteReg(0x88, 0x1234); }, {{0x22, 0x88, 0x34, 0x12}}, 0x40},
    {"UnbankedRead", 0x1E, [] { (void)ReadReg(0x8A); }, {{0x20, 0x8A, 0x00, 0x00}}, 0x00},
    {"BitSet", 0x1E, [] { BFSReg(0x1E, 0x0001); }, {{0x9E, 0x01, 0x00}}, 0x00},
    {"BitClear", 0x1E, [] { BFCReg(0x72, 0x8000); }, {{0xC6}, {0xB2, 0x00, 0x80}}, 0x60},
};

class RegisterAccessTest : public SpiAccessTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(RegisterAccessTest, SendsTheseFrames) {
  const AccessCase& c = GetParam();
  (void)ReadReg(c.fromBankOf);
  ClearLog();
  c.access();
  EXPECT_EQ(Frames(), c.frames);
  EXPECT_EQ(vCurrentBank, c.bankAfter);
}

INSTANTIATE_TEST_SUITE_P(Frames, RegisterAccessTest, ::testing::ValuesIn(kAccessCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpiAccessTest, ValuesTravelLowByteFirstBothWays) {
  WriteReg(0x88, 0xBEEF);
  EXPECT_EQ(model().Register(0x88), 0xBEEF);
  EXPECT_EQ(ReadReg(0x88), 0xBEEF);
  WriteReg(0x0E, 0x1357);  // DMA destination, bank 0
  ClearLog();
  EXPECT_EQ(ReadReg(0x0E), 0x1357);
  ASSERT_EQ(model().Log().size(), 1u);
  EXPECT_EQ(model().Log()[0].miso, (Bytes{0x00, 0x57, 0x13}));
}

TEST_F(SpiAccessTest, BitSetAndClearOnAnUnbankedAddressStop) {
  EXPECT_EQ(Run([] { BFSReg(0x88, 1); }), sim::Stop::kHalted);
  EXPECT_EQ(Run([] { BFCReg(0x8A, 1); }), sim::Stop::kHalted);
  EXPECT_NE(Sent().find("bit set on an unbanked register"), std::string::npos);
  EXPECT_TRUE(Frames().empty());
}

TEST_F(SpiAccessTest, MemoryWindowsChooseByBitAndSkipEmptyReads) {
  std::uint8_t b[3] = {};
  ReadMemoryWindow(RX_WINDOW, b, 0);
  EXPECT_TRUE(Frames().empty());
  ReadMemoryWindow(RX_WINDOW | GP_WINDOW | UDA_WINDOW, b, 2);
  ReadMemoryWindow(GP_WINDOW | UDA_WINDOW, b, 1);
  ReadMemoryWindow(UDA_WINDOW, b, 1);
  const std::uint8_t w[2] = {7, 8};
  WriteMemoryWindow(GP_WINDOW, w, 2);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x2C, 0, 0}, {0x28, 0}, {0x30, 0}, {0x2A, 7, 8}}));
}

// ---- PHY --------------------------------------------------------------------------------------

TEST_F(SpiAccessTest, PhyReadFrames) {
  (void)ReadReg(0x1E);
  ClearLog();
  EXPECT_EQ(ReadPHYReg(PHY_ADVERTISE), 0x05E1);
  EXPECT_EQ(Collapse(Frames()), (std::vector<Bytes>{
                                    {0xC4}, {0x54, 0x04, 0x01},  // MII address: PHY 1, register 4
                                    {0x52, 0x01, 0x00},          // start the read
                                    {0xC6}, {0x0A, 0x00, 0x00},  // busy, polled
                                    {0xC4}, {0x52, 0x00, 0x00},  // read bit off
                                    {0xC6}, {0x08, 0x00, 0x00},  // the value
                                }));
  EXPECT_EQ(model().counters().phyReads, 1u);
}

TEST_F(SpiAccessTest, PhyWriteFrames) {
  (void)ReadReg(0x1E);
  ClearLog();
  WritePHYReg(PHY_CONTROL2, 0xA55A);
  EXPECT_EQ(Collapse(Frames()), (std::vector<Bytes>{
                                    {0xC4}, {0x54, 0x11, 0x01},
                                    {0xC6}, {0x46, 0x5A, 0xA5},  // the data starts the write
                                    {0x0A, 0x00, 0x00},          // busy, polled
                                }));
  EXPECT_EQ(model().PhyRegister(PHY_CONTROL2), 0xA55A);
}

// An interrupt routine that keeps the processor for longer than the PHY
// wait's bound just as the driver reads "busy": the read finishes meanwhile,
// so the value is there and nothing is reported, though the bound has passed
// when the driver looks at the clock again.
TEST_F(SpiAccessTest, PhyReadThatFinishesDuringALongInterruptIsNoTimeout) {
  static_assert(VRX_IrqVector(IRQ_SPI1RX) == VEC_SPI1 && VEC_SPI1 == 23);
  (void)ReadReg(0x1E);
  ClearLog();
  unsigned bytes = 0;
  bool held = false;
  spi1Routine = [&] {
    VRX_CLR(VRX_IFS(IRQ_SPI1RX / 32)) = VRX_BIT(IRQ_SPI1RX % 32);
    // The frames of PhyReadFrames: the eleventh byte ends the first status
    // read, which finds the engine busy.
    if (held || ++bytes < 11) return;
    held = true;
    const std::uint32_t start = PLAT_CoreTimerGet();
    const std::uint32_t ticks = SYS_CLK_ClockGet() / 2000u * (QEL9000_MII_WAIT_MS + 5u);
    while (PLAT_CoreTimerGet() - start < ticks) {
    }
  };
  INTCONSET = INTCON_MVEC;
  VRX_SET(VRX_IPC(VEC_SPI1 / 4)) = (1u << 2) << ((VEC_SPI1 % 4) * 8);  // priority 1
  VRX_SET(VRX_IEC(IRQ_SPI1RX / 32)) = VRX_BIT(IRQ_SPI1RX % 32);
  PLAT_IntEnable();
  const std::uint16_t value = ReadPHYReg(PHY_ADVERTISE);
  (void)PLAT_IntDisable();
  VRX_CLR(VRX_IEC(IRQ_SPI1RX / 32)) = VRX_BIT(IRQ_SPI1RX % 32);
  spi1Routine = nullptr;
  EXPECT_TRUE(held);
  EXPECT_EQ(value, 0x05E1);
  EXPECT_EQ(QEL9000_Stats().miiTimeouts, 0u);
  EXPECT_EQ(Sent().find("PHY access did not finish"), std::string::npos);
}

TEST_F(SpiAccessTest, PhyThatNeverFinishesReadsAllOnesAndIsReportedOnce) {
  model().SetStuck(sim::Qel9000::Stuck::kMii, true);
  const sim::Nanos t0 = sim::Now();
  EXPECT_EQ(ReadPHYReg(PHY_ADVERTISE), 0xFFFF);
  const sim::Nanos took = sim::Now() - t0;
  EXPECT_GE(took, QEL9000_MII_WAIT_MS * 1000000ull);
  EXPECT_LT(took, 2 * QEL9000_MII_WAIT_MS * 1000000ull);
  // The read bit was taken back even so.
  EXPECT_EQ(model().Register(0x52) & 1u, 0u);
  model().SetStuck(sim::Qel9000::Stuck::kMii, false);
  // The engine is still on the first read: the next access is refused by
  // the model, which the driver cannot know.
  model().SetStuck(sim::Qel9000::Stuck::kMii, true);
  WritePHYReg(PHY_CONTROL2, 1);
  (void)sim::TakeMisuse();
  EXPECT_EQ(QEL9000_Stats().miiTimeouts, 2u);
  const std::string console = Sent();
  const std::string report = "PHY access did not finish within 10 ms";
  ASSERT_NE(console.find(report), std::string::npos);
  EXPECT_EQ(console.find(report, console.find(report) + 1), std::string::npos);
}

// ---- Reset ---------------------------------------------------------------------------------

// One attempt of the reset loop, after the hardware reset, from bank 0:
// the test register written until it reads back, the reset bit set (bank
// 3), the ready bits polled in a freshly selected bank 0, the test
// register read.
const std::vector<Bytes> kResetAttempt = {
    {0x56, 0x34, 0x12}, {0x16, 0x00, 0x00}, {0xC6}, {0x8E, 0x10, 0x00},
    {0xC0},             {0x1A, 0x00, 0x00}, {0x16, 0x00, 0x00},
};

TEST_F(SpiAccessTest, ResetLoopRunsOnceWhenTheResetTakesEffect) {
  ClearLog();
  const unsigned hw = model().counters().hardwareResets;
  ASSERT_EQ(Run([] { ASSERT_TRUE(QEL9000_SendSystemReset()); }), sim::Stop::kReturned);
  EXPECT_EQ(Collapse(Frames()), kResetAttempt);
  EXPECT_EQ(model().counters().hardwareResets, hw + 1);
  EXPECT_TRUE(model().SpiSelected()) << "RE9 was high when RD15 rose";
  EXPECT_EQ(QEL9000_Stats().resetRetries, 0u);
  // The strap pin is an input again, the reset line high.
  EXPECT_FALSE(sim::pins::IsOutput(sim::pins::E, 9));
  EXPECT_TRUE(sim::pins::Level(sim::pins::D, 15));
}

TEST_F(SpiAccessTest, ResetLoopRepeatsOnceWhenTheTestRegisterIsNotCleared) {
  model().IgnoreSystemResets(1);
  const unsigned taken = model().counters().systemResets;
  ClearLog();
  ASSERT_EQ(Run([] { ASSERT_TRUE(QEL9000_SendSystemReset()); }), sim::Stop::kReturned);
  std::vector<Bytes> twice = kResetAttempt;
  twice.insert(twice.end(), kResetAttempt.begin(), kResetAttempt.end());
  EXPECT_EQ(Collapse(Frames()), twice);
  EXPECT_EQ(model().counters().systemResets, taken + 1);
  EXPECT_EQ(QEL9000_Stats().resetRetries, 1u);
}

struct ResetFailureCase {
  const char* name;
  void (*breakIt)(sim::Qel9000&);
  const char* report;
};

const ResetFailureCase kResetFailures[] = {
    {"ResetNeverTakesEffect", [](sim::Qel9000& m) { m.IgnoreSystemResets(1000); },
     "controller reset does not take effect"},
    {"NeverReady", [](sim::Qel9000& m) { m.SetStuck(sim::Qel9000::Stuck::kReady, true); },
     "controller not ready after reset"},
};

class ResetFailureTest : public QelTest, public ::testing::WithParamInterface<ResetFailureCase> {};

TEST_P(ResetFailureTest, StartFailsWithinTheBoundsAndSaysWhy) {
  GetParam().breakIt(model());
  const sim::Nanos t0 = sim::Now();
  EXPECT_EQ(TryStart(), TCPIP_MAC_RES_INIT_FAIL);
  EXPECT_LT(sim::Now() - t0, (QEL9000_RESET_ATTEMPTS + 1) * QEL9000_READY_WAIT_MS * 1000000ull);
  EXPECT_EQ(QEL9000_Stats().resetFailures, 1u);
  EXPECT_NE(Sent().find(GetParam().report), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Bounds, ResetFailureTest, ::testing::ValuesIn(kResetFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QelTest, StartFailsWhenNoControllerAnswers) {
  model_.reset();  // nothing on the bus: the data line floats high
  const sim::Nanos t0 = sim::Now();
  EXPECT_EQ(TryStart(), TCPIP_MAC_RES_INIT_FAIL);
  EXPECT_LT(sim::Now() - t0, 2 * QEL9000_READY_WAIT_MS * 1000000ull);
  EXPECT_NE(Sent().find("controller does not answer on SPI"), std::string::npos);
}

// ---- The flag toggle before power-down ---------------------------------------------------

TEST_F(SpiAccessTest, PowerDownTogglesTheFlagByItsByteAndKeepsTheOthers) {
  BFSReg(FLAGS, FLAGS_CRYPTO_ENABLE);
  const std::uint16_t eirBefore = model().Register(0x1C);
  ASSERT_NE(eirBefore & FLAGS_CRYPTO_ENABLE, 0u);
  ClearLog();
  QEL9000_MACPowerDown();
  const std::vector<Bytes> frames = Frames();
  std::size_t at = 0;
  while (at < frames.size() && frames[at] != Bytes{0x1D, 0x00}) ++at;
  ASSERT_GE(at, 5u);
  ASSERT_LT(at + 4, frames.size());
  const auto high = static_cast<std::uint8_t>((eirBefore >> 8) ^ 0x80);
  EXPECT_EQ(std::vector<Bytes>(frames.begin() + static_cast<long>(at) - 5, frames.begin() + static_cast<long>(at) + 5),
            (std::vector<Bytes>{
                {0xC6}, {0x12, 0x00, 0x00},  // interrupt enable read
                {0xB2, 0x00, 0x80},          // global enable off
                {0xC0}, {0x1A, 0x00, 0x00},  // status remembered
                {0x1D, 0x00},                // the flags' high byte alone
                {0x5D, high},                // written back inverted
                {0x1A, 0x00, 0x00},          // link unchanged
                {0xC6}, {0x92, 0x00, 0x80},  // global enable back
            }));
  EXPECT_EQ(model().Register(0x1C) & FLAGS_CRYPTO_ENABLE, 0u);
  EXPECT_EQ(model().Register(0x1C) & FLAGS_LINK_CHANGED, eirBefore & FLAGS_LINK_CHANGED);
  EXPECT_NE(model().Register(0x72) & INT_ENABLE_GLOBAL, 0u);
}

// ---- What the driver knows without asking ---------------------------------------------
// The driver is the only one to move the window pointers and to start the
// transmitter and the DMA engine: a pointer already where it is wanted is
// not written, an engine seen idle is not asked again until the driver
// starts it, and the DMA mode is written only when it may be wrong.

TEST_F(SpiAccessTest, APointerAlreadyInPlaceIsNotWrittenAgain) {
  Arrive(FrameTo(kOwn, 0x0800, Counting(46)));
  ASSERT_TRUE(NextFrame());
  std::uint8_t header[20];
  ASSERT_EQ(QEL9000_MACGetArray(header, sizeof header), 20u);
  ClearLog();
  QEL9000_MACSetReadPtrInRx(20);  // where the read left it
  EXPECT_TRUE(Frames().empty());
  QEL9000_MACSetReadPtrInRx(0);
  const auto start = static_cast<std::uint16_t>(QEL9000_MACGetReadPtrInRx(nullptr));
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{OP_WRITE_UNBANKED, RX_READ_PTR, static_cast<std::uint8_t>(start),
                                           static_cast<std::uint8_t>(start >> 8)}}));

  // The transmit side, as IPv4 sends: readiness, the write pointer to the
  // base, then the header, which starts there again.
  ASSERT_TRUE(QEL9000_MACIsTxReady());
  (void)QEL9000_MACSetWritePtr(QEL9000_TXSTART);
  ClearLog();
  QEL9000_MACPutHeader(&netIf_, &kPeer, 0x0800, 46);
  const std::vector<Bytes> put = Frames();
  ASSERT_EQ(put.size(), 2u) << "the length and the header, no pointer";
  EXPECT_EQ(put[0], (Bytes{OP_WRITE | TX_LEN, 46 + 14, 0x00}));
  EXPECT_EQ(put[1].front(), OP_WRITE_GP);
}

TEST_F(SpiAccessTest, TheTransmitterSeenIdleIsAskedAgainOnlyAfterAFrameIsSent) {
  ClearLog();
  EXPECT_TRUE(QEL9000_MACIsTxReady());
  EXPECT_TRUE(QEL9000_MACIsTxReady());
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{OP_READ | CONTROL1, 0x00, 0x00}}));

  const Bytes data = Counting(46);
  QEL9000_MACPutHeader(&netIf_, &kPeer, 0x0800, static_cast<std::uint16_t>(data.size()));
  QEL9000_MACPutArray(data.data(), static_cast<std::uint16_t>(data.size()));
  QEL9000_MACFlush();
  ClearLog();
  // Busy for the frame's time on the line: every question is a read.
  EXPECT_FALSE(QEL9000_MACIsTxReady());
  EXPECT_FALSE(QEL9000_MACIsTxReady());
  EXPECT_EQ(Frames().size(), 2u);
  AdvanceUs(20);
  EXPECT_TRUE(QEL9000_MACIsTxReady());
  EXPECT_TRUE(QEL9000_MACIsTxReady());
  EXPECT_EQ(Frames().size(), 3u);
  EXPECT_EQ(capture_.sent.size(), 1u);
}

TEST_F(SpiAccessTest, AChecksumAfterAChecksumStartsAtOnceAndACopyIsWaitedFor) {
  (void)QEL9000_MACSetWritePtr(0);
  const Bytes data = Counting(64);
  QEL9000_MACPutArray(data.data(), 64);
  (void)QEL9000_MACSetReadPtr(0);
  const std::uint16_t expect = QEL9000_CalcIPBufferChecksum(64);  // the first asks and sets the mode

  ClearLog();
  EXPECT_EQ(QEL9000_CalcIPBufferChecksum(64), expect);
  std::vector<Bytes> frames = Collapse(Frames());
  EXPECT_EQ(frames, (std::vector<Bytes>{{OP_WRITE | DMA_SOURCE, 0x00, 0x00},
                                        {OP_WRITE | DMA_LEN, 64, 0x00},
                                        {OP_BIT_SET | CONTROL1, CONTROL1_DMA_START, 0x00},
                                        {OP_READ | CONTROL1, 0x00, 0x00},
                                        {OP_READ | DMA_CHECKSUM, 0x00, 0x00}}));

  // A copy runs on after it returns: the next checksum waits for it and
  // puts the engine back into checksum mode, and still sums the right bytes.
  QEL9000_MACMemCopyAsync(0x0100, 0x0000, 64);
  ClearLog();
  EXPECT_EQ(QEL9000_CalcIPBufferChecksum(64), expect);
  frames = Collapse(Frames());
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0], (Bytes{OP_READ | CONTROL1, 0x00, 0x00})) << "waits for the copy";
  EXPECT_EQ(frames[3], (Bytes{OP_BIT_CLEAR | CONTROL1, CONTROL1_DMA_MODE, 0x00})) << "back to checksum mode";
  EXPECT_EQ(model().counters().dmaCopies, 1u);
}

}  // namespace
}  // namespace qeltest
