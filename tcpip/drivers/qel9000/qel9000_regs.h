// The QEL9000 Ethernet controller as seen over its SPI interface: register
// addresses and bits, the SPI opcodes, the PHY's registers, the packet
// memory and the header the controller stores in front of every received
// frame. This is the one description of the part: its driver
// (tcpip/drivers/qel9000), the board's model of it (sim/devices/qel9000.cpp)
// and the tests all use it, so that they cannot drift apart.
//
// Registers are 16 bits, sent and stored least significant byte first, and
// named by the byte address of their low byte. Addresses 0x00 to 0x7F are
// banked: bits 5 and 6 choose one of four banks, bits 0 to 4 the register
// within the bank; the group 0x1A to 0x1F is the same in every bank.
// Addresses 0x80 and above are unbanked and reached with their own opcodes.
#pragma once

#include <cstdint>

#include "platform/plib_int.h"
#include "platform/plib_spi.h"
#include "platform/regs/gpio.h"

namespace qel9000 {

// A field of a 16-bit register: `length` bits from bit `shift`.
struct Field {
  unsigned shift;
  unsigned length;

  [[nodiscard]] constexpr std::uint16_t Mask() const {
    return static_cast<std::uint16_t>(((1u << length) - 1u) << shift);
  }
  [[nodiscard]] constexpr std::uint16_t Extract(std::uint16_t reg) const {
    return static_cast<std::uint16_t>((reg & Mask()) >> shift);
  }
  // `reg` with the field replaced by the low bits of `value`.
  [[nodiscard]] constexpr std::uint16_t Deposit(std::uint16_t reg, unsigned value) const {
    return static_cast<std::uint16_t>((reg & ~Mask()) | ((value << shift) & Mask()));
  }
};

// ---- Register addresses -----------------------------------------------------------------
enum QEL_REG : std::uint8_t {
  // Bank 0.
  TX_START = 0x00,        // transmit start
  TX_LEN = 0x02,          // transmit length
  RX_START = 0x04,        // receive ring start; a write also moves the controller's write pointer there
  RX_TAIL = 0x06,         // receive tail: the controller does not write the ring at or past it
  RX_HEAD = 0x08,         // receive write pointer (read-only)
  DMA_SOURCE = 0x0A,      // DMA source
  DMA_LEN = 0x0C,         // DMA length
  DMA_DEST = 0x0E,        // DMA destination (copy)
  DMA_CHECKSUM = 0x10,    // DMA checksum (read-only)
  USER_START = 0x16,      // user area start; reads 0 after every reset, so it also tests the reset
  USER_END = 0x18,        // user area end
  // The group every bank shares.
  STATUS = 0x1A,          // status (read-only)
  FLAGS = 0x1C,           // flags
  CONTROL1 = 0x1E,        // control 1
  // Bank 2.
  MAC_CONTROL2 = 0x42,    // MAC control 2
  MAC_GAP = 0x44,         // back-to-back inter-packet gap
  MAC_MAX_FRAME = 0x4A,   // longest frame received
  MII_COMMAND = 0x52,     // MII command
  MII_ADDRESS = 0x54,     // MII address: PHY address and register number
  // Bank 3.
  STATION_ADDR45 = 0x60,  // station address bytes 4 (low) and 5
  STATION_ADDR23 = 0x62,  // bytes 2 and 3
  STATION_ADDR01 = 0x64,  // bytes 0 and 1
  MII_WRITE = 0x66,       // MII write data; the write of it starts the PHY write
  MII_READ = 0x68,        // MII read data (read-only)
  MII_STATUS = 0x6A,      // MII status (read-only)
  CONTROL2 = 0x6E,        // control 2
  INT_ENABLE = 0x72,      // interrupt enable
  // Unbanked: the memory windows' pointers.
  GP_READ_PTR = 0x86,     // general-purpose window read pointer
  GP_WRITE_PTR = 0x88,    // general-purpose window write pointer
  RX_READ_PTR = 0x8A,     // receive window read pointer
  RX_WRITE_PTR = 0x8C,    // receive window write pointer
  USER_READ_PTR = 0x8E,   // user-data window read pointer
  USER_WRITE_PTR = 0x90,  // user-data window write pointer
};

inline constexpr std::uint8_t QEL_UNBANKED = 0x80;        // the first unbanked address
inline constexpr std::uint8_t QEL_REG_SPACE_END = 0xA0;   // past the last register
inline constexpr std::uint8_t QEL_BANK_BITS = 0x60;       // the bank of a banked address
inline constexpr std::uint8_t QEL_BANK_REG_BITS = 0x1F;   // the register within its bank
inline constexpr std::uint8_t QEL_SHARED_FIRST = 0x1A;    // 0x1A..0x1F: in every bank

// ---- Register bits ----------------------------------------------------------------------
// STATUS
inline constexpr std::uint16_t STATUS_LINK = 1u << 8;          // link up
inline constexpr std::uint16_t STATUS_READY_MAC = 1u << 9;
inline constexpr std::uint16_t STATUS_FULL_DUPLEX = 1u << 10;  // the link is full duplex
inline constexpr std::uint16_t STATUS_READY_PHY = 1u << 11;
inline constexpr std::uint16_t STATUS_READY_CLK = 1u << 12;
inline constexpr std::uint16_t STATUS_RX_BUSY = 1u << 13;      // a frame is being received
inline constexpr std::uint16_t STATUS_READY_ALL = STATUS_READY_MAC | STATUS_READY_PHY | STATUS_READY_CLK;
// FLAGS
inline constexpr std::uint16_t FLAGS_PACKET_PENDING = 1u << 6;  // a received frame is pending
inline constexpr std::uint16_t FLAGS_LINK_CHANGED = 1u << 11;   // the link changed
inline constexpr std::uint16_t FLAGS_CRYPTO_ENABLE = 1u << 15;  // cleared before power-down
// CONTROL1
inline constexpr std::uint16_t CONTROL1_RX_ENABLE = 1u << 0;
inline constexpr std::uint16_t CONTROL1_TX_REQUEST = 1u << 1;  // transmit request, busy while set
inline constexpr std::uint16_t CONTROL1_DMA_MODE = (1u << 2) | (1u << 3) | (1u << 4);  // all 0: checksum
inline constexpr std::uint16_t CONTROL1_DMA_COPY = 1u << 4;
inline constexpr std::uint16_t CONTROL1_DMA_START = 1u << 5;   // DMA start, busy while set
inline constexpr std::uint16_t CONTROL1_RELEASE = 1u << 8;     // strobe: one pending frame fewer
inline constexpr std::uint16_t CONTROL1_ENGINES_BUSY = (1u << 11) | (1u << 15);  // other engines at work
// MAC_CONTROL2, MAC_GAP
inline constexpr std::uint16_t MAC_CONTROL2_FULL_DUPLEX = 1u << 0;
inline constexpr std::uint16_t MAC_GAP_FULL = 0x15;  // the gap for full duplex
inline constexpr std::uint16_t MAC_GAP_HALF = 0x12;  // and for half duplex
// MII_COMMAND, MII_STATUS, MII_ADDRESS
inline constexpr std::uint16_t MII_COMMAND_READ = 1u << 0;  // starts a PHY read
inline constexpr std::uint16_t MII_STATUS_BUSY = 1u << 0;
inline constexpr Field MII_ADDRESS_PHY = {8, 8};       // the PHY's address
inline constexpr Field MII_ADDRESS_REGISTER = {0, 5};  // the PHY register
inline constexpr std::uint8_t QEL_PHY_ADDRESS = 1;     // the controller's own PHY answers here
// CONTROL2
inline constexpr std::uint16_t CONTROL2_RESET = 1u << 4;          // system reset
inline constexpr Field CONTROL2_CLOCK_OUT = {8, 4};               // clock output configuration
inline constexpr std::uint16_t CONTROL2_MODULE_POWER = 1u << 14;  // the MAC and the receiver
inline constexpr std::uint16_t CONTROL2_DMA_POWER = 1u << 15;     // alone, wakes only the DMA engine
// INT_ENABLE
inline constexpr std::uint16_t INT_ENABLE_GLOBAL = 1u << 15;

// ---- PHY (IEEE 802.3 clause 22 where standard) ------------------------------------------
enum QEL_PHY_REG : std::uint8_t {
  PHY_CONTROL1 = 0x00,
  PHY_STATUS1 = 0x01,
  PHY_ID1 = 0x02,
  PHY_ID2 = 0x03,
  PHY_ADVERTISE = 0x04,  // auto-negotiation advertisement
  PHY_PARTNER = 0x05,    // the link partner's ability
  PHY_CONTROL2 = 0x11,   // vendor register
  PHY_STATUS3 = 0x1F,    // vendor register: the negotiated link
};
inline constexpr unsigned QEL_PHY_REG_COUNT = 32;

inline constexpr std::uint16_t PHY_CONTROL1_RESET = 1u << 15;
inline constexpr std::uint16_t PHY_CONTROL1_AUTONEG = 1u << 12;     // auto-negotiation enable
inline constexpr std::uint16_t PHY_CONTROL1_POWER_DOWN = 1u << 11;
inline constexpr std::uint16_t PHY_STATUS1_LINK = 1u << 2;
inline constexpr std::uint16_t PHY_STATUS1_AUTONEG_DONE = 1u << 5;
inline constexpr std::uint16_t PHY_ADVERTISE_802_3 = 0x0001;        // the selector field: IEEE 802.3
inline constexpr std::uint16_t PHY_ADVERTISE_10HD = 1u << 5;
inline constexpr std::uint16_t PHY_ADVERTISE_10FD = 1u << 6;
inline constexpr std::uint16_t PHY_ADVERTISE_100HD = 1u << 7;
inline constexpr std::uint16_t PHY_ADVERTISE_100FD = 1u << 8;
inline constexpr std::uint16_t PHY_ADVERTISE_PAUSE = 1u << 10;
inline constexpr std::uint16_t PHY_ADVERTISE_ACK = 1u << 14;        // in the partner's word: ours was seen
inline constexpr std::uint16_t PHY_ADVERTISE_FULL_DUPLEX = PHY_ADVERTISE_10FD | PHY_ADVERTISE_100FD;
// What the driver advertises: 10 and 100 Mbit/s, half and full duplex, pause.
inline constexpr std::uint16_t PHY_ADVERTISE_DEFAULT = PHY_ADVERTISE_802_3 | PHY_ADVERTISE_10HD | PHY_ADVERTISE_10FD |
                                                       PHY_ADVERTISE_100HD | PHY_ADVERTISE_100FD | PHY_ADVERTISE_PAUSE;
static_assert(PHY_ADVERTISE_DEFAULT == 0x05E1);
inline constexpr std::uint16_t PHY_STATUS3_SPEED100 = 1u << 3;
inline constexpr std::uint16_t PHY_STATUS3_FULL_DUPLEX = 1u << 4;

// ---- SPI opcodes (the first byte of a chip-select frame) --------------------------------
// Banked access: the opcode carries the register's bits 0 to 4.
inline constexpr std::uint8_t OP_READ = 0x00;       // then two bytes clocked out: the value
inline constexpr std::uint8_t OP_WRITE = 0x40;      // then the value's two bytes
inline constexpr std::uint8_t OP_BIT_SET = 0x80;    // then a two-byte mask
inline constexpr std::uint8_t OP_BIT_CLEAR = 0xA0;  // then a two-byte mask
inline constexpr std::uint8_t OP_BANKED_KIND = 0xE0;  // which of the four above
// One-byte bank selection: 0xC0, 0xC2, 0xC4, 0xC6 for banks 0x00 to 0x60.
inline constexpr std::uint8_t OP_BANK_SELECT = 0xC0;
inline constexpr std::uint8_t OP_BANK_SELECT_BANK = 0x06;
[[nodiscard]] constexpr std::uint8_t OpSelectBank(std::uint8_t bank) {
  return static_cast<std::uint8_t>(OP_BANK_SELECT | ((bank & QEL_BANK_BITS) >> 4));
}
[[nodiscard]] constexpr bool IsBankSelect(std::uint8_t op) {
  return (op & static_cast<std::uint8_t>(~OP_BANK_SELECT_BANK)) == OP_BANK_SELECT;
}
[[nodiscard]] constexpr std::uint8_t SelectedBank(std::uint8_t op) {
  return static_cast<std::uint8_t>((op & OP_BANK_SELECT_BANK) << 4);
}
static_assert(OpSelectBank(0x60) == 0xC6 && IsBankSelect(0xC6) && SelectedBank(0xC4) == 0x40);
// Unbanked access: the opcode, the full address byte, then the value.
inline constexpr std::uint8_t OP_READ_UNBANKED = 0x20;
inline constexpr std::uint8_t OP_WRITE_UNBANKED = 0x22;
// The memory windows: the opcode, then data bytes for as long as the frame lasts.
inline constexpr std::uint8_t OP_READ_GP = 0x28, OP_WRITE_GP = 0x2A;
inline constexpr std::uint8_t OP_READ_RX = 0x2C, OP_WRITE_RX = 0x2E;
inline constexpr std::uint8_t OP_READ_USER = 0x30, OP_WRITE_USER = 0x32;
// The high byte of FLAGS read and written alone (no bank selection: the
// shared group is in every bank).
inline constexpr std::uint8_t OP_READ_FLAGS_HIGH = OP_READ | (FLAGS + 1u);
inline constexpr std::uint8_t OP_WRITE_FLAGS_HIGH = OP_WRITE | (FLAGS + 1u);
inline constexpr std::uint8_t FLAGS_HIGH_CRYPTO_ENABLE = FLAGS_CRYPTO_ENABLE >> 8;

// ---- Packet memory and received frames ---------------------------------------------------
inline constexpr std::uint32_t QEL_MEMORY_SIZE = 0x8000;   // 32 KiB; addresses wrap at 15 bits
inline constexpr std::uint16_t QEL_ADDRESS_MASK = QEL_MEMORY_SIZE - 1u;
inline constexpr std::uint16_t QEL_RING_END = 0x5FFF;      // the receive ring ends here, whatever its start
inline constexpr unsigned QEL_MAX_PENDING = 255;           // received frames the controller counts
inline constexpr std::uint16_t QEL_MIN_FRAME = 60;         // shorter frames are padded to this
inline constexpr std::uint16_t QEL_MAX_FRAME = 1518;       // longest frame received, without its FCS
inline constexpr std::uint16_t QEL_FCS_SIZE = 4;

// The header in front of every frame in the receive ring, least significant
// byte first: the ring address of the next frame, then the receive status
// vector (byte count, three status bytes, a zero byte). The frame follows,
// padded to QEL_MIN_FRAME, then its FCS; the byte count covers both.
inline constexpr std::uint8_t RX_HEADER_NEXT = 0;        // next-packet pointer, 2 bytes
inline constexpr std::uint8_t RX_HEADER_BYTE_COUNT = 2;  // 2 bytes
inline constexpr std::uint8_t RX_HEADER_RSV2 = 4;        // status vector byte 2
inline constexpr std::uint8_t RX_HEADER_RSV3 = 5;        // byte 3
inline constexpr std::uint8_t RX_HEADER_RSV4 = 6;        // byte 4
inline constexpr std::uint8_t RX_HEADER_ZERO = 7;        // byte 5, always 0
inline constexpr std::uint8_t RX_HEADER_SIZE = 8;
// Status vector byte 2, bit 0 upward: PreviouslyIgnored, RXDCPreviouslySeen,
// CarrierPreviouslySeen, CodeViolation, CRCError, LengthCheckError,
// LengthOutOfRange, ReceiveOk.
inline constexpr std::uint8_t RSV2_CRC_ERROR = 1u << 4;
inline constexpr std::uint8_t RSV2_RECEIVE_OK = 1u << 7;
// Byte 3: Multicast, Broadcast, DribbleNibble, ControlFrame,
// PauseControlFrame, UnsupportedOpcode, VLANType, RuntMatch.
inline constexpr std::uint8_t RSV3_BROADCAST = 1u << 1;
// Byte 4: filler, HashMatch, MagicPacketMatch, PatternMatch, UnicastMatch,
// BroadcastMatch, MulticastMatch, ZeroH.
inline constexpr std::uint8_t RSV4_UNICAST_MATCH = 1u << 4;
inline constexpr std::uint8_t RSV4_BROADCAST_MATCH = 1u << 5;
inline constexpr std::uint8_t RSV4_ZEROH = 1u << 7;

}  // namespace qel9000

// How a board connects the controller: the one SPI channel it is the only
// part on, and its signals. The board support describes the board's own
// (bsp/); the image's configuration hands it to the driver, and the
// simulated board wires the model from the same description.
struct QEL9000_WIRING {
  SpiChannel spiChannel;
  INT_SOURCE interrupt;  // the controller's interrupt line: not serviced, held off during SPI frames
  VRX_PIN chipSelect;    // active low; the board pulls it up
  VRX_PIN reset;         // active low; the board pulls it up
  VRX_PIN strap;         // high at reset release selects the SPI interface; then the interrupt line
  VRX_PIN crossover;     // the PHY's crossover selector: low MDI, high MDI-X
};
