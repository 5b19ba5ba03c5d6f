// Inside the QEL9000 driver: the driver state the three parts of the
// driver share and the SPI access layer (frames, banked and unbanked
// registers, memory windows, PHY). The controller's registers and bits are
// in qel9000_regs.h.
#pragma once

#include <cstdint>

#include "tcpip/drivers/qel9000/qel9000.h"
#include "tcpip/drivers/qel9000/qel9000_regs.h"

namespace qel9000 {

// The memory window a window access goes through, one bit each; of several
// bits the receive window wins, then the general-purpose window.
inline constexpr std::uint8_t UDA_WINDOW = 0x1;
inline constexpr std::uint8_t GP_WINDOW = 0x2;
inline constexpr std::uint8_t RX_WINDOW = 0x4;

// ---- Driver state -------------------------------------------------------------------
// The board's wiring, as the start was given it.
extern QEL9000_WIRING wiring;
// The bank last selected: 0x00, 0x20, 0x40, 0x60, or kBankUnknown when the
// controller's bank is not known (after a system reset that may not have
// taken effect), so that the next banked access selects its bank.
inline constexpr std::uint8_t kBankUnknown = 0xFF;
extern std::uint8_t vCurrentBank;

struct QEL91_FLAGS {
  std::uint8_t bWasDiscarded : 1;  // no frame is current
  std::uint8_t PoweredDown : 1;
  std::uint8_t CryptoEnabled : 1;
};
extern QEL91_FLAGS QEL91Flags;
extern std::uint16_t wCurrentPacketPointer;  // ring address of the current frame
extern std::uint16_t wNextPacketPointer;     // ring address of the next frame to read
// The receive read pointer and the general-purpose write pointer as the
// controller holds them: the driver is their only user, so it keeps them
// here instead of asking the controller.
extern std::uint16_t wReadPointer;
extern std::uint16_t wWritePointer;
// What the driver knows of the engines without asking: only the driver
// starts a transmission or a DMA run, so an engine seen idle stays idle
// until the driver starts it again, and the DMA mode bits stay as the
// driver last wrote them. Each is false (ask the controller, write the
// bits) after a reset and until the driver has seen for itself.
struct QEL_KNOWN {
  bool txIdle;        // no transmission in progress
  bool dmaIdle;       // no DMA run in progress
  bool checksumMode;  // the DMA mode bits are 0 (checksum)
};
extern QEL_KNOWN known;
extern QEL9000_STATS stats;
// Each kind of failure is reported once until the statistics are cleared.
enum QEL_REPORT : std::uint8_t {
  REPORT_RESET = 0x01,
  REPORT_MII = 0x02,
  REPORT_DMA = 0x04,
  REPORT_POWER = 0x08,
  REPORT_RECOVERY = 0x10,
};
extern std::uint8_t reported;
// True the first time a kind of failure is reported.
[[nodiscard]] bool FirstReport(QEL_REPORT kind);

// `base` + `offset` inside the receive ring, in 32 bits modulo its size.
[[nodiscard]] std::uint16_t RingAdd(std::uint32_t base, std::uint32_t offset);
[[nodiscard]] constexpr bool InRing(std::uint32_t address) {
  return address >= QEL9000_RXSTART && address <= QEL9000_RXSTOP;
}
// How many bytes from `address` the driver may read: up to the end of the
// current frame in the ring, up to the end of the transmit area there.
[[nodiscard]] std::uint32_t Readable(std::uint32_t address);
// Move the controller's receive read pointer or general-purpose write
// pointer, and the driver's copy with it; a pointer already there is not
// written again.
void SetReadPointer(std::uint16_t address);
void SetWritePointer(std::uint16_t address);
// The read pointer after `n` bytes read from `address`.
[[nodiscard]] std::uint16_t AdvanceRead(std::uint32_t address, std::uint32_t n);

// A bound on a wait, on the core timer.
struct Deadline {
  std::uint32_t start;
  std::uint32_t counts;
};
[[nodiscard]] Deadline DeadlineMs(std::uint32_t ms);
[[nodiscard]] bool Expired(const Deadline& d);
// Spacing of the polls of a wait: the first ones back to back (the engines
// finish in microseconds), then pauses growing to 100 us, so that a wait
// that runs long keeps the SPI bus quiet.
struct Backoff {
  static constexpr unsigned kFastPolls = 8;
  static constexpr std::uint32_t kFirstPauseUs = 5;
  static constexpr std::uint32_t kMaxPauseUs = 100;
  unsigned polls = 0;
  std::uint32_t pauseUs = 0;
  void Pause();
};
// Waits until the bits of `mask` in register `address` are as asked; false
// when the bound passed first.
enum class Until : std::uint8_t { kAllClear, kAnySet, kAllSet };
[[nodiscard]] bool WaitBits(std::uint16_t address, std::uint16_t mask, Until until, std::uint32_t ms);

// ---- SPI access ------------------------------------------------------------------------
void Execute0(std::uint8_t vOpcode);
std::uint16_t Execute2(std::uint8_t vOpcode, std::uint16_t wData);
std::uint32_t Execute3(std::uint8_t vOpcode, std::uint32_t dwData);
void ReadN(std::uint8_t vOpcode, std::uint8_t* vData, std::uint16_t wDataLen);
void WriteN(std::uint8_t vOpcode, const std::uint8_t* vData, std::uint16_t wDataLen);
[[nodiscard]] std::uint16_t ReadReg(std::uint16_t wAddress);
void WriteReg(std::uint16_t wAddress, std::uint16_t wValue);
// Banked registers only: an unbanked address stops with an assertion.
void BFSReg(std::uint16_t wAddress, std::uint16_t wBitMask);
void BFCReg(std::uint16_t wAddress, std::uint16_t wBitMask);
void ReadMemoryWindow(std::uint8_t vWindow, std::uint8_t* vData, std::uint16_t wLength);
void WriteMemoryWindow(std::uint8_t vWindow, const std::uint8_t* vData, std::uint16_t wLength);
// 0xFFFF when the PHY does not answer within the bound.
[[nodiscard]] std::uint16_t ReadPHYReg(std::uint8_t Register);
void WritePHYReg(std::uint8_t Register, std::uint16_t Data);

// The DMA checksum of `len` bytes from `start` (0xFFFF for none or when
// the engine does not finish).
[[nodiscard]] std::uint16_t DmaChecksum(std::uint16_t start, std::uint16_t len);

}  // namespace qel9000
