// QEL9000 driver: the DMA engine's checksum and copy, power-down and
// power-up, and the clock output.
#include "system/sys_debug.h"
#include "tcpip/drivers/qel9000/qel9000_private.h"

namespace qel9000 {
namespace {

constexpr std::uint16_t kNoChecksum = 0xFFFF;
// Before power-down every engine is idle: transmit, DMA and the others.
constexpr std::uint16_t kEnginesAtWork = CONTROL1_ENGINES_BUSY | CONTROL1_DMA_START | CONTROL1_TX_REQUEST;

void ReportDmaTimeout() {
  ++stats.dmaTimeouts;
  if (FirstReport(REPORT_DMA)) _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "QEL9000: DMA did not finish within %u ms\r\n",
                   static_cast<unsigned>(QEL9000_DMA_WAIT_MS));
}

void ReportPowerTimeout(const char* what) {
  ++stats.powerTimeouts;
  if (FirstReport(REPORT_POWER)) _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "QEL9000: %s did not finish within %u ms\r\n", what,
                   static_cast<unsigned>(QEL9000_POWER_WAIT_MS));
}

// A run already seen finished costs no SPI traffic. After a timeout known.dmaIdle stays false, so
// the next caller polls the controller again instead of trusting a stale answer.
[[nodiscard]] bool WaitDmaIdle() {
  if (known.dmaIdle) return true;
  known.dmaIdle = WaitBits(CONTROL1, CONTROL1_DMA_START, Until::kAllClear, QEL9000_DMA_WAIT_MS);
  if (!known.dmaIdle) ReportDmaTimeout();
  return known.dmaIdle;
}

// Starts the engine in the mode asked for: the mode bits are written only
// when they may not be what the run needs.
void StartDma(bool copy) {
  if (copy) {
    BFSReg(CONTROL1, CONTROL1_DMA_COPY | CONTROL1_DMA_START);
  } else {
    // Setting bits cannot clear the copy bit an earlier run left, so the mode bits are cleared in
    // a write of their own before the start bit goes in.
    if (!known.checksumMode) BFCReg(CONTROL1, CONTROL1_DMA_MODE);
    BFSReg(CONTROL1, CONTROL1_DMA_START);
  }
  known.checksumMode = !copy;
  known.dmaIdle = false;
}

// Inverts the flag in FLAGS's high byte without a read-modify-write of the
// whole register racing the controller's own flags: the byte is written
// alone, and a link change that the write may have covered is put back.
void ToggleCRYPTEN() {
  // The enable is put back at the end only if it was set on entry, so a caller that had it off
  // keeps it off.
  const bool intie = (ReadReg(INT_ENABLE) & INT_ENABLE_GLOBAL) != 0;
  if (intie) BFCReg(INT_ENABLE, INT_ENABLE_GLOBAL);
  const std::uint16_t before = ReadReg(STATUS);
  std::uint8_t high = 0;
  ReadN(OP_READ_FLAGS_HIGH, &high, 1);
  high ^= FLAGS_HIGH_CRYPTO_ENABLE;
  WriteN(OP_WRITE_FLAGS_HIGH, &high, 1);
  // The link-changed flag lies in the byte just written. If the link bit was 0x0100 before and is
  // 0 now, the XOR leaves 0x0100 and the flag is set again.
  if (((ReadReg(STATUS) ^ before) & STATUS_LINK) != 0) BFSReg(FLAGS, FLAGS_LINK_CHANGED);
  if (intie) BFSReg(INT_ENABLE, INT_ENABLE_GLOBAL);
}

}  // namespace

std::uint16_t DmaChecksum(std::uint16_t start, std::uint16_t len) {
  if (len == 0) return kNoChecksum;
  const bool wake = QEL91Flags.PoweredDown != 0;
  if (wake) BFSReg(CONTROL2, CONTROL2_DMA_POWER);
  // A copy started earlier may still be running on the same source and length registers, so they
  // are loaded only once the engine is idle.
  bool done = WaitDmaIdle();
  if (done) {
    WriteReg(DMA_SOURCE, start);
    WriteReg(DMA_LEN, len);
    StartDma(false);
    done = WaitDmaIdle();
  }
  if (wake) BFCReg(CONTROL2, CONTROL2_DMA_POWER);
  return done ? ReadReg(DMA_CHECKSUM) : kNoChecksum;
}

}  // namespace qel9000

using namespace qel9000;

