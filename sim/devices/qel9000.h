// The board's Ethernet controller: a QEL9000 on the SPI channel and pins
// the board's wiring gives it (QEL9000_WIRING, from the board support: on
// this board SPI channel 1, chip select RD14, reset RD15, strap RE9,
// crossover selector RB3). Chip select is active low, and the board pulls
// it up, so the part stays deselected while the pin is an input; reset is
// active low and pulled up too; the strap, read when reset is released,
// is also the interrupt line (never asserted here); the crossover selector
// is low for MDI, high for MDI-X. Its line side is the board's network
// segment (sim/core/wire.h).
//
// Registers, bits, opcodes and the stored frame header are the part's one
// description in tcpip/drivers/qel9000/qel9000_regs.h, shared with the
// driver.
//
// SPI: full duplex, one byte each way per transfer. Each reply byte depends
// only on the bytes already clocked in during the same chip-select frame;
// the side effects of a frame (transmit, DMA, release, reset, PHY
// operations, the new receive tail and its check) run when chip select
// rises. Commands, first byte of a frame:
//   0xC0 0xC2 0xC4 0xC6   select bank 0x00, 0x20, 0x40, 0x60 (one byte)
//   0x00|a                banked read from byte a, low byte first, on
//   0x40|a                banked write
//   0x80|a  0xA0|a        set / clear the bits of the two-byte mask
//   0x20 addr / 0x22 addr unbanked read / write (addresses 0x80..0x9F)
//   0x28 0x2A             read / write the general-purpose window
//   0x2C 0x2E             read / write the receive window
//   0x30 0x32             read / write the user-data window
// Banked addresses 0x1A to 0x1F are the same registers in every bank.
// Registers are 16 bits, least significant byte first, byte-addressed.
//
// Packet memory: 32 KiB, every address masked to 15 bits. The receive ring
// runs from the ring start register (0x04) to 0x5FFF; a write of the ring
// start also moves the controller's write pointer there. A received frame
// is stored at the write pointer as an 8-byte header (next-packet pointer,
// then the status vector: byte count, three status bytes and a zero byte),
// then the frame padded to 60 bytes, then its FCS; the byte count includes the FCS, the next frame
// starts at the following even address, and everything wraps from the ring
// end to the ring start. The receive window's pointer wraps the same way;
// the DMA engine follows the ring too. A frame is dropped (and counted)
// when reception is off, the link is down, the controller is powered down,
// the filter refuses it (unicast to the station address and broadcast pass,
// nothing else), it is longer than 1518 bytes, 255 frames are pending, or
// the ring has no room before the tail.
//
// Transmit: setting the transmit request sends the transmit length's bytes
// from the transmit start, padded to 60 bytes, when the link is up; the
// request bit stays set for the frame's time on the wire and the gap after
// it.
//
// The line runs at 100 Mbit/s both ways, and a frame takes its time on it:
// the preamble, the frame and its FCS. A transmitted frame reaches the
// segment once its last bit is out; a frame from the segment is stored in
// the ring once its last bit is in, and frames that come faster than the
// line carries them queue for it, each after the one before and its gap.
// A reset or a pulled cable loses the frames still on the line.
//
// The DMA checksum is the firmware's own Internet checksum of the bytes
// (16-bit words in memory order, an odd last byte as a low byte, folded and
// complemented), so that it can be compared with the software checksum
// directly: for the IPv4 header 45 00 00 73 00 00 40 00 40 11 00 00 C0 A8
// 00 01 C0 A8 00 C7 register 0x10 reads 0x61B8.
//
// Link: up while the cable is plugged, the controller is out of reset, the
// PHY is not powered down and the cable setting accepts the crossover
// selector; every transition sets the link-changed flag (0x1C bit 11).
//
// Misuse (sim::Misuse: logged, a failure in strict mode): an unknown
// opcode, a transmit-window write into a frame in flight, a tail outside
// the ring or odd, a write of a read-only register, a release with no frame
// pending, a ring start moved while receiving, a transmit of a bad length
// or one that reaches into the receive ring, a transmit whose duplex
// setting disagrees with the PHY's, a PHY operation started while one is
// running or addressed to another PHY, SPI traffic while the part is in reset or was not
// strapped for SPI, chip select rising in the middle of a byte, an SPI mode
// other than 0 or 3.
//
// Fault injection: a corrupted preamble for the next received frame, system
// resets that do not take effect, and an engine that never finishes (ready
// bits, PHY, DMA).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/core/sim.h"
#include "sim/core/spi_bus.h"
#include "sim/core/wire.h"
#include "tcpip/drivers/qel9000/qel9000_regs.h"

