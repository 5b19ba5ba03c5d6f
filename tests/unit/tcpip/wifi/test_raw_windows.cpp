// The RAW windows: checksum moves against the software checksum, an index
// past the end of a buffer, mounts and frees of received packets, the
// pools running out (and the retries that wait for them), and the bounds
// of a move.
#include <cstdint>
#include <vector>

#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_eint.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"
#include "tests/unit/support/inet_checksum.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// These tests drive the host's RAW window functions against a simulated module and judge them by
// what the module saw. Firmware code runs inside Run, which tells whether the call returned or
// halted on an assertion; the model's registers, counters and trace then show what reached the
// module. SetUp starts the hardware alone, so a test that needs a link calls Connect and then
// PacketWaiting. The pool tests take room away with HoldMgmtPool or HoldDataPool, and some give it
// back at a scheduled simulated time while the firmware is still waiting.
class RawTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    HardwareStart();
  }
  [[nodiscard]] bool TraceHas(const std::string& line) const {
    // The whole line must match: a trace line that merely starts with the text does not count.
    for (const auto& l : model_->Trace())
      if (l == line) return true;
    return false;
  }
  // A data packet signalled and taken by the interrupt service, not yet
  // mounted.
  void PacketWaiting() {
    // The three steps depend on each other: the frame is signalled, Settle lets the interrupt
    // service run, and the service sets the received flag. A failed ASSERT here leaves this
    // helper, not the test that called it.
    ASSERT_TRUE(model().ReceiveFrame(FrameTo(OwnAddress(), 0x0800, 46)));
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(g_HostRAWDataPacketReceived);
  }
};

TEST_F(RawTest, ChecksumMovesMatchTheSoftwareChecksum) {
  std::vector<std::uint8_t> data(sim::Wrx700::kScratchSize);
  std::uint32_t x = 12345;
  // The generator feeds x back into itself with 32-bit wraparound and takes bits 16 to 23, so a
  // failing run repeats exactly. From 12345 the first x is 3554416254 (0xD3DC167E) and the first
  // byte 0xDC.
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  ASSERT_EQ(Run([&] { RawWrite(RAW_SCRATCH_ID, 0, static_cast<std::uint16_t>(data.size()), data.data()); }),
            sim::Stop::kReturned);
  struct Case {
    std::uint16_t index, length;
  };
  // The cases cover no bytes, odd and even lengths, odd and even starts, and ranges up to byte
  // 1024, such as 3 + 1021. With an odd length the last byte has no partner and counts as the high
  // half of a word padded with zero.
  for (const Case c : {Case{0, 0}, Case{0, 1}, Case{0, 2}, Case{0, 20}, Case{1, 19}, Case{3, 1021}, Case{0, 1024},
                       Case{511, 2}, Case{512, 511}}) {
    SCOPED_TRACE(::testing::Message() << "index " << c.index << " length " << c.length);
    std::uint16_t sum = 0;
    ASSERT_EQ(Run([&] {
                // RawCalculateChecksum takes a length and no start: it sums from where the read
                // pointer stands, so the pointer has to be placed first.
                SyncENCPtrRAWState(ENC_RD_PTR_ID, static_cast<std::uint16_t>(WF_SCRATCH_AREA_BASE + c.index));
                sum = RawCalculateChecksum(c.length);
              }),
              sim::Stop::kReturned);
    // What the module answers is the checksum field as the wire carries it.
    EXPECT_EQ(sum, smtest::InetChecksum(&data[c.index], c.length));
    EXPECT_EQ(model().Register(g_RawIndexReg[RAW_SCRATCH_ID]), c.index) << "a checksum leaves the index";
  }
}