std::uint16_t QEL9000_MACCalcRxChecksum(std::uint16_t offset, std::uint16_t len) {
  // The start wraps with the ring: a frame at 0x5FF0 with offset 0 gives 0x6006, which RingAdd
  // brings back to 0x0674.
  const std::uint16_t start = RingAdd(wCurrentPacketPointer, std::uint32_t{QEL9000_PREAMBLE_SIZE} + offset);
  const std::uint32_t avail = Readable(start);
  return DmaChecksum(start, static_cast<std::uint16_t>(len < avail ? len : avail));
}

std::uint16_t QEL9000_CalcIPBufferChecksum(std::uint16_t len) {
  const std::uint32_t avail = Readable(wReadPointer);
  return DmaChecksum(wReadPointer, static_cast<std::uint16_t>(len < avail ? len : avail));
}

// The current pointers are taken and moved before the engine is waited for, so they have moved
// even when the wait times out and no copy starts. The write pointer advances linearly, the read
// pointer through AdvanceRead.
void QEL9000_MACMemCopyAsync(TCPIP_MAC_PTR_TYPE destAddr, TCPIP_MAC_PTR_TYPE sourceAddr, std::uint16_t len) {
  if (destAddr == QEL9000_CURRENT_PTR) {
    destAddr = wWritePointer;
    SetWritePointer(static_cast<std::uint16_t>(wWritePointer + len));
  }
  if (sourceAddr == QEL9000_CURRENT_PTR) {
    sourceAddr = wReadPointer;
    SetReadPointer(AdvanceRead(wReadPointer, len));
  }
  // The DMA power stays on at return because the copy is still running then.
  if (QEL91Flags.PoweredDown != 0) BFSReg(CONTROL2, CONTROL2_DMA_POWER);
  if (!WaitDmaIdle()) return;
  WriteReg(DMA_SOURCE, static_cast<std::uint16_t>(sourceAddr));
  WriteReg(DMA_DEST, static_cast<std::uint16_t>(destAddr));
  WriteReg(DMA_LEN, len);
  StartDma(true);
}

// Reception stops first so that no new frame begins while the waits run. A wait that times out is
// reported, and the power-down goes on regardless.
void QEL9000_MACPowerDown() {
  BFCReg(CONTROL1, CONTROL1_RX_ENABLE);
  if (!WaitBits(STATUS, STATUS_RX_BUSY, Until::kAllClear, QEL9000_POWER_WAIT_MS)) ReportPowerTimeout("receive");
  if (!WaitBits(CONTROL1, kEnginesAtWork, Until::kAllClear, QEL9000_POWER_WAIT_MS)) ReportPowerTimeout("engines");
  QEL91Flags.PoweredDown = 1;
  QEL91Flags.CryptoEnabled = 0;
  // ToggleCRYPTEN inverts the flag, so it may run only when the flag is set; otherwise it would
  // turn it on.
  if ((ReadReg(FLAGS) & FLAGS_CRYPTO_ENABLE) != 0) ToggleCRYPTEN();
  WritePHYReg(PHY_CONTROL1, PHY_CONTROL1_POWER_DOWN);
  BFCReg(CONTROL2, CONTROL2_DMA_POWER | CONTROL2_MODULE_POWER);
}

void QEL9000_MACPowerUp() {
  QEL91Flags.PoweredDown = 0;
  BFSReg(CONTROL2, CONTROL2_DMA_POWER | CONTROL2_MODULE_POWER);
  // A PHY read that times out gives 0xFFFF, which has the power-down bit set, so the PHY is then
  // written as well.
  if ((ReadPHYReg(PHY_CONTROL1) & PHY_CONTROL1_POWER_DOWN) != 0) WritePHYReg(PHY_CONTROL1, PHY_CONTROL1_AUTONEG);
  WritePHYReg(PHY_CONTROL2, 0);
  if (!WaitBits(STATUS, STATUS_READY_CLK | STATUS_READY_MAC, Until::kAnySet, QEL9000_POWER_WAIT_MS))
    ReportPowerTimeout("power-up");
  BFSReg(CONTROL1, CONTROL1_RX_ENABLE);
}

void QEL9000_SetCLKOUT(std::uint8_t NewConfig) {
  // Only the four field bits change, which keeps the power bits in the same register: 0xC000 with
  // NewConfig 0x12 becomes 0xC200, the upper half of NewConfig being dropped.
  WriteReg(CONTROL2, CONTROL2_CLOCK_OUT.Deposit(ReadReg(CONTROL2), NewConfig));
}

std::uint8_t QEL9000_GetCLKOUT() {
  return static_cast<std::uint8_t>(CONTROL2_CLOCK_OUT.Extract(ReadReg(CONTROL2)));
}
