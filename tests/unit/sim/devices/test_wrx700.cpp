// The Wi-Fi module's model on its own, driven frame by frame over SPI
// channel 1 as the firmware would: reset values and boot, when a move
// completes, one signal per queued item, the pools and the receive rules,
// the checksum, the host-control reset, what strict mode reports as the
// host's misuse, and that no secret reaches the trace or the status output.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bsp/trellisk/vrxq/bsp_wifi.h"
#include "platform/plib_spi.h"
#include "platform/regs/gpio.h"
#include "sim/core/pins.h"
#include "sim/devices/wrx700.h"
#include "tcpip/wifi/wf_registers.h"
#include "tests/unit/support/board_test.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// SPI clock divider: a byte takes 8 * 8 = 64 peripheral clocks, 0.8 us at 80 MHz.
constexpr unsigned kDivider = 8;

// Joins whatever it is asked to.
class OpenAir final : public sim::Wrx700Air {
 public:
  // Ignores the profile and the second argument, so a connection attempt in these tests cannot
  // fail at the access point, whatever was configured.
  JoinResult Join(const Profile&, const Bytes&) override {
    JoinResult r;
    r.joined = true;
    r.channel = 11;
    return r;
  }
};

// Plays the host. After SetUp the module is still held in reset, so a test begins with Boot(), or
// with Release() when it wants to look at the module while it is booting.
class Wrx700ModelTest : public smtest::BoardTest {
 public:
  void SetUp() override {
    BoardTest::SetUp();
    SpiChnOpen(BSP_WIFI.spiChannel, SPI_OPEN_MSTEN | SPI_OPEN_CKP_HIGH | SPI_OPEN_SMP_END, kDivider);
    // The level is set before the pin becomes an output, so chip select goes straight to its idle
    // high and no frame seems to start.
    VRX_PinHigh(BSP_WIFI.chipSelect);
    VRX_PinOutput(BSP_WIFI.chipSelect);
    model_.emplace(WRX700_WIRING{BSP_WIFI.spiChannel, BSP_WIFI.chipSelect, BSP_WIFI.reset, BSP_WIFI.hibernate});
    model().SetAir(&air_);
  }
  // The base class tears down while the model still exists. The model is then destroyed here and
  // not with the fixture's members, because air_ is declared after model_ and would be gone first
  // while the model still pointed to it.
  void TearDown() override {
    BoardTest::TearDown();
    model_.reset();
  }
  // Valid only between SetUp and TearDown; the optional is not checked.
  sim::Wrx700& model() { return *model_; }

  // The host's side, frame by frame (public for the misuse table).

  // The reset pin driven high: the module leaves its pin reset and boots.
  void Release() {
    // High first, then output, so that driving the pin does not begin with a low pulse that would
    // hold the module in reset.
    VRX_PinHigh(BSP_WIFI.reset);
    VRX_PinOutput(BSP_WIFI.reset);
  }
  // A failing ASSERT in this helper returns from the helper alone; the calling test carries on
  // with a module that has not booted.
  void Boot() {
    Release();
    AdvanceNs(sim::Wrx700::kBootTime);
    ASSERT_TRUE(model().Booted());
  }