TEST_F(RawTest, TheChecksumOfAKnownHeader) {
  const std::uint8_t header[] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                 0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
  std::uint16_t sum = 0;
  ASSERT_EQ(Run([&] {
              // The read pointer is set after the write, so the sum starts at the header's first
              // byte wherever the write left the index.
              RawWrite(RAW_SCRATCH_ID, 0, sizeof header, header);
              SyncENCPtrRAWState(ENC_RD_PTR_ID, WF_SCRATCH_AREA_BASE);
              sum = RawCalculateChecksum(sizeof header);
            }),
            sim::Stop::kReturned);
  // The header's own checksum field (bytes 10 and 11) is zero. Its ten words add up to 0x2479C;
  // folding the carry gives 0x479C + 2 = 0x479E, and the complement of that is 0xB861.
  EXPECT_EQ(sum, 0xB861);
}

TEST_F(RawTest, AnIndexPastTheEndIsRecordedAndStopsTheNextByteAccess) {
  bool set = true;
  // One beyond the permitted end position is the smallest index that must be refused. The refusal
  // shows twice: in the result and in this window's bit of g_RawIndexPastEnd.
  ASSERT_EQ(Run([&] { set = RawSetIndex(RAW_SCRATCH_ID, sim::Wrx700::kScratchSize + 1); }), sim::Stop::kReturned);
  EXPECT_FALSE(set);
  EXPECT_NE(g_RawIndexPastEnd & g_RawAccessOutOfBoundsMask[RAW_SCRATCH_ID], 0);
  // One past the last byte is a valid place to stand; a good index clears
  // the flag.
  ASSERT_EQ(Run([&] { set = RawSetIndex(RAW_SCRATCH_ID, sim::Wrx700::kScratchSize); }), sim::Stop::kReturned);
  EXPECT_TRUE(set);
  EXPECT_EQ(g_RawIndexPastEnd, 0);
  // The good index above cleared the flag, so a bad one is set again to arm the check in the byte
  // access.
  ASSERT_EQ(Run([&] { (void)RawSetIndex(RAW_SCRATCH_ID, 5000); }), sim::Stop::kReturned);
  // Counted after the refused index, so that a transfer made by RawGetByte itself would show as a
  // difference.
  const auto frames = model().counters().spiFrames;
  std::uint8_t b = 0;
  EXPECT_EQ(Run([&] { RawGetByte(RAW_SCRATCH_ID, &b, 1); }), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_driver_raw_24g"), std::string::npos);
  EXPECT_EQ(model().counters().spiFrames, frames) << "the host stopped before reading past the end";
}

TEST_F(RawTest, AMountedPacketIsFreedOnceAndASecondFreeStops) {
  Connect();
  PacketWaiting();
  std::uint16_t length = 0;
  ASSERT_EQ(Run([&] {
              length = RawMountRxBuffer(RAW_DATA_RX_ID);
              // The test does the caller's part after a mount: it drops the received flag and
              // enables the interrupt line again.
              g_HostRAWDataPacketReceived = false;
              WF_EintEnable();
            }),
            sim::Stop::kReturned);
  // The mounted length covers what precedes the payload in the receive buffer as well as the 46
  // payload bytes.
  EXPECT_EQ(length, wf_rx_wire::kPayload + 46);
  EXPECT_EQ(RawWindowState[RAW_DATA_RX_ID], WF_RAW_DATA_MOUNTED);
  ASSERT_EQ(Run([] { DeallocateDataRxBuffer(); }), sim::Stop::kReturned);
  EXPECT_EQ(RawWindowState[RAW_DATA_RX_ID], WF_RAW_STATE_EMPTY);
  // The first free left the window empty, so there is no buffer to give back and the host halts.
  EXPECT_EQ(Run([] { DeallocateDataRxBuffer(); }), sim::Stop::kHalted);
  EXPECT_EQ(model().counters().dataMounts, 1u);
}

TEST_F(RawTest, AManagementPoolWithoutRoomGivesBackOnlyAMessageNobodyWaitsFor) {
  // Holding all but 100 bytes leaves some room, but too little for a message of the largest size.
  model().HoldMgmtPool(sim::Wrx700::kMgmtPool - 100);
  bool ok = true;
  // Window 2 empty: nothing is freed.
  ASSERT_EQ(Run([&] { ok = AllocateMgmtTxBuffer(WF_MAX_TX_MGMT_MSG_SIZE); }), sim::Stop::kReturned);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(TraceHas("move 2 free-mgmt 0"));
  // A message left mounted in window 2 is given back.
  model().QueueManagementMessage({WF_MGMT_INDICATE_TYPE, WF_EVENT_SCAN_RESULTS_READY_SUBTYPE, 0});
  // Gives the model time to offer the message before it is mounted.
  AdvanceUs(10);
  ASSERT_EQ(Run([&] {
              (void)RawMountRxBuffer(RAW_MGMT_RX_ID);
              ok = AllocateMgmtTxBuffer(WF_MAX_TX_MGMT_MSG_SIZE);
            }),
            sim::Stop::kReturned);
  // The call that frees the old message still answers false; the caller has to ask again.
  EXPECT_FALSE(ok);
  EXPECT_TRUE(TraceHas("move 2 free-mgmt 0"));
  EXPECT_FALSE(RawMgmtRxMounted());
  // With no room at all, nothing is given back.
  model().QueueManagementMessage({WF_MGMT_INDICATE_TYPE, WF_EVENT_SCAN_RESULTS_READY_SUBTYPE, 0});
  // Now the pool has no byte free, which is a different case from having too little.
  model().HoldMgmtPool(sim::Wrx700::kMgmtPool);
  // The free of the previous step is still in the trace and would be taken for a new one.
  model().ClearTrace();
  ASSERT_EQ(Run([&] {
              (void)RawMountRxBuffer(RAW_MGMT_RX_ID);
              ok = AllocateMgmtTxBuffer(WF_MAX_TX_MGMT_MSG_SIZE);
            }),
            sim::Stop::kReturned);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(TraceHas("move 2 free-mgmt 0"));
  // Nor is a confirm its requester has yet to read.
  model().HoldMgmtPool(sim::Wrx700::kMgmtPool - 100);
  // Set by hand to stand for an unread confirm. The message mounted in the previous step is still
  // in window 2, so there is something that could wrongly be freed.
  gMgmtConfirmMsgReceived = true;
  ASSERT_EQ(Run([&] { ok = AllocateMgmtTxBuffer(WF_MAX_TX_MGMT_MSG_SIZE); }), sim::Stop::kReturned);
  gMgmtConfirmMsgReceived = false;
  EXPECT_FALSE(ok);
  // The trace was last cleared before the previous step, so this covers both refusals.
  EXPECT_FALSE(TraceHas("move 2 free-mgmt 0"));
  EXPECT_TRUE(RawMgmtRxMounted());
  // Nothing gave the message back, so the test frees it itself and leaves window 2 empty.
  ASSERT_EQ(Run([] { DeallocateMgmtRxBuffer(); }), sim::Stop::kReturned);
}

TEST_F(RawTest, ARequestWaitsForRoomInTheManagementPool) {
  model().HoldMgmtPool(sim::Wrx700::kMgmtPool);
  (void)sim::Schedule(sim::Now() + 100'000'000, [this] { model().HoldMgmtPool(0); });
  // A start value unlike the expected answer, so the check below proves that the call wrote the
  // mode.
  std::uint8_t mode = 0xFF;
  const sim::Nanos start = sim::Now();
  ASSERT_EQ(Run([&] { WF_GetTxMode(&mode); }), sim::Stop::kReturned);
  EXPECT_EQ(mode, WF_TXMODE_G_RATES);
  // Times are in nanoseconds: the request cannot finish before the room returns, 100 ms after the
  // start.
  EXPECT_GE(sim::Now() - start, 100'000'000u);
  // A read of register 0x31 that answers 0 found no room. More than one of them means the host
  // asked repeatedly.
  EXPECT_GT(TraceOf("r16 31 0000").size(), 1u) << "it retried";
}

TEST_F(RawTest, NoManagementBufferWithinHalfASecondStops) {
  model().HoldMgmtPool(sim::Wrx700::kMgmtPool);
  const sim::Nanos start = sim::Now();
  std::uint8_t mode = 0;
  EXPECT_EQ(Run([&] { WF_GetTxMode(&mode); }), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_mgmt_msg_24g"), std::string::npos);
  EXPECT_GE(sim::Now() - start, 500'000'000u);
  // The host halted while still waiting for a buffer, so no request reached the module.
  EXPECT_TRUE(TraceOf("request").empty());
  model().HoldMgmtPool(0);
}

TEST_F(RawTest, TheWritePointerWaitsForATransmitBuffer) {
  // The 1000 bytes left are too few for the transmit buffer. The room returns after one second,
  // well inside the six-second limit tested below.
  model().HoldDataPool(sim::Wrx700::kDataPool - 1000);
  (void)sim::Schedule(sim::Now() + 1'000'000'000, [this] { model().HoldDataPool(0); });
  // Moving the write pointer into the transmit area is what makes the host allocate and mount a
  // buffer in window 1.
  ASSERT_EQ(Run([] { SyncENCPtrRAWState(ENC_WT_PTR_ID, WF_TX_AREA_FIRST); }), sim::Stop::kReturned);
  EXPECT_EQ(RawWindowState[RAW_DATA_TX_ID], WF_RAW_DATA_MOUNTED);
  EXPECT_EQ(GetReadPtrRawWindow(), RAW_DATA_RX_ID) << "the read pointer did not move";
  // The window's index is the pointer's distance from the start of the transmit area.
  EXPECT_EQ(model().Register(g_RawIndexReg[RAW_DATA_TX_ID]), WF_TX_AREA_FIRST - WF_TX_AREA_BASE);
  // A second buffer in window 1 is the host's own fault.
  EXPECT_EQ(Run([] { (void)AllocateDataTxBuffer(WF_MAX_DATA_TX_BUFFER); }), sim::Stop::kHalted);
}

TEST_F(RawTest, NoTransmitBufferWithinSixSecondsStops) {
  model().HoldDataPool(sim::Wrx700::kDataPool);
  const sim::Nanos start = sim::Now();
  EXPECT_EQ(Run([] { SyncENCPtrRAWState(ENC_WT_PTR_ID, WF_TX_AREA_FIRST); }), sim::Stop::kHalted);
  // The stop comes from the MAC layer, which does the waiting, not from the RAW driver below it.
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_mac_24g"), std::string::npos);
  EXPECT_GE(sim::Now() - start, 6'000'000'000u);
  model().HoldDataPool(0);
}

TEST_F(RawTest, AMoveLargerThanItsControlWordStops) {
  const auto moves = model().counters().moves;
  // The size, 0x1234 or 4660 bytes, does not fit the move's control word and has to be caught
  // before the move is written.
  EXPECT_EQ(Run([] { (void)RawMove(RAW_SCRATCH_ID, RAW_MAC_CHECKSUM, false, 0x1234); }), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_driver_raw_24g"), std::string::npos);
  EXPECT_EQ(model().counters().moves, moves) << "nothing was started";
}

TEST_F(RawTest, AWaitWithTheLineMaskedUnmasksItForTheWaitOnly) {
  WF_EintDisable();
  std::uint16_t size = 0;
  // Mounting the scratch window waits for a move to complete, and that is signalled through the
  // line masked above. The mount can return only if the wait opens the line.
  ASSERT_EQ(Run([&] { size = ScratchMount(RAW_SCRATCH_ID); }), sim::Stop::kReturned);
  EXPECT_EQ(size, sim::Wrx700::kScratchSize);
  // The caller's masking is restored once the wait is over.
  EXPECT_TRUE(WF_EintIsDisabled());
  WF_EintEnable();
}

}  // namespace
}  // namespace wifitest
