// QEL9000 driver: the DMA engine's checksum and copy, power-down and
// power-up, and the clock output.
#include "system/sys_debug.h"
#include "tcpip/qel9000_private.h"

namespace qel9000 {
namespace {

// Stands in for the EDMACS result when the length is 0 or the engine is not idle in time.
constexpr std::uint16_t kNoChecksum = 0xFFFF;

// The counter rises on every timeout; only the message is gated by FirstReport.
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

// DMAST is both the start bit and the busy bit, so this serves before the registers are loaded and
// again after a start.
[[nodiscard]] bool WaitDmaIdle() {
  if (WaitBits(ECON1, ECON1_DMAST, Until::kAllClear, QEL9000_DMA_WAIT_MS)) return true;
  ReportDmaTimeout();
  return false;
}

// Inverts the flag in EIR's high byte without a read-modify-write of the
// whole register racing the controller's own flags: the byte is written
// alone, and a link change that the write may have covered is put back.
void ToggleCRYPTEN() {
  // Remembered so that interrupts are switched back on only if they were on before.
  const bool intie = (ReadReg(EIE) & EIE_INTIE) != 0;
  if (intie) BFCReg(EIE, EIE_INTIE);
  const std::uint16_t before = ReadReg(ESTAT);
  std::uint8_t high = 0;
  ReadN(OP_RCR_EIRH, &high, 1);
  high ^= EIRH_CRYPTEN;
  WriteN(OP_WCR_EIRH, &high, 1);
  // The XOR leaves PHYLNK set only when the two reads differ: 1 before and 0 after raises LINKIF
  // again.
  if (((ReadReg(ESTAT) ^ before) & ESTAT_PHYLNK) != 0) BFSReg(EIR, EIR_LINKIF);
  if (intie) BFSReg(EIE, EIE_INTIE);
}

}  // namespace

std::uint16_t DmaChecksum(std::uint16_t start, std::uint16_t len) {
  if (len == 0) return kNoChecksum;
  const bool wake = QEL91Flags.PoweredDown != 0;
  if (wake) BFSReg(ECON2, ECON2_DMAPWR);
  // An asynchronous copy may still be running; its address and length registers must not be
  // overwritten.
  bool done = WaitDmaIdle();
  if (done) {
    WriteReg(EDMAST, start);
    WriteReg(EDMALEN, len);
    // Mode bits outlast a run, because BFSReg only adds bits, so they are cleared before the start
    // bit is set.
    BFCReg(ECON1, ECON1_DMAMODE);
    BFSReg(ECON1, ECON1_DMAST);
    done = WaitDmaIdle();
  }
  // Reached after a timeout too, so a powered-down chip does not keep the DMA powered.
  if (wake) BFCReg(ECON2, ECON2_DMAPWR);
  return done ? ReadReg(EDMACS) : kNoChecksum;
}

}  // namespace qel9000

using namespace qel9000;

// `offset` counts from behind the preamble. The length is cut to what is readable: 100 asked with
// 40 available sums 40.
std::uint16_t QEL9000_MACCalcRxChecksum(std::uint16_t offset, std::uint16_t len) {
  const std::uint16_t start = RingAdd(wCurrentPacketPointer, std::uint32_t{QEL9000_PREAMBLE_SIZE} + offset);
  const std::uint32_t avail = Readable(start);
  return DmaChecksum(start, static_cast<std::uint16_t>(len < avail ? len : avail));
}

// Sums from the read position without moving it.
std::uint16_t QEL9000_CalcIPBufferChecksum(std::uint16_t len) {
  const std::uint32_t avail = Readable(wReadPointer);
  return DmaChecksum(wReadPointer, static_cast<std::uint16_t>(len < avail ? len : avail));
}

// Returns while the copy may still run; the next DMA user waits for it in WaitDmaIdle.
void QEL9000_MACMemCopyAsync(TCPIP_MAC_PTR_TYPE destAddr, TCPIP_MAC_PTR_TYPE sourceAddr, std::uint16_t len) {
  // The current position is taken as the address, then moved past the block: from 0x0100 with
  // `len` 0x20 it becomes 0x0120.
  if (destAddr == QEL9000_CURRENT_PTR) {
    destAddr = wWritePointer;
    wWritePointer = static_cast<std::uint16_t>(wWritePointer + len);
    WriteReg(EGPWRPT, wWritePointer);
  }
  if (sourceAddr == QEL9000_CURRENT_PTR) {
    sourceAddr = wReadPointer;
    wReadPointer = AdvanceRead(wReadPointer, len);
    WriteReg(ERXRDPT, wReadPointer);
  }
  // Left on at return, since the copy still needs the engine.
  if (QEL91Flags.PoweredDown != 0) BFSReg(ECON2, ECON2_DMAPWR);
  if (!WaitDmaIdle()) return;
  WriteReg(EDMAST, static_cast<std::uint16_t>(sourceAddr));
  WriteReg(EDMADST, static_cast<std::uint16_t>(destAddr));
  WriteReg(EDMALEN, len);
  BFSReg(ECON1, ECON1_DMACPY | ECON1_DMAST);
}

// Reception stops and the engines drain before power goes; a timeout is reported but does not stop
// the sequence.
void QEL9000_MACPowerDown() {
  BFCReg(ECON1, ECON1_RXEN);
  if (!WaitBits(ESTAT, ESTAT_RXBUSY, Until::kAllClear, QEL9000_POWER_WAIT_MS)) ReportPowerTimeout("receive");
  if (!WaitBits(ECON1, ECON1_ENGINES_BUSY, Until::kAllClear, QEL9000_POWER_WAIT_MS)) ReportPowerTimeout("engines");
  QEL91Flags.PoweredDown = 1;
  QEL91Flags.CryptoEnabled = 0;
  // The helper inverts the flag, so it may run only while the flag is set.
  if ((ReadReg(EIR) & EIR_CRYPTEN) != 0) ToggleCRYPTEN();
  WritePHYReg(PHCON1, PHCON1_PSLEEP);
  BFCReg(ECON2, ECON2_DMAPWR | ECON2_MODPWR);
}

void QEL9000_MACPowerUp() {
  QEL91Flags.PoweredDown = 0;
  BFSReg(ECON2, ECON2_DMAPWR | ECON2_MODPWR);
  // Rewrites PHCON1 only if the PHY sleeps, leaving an awake one's settings alone.
  if ((ReadPHYReg(PHCON1) & PHCON1_PSLEEP) != 0) WritePHYReg(PHCON1, PHCON1_ANEN);
  WritePHYReg(PHCON2, 0);
  if (!WaitBits(ESTAT, ESTAT_READY_CLK | ESTAT_READY_MAC, Until::kAnySet, QEL9000_POWER_WAIT_MS))
    ReportPowerTimeout("power-up");
  BFSReg(ECON1, ECON1_RXEN);
}

// Only the low four bits count: 0x1A stores 0x0A, and ECON2's other bits are written back as read.
void QEL9000_SetCLKOUT(std::uint8_t NewConfig) {
  const std::uint16_t con2 = ReadReg(ECON2);
  WriteReg(ECON2, static_cast<std::uint16_t>((con2 & ~ECON2_COCON) |
                                             ((NewConfig & 0x0Fu) << ECON2_COCON_SHIFT)));
}

std::uint8_t QEL9000_GetCLKOUT() {
  return static_cast<std::uint8_t>((ReadReg(ECON2) & ECON2_COCON) >> ECON2_COCON_SHIFT);
}