namespace sim {

class Qel9000 final : public spi::Slave, public wire::DevicePort {
 public:
  // Memory, ring end and frame sizes are the part's own (qel9000_regs.h).
  // The address the firmware's configuration uses to ask for the
  // controller's own one: a factory address never equals it.
  static constexpr std::uint8_t kPlaceholder[6] = {0x02, 0x8A, 0x5C, 0x00, 0x00, 0x00};
  static constexpr std::uint8_t kDefaultFactoryAddress[6] = {0x02, 0x51, 0xE9, 0x00, 0x90, 0x01};

  // Timing (virtual time).
  static constexpr Nanos kSpiReadyAfterReset = 50000;     // reset released to SPI answering
  static constexpr Nanos kReadyAfterReset = 100000;       // to the ready bits
  static constexpr Nanos kReadyAfterSystemReset = 20000;
  static constexpr Nanos kReadyAfterPowerUp = 100000;
  static constexpr Nanos kMiiTime = 25600;                // one PHY register access
  static constexpr Nanos kDmaNsPerByte = 40;
  static constexpr Nanos kWireNsPerByte = 80;             // 100 Mbit/s
  // Around every frame on the line: the preamble before it and its FCS
  // after it (its time), then the gap before the next (the line's).
  static constexpr std::size_t kWirePreamble = 8;
  static constexpr std::size_t kWireGap = 12;
  // A frame of `len` bytes (FCS excluded, padding included): its first bit
  // to its last.
  [[nodiscard]] static constexpr Nanos WireTime(std::size_t len) {
    return static_cast<Nanos>(kWirePreamble + len + qel9000::QEL_FCS_SIZE) * kWireNsPerByte;
  }

  // Which crossover selector the cable needs for a link.
  enum class Cable : std::uint8_t { kAny, kStraight, kCrossed };

  // Corruption of the next frame stored in the ring.
  enum class RxFault : std::uint8_t {
    kNone,
    kBadNextPointer,   // next-packet pointer into the transmit area
    kCrcError,         // CRCError set, ReceiveOk clear
    kLongByteCount,    // byte count 1600
    kShortByteCount,   // byte count 17: less than an Ethernet header and its FCS
    kNonZeroField,     // the status vector's Zero byte 0x5A
  };

  // Parts of the controller that can be made to hang.
  enum class Stuck : std::uint8_t { kReady, kMii, kDma };

  struct Counters {
    std::uint32_t rxFrames = 0;          // stored in the ring
    std::uint32_t rxDroppedOff = 0;      // reception off, powered down or in reset
    std::uint32_t rxDroppedNoLink = 0;
    std::uint32_t rxDroppedFilter = 0;
    std::uint32_t rxDroppedTooLong = 0;
    std::uint32_t rxDroppedRingFull = 0;
    std::uint32_t rxDroppedCount = 0;    // 255 frames pending
    std::uint32_t rxReleased = 0;        // pending-count decrements
    std::uint32_t txFrames = 0;          // put on the wire
    std::uint32_t txNoLink = 0;          // requested without a link
    std::uint32_t dmaChecksums = 0;
    std::uint32_t dmaCopies = 0;
    std::uint32_t phyReads = 0;
    std::uint32_t phyWrites = 0;
    std::uint32_t hardwareResets = 0;    // the reset line released
    std::uint32_t systemResets = 0;      // taken effect
    std::uint32_t linkChanges = 0;
    std::uint32_t spiFrames = 0;
    std::uint64_t spiBytes = 0;          // bytes clocked while selected, opcodes included
  };

