// The controller model's own side: how it stores a received frame, what
// it counts as the firmware's misuse (strict mode), the strap and the reset
// line, and the link's transitions.
#include <string>

#include "platform/regs/gpio.h"
#include "sim/core/pins.h"
#include "tcpip/drivers/qel9000/qel9000_private.h"
#include "tests/unit/tcpip/drivers/qel9000/qel_fixture.h"

namespace qeltest {
namespace {

using namespace qel9000;
using sim::Qel9000;

class ModelTest : public QelTest {
 protected:
  void SetUp() override {
    QelTest::SetUp();
    Start();
  }
};

std::uint32_t Crc32(const Bytes& b) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t x : b) {
    crc ^= x;
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

TEST_F(ModelTest, FrameIsStoredWithHeaderPaddingAndFcs) {
  const Bytes unicast = FrameTo(kOwn, 0x0800, Counting(30, 1));
  Arrive(unicast);
  Arrive(FrameTo(kBroadcast, 0x0806, Counting(100)));
  Bytes padded = unicast;
  padded.resize(60, 0);
  // 8 header bytes, 60 frame bytes, 4 FCS bytes: the next frame 72 on.
  const std::uint16_t at = QEL9000_RXSTART;
  const std::uint16_t next = at + 72;
  auto byte = [&](unsigned i) { return model().Memory(at + i); };
  EXPECT_EQ(byte(0) | byte(1) << 8, next);
  EXPECT_EQ(byte(2) | byte(3) << 8, 64) << "the byte count includes the FCS";
  EXPECT_EQ(byte(4), 0x80) << "ReceiveOk";
  EXPECT_EQ(byte(5), 0x00);
  EXPECT_EQ(byte(6), 0x10) << "UnicastMatch";
  EXPECT_EQ(byte(7), 0x00) << "Zero";
  for (unsigned i = 0; i < 60; ++i) ASSERT_EQ(byte(8 + i), padded[i]) << i;
  const std::uint32_t fcs = Crc32(padded);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(byte(68 + i), static_cast<std::uint8_t>(fcs >> (8 * i)));
  // The broadcast frame's status.
  EXPECT_EQ(model().Memory(next + 2) | model().Memory(next + 3) << 8, 118);
  EXPECT_EQ(model().Memory(next + 5), 0x02) << "Broadcast";
  EXPECT_EQ(model().Memory(next + 6), 0x20) << "BroadcastMatch";
  EXPECT_EQ(model().Pending(), 2u);
  EXPECT_NE(model().Register(FLAGS) & FLAGS_PACKET_PENDING, 0u);
}

TEST_F(ModelTest, FramesDropWithoutReceptionOrLinkWhenTooLongAndOutsideTheFilter) {
  Arrive(FrameTo(kOwn, 0x0800, Bytes(1600 - 14)));
  EXPECT_EQ(model().counters().rxDroppedTooLong, 1u);
  // The reset filter is never promiscuous and takes no multicast.
  Arrive(FrameTo(MAC_ADDR{{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB}}, 0x0800, Counting(46)));
  EXPECT_EQ(model().counters().rxDroppedFilter, 1u);
  BFCReg(CONTROL1, CONTROL1_RX_ENABLE);
  Arrive(FrameTo(kOwn, 0x0800, Counting(46)));
  EXPECT_EQ(model().counters().rxDroppedOff, 1u);
  BFSReg(CONTROL1, CONTROL1_RX_ENABLE);
  model().SetCable(Qel9000::Cable::kCrossed);  // the selector is low: no link
  Arrive(FrameTo(kOwn, 0x0800, Counting(46)));
  EXPECT_EQ(model().counters().rxDroppedNoLink, 1u);
  EXPECT_EQ(model().counters().rxFrames, 0u);
}

// At 100 Mbit/s a byte takes 80 ns, and a frame of 60 bytes on the line is
// 8 + 60 + 4 = 72 bytes long: 5760 ns; one of 1000 bytes 80,960 ns.
TEST_F(ModelTest, FramesTakeTheirTimeOnTheLineBothWays) {
  constexpr sim::Nanos kShort = 5760;
  constexpr sim::Nanos kLong = 80960;
  constexpr sim::Nanos kGap = 12 * 80;
  static_assert(Qel9000::WireTime(60) == kShort && Qel9000::WireTime(1000) == kLong);

  // Two frames handed over at once: the first is whole after its time,
  // the second after the first, its gap and its own time.
  const sim::Nanos t0 = sim::Now();
  sim::wire::Receive(FrameTo(kOwn, 0x0800, Bytes(1000 - 14)).data(), 1000);
  sim::wire::Receive(FrameTo(kOwn, 0x0800, Counting(46)).data(), 60);
  sim::RunUntil(t0 + kLong - 100);
  EXPECT_EQ(model().counters().rxFrames, 0u) << "not whole yet";
  sim::RunUntil(t0 + kLong + 100);
  EXPECT_EQ(model().counters().rxFrames, 1u);
  sim::RunUntil(t0 + kLong + kGap + kShort - 100);
  EXPECT_EQ(model().counters().rxFrames, 1u);
  sim::RunUntil(t0 + kLong + kGap + kShort + 100);
  EXPECT_EQ(model().counters().rxFrames, 2u);

  // A frame sent reaches the segment once its last bit is out; the
  // transmitter is busy until the gap after it is over too.
  capture_.sent.clear();
  const Bytes data = Counting(46);
  QEL9000_MACPutHeader(&netIf_, &kPeer, 0x0800, static_cast<std::uint16_t>(data.size()));
  QEL9000_MACPutArray(data.data(), static_cast<std::uint16_t>(data.size()));
  QEL9000_MACFlush();
  const sim::Nanos sent = sim::Now();
  sim::RunUntil(sent + kShort - 200);
  EXPECT_TRUE(capture_.sent.empty());
  sim::RunUntil(sent + kShort + 100);
  EXPECT_EQ(capture_.sent.size(), 1u);
  EXPECT_NE(model().Register(CONTROL1) & CONTROL1_TX_REQUEST, 0u) << "busy through the gap";
  sim::RunUntil(sent + kShort + kGap + 100);
  EXPECT_EQ(model().Register(CONTROL1) & CONTROL1_TX_REQUEST, 0u);

  // What is still on the line when the cable goes is lost, either way.
  capture_.sent.clear();
  QEL9000_MACPutHeader(&netIf_, &kPeer, 0x0800, static_cast<std::uint16_t>(data.size()));
  QEL9000_MACPutArray(data.data(), static_cast<std::uint16_t>(data.size()));
  QEL9000_MACFlush();
  sim::wire::Receive(FrameTo(kOwn, 0x0800, Counting(46)).data(), 60);
  sim::Advance(1000);
  sim::wire::SetCable(false);
  sim::Advance(1000000);
  sim::wire::SetCable(true);
  EXPECT_EQ(model().counters().rxFrames, 2u);
  EXPECT_TRUE(capture_.sent.empty());
}

TEST_F(ModelTest, EveryLinkTransitionSetsTheFlag) {
  BFCReg(FLAGS, FLAGS_LINK_CHANGED);
  const unsigned changes = model().counters().linkChanges;
  sim::wire::SetCable(false);
  EXPECT_FALSE(model().LinkUp());
  EXPECT_EQ(ReadReg(STATUS) & STATUS_LINK, 0u);
  EXPECT_NE(ReadReg(FLAGS) & FLAGS_LINK_CHANGED, 0u);
  BFCReg(FLAGS, FLAGS_LINK_CHANGED);
  sim::wire::SetCable(true);
  EXPECT_NE(ReadReg(FLAGS) & FLAGS_LINK_CHANGED, 0u);
  EXPECT_NE(ReadReg(STATUS) & STATUS_LINK, 0u);
  EXPECT_EQ(model().counters().linkChanges, changes + 2);
  // A cable that needs the other selector position takes the link down.
  model().SetCable(Qel9000::Cable::kCrossed);
  EXPECT_FALSE(model().LinkUp());
  LATBSET = VRX_BIT(3);
  EXPECT_TRUE(model().LinkUp());
}

// ---- Misuse ------------------------------------------------------------------------------------

struct MisuseCase {
  const char* name;
  void (*act)();
  const char* report;
};

const std::uint8_t kTwo[2] = {1, 2};

const MisuseCase kMisuse[] = {
    {"UnknownOpcode", [] { Execute0(0x3C); }, "unknown opcode 0x3c"},
    {"BytesAfterBankSelect", [] { (void)Execute2(0xC2, 0); }, "after the one-byte command"},
    {"TailOutsideTheRing", [] { WriteReg(RX_TAIL, 0x0100); }, "receive tail 0x0100 outside the ring"},
    {"OddTail", [] { WriteReg(RX_TAIL, 0x1001); }, "receive tail 0x1001"},
    {"ReadOnlyRegister", [] { WriteReg(STATUS, 0); }, "write of read-only register 0x1a"},
    {"ReleaseWithNothingPending", [] { BFSReg(CONTROL1, CONTROL1_RELEASE); }, "released with none pending"},
    {"RingMovedWhileReceiving", [] { WriteReg(RX_START, 0x1000); }, "moved while receiving"},
    {"TransmitOfNoBytes", [] { WriteReg(TX_LEN, 0); BFSReg(CONTROL1, CONTROL1_TX_REQUEST); }, "transmit of 0 bytes"},
    {"TransmitIntoTheRing",
     [] {
       WriteReg(TX_START, 0x0600);
       WriteReg(TX_LEN, 0x100);
       BFSReg(CONTROL1, CONTROL1_TX_REQUEST);
     },
     "reaches into the receive ring"},
    {"TransmitWithTheWrongDuplex",
     [] {
       BFCReg(FLAGS, FLAGS_LINK_CHANGED);  // the flush then leaves the MAC at half duplex
       WriteReg(TX_LEN, 60);
       QEL9000_MACFlush();
     },
     "in half duplex on a full-duplex link"},
    {"WriteIntoTheFrameInFlight",
     [] {
       WriteReg(TX_START, 0);
       WriteReg(TX_LEN, 1000);
       BFSReg(MAC_CONTROL2, MAC_CONTROL2_FULL_DUPLEX);
       BFSReg(CONTROL1, CONTROL1_TX_REQUEST);
       WriteReg(GP_WRITE_PTR, 10);
       WriteMemoryWindow(GP_WINDOW, kTwo, 2);
       for (int i = 0; i < 1000 && (ReadReg(CONTROL1) & CONTROL1_TX_REQUEST) != 0; ++i) {
       }
     },
     "into the frame being transmitted"},
    {"PhyAtAnotherAddress",
     [] {
       WriteReg(MII_ADDRESS, 0x0204);
       WriteReg(MII_COMMAND, MII_COMMAND_READ);
       WriteReg(MII_COMMAND, 0);
     },
     "PHY read at PHY address 2"},
};

class MisuseTest : public ModelTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(MisuseTest, IsReported) {
  GetParam().act();
  const std::string misuse = sim::TakeMisuse();
  EXPECT_NE(misuse.find(GetParam().report), std::string::npos) << misuse;
}

INSTANTIATE_TEST_SUITE_P(Strict, MisuseTest, ::testing::ValuesIn(kMisuse),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Strap and reset line -------------------------------------------------------------------------

TEST_F(QelTest, WithoutTheStrapTheControllerStaysOffTheBus) {
  // Power-on with RE9 floating low: the SPI interface is not selected.
  EXPECT_FALSE(model().SpiSelected());
  // The SPI layer alone, without a start: it needs only the chip select.
  wiring = kBoardWiring;
  LATDSET = VRX_BIT(14);
  TRISDCLR = VRX_BIT(14);
  EXPECT_EQ(ReadReg(USER_START), 0xFFFF) << "nobody drives the data line";
  EXPECT_NE(sim::TakeMisuse().find("the SPI interface is off"), std::string::npos);
  // A reset released with RE9 low keeps it so.
  LATDCLR = VRX_BIT(15);
  TRISDCLR = VRX_BIT(15);
  LATDSET = VRX_BIT(15);
  EXPECT_FALSE(model().SpiSelected());
  // Frames in reset are misuse too.
  LATDCLR = VRX_BIT(15);
  (void)ReadReg(USER_START);
  EXPECT_NE(sim::TakeMisuse().find("held in reset"), std::string::npos);
}

}  // namespace
}  // namespace qeltest