  // SPI sends and receives at once, so each byte written brings one back. It must be read even
  // when nobody wants it, or the next byte would overrun the receive buffer. The wait is bounded
  // to 10000 polls.
  std::uint8_t Byte(std::uint8_t out) {
    SpiChnWriteC(BSP_WIFI.spiChannel, out);
    for (int i = 0; i < 10000 && !SpiChnDataRdy(BSP_WIFI.spiChannel); ++i) {
    }
    return static_cast<std::uint8_t>(SpiChnReadC(BSP_WIFI.spiChannel));
  }
  // One chip-select frame; answers what came back.
  Bytes Frame(const Bytes& mosi) {
    // As long as mosi. Element 0 came back while the register byte was still going out, so
    // register contents start at element 1.
    Bytes miso;
    VRX_PinLow(BSP_WIFI.chipSelect);
    for (std::uint8_t b : mosi) miso.push_back(Byte(b));
    VRX_PinHigh(BSP_WIFI.chipSelect);
    return miso;
  }
  void W8(std::uint8_t reg, std::uint8_t v) { (void)Frame({reg, v}); }
  // Registers of 16 bits travel high byte first: 0x1234 goes out as the register number, 0x12,
  // 0x34.
  void W16(std::uint8_t reg, std::uint16_t v) {
    (void)Frame({reg, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  }
  // The mask marks the register byte as a read, and the zero after it only clocks the answer out.
  std::uint8_t R8(std::uint8_t reg) { return Frame({static_cast<std::uint8_t>(reg | WF_READ_REGISTER_MASK), 0})[1]; }
  std::uint16_t R16(std::uint8_t reg) {
    const Bytes b = Frame({static_cast<std::uint8_t>(reg | WF_READ_REGISTER_MASK), 0, 0});
    return static_cast<std::uint16_t>((b[1] << 8) | b[2]);
  }
  // Registers behind the index are reached in two frames, the first choosing the register and the
  // second reading its value. Any other use of the index register in between would change what is
  // read.
  std::uint16_t Indirect(std::uint16_t reg) {
    W16(WF_INDEX_ADDR_REG, reg);
    return R16(WF_INDEX_DATA_REG);
  }
  // Sets the window's index in one frame and sends the whole block in a second. Something must be
  // mounted in the window, or the model reports misuse. With empty data the second frame is the
  // register byte alone.
  void WriteData(unsigned w, std::uint16_t index, const Bytes& data) {
    W16(g_RawIndexReg[w], index);
    Bytes f{g_RawDataReg[w]};
    f.insert(f.end(), data.begin(), data.end());
    (void)Frame(f);
  }
  // Asks for n + 1 bytes because the first one answers the register byte, and drops that one.
  // Index and length must stay inside the mounted buffer: a read that runs past its end is
  // reported.
  Bytes ReadData(unsigned w, std::uint16_t index, std::size_t n) {
    W16(g_RawIndexReg[w], index);
    Bytes f(n + 1, 0);
    f[0] = static_cast<std::uint8_t>(g_RawDataReg[w] | WF_READ_REGISTER_MASK);
    Bytes b = Frame(f);
    return Bytes(b.begin() + 1, b.end());
  }
  // A move and its result, once it has had time to complete.
  std::uint16_t Move(unsigned w, std::uint8_t code, bool dest, std::uint16_t size) {
    // Writing the control word starts the move, which completes only some time after the frame.
    // Twice the default latency leaves a margin before the result is read. The result depends on
    // the move: the size mounted or allocated, 0 when there was no room or nothing to mount, or
    // the checksum for RAW_MAC_CHECKSUM.
    W16(g_RawCtrl0Reg[w], WF_RawMoveWord(code, dest, size));
    AdvanceNs(2 * sim::Wrx700::kDefaultMoveLatency);
    return R16(g_RawCtrl1Reg[w]);
  }
  // A request as the firmware sends one, and its confirm as it reads it.
  Bytes Request(const Bytes& request) {
    // Allocates the largest management buffer whatever the request's length; the hand-over further
    // down tells the module how many bytes count.
    EXPECT_EQ(Move(RAW_MGMT_TX_ID, RAW_MGMT_POOL, true, WF_MAX_TX_MGMT_MSG_SIZE), WF_MAX_TX_MGMT_MSG_SIZE);
    WriteData(RAW_MGMT_TX_ID, 0, request);
    (void)Move(RAW_MGMT_TX_ID, RAW_MAC, false, static_cast<std::uint16_t>(request.size()));
    AdvanceNs(2 * sim::Wrx700::kDefaultConfirmLatency);
    // Acknowledged before the mount. Mounting one message makes the module signal the next, and an
    // acknowledgement sent afterwards would wipe out that new signal.
    W8(WF_HOST_INTR_REG, WF_HOST_INT_MGMT_MSG);
    // A mount from the module passes size 0, and the result is the length of the message found.
    // The buffer goes back to the pool after reading, since the next mount needs an empty window.
    const std::uint16_t n = Move(RAW_MGMT_RX_ID, RAW_MAC, true, 0);
    Bytes confirm = ReadData(RAW_MGMT_RX_ID, 0, n);
    (void)Move(RAW_MGMT_RX_ID, RAW_MGMT_POOL, false, 0);
    return confirm;
  }
  // The confirm says only that the request was accepted. The connection itself comes after the
  // join time, to which 1 ms is added as a margin.
  void Connect() {
    const Bytes c = Request({WF_MGMT_REQUEST_TYPE, WF_CM_CONNECT_SUBYTPE, WF_CP_PROFILE_ID, 0});
    ASSERT_EQ(c[wf_confirm_wire::kResult], WF_SUCCESS);
    AdvanceNs(sim::Wrx700::kJoinTime + 1'000'000);
    ASSERT_EQ(model().ConnectionState(), WF_CSTATE_CONNECTED_INFRASTRUCTURE);
    // The connect result is the module's to offer; take it.
    W8(WF_HOST_INTR_REG, WF_HOST_INT_MGMT_MSG);
    // The event is four bytes long. If it stayed queued, the next Request() would mount it and
    // take it for its confirm.
    ASSERT_EQ(Move(RAW_MGMT_RX_ID, RAW_MAC, true, 0), 4);
    (void)Move(RAW_MGMT_RX_ID, RAW_MGMT_POOL, false, 0);
  }
  // Builds an Ethernet frame of 14 + payload bytes: destination, source 50:51:52:53:54:55, the
  // type with its high byte first, then 0x33 as filler. A payload of 46 gives 60 bytes. Whether
  // type is a protocol or a length is for the receiver to decide.
  static Bytes FrameTo(const std::array<std::uint8_t, 6>& dst, std::uint16_t type, std::size_t payload) {
    Bytes f(dst.begin(), dst.end());
    for (int i = 0; i < 6; ++i) f.push_back(static_cast<std::uint8_t>(0x50 + i));
    f.push_back(static_cast<std::uint8_t>(type >> 8));
    f.push_back(static_cast<std::uint8_t>(type));
    f.resize(f.size() + payload, 0x33);
    return f;
  }

  // An optional, so that the model can be built after the board and the pins are set up and
  // destroyed before air_.
  std::optional<sim::Wrx700> model_;
  OpenAir air_;
};

TEST_F(Wrx700ModelTest, RegistersReadTheirResetValuesOnceBooted) {
  Boot();
  struct Case {
    std::uint8_t reg;
    unsigned width;
    std::uint16_t value;
  };
  const Case cases[] = {
      {WF_HOST_INTR_REG, 8, 0},
      {WF_HOST_MASK_REG, 8, 0},
      {WF_HOST_INTR2_REG, 16, 0},
      {WF_HOST_MASK2_REG, 16, 0},
      {WF_DATA_TX_SPACE_REG, 16, WF_TX_SPACE_MASK},  // 6088 free, shown as 4095
      {WF_MGMT_TX_SPACE_REG, 16, sim::Wrx700::kMgmtPool},
      {WF_HOST_CTRL_REG, 16, 0},
      {WF_POWER_CTRL_REG, 16, 0},
      {g_RawStatusReg[RAW_DATA_RX_ID], 16, WF_RAW_STATUS_INDEX_BAD},  // nothing mounted
      {g_RawStatusReg[RAW_DATA_TX_ID], 16, 0},                        // the scratch buffer
      {g_RawIndexReg[RAW_SCRATCH_ID], 16, 0},
      {g_RawCtrl1Reg[RAW_MGMT_RX_ID], 16, 0},
  };
  for (const Case& c : cases) {
    // The cast makes the trace show a number; a std::uint8_t would print as a character.
    SCOPED_TRACE(int{c.reg});
    EXPECT_EQ(c.width == 8 ? R8(c.reg) : R16(c.reg), c.value);
  }
  EXPECT_EQ(Indirect(WF_HW_STATUS_REG), WF_HW_STATUS_RESET_DONE);
  EXPECT_EQ(Indirect(WF_WAKE_STATUS_REG), 0) << "awake";
  EXPECT_TRUE(sim::pins::Level(sim::pins::E, 8)) << "the interrupt output idles high";
}

TEST_F(Wrx700ModelTest, TheModuleBootsAfterItsResetIsReleased) {
  Release();
  // The indirect registers and the space registers can be read while the module boots, and give 0.
  // A window register read at this stage is misuse, as the strict cases below show.
  EXPECT_EQ(Indirect(WF_HW_STATUS_REG), 0);
  EXPECT_EQ(R16(WF_DATA_TX_SPACE_REG), 0);
  AdvanceNs(sim::Wrx700::kBootTime);
  EXPECT_EQ(Indirect(WF_HW_STATUS_REG), WF_HW_STATUS_RESET_DONE);
  EXPECT_NE(R16(WF_DATA_TX_SPACE_REG), 0);
  // The host-control reset starts it over.
  W16(WF_HOST_CTRL_REG, WF_HOST_CTRL_RESET);
  // The reset bit does not clear itself. The host has to write it back to 0, and the full boot
  // time then has to pass again.
  W16(WF_HOST_CTRL_REG, 0);
  EXPECT_EQ(Indirect(WF_HW_STATUS_REG), 0);
  AdvanceNs(sim::Wrx700::kBootTime);
  EXPECT_EQ(Indirect(WF_HW_STATUS_REG), WF_HW_STATUS_RESET_DONE);
  // One reset through the pin and one through the host-control register.
  EXPECT_EQ(model().counters().resets, 2u);
}

TEST_F(Wrx700ModelTest, AMoveCompletesAfterItsFrameAndNotInsideIt) {
  Boot();
  // A finished move reaches the interrupt pin through two levels: its own bit in the second-level
  // mask, then the summary bit in the first-level mask.
  W16(WF_HOST_MASK2_REG, WF_HOST_INT2_ENABLED);
  W8(WF_HOST_MASK_REG, WF_HOST_INT_ENABLED);
  // Written with W16 and not through Move(), which would wait until the move is over and miss the
  // state in between.
  W16(g_RawCtrl0Reg[RAW_SCRATCH_ID], WF_RawMoveWord(RAW_SCRATCH_POOL, true, 0));
  EXPECT_EQ(R16(WF_HOST_INTR2_REG), 0) << "not yet";
  EXPECT_TRUE(sim::pins::Level(sim::pins::E, 8));
  AdvanceNs(sim::Wrx700::kDefaultMoveLatency);
  EXPECT_EQ(R16(WF_HOST_INTR2_REG), WF_HOST_INT2_RAW4_DONE);
  EXPECT_EQ(R8(WF_HOST_INTR_REG), WF_HOST_INT_INT2) << "the second-level summary";
  EXPECT_FALSE(sim::pins::Level(sim::pins::E, 8)) << "the line is low";
  EXPECT_EQ(R16(g_RawCtrl1Reg[RAW_SCRATCH_ID]), sim::Wrx700::kScratchSize);
  // There is one scratch buffer, in window 1 after boot. Mounting it in window 4 takes it from
  // there and leaves window 1 without a valid index.
  EXPECT_EQ(R16(g_RawStatusReg[RAW_DATA_TX_ID]), WF_RAW_STATUS_INDEX_BAD) << "the scratch left window 1";
  // Writing ones acknowledges the second-level bits. The summary bit follows without a write of
  // its own, and the line goes back to high.
  W16(WF_HOST_INTR2_REG, WF_HOST_INT2_MOVES);
  EXPECT_EQ(R8(WF_HOST_INTR_REG), 0);
  EXPECT_TRUE(sim::pins::Level(sim::pins::E, 8));
}

TEST_F(Wrx700ModelTest, EachQueuedItemIsSignalledOnceAndOfferedAtItsMount) {
  Boot();
  W8(WF_HOST_MASK_REG, WF_HOST_INT_MGMT_MSG);
  model().QueueManagementMessage({WF_MGMT_INDICATE_TYPE, WF_EVENT_SCAN_RESULTS_READY_SUBTYPE, 1});
  model().QueueManagementMessage({WF_MGMT_INDICATE_TYPE, WF_EVENT_SCAN_RESULTS_READY_SUBTYPE, 2});
  EXPECT_EQ(R8(WF_HOST_INTR_REG), WF_HOST_INT_MGMT_MSG);
  // The second message is already waiting, yet the acknowledged signal stays down. What announces
  // the second message is the mount of the first one.
  W8(WF_HOST_INTR_REG, WF_HOST_INT_MGMT_MSG);
  AdvanceUs(100);
  EXPECT_EQ(R8(WF_HOST_INTR_REG), 0) << "acknowledged and not raised again before a mount";
  EXPECT_EQ(Move(RAW_MGMT_RX_ID, RAW_MAC, true, 0), 3);
  // Type, subtype and the last byte, which tells the two queued messages apart: 1 is the first, so
  // they are offered in order.
  EXPECT_EQ(ReadData(RAW_MGMT_RX_ID, 0, 3), (Bytes{4, 11, 1}));
  EXPECT_EQ(R8(WF_HOST_INTR_REG) & WF_HOST_INT_MGMT_MSG, WF_HOST_INT_MGMT_MSG) << "the next one is offered";
  (void)Move(RAW_MGMT_RX_ID, RAW_MGMT_POOL, false, 0);
  W8(WF_HOST_INTR_REG, WF_HOST_INT_MGMT_MSG);
  EXPECT_EQ(Move(RAW_MGMT_RX_ID, RAW_MAC, true, 0), 3);
  // Starts at index 2 to fetch the distinguishing byte alone.
  EXPECT_EQ(ReadData(RAW_MGMT_RX_ID, 2, 1), (Bytes{2}));
  EXPECT_EQ(R8(WF_HOST_INTR_REG) & WF_HOST_INT_MGMT_MSG, 0) << "nothing more to offer";
  (void)Move(RAW_MGMT_RX_ID, RAW_MGMT_POOL, false, 0);
  EXPECT_EQ(Move(RAW_MGMT_RX_ID, RAW_MAC, true, 0), 0) << "a mount of nothing";
  // Mounting from an empty queue gives size 0 and is counted.
  EXPECT_EQ(model().counters().emptyMounts, 1u);
}

TEST_F(Wrx700ModelTest, AllocationsComeFromThePoolsAndGoBackAtTheHandOver) {
  Boot();
  // Takes all but 100 bytes out of the management pool, so that a request buffer of the usual size
  // cannot be had.
  model().HoldMgmtPool(sim::Wrx700::kMgmtPool - 100);
  EXPECT_EQ(R16(WF_MGMT_TX_SPACE_REG), 100);
  // A refused allocation gives 0 and leaves the window empty, so the retry after the pool is
  // released can use the same window.
  EXPECT_EQ(Move(RAW_MGMT_TX_ID, RAW_MGMT_POOL, true, WF_MAX_TX_MGMT_MSG_SIZE), 0) << "no room";
  model().HoldMgmtPool(0);
  EXPECT_EQ(Move(RAW_MGMT_TX_ID, RAW_MGMT_POOL, true, WF_MAX_TX_MGMT_MSG_SIZE), WF_MAX_TX_MGMT_MSG_SIZE);
  EXPECT_EQ(R16(WF_MGMT_TX_SPACE_REG), sim::Wrx700::kMgmtPool - WF_MAX_TX_MGMT_MSG_SIZE);
  EXPECT_EQ(ReadData(RAW_MGMT_TX_ID, 0, 4), (Bytes{0, 0, 0, 0})) << "zero-filled, index 0";
  WriteData(RAW_MGMT_TX_ID, 0, {WF_MGMT_REQUEST_TYPE, WF_CM_GET_CONNECTION_STATUS_SUBYTPE});
  (void)Move(RAW_MGMT_TX_ID, RAW_MAC, false, 2);
  // Handing the request over gives its whole allocation back, not just the two bytes that were
  // sent.
  EXPECT_EQ(R16(WF_MGMT_TX_SPACE_REG), sim::Wrx700::kMgmtPool);
  EXPECT_EQ(model().Requests().back(), (Bytes{2, 30}));
  // The data pool: a transmit buffer returned unsent.
  ASSERT_EQ(Move(RAW_DATA_TX_ID, RAW_SCRATCH_POOL, false, 0), 0);  // the scratch out of window 1
  EXPECT_EQ(Move(RAW_DATA_TX_ID, RAW_DATA_POOL, true, WF_MAX_DATA_TX_BUFFER), WF_MAX_DATA_TX_BUFFER);
  (void)Move(RAW_DATA_TX_ID, RAW_DATA_POOL, false, 0);
  // The register stops at 4095 while the pool holds 6088, so this shows that at least 4095 bytes
  // are free, not the exact amount.
  EXPECT_EQ(R16(WF_DATA_TX_SPACE_REG), WF_TX_SPACE_MASK);
}

TEST_F(Wrx700ModelTest, TheChecksumPadsAnOddLastByte) {
  Boot();
  struct Case {
    Bytes data;
    std::uint16_t sum;
  };
  // The sum is the complement of the 16-bit ones' complement sum. 0x0102 + 0x0300 = 0x0402 gives
  // 0xFBFD. 0xFFFF + 0x0001 = 0x10000 folds its carry back in to 0x0001 and gives 0xFFFE. No data
  // leaves a sum of 0, hence 0xFFFF.
  const Case cases[] = {
      {{0x01}, 0xFEFF},              // 0x0100
      {{0x01, 0x02, 0x03}, 0xFBFD},  // 0x0102 + 0x0300
      {{0xFF, 0xFF, 0x00, 0x01}, 0xFFFE},  // an end-around carry
      {{}, 0xFFFF},
  };
  for (const Case& c : cases) {
    WriteData(RAW_DATA_TX_ID, 0, c.data);  // window 1 holds the scratch buffer
    // Sets the index back to the start of the data just written, so that the checksum covers
    // exactly those bytes.
    W16(g_RawIndexReg[RAW_DATA_TX_ID], 0);
    EXPECT_EQ(Move(RAW_DATA_TX_ID, RAW_MAC_CHECKSUM, false, static_cast<std::uint16_t>(c.data.size())), c.sum);
  }
}

TEST_F(Wrx700ModelTest, FramesReachTheHostOnlyWhileConnectedAndAddressedToIt) {
  Boot();
  const auto own = model().Address();
  EXPECT_FALSE(model().ReceiveFrame(FrameTo(own, 0x0800, 46))) << "not connected";
  Connect();
  EXPECT_TRUE(model().ReceiveFrame(FrameTo(own, 0x0800, 46)));
  EXPECT_TRUE(model().ReceiveFrame(FrameTo({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x0806, 28)));
  const std::array<std::uint8_t, 6> group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
  EXPECT_FALSE(model().ReceiveFrame(FrameTo(group, 0x0800, 46))) << "no filter for the group";
  // 0x05DC is 1500. Values below 0x0600 in this field are lengths and not protocol types, so the
  // frame is dropped even though it is addressed to the module.
  EXPECT_FALSE(model().ReceiveFrame(FrameTo(own, 0x05DC, 46))) << "an 802.3 length";
  const Bytes filter = Request({WF_MGMT_REQUEST_TYPE, WF_SET_PARAM_SUBTYPE, 0, PARAM_COMPARE_ADDRESS, 4, 6,
                                0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB});
  ASSERT_EQ(filter[wf_confirm_wire::kResult], WF_SUCCESS);
  EXPECT_TRUE(model().ReceiveFrame(FrameTo(group, 0x0800, 46)));
  // Three frames are queued already, own, broadcast and group. Of these ten, five more fit and
  // five are dropped, which puts the limit at eight.
  for (int i = 0; i < 10; ++i) (void)model().ReceiveFrame(FrameTo(own, 0x0800, 46));
  EXPECT_EQ(model().QueuedData(), sim::Wrx700::kRxQueueLimit);
  // One frame before the connection, two refused while connected (the unfiltered group and the
  // 802.3 length), and five at the full queue. Of these, only the group frame counts as dropped by
  // the filter.
  EXPECT_EQ(model().counters().rxDropped, 1u + 2u + 5u);
  EXPECT_EQ(model().counters().rxDroppedFilter, 1u);
  EXPECT_EQ(model().counters().rxDroppedQueueFull, 5u);
  // The first one as the host mounts it.
  W8(WF_HOST_INTR_REG, WF_HOST_INT_DATA_PKT);
  // The host does not get the Ethernet header as it was on the wire. The module puts its own
  // header in front of the 46 payload bytes, with the SNAP header, both addresses and the type
  // inside it.
  ASSERT_EQ(Move(RAW_DATA_RX_ID, RAW_MAC, true, 0), wf_rx_wire::kPayload + 46);
  const Bytes head = ReadData(RAW_DATA_RX_ID, 0, wf_rx_wire::kPayload);
  const wf_rx_wire::Packet p(tcpip_wire::View(head.data(), static_cast<std::uint32_t>(head.size())));
  EXPECT_EQ(p.Type(), WF_DATA_RX_INDICATE_TYPE);
  EXPECT_TRUE(std::equal(p.Snap().Data(), p.Snap().Data() + WF_SNAP_SIZE, WF_SNAP_HEADER));
  EXPECT_TRUE(std::equal(p.Dest().Data(), p.Dest().Data() + 6, own.begin()));
  EXPECT_EQ(p.Source().Data()[0], 0x50);
  EXPECT_EQ(p.EtherType(), 0x0800);
}

TEST_F(Wrx700ModelTest, AHostControlResetDropsTheConnectionWithoutAWord) {
  Boot();
  Connect();
  // Leaves a frame waiting, so that the empty queue after the reset proves something.
  ASSERT_TRUE(model().ReceiveFrame(FrameTo(model().Address(), 0x0800, 46)));
  W16(WF_HOST_CTRL_REG, WF_HOST_CTRL_RESET);
  W16(WF_HOST_CTRL_REG, 0);
  EXPECT_EQ(model().ConnectionState(), WF_CSTATE_NOT_CONNECTED);
  EXPECT_EQ(model().QueuedData(), 0u);
  // No disconnect event is queued, so the host cannot learn of the lost connection from a message.
  EXPECT_EQ(model().QueuedManagement(), 0u);
  AdvanceNs(sim::Wrx700::kBootTime);
  EXPECT_EQ(R8(WF_HOST_INTR_REG), 0);
  EXPECT_EQ(R16(g_RawStatusReg[RAW_DATA_TX_ID]), 0) << "the scratch buffer is back in window 1";
}

TEST_F(Wrx700ModelTest, SecretsNeverReachTheTraceOrTheStatusOutput) {
  std::string status;
  // The sink holds a reference to the local status string, so it has to be removed before the test
  // returns, which the last line does.
  sim::SetStatusSink([&](const std::string& s) { status += s; });
  // Switched on before the boot, so that the trace covers both the requests and their confirms.
  model().SetTracing(true);
  Boot();
  const std::string phrase = "Tr0ub4dor&3";
  // The length byte counts the phrase and the two bytes before it: 11 + 2 = 13, the 0d in the
  // expected trace lines.
  Bytes security = {WF_MGMT_REQUEST_TYPE, WF_CP_SET_ELEMENT_SUBTYPE, WF_CP_PROFILE_ID, WF_CP_ELEMENT_SECURITY,
                    static_cast<std::uint8_t>(phrase.size() + 2), WF_SECURITY_WPA2_WITH_PASS_PHRASE, 0};
  security.insert(security.end(), phrase.begin(), phrase.end());
  EXPECT_EQ(Request(security)[wf_confirm_wire::kResult], WF_SUCCESS);
  const Bytes back = Request({WF_MGMT_REQUEST_TYPE, WF_CP_GET_ELEMENT_SUBTYPE, WF_CP_PROFILE_ID, WF_CP_ELEMENT_SECURITY});
  EXPECT_EQ(back.size(), wf_confirm_wire::kCpData + 2 + phrase.size()) << "the module gives it back to the host";
  // A pass phrase that does not fit its mode is refused, with its length.
  Bytes tooShort = security;
  // Keeps the seven bytes before the phrase and five of its characters, so the length byte becomes
  // 5 + 2 = 7. A WPA2 pass phrase needs at least eight characters.
  tooShort.resize(7 + 5);
  tooShort[wf_request_wire::kCpLength] = 7;
  EXPECT_EQ(Request(tooShort)[wf_confirm_wire::kResult], WF_ERROR_CP_INVALID_SECURITY_KEY_LENGTH);
  // The first four characters, written in the trace's hex style. Looking for a short piece also
  // catches a phrase that is only partly masked.
  std::string hex;
  char b[4];
  for (char c : phrase.substr(0, 4)) {
    // The cast keeps a character above 0x7F from being sign-extended into more digits than the
    // four-byte buffer holds.
    std::snprintf(b, sizeof b, "%02x ", static_cast<unsigned char>(c));
    hex += b;
  }
  std::string all;
  for (const std::string& l : model().Trace()) all += l + "\n";
  // The fields around the phrase stay readable, and the phrase is replaced by its length. The
  // confirm that returns it is masked in the same way.
  EXPECT_NE(all.find("request 02 18 01 03 0d 06 00 <11 secret bytes>"), std::string::npos) << all;
  EXPECT_NE(all.find("confirm 02 19 01 01 01 03 0d 06 00 <11 secret bytes>"), std::string::npos);
  EXPECT_EQ(all.find(hex), std::string::npos);
  EXPECT_EQ(all.find(phrase), std::string::npos);
  EXPECT_EQ(status.find(phrase), std::string::npos);
  sim::SetStatusSink(nullptr);
}

// ---- Misuse -------------------------------------------------------------------------------

struct MisuseCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::function<void(Wrx700ModelTest&)> act;
  const char* report;
};

// Every case reports, in strict mode, what the host did wrong.
class Wrx700StrictTest : public Wrx700ModelTest, public ::testing::WithParamInterface<MisuseCase> {};

// The report is looked for as a piece of the misuse text, so a case still passes if its act causes
// further reports besides the expected one.
TEST_P(Wrx700StrictTest, Reports) {
  GetParam().act(*this);
  const std::string misuse = sim::TakeMisuse();
  EXPECT_NE(misuse.find(GetParam().report), std::string::npos) << misuse;
}

// Two messages, so that a second mount has something to fetch and the occupied window is what is
// wrong with it, not an empty queue.
void Queue2(Wrx700ModelTest& t) {
  t.model().QueueManagementMessage({WF_MGMT_INDICATE_TYPE, WF_EVENT_SCAN_RESULTS_READY_SUBTYPE, 1});
  t.model().QueueManagementMessage({WF_MGMT_INDICATE_TYPE, WF_EVENT_SCAN_RESULTS_READY_SUBTYPE, 2});
}

// Each case runs as a test of its own with a freshly built model that starts in reset, so each act
// brings the module to the state it needs.
INSTANTIATE_TEST_SUITE_P(
    HostMisuse, Wrx700StrictTest,
    ::testing::Values(
        MisuseCase{"frame_in_reset", [](Wrx700ModelTest& t) { (void)t.R16(0x2F); },
                   "held in reset"},
        MisuseCase{"window_before_boot",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     // Released but given no time to boot, unlike Boot().
                     m.Release();
                     (void)m.R16(g_RawIndexReg[RAW_SCRATCH_ID]);
                   },
                   "before the module finished booting"},
        MisuseCase{"mount_into_occupied_window",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     m.Boot();
                     Queue2(t);
                     (void)m.Move(RAW_MGMT_RX_ID, RAW_MAC, true, 0);
                     (void)m.Move(RAW_MGMT_RX_ID, RAW_MAC, true, 0);
                   },
                   "mount into window 2, which still holds a buffer"},
        MisuseCase{"free_of_nothing",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     m.Boot();
                     (void)m.Move(RAW_DATA_RX_ID, RAW_DATA_POOL, false, 0);
                   },
                   "window 0 returned to the data pool holding no data buffer"},
        MisuseCase{"hand_over_of_nothing",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     m.Boot();
                     (void)m.Move(RAW_MGMT_TX_ID, RAW_MAC, false, 4);
                   },
                   "hand-over of window 3, which holds nothing to send"},
        MisuseCase{"read_past_the_end",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     // Window 1 holds the 1024-byte scratch buffer after boot. Four bytes from
                     // index 1022 run two past its end.
                     m.Boot();
                     (void)m.ReadData(RAW_DATA_TX_ID, sim::Wrx700::kScratchSize - 2, 4);
                   },
                   "read past the end of window 1's 1024-byte buffer"},
        MisuseCase{"data_with_nothing_mounted",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     m.Boot();
                     m.WriteData(RAW_MGMT_RX_ID, 0, {1, 2});
                   },
                   "data register 0x06 used with no buffer mounted in window 2"},
        MisuseCase{"register_it_does_not_have",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     m.Boot();
                     (void)m.R16(0x30);
                   },
                   "register 0x30, which the module does not have"},
        MisuseCase{"write_of_a_read_only_register",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     m.Boot();
                     m.W16(WF_DATA_TX_SPACE_REG, 1);
                   },
                   "write of the read-only register 0x2f"},
        MisuseCase{"short_register_frame",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     // W16 always sends both bytes, so the cut-short write is built with Frame
                     // directly.
                     m.Boot();
                     (void)m.Frame({WF_HOST_MASK2_REG, 0});
                   },
                   "write of register 0x2e with 1 of its 2 bytes"},
        MisuseCase{"moves_overlapping",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     m.Boot();
                     // Move() waits for completion; bare control writes make the second one arrive
                     // while the first move is still running.
                     m.W16(g_RawCtrl0Reg[RAW_SCRATCH_ID], WF_RawMoveWord(RAW_SCRATCH_POOL, true, 0));
                     m.W16(g_RawCtrl0Reg[RAW_SCRATCH_ID], WF_RawMoveWord(RAW_SCRATCH_POOL, true, 0));
                   },
                   "started while the move of window 4 runs"},
        MisuseCase{"request_that_is_not_one",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     m.Boot();
                     (void)m.Move(RAW_MGMT_TX_ID, RAW_MGMT_POOL, true, WF_MAX_TX_MGMT_MSG_SIZE);
                     // The first byte of a request is its type, and 5 is not WF_MGMT_REQUEST_TYPE,
                     // which is 2. The buffer is allocated properly, so the type is the only thing
                     // wrong.
                     m.WriteData(RAW_MGMT_TX_ID, 0, {5, 1});
                     (void)m.Move(RAW_MGMT_TX_ID, RAW_MAC, false, 2);
                   },
                   "management request of type 0x05"},
        MisuseCase{"data_frame_without_its_header",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     // The scratch buffer has to leave window 1 before a data buffer can be
                     // allocated there. Nothing is written into that buffer, so the 60 bytes go
                     // over without preamble or SNAP header.
                     m.Boot();
                     (void)m.Move(RAW_DATA_TX_ID, RAW_SCRATCH_POOL, false, 0);
                     (void)m.Move(RAW_DATA_TX_ID, RAW_DATA_POOL, true, 64);
                     (void)m.Move(RAW_DATA_TX_ID, RAW_MAC, false, 60);
                   },
                   "without the data request preamble and SNAP header"},
        MisuseCase{"analog_write_cut_short",
                   [](Wrx700ModelTest& t) {
                     auto& m = t;
                     m.Release();
                     // The host-control register can be used before the boot is over, so Release()
                     // is enough. Raising the clock once while selected shifts one bit, and
                     // dropping the select ends the write 23 bits early.
                     m.W16(WF_HOST_CTRL_REG, WF_HOST_CTRL_BITBANG_SELECT);
                     m.W16(WF_HOST_CTRL_REG, WF_HOST_CTRL_BITBANG_SELECT | WF_HOST_CTRL_BITBANG_CLOCK);
                     m.W16(WF_HOST_CTRL_REG, 0);
                   },
                   "analog register write of 1 bits (24 expected)"}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

}  // namespace