  // One chip-select frame as the part saw it.
  struct Frame {
    std::vector<std::uint8_t> mosi;
    std::vector<std::uint8_t> miso;
  };

  // Powered on: attached to its SPI channel and to the board's network
  // segment, listening to its pins. Power-on acts as a reset release with
  // the strap as it is now (floating: low, so the part answers SPI only
  // after the firmware's strapped reset).
  explicit Qel9000(const QEL9000_WIRING& wiring);
  ~Qel9000() override;
  Qel9000(const Qel9000&) = delete;
  Qel9000& operator=(const Qel9000&) = delete;

  // The station address the controller comes up with after a reset. False
  // (nothing changed) for the configuration placeholder.
  [[nodiscard]] bool SetFactoryAddress(const std::uint8_t mac[6]);
  void SetCable(Cable cable);
  [[nodiscard]] Cable CableSetting() const { return cable_; }
  // What the link partner offers; the link is full duplex when both sides
  // offer it.
  void SetPeerFullDuplex(bool full);

  void InjectRxFault(RxFault fault) { rxFault_ = fault; }
  // The next `n` system resets (control 2 bit 4) do not take effect.
  void IgnoreSystemResets(unsigned n) { ignoredResets_ = n; }
  void SetStuck(Stuck part, bool stuck);

  // ---- Views for tests and the control socket ----
  [[nodiscard]] const Counters& counters() const { return counters_; }
  [[nodiscard]] bool LinkUp() const { return link_; }
  [[nodiscard]] bool FullDuplex() const;
  [[nodiscard]] unsigned Pending() const { return pending_; }
  [[nodiscard]] bool SpiSelected() const { return spiMode_; }
  // A register as the firmware would read it (no side effects).
  [[nodiscard]] std::uint16_t Register(std::uint8_t address);
  [[nodiscard]] std::uint16_t PhyRegister(std::uint8_t reg) const;
  [[nodiscard]] std::uint8_t Memory(std::uint32_t address) const { return mem_[address & qel9000::QEL_ADDRESS_MASK]; }
  void PokeMemory(std::uint32_t address, std::uint8_t value) { mem_[address & qel9000::QEL_ADDRESS_MASK] = value; }
  [[nodiscard]] std::uint16_t WritePointer() const { return rxWrite_; }

  // Frames are recorded while logging is on (tests).
  void SetLogging(bool on) { logging_ = on; }
  [[nodiscard]] const std::vector<Frame>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }

  // spi::Slave
  std::uint8_t Exchange(std::uint8_t mosi) override;
  // wire::DevicePort
  void Deliver(const std::uint8_t* frame, std::size_t len) override;
  void CableChanged(bool connected) override;

 private:
  enum class Phase : std::uint8_t {
    kOpcode, kDone, kIgnore,
    kBankedRead, kBankedWrite, kBitSet, kBitClear,
    kUnbankedAddrRead, kUnbankedAddrWrite, kUnbankedRead, kUnbankedWrite,
    kWindowRead, kWindowWrite,
  };
  enum Window : std::uint8_t { kGp = 0, kRx = 1, kUda = 2 };

  void ChipSelect(bool level);
  void ResetLine(bool level);
  void SelectorChanged();
  void Begin();
  void End();
  void CheckBus();

  void PowerOnReset();
  void PowerChanged();
  void SystemReset();
  void Refresh();
  void RecomputeLink();

  [[nodiscard]] std::uint8_t ReadByte(std::uint8_t address);
  void WriteByte(std::uint8_t address, std::uint8_t value);
  [[nodiscard]] std::uint16_t Reg(std::uint8_t address) const;
  void SetReg(std::uint8_t address, std::uint16_t value);
  [[nodiscard]] std::uint8_t Banked(std::uint8_t a) const;
  [[nodiscard]] std::uint8_t OpcodeByte(std::uint8_t mosi);
  [[nodiscard]] std::uint8_t WindowByte(std::uint8_t mosi);

