// Inside the QEL9000 driver: the controller's registers and bits, the
// driver state the three parts of the driver share, and the SPI access
// layer (frames, banked and unbanked registers, memory windows, PHY).
#pragma once

#include <cstdint>

#include "tcpip/drivers/qel9000/qel9000.h"

namespace qel9000 {

// ---- Registers (banked below 0x80: bits 5 and 6 the bank) ------------------------
enum QEL_REG : std::uint8_t {
  TX_START = 0x00,     // transmit start
  TX_LEN = 0x02,    // transmit length
  RX_START = 0x04,     // receive ring start
  RX_TAIL = 0x06,   // receive tail: 2 bytes before the next frame to read
  DMA_SOURCE = 0x0A,    // DMA source
  DMA_LEN = 0x0C,   // DMA length
  DMA_DEST = 0x0E,   // DMA destination (copy)
  DMA_CHECKSUM = 0x10,    // DMA checksum
  USER_START = 0x16,    // user area start; also the reset test register
  USER_END = 0x18,    // user area end
  STATUS = 0x1A,     // status
  FLAGS = 0x1C,       // flags
  CONTROL1 = 0x1E,     // control 1
  MAC_CONTROL2 = 0x42,    // MAC control 2
  MAC_GAP = 0x44,   // back-to-back inter-packet gap
  MII_COMMAND = 0x52,     // MII command
  MII_ADDRESS = 0x54,  // MII register address
  STATION_ADDR45 = 0x60,    // station address bytes 4 (low) and 5
  STATION_ADDR23 = 0x62,    // bytes 2 and 3
  STATION_ADDR01 = 0x64,    // bytes 0 and 1
  MII_WRITE = 0x66,      // MII write data
  MII_READ = 0x68,      // MII read data
  MII_STATUS = 0x6A,    // MII status
  CONTROL2 = 0x6E,     // control 2
  INT_ENABLE = 0x72,       // interrupt enable
  GP_WRITE_PTR = 0x88,   // unbanked: general-purpose window write pointer
  RX_READ_PTR = 0x8A,   // unbanked: receive window read pointer
};
inline constexpr std::uint16_t QEL_UNBANKED = 0x80;

// STATUS
inline constexpr std::uint16_t STATUS_LINK = 1u << 8;   // link up
inline constexpr std::uint16_t STATUS_READY_MAC = 1u << 9;
inline constexpr std::uint16_t STATUS_FULL_DUPLEX = 1u << 10;  // full duplex
inline constexpr std::uint16_t STATUS_READY_PHY = 1u << 11;
inline constexpr std::uint16_t STATUS_READY_CLK = 1u << 12;
inline constexpr std::uint16_t STATUS_RX_BUSY = 1u << 13;
inline constexpr std::uint16_t STATUS_READY_ALL = STATUS_READY_MAC | STATUS_READY_PHY | STATUS_READY_CLK;
// FLAGS
inline constexpr std::uint16_t FLAGS_PACKET_PENDING = 1u << 6;     // a received frame is pending
inline constexpr std::uint16_t FLAGS_LINK_CHANGED = 1u << 11;   // the link changed
inline constexpr std::uint16_t FLAGS_CRYPTO_ENABLE = 1u << 15;  // cleared before power-down
// CONTROL1
inline constexpr std::uint16_t CONTROL1_RX_ENABLE = 1u << 0;
inline constexpr std::uint16_t CONTROL1_TX_REQUEST = 1u << 1;   // transmit request, busy while set
inline constexpr std::uint16_t CONTROL1_DMA_MODE = (1u << 2) | (1u << 3) | (1u << 4);  // 0: checksum
inline constexpr std::uint16_t CONTROL1_DMA_COPY = 1u << 4;
inline constexpr std::uint16_t CONTROL1_DMA_START = 1u << 5;   // DMA start, busy while set
inline constexpr std::uint16_t CONTROL1_RELEASE = 1u << 8;  // release strobe
inline constexpr std::uint16_t CONTROL1_ENGINES_BUSY = (1u << 15) | (1u << 11) | CONTROL1_DMA_START | CONTROL1_TX_REQUEST;
// MAC_CONTROL2
inline constexpr std::uint16_t MAC_CONTROL2_FULL_DUPLEX = 1u << 0;
inline constexpr std::uint16_t MAC_GAP_FULL = 0x15;
inline constexpr std::uint16_t MAC_GAP_HALF = 0x12;
// MII
inline constexpr std::uint16_t MII_COMMAND_READ = 1u << 0;
inline constexpr std::uint16_t MII_STATUS_BUSY = 1u << 0;
inline constexpr std::uint16_t MII_ADDRESS_PHY1 = 0x0100;  // PHY address 1 in the high byte
// CONTROL2
inline constexpr std::uint16_t CONTROL2_RESET = 1u << 4;  // system reset
inline constexpr std::uint16_t CONTROL2_CLOCK_OUT = 0x0F00;    // clock output configuration
inline constexpr unsigned CONTROL2_CLOCK_OUT_SHIFT = 8;
inline constexpr std::uint16_t CONTROL2_DMA_POWER = 1u << 15;  // alone wakes the DMA engine
inline constexpr std::uint16_t CONTROL2_MODULE_POWER = 1u << 14;
// INT_ENABLE
inline constexpr std::uint16_t INT_ENABLE_GLOBAL = 1u << 15;

// PHY registers (IEEE 802.3 clause 22 where standard) and values.
enum QEL_PHY_REG : std::uint8_t {
  PHY_CONTROL1 = 0x00,
  PHY_ADVERTISE = 0x04,
  PHY_CONTROL2 = 0x11,
};
inline constexpr std::uint16_t PHY_CONTROL1_AUTONEG = 0x1000;    // auto-negotiation enable
inline constexpr std::uint16_t PHY_CONTROL1_POWER_DOWN = 0x0800;  // power down
inline constexpr std::uint16_t PHY_ADVERTISE_DEFAULT = 0x05E1;  // 10/100, half/full, pause, 802.3

// SPI opcodes.
inline constexpr std::uint8_t OP_BANK_SELECT = 0xC0;  // | bank >> 4
inline constexpr std::uint8_t OP_READ = 0x00;          // | address bits 0-4
inline constexpr std::uint8_t OP_WRITE = 0x40;
inline constexpr std::uint8_t OP_BIT_SET = 0x80;
inline constexpr std::uint8_t OP_BIT_CLEAR = 0xA0;
inline constexpr std::uint8_t OP_READ_UNBANKED = 0x20;  // unbanked read
inline constexpr std::uint8_t OP_WRITE_UNBANKED = 0x22;  // unbanked write
inline constexpr std::uint8_t OP_READ_GP = 0x28, OP_WRITE_GP = 0x2A;
inline constexpr std::uint8_t OP_READ_RX = 0x2C, OP_WRITE_RX = 0x2E;
inline constexpr std::uint8_t OP_READ_USER = 0x30, OP_WRITE_USER = 0x32;
// The high byte of FLAGS read and written alone (no bank selection: the
// 0x1A..0x1F group is in every bank).
inline constexpr std::uint8_t OP_READ_FLAGS_HIGH = OP_READ | 0x1D;
inline constexpr std::uint8_t OP_WRITE_FLAGS_HIGH = OP_WRITE | 0x1D;
inline constexpr std::uint8_t FLAGS_HIGH_CRYPTO_ENABLE = 0x80;

// Memory windows (several bits: receive wins, then general purpose).
inline constexpr std::uint8_t UDA_WINDOW = 0x1;
inline constexpr std::uint8_t GP_WINDOW = 0x2;
inline constexpr std::uint8_t RX_WINDOW = 0x4;

// ---- Driver state -------------------------------------------------------------------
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