  void StartTransmit();
  void Store(const std::uint8_t* frame, std::size_t len);
  void StoreArrived();
  void DropLine();
  void StartDma();
  void StartPhyRead();
  void StartPhyWrite();
  void Release();
  void CheckTail();

  [[nodiscard]] std::uint16_t RingNext(std::uint16_t address) const;
  [[nodiscard]] std::uint16_t RingStart() const;
  [[nodiscard]] bool InRing(std::uint32_t address) const;
  [[nodiscard]] std::uint32_t RingFree() const;
  void StoreByte(std::uint16_t* at, std::uint8_t b);

  [[nodiscard]] std::uint16_t PhyRead(std::uint8_t reg) const;
  void PhyWrite(std::uint8_t reg, std::uint16_t value);

  const QEL9000_WIRING wiring_;
  std::vector<std::uint8_t> mem_;
  // Byte-addressed registers: 0x00..0x7F banked (the 0x1A..0x1F group
  // shared by every bank), 0x80..0x9F unbanked.
  std::uint8_t regs_[qel9000::QEL_REG_SPACE_END] = {};
  std::uint16_t phy_[qel9000::QEL_PHY_REG_COUNT] = {};
  std::uint8_t factory_[6];
  std::uint8_t bank_ = 0;

  int csListener_ = 0, resetListener_ = 0, selectorListener_ = 0;
  bool selected_ = false;
  bool inReset_ = false;
  bool spiMode_ = false;
  Nanos spiReadyAt_ = 0;
  Nanos readyAt_ = 0;

  // The frame in progress.
  Phase phase_ = Phase::kOpcode;
  std::uint8_t opcode_ = 0;
  std::uint8_t address_ = 0;
  std::uint8_t dataBytes_ = 0;
  Window window_ = kGp;
  bool busAlerted_ = false;
  Frame frame_;
  // Side effects the frame asked for, run when chip select rises.
  bool doTransmit_ = false, doDma_ = false, doRelease_ = false, doReset_ = false;
  bool doPhyRead_ = false, doPhyWrite_ = false, checkTail_ = false, ringMoved_ = false;

  // Receive side. The tail the ring stops at is the register's value as
  // of the end of the frame that wrote it: a frame that arrives between
  // the two bytes of a tail write is measured against the tail before it.
  std::uint16_t rxWrite_ = 0;
  std::uint16_t rxTail_ = 0;
  unsigned pending_ = 0;
  RxFault rxFault_ = RxFault::kNone;

  // The line: frames received and not yet whole, oldest first, with the
  // time the last one's gap ends; the frame being sent.
  struct LineFrame {
    Nanos whole;  // its last bit is in
    std::vector<std::uint8_t> bytes;
  };
  std::deque<LineFrame> rxLine_;
  EventId rxLineEvent_ = 0;
  Nanos rxLineFreeAt_ = 0;
  std::vector<std::uint8_t> txLine_;
  EventId txLineEvent_ = 0;

  // Engines.
  Nanos txDoneAt_ = 0;
  bool txBusy_ = false;
  std::uint16_t txStart_ = 0, txLen_ = 0;
  Nanos dmaDoneAt_ = 0;
  bool dmaBusy_ = false;
  bool dmaCopy_ = false;
  std::uint32_t dmaLen_ = 0;
  std::uint16_t dmaResult_ = 0;
  std::uint16_t powerBits_ = 0;
  Nanos miiDoneAt_ = 0;
  bool miiBusy_ = false;
  bool miiRead_ = false;
  std::uint8_t miiReg_ = 0;
  std::uint16_t miiValue_ = 0;

  // Line side.
  bool link_ = false;
  Cable cable_ = Cable::kAny;
  bool peerFull_ = true;

  unsigned ignoredResets_ = 0;
  bool stuckReady_ = false, stuckMii_ = false, stuckDma_ = false;

  Counters counters_;
  bool logging_ = false;
  std::vector<Frame> log_;
};

}  // namespace sim
