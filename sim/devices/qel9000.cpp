/*
 * Models an SPI Ethernet controller with its packet memory, receive ring, transmit and DMA engines
 * and PHY. Chip select opens and closes a frame, Exchange steps a phase machine byte by byte, and
 * register writes only note what is to be started. End then carries out the noted actions in a
 * fixed order once chip select rises. Engines store the time they finish, and Refresh compares it
 * with the clock and rebuilds the status bits, so it has to run before registers are looked at.
 * Frames from the wire wait in a queue until they have fully arrived, and Store then filters them
 * and writes them into the ring.
 */
#include "sim/devices/qel9000.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/regs/spi.h"
#include "sim/core/pins.h"
#include "sim/devices/spi.h"

namespace sim {

namespace {

constexpr const char* kWho = "qel9000";

using namespace qel9000;

// The PHY's own answers: what it can do, who it is, and what the link
// partner offers (802.3, 10 and 100 Mbit/s, with or without full duplex).
constexpr std::uint16_t kPhyAbilities = 0xF808;
constexpr std::uint16_t kPhyId1 = 0x5C0E;
constexpr std::uint16_t kPhyId2 = 0x9001;
constexpr std::uint16_t kPartnerFull = PHY_ADVERTISE_ACK | PHY_ADVERTISE_DEFAULT;
constexpr std::uint16_t kPartnerHalf = PHY_ADVERTISE_ACK | PHY_ADVERTISE_100HD | PHY_ADVERTISE_10HD | PHY_ADVERTISE_802_3;
static_assert(kPartnerFull == 0x45E1 && kPartnerHalf == 0x40A1);
// The PHY's advertisement after a reset: no pause, which the driver adds.
constexpr std::uint16_t kPhyAdvertiseAtReset =
    PHY_ADVERTISE_802_3 | PHY_ADVERTISE_10HD | PHY_ADVERTISE_10FD | PHY_ADVERTISE_100HD | PHY_ADVERTISE_100FD;
static_assert(kPhyAdvertiseAtReset == 0x01E1);

// Control 2 after a reset: powered, clock output configuration 2.
constexpr std::uint16_t kControl2AtReset =
    CONTROL2_CLOCK_OUT.Deposit(CONTROL2_DMA_POWER | CONTROL2_MODULE_POWER, 2);
static_assert(kControl2AtReset == 0xC200);
// Interrupt enable after a reset: the global enable and one source's
// enable (bit 4) that nothing here raises.
constexpr std::uint16_t kIntEnableAtReset = INT_ENABLE_GLOBAL | (1u << 4);

// Reset values of the registers that have one other than 0.
struct ResetValue {
  std::uint8_t address;
  std::uint16_t value;
};
constexpr ResetValue kResetValues[] = {
    {RX_START, 0x5340},       {RX_TAIL, 0x5FFE},       {USER_END, 0x5FFF},          {MAC_GAP, MAC_GAP_HALF},
    {MAC_MAX_FRAME, QEL_MAX_FRAME}, {CONTROL2, kControl2AtReset}, {INT_ENABLE, kIntEnableAtReset},
    {GP_READ_PTR, 0x05FA},    {GP_WRITE_PTR, 0x0000},  {RX_READ_PTR, 0x05FA},       {RX_WRITE_PTR, 0x0000},
    {USER_READ_PTR, 0x0000},
};

// Registers the firmware may not write.
constexpr std::uint8_t kReadOnly[] = {RX_HEAD, DMA_CHECKSUM, STATUS, MII_READ, MII_STATUS};

// Injected faults.
constexpr std::uint16_t kBadNextPointer = 0x0100;
constexpr std::uint16_t kLongByteCount = 1600;
constexpr std::uint16_t kShortByteCount = 17;
constexpr std::uint8_t kNonZero = 0x5A;
constexpr std::uint8_t kFloating = 0xFF;  // nobody drives the data-out line
// Finish time of a DMA started while its engine was powered down. PowerChanged looks for exactly
// this value to know that the time still has to be set.
constexpr Nanos kNever = ~Nanos{0};

// The pins of the board's wiring, on the GPIO model.
static_assert(unsigned{pins::A} == unsigned{VRX_PORT_A} && unsigned{pins::G} == unsigned{VRX_PORT_G}, "one port numbering");
pins::Port PortOf(VRX_PIN pin) { return static_cast<pins::Port>(pin.port); }
bool Level(VRX_PIN pin) { return pins::Level(PortOf(pin), pin.bit); }
void SetPullUp(VRX_PIN pin, bool on) { pins::SetExternalPullUp(PortOf(pin), pin.bit, on); }
int Listen(VRX_PIN pin, pins::Listener fn) { return pins::Listen(PortOf(pin), pin.bit, std::move(fn)); }
// The port's letter, for messages ("RD15").
char PinPort(VRX_PIN pin) { return static_cast<char>('A' + pin.port); }

// The Ethernet frame check sequence, computed bit by bit with the reflected polynomial. The term 0
// - (crc & 1) is all ones when the low bit is set and 0 otherwise, so it applies the polynomial
// without a branch.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A banked or unbanked byte address with the shared group folded onto bank 0.
std::uint8_t Canonical(std::uint8_t address) {
  // The shared registers appear in each bank but are stored once. Without the folding, a value
  // written through one bank would not be seen through another.
  if (address < QEL_UNBANKED && (address & QEL_BANK_REG_BITS) >= QEL_SHARED_FIRST) return address & QEL_BANK_REG_BITS;
  return address;
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------------

Qel9000::Qel9000(const QEL9000_WIRING& wiring) : wiring_(wiring), mem_(QEL_MEMORY_SIZE, 0) {
  std::memcpy(factory_, kDefaultFactoryAddress, sizeof factory_);
  spi::Attach(wiring_.spiChannel, this);
  wire::AttachDevice(this);
  // The pull-ups go on before the listeners are added and the levels are read, so undriven chip
  // select and reset lines already read high and no callback runs on a half-built object.
  SetPullUp(wiring_.chipSelect, true);
  SetPullUp(wiring_.reset, true);
  csListener_ = Listen(wiring_.chipSelect, [this](bool level) { ChipSelect(level); });
  resetListener_ = Listen(wiring_.reset, [this](bool level) { ResetLine(level); });
  selectorListener_ = Listen(wiring_.crossover, [this](bool) { SelectorChanged(); });
  // Set before PowerOnReset, because the link calculation in there keeps the link down while the
  // part is held in reset.
  inReset_ = !Level(wiring_.reset);
  PowerOnReset();
  // Replays the present level, so a chip select that is already low opens a frame without waiting
  // for an edge.
  ChipSelect(Level(wiring_.chipSelect));
}

Qel9000::~Qel9000() {
  // The scheduled line events capture this object and must be cancelled before it goes.
  DropLine();
  // Listeners go before the pull-ups: removing a pull-up can make the line fall, which would
  // otherwise call ChipSelect or ResetLine during destruction.
  pins::Unlisten(csListener_);
  pins::Unlisten(resetListener_);
  pins::Unlisten(selectorListener_);
  SetPullUp(wiring_.chipSelect, false);
  SetPullUp(wiring_.reset, false);
  wire::AttachDevice(nullptr);
  spi::Detach(wiring_.spiChannel, this);
}

bool Qel9000::SetFactoryAddress(const std::uint8_t mac[6]) {
  // The placeholder address is refused and the previous one stays.
  if (std::memcmp(mac, kPlaceholder, sizeof kPlaceholder) == 0) return false;
  // Only the factory copy changes here. The station address registers pick it up at the next
  // PowerOnReset.
  std::memcpy(factory_, mac, sizeof factory_);
  return true;
}

void Qel9000::SetCable(Cable cable) {
  cable_ = cable;
  Refresh();
  RecomputeLink();
}

void Qel9000::SetPeerFullDuplex(bool full) {
  peerFull_ = full;
  Refresh();
}

void Qel9000::SetStuck(Stuck part, bool stuck) {
  switch (part) {
    case Stuck::kReady: stuckReady_ = stuck; break;
    case Stuck::kMii: stuckMii_ = stuck; break;
    case Stuck::kDma: stuckDma_ = stuck; break;
  }
  // If a part was just released, an engine whose finish time has passed completes right here.
  Refresh();
}

// Everything but the packet memory back to its reset state.
void Qel9000::PowerOnReset() {
  std::memset(regs_, 0, sizeof regs_);
  // Registers that are not in the table stay at the 0 set above. The write position and the tail
  // below are read back from the registers, so they must come after this loop.
  for (const ResetValue& r : kResetValues) SetReg(r.address, r.value);
  SetReg(STATION_ADDR01, static_cast<std::uint16_t>(factory_[0] | factory_[1] << 8));
  SetReg(STATION_ADDR23, static_cast<std::uint16_t>(factory_[2] | factory_[3] << 8));
  SetReg(STATION_ADDR45, static_cast<std::uint16_t>(factory_[4] | factory_[5] << 8));
  std::memset(phy_, 0, sizeof phy_);
  phy_[PHY_CONTROL1] = PHY_CONTROL1_AUTONEG;
  phy_[PHY_ADVERTISE] = kPhyAdvertiseAtReset;
  bank_ = 0;
  rxWrite_ = Reg(RX_START);
  rxTail_ = Reg(RX_TAIL);
  pending_ = 0;
  txBusy_ = dmaBusy_ = miiBusy_ = false;
  DropLine();
  // Starts from the reset value of control 2, so PowerChanged does not take bits that are on after
  // a reset for an engine waking up.
  powerBits_ = Reg(CONTROL2) & (CONTROL2_DMA_POWER | CONTROL2_MODULE_POWER);
  // The link is put down first so that RecomputeLink sees a change if it comes up, and then counts
  // it and raises the link flag.
  link_ = false;
  const Nanos now = Now();
  // The strap pin is sampled only here; moving it later has no effect until the next reset by the
  // reset line.
  spiMode_ = Level(wiring_.strap);
  spiReadyAt_ = now + kSpiReadyAfterReset;
  readyAt_ = now + kReadyAfterReset;
  RecomputeLink();
}

void Qel9000::SystemReset() {
  // PowerOnReset samples the strap again and sets a new SPI ready time, so both are saved across
  // the call.
  const bool strap = spiMode_;
  const Nanos spiReady = spiReadyAt_;
  PowerOnReset();
  // A command reset keeps the interface the strap chose and answers at once.
  spiMode_ = strap;
  spiReadyAt_ = spiReady;
  readyAt_ = Now() + kReadyAfterSystemReset;
  ++counters_.systemResets;
}

void Qel9000::ResetLine(bool level) {
  if (!level) {
    // Low only holds the part and takes the link down. The registers are reset on release, which
    // is also when the strap is sampled.
    inReset_ = true;
    RecomputeLink();
    return;
  }
  // A high level without a low before it is no release and must not reset the part.
  if (!inReset_) return;
  inReset_ = false;
  PowerOnReset();
  ++counters_.hardwareResets;
}

void Qel9000::SelectorChanged() {
  Refresh();
  RecomputeLink();
}

void Qel9000::CableChanged(bool connected) {
  if (!connected) DropLine();
  Refresh();
  RecomputeLink();
}

// ---- State over time ----------------------------------------------------------------

// Finishes the engines whose time has come and puts the derived bits into
// the registers the firmware reads.
void Qel9000::Refresh() {
  // Nothing is scheduled for the engines. They finish the first time somebody looks after their
  // time has passed, and a stuck part simply never passes its test.
  const Nanos now = Now();
  if (txBusy_ && now >= txDoneAt_) txBusy_ = false;
  if (dmaBusy_ && !stuckDma_ && now >= dmaDoneAt_) {
    dmaBusy_ = false;
    // The checksum was computed when the DMA started but shows only now. A copy has no result to
    // publish.
    if (!dmaCopy_) SetReg(DMA_CHECKSUM, dmaResult_);
  }
  if (miiBusy_ && !stuckMii_ && now >= miiDoneAt_) {
    // Cleared before PhyWrite, because a write to PHY control 1 leads through RecomputeLink back
    // into Refresh; with the flag still set, that call would run the same write again.
    miiBusy_ = false;
    if (miiRead_) SetReg(MII_READ, PhyRead(miiReg_));
    else PhyWrite(miiReg_, miiValue_);
  }
  const bool powered = (Reg(CONTROL2) & CONTROL2_MODULE_POWER) != 0;
  std::uint16_t st = 0;
  if (link_) st |= STATUS_LINK;
  if (FullDuplex()) st |= STATUS_FULL_DUPLEX;
  // The PHY's ready bit depends only on reset and time. The MAC and clock bits also need the
  // module power bit.
  if (!inReset_ && !stuckReady_ && now >= readyAt_) {
    st |= STATUS_READY_PHY;
    if (powered) st |= STATUS_READY_MAC | STATUS_READY_CLK;
  }
  SetReg(STATUS, st);
  // The pending bit is rebuilt from the frame count, so it drops only when the last frame is
  // released; the other flags keep what was stored.
  std::uint16_t eir = Reg(FLAGS) & ~FLAGS_PACKET_PENDING;
  if (pending_ > 0) eir |= FLAGS_PACKET_PENDING;
  SetReg(FLAGS, eir);
  // The start bits double as busy bits: they read 1 exactly while their engine runs, whatever the
  // firmware last wrote.
  std::uint16_t con1 = Reg(CONTROL1) & ~(CONTROL1_TX_REQUEST | CONTROL1_DMA_START | CONTROL1_RELEASE | CONTROL1_ENGINES_BUSY);
  if (txBusy_) con1 |= CONTROL1_TX_REQUEST;
  if (dmaBusy_) con1 |= CONTROL1_DMA_START;
  SetReg(CONTROL1, con1);
  SetReg(MII_STATUS, miiBusy_ ? MII_STATUS_BUSY : 0);
  SetReg(RX_HEAD, rxWrite_);
}

bool Qel9000::FullDuplex() const {
  // Needs the link, a full-duplex peer and a full-duplex mode in our own advertisement, so a write
  // to the advertise register can change the result by itself.
  return link_ && peerFull_ && (phy_[PHY_ADVERTISE] & PHY_ADVERTISE_FULL_DUPLEX) != 0;
}

void Qel9000::RecomputeLink() {
  bool up = wire::Cable() && !inReset_ && (phy_[PHY_CONTROL1] & PHY_CONTROL1_POWER_DOWN) == 0;
  const bool mdix = Level(wiring_.crossover);
  // A straight cable works with the selector pin low and a crossed one with it high. A crossed
  // cable with the pin going from high to low thus loses the link and raises the link flag once.
  if (cable_ == Cable::kStraight) up = up && !mdix;
  if (cable_ == Cable::kCrossed) up = up && mdix;
  // Acts on edges only, so calling this with nothing changed does not raise the flag again after
  // the firmware has cleared it.
  if (up != link_) {
    link_ = up;
    ++counters_.linkChanges;
    SetReg(FLAGS, Reg(FLAGS) | FLAGS_LINK_CHANGED);
  }
  Refresh();
}

// ---- Registers ---------------------------------------------------------------------

std::uint16_t Qel9000::Reg(std::uint8_t address) const {
  // Bit 0 is dropped, so either byte address of a register gives the whole 16 bits. They are
  // stored low byte first: 0x5340 is kept as 0x40, then 0x53.
  const std::uint8_t a = address & 0xFEu;  // the register's low byte
  return static_cast<std::uint16_t>(regs_[a] | regs_[a + 1u] << 8);
}

void Qel9000::SetReg(std::uint8_t address, std::uint16_t value) {
  const std::uint8_t a = address & 0xFEu;
  regs_[a] = static_cast<std::uint8_t>(value);
  regs_[a + 1u] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t Qel9000::Register(std::uint8_t address) {
  Refresh();
  const std::uint8_t a = Canonical(address);
  return a < QEL_REG_SPACE_END ? Reg(a) : 0;
}

std::uint16_t Qel9000::PhyRegister(std::uint8_t reg) const { return PhyRead(reg % QEL_PHY_REG_COUNT); }

std::uint8_t Qel9000::Banked(std::uint8_t a) const {
  a &= QEL_BANK_REG_BITS;
  // bank_ already holds the bank in its address position and is simply combined with the offset.
  // Shared registers ignore it.
  return a >= QEL_SHARED_FIRST ? a : static_cast<std::uint8_t>(bank_ | a);
}

std::uint8_t Qel9000::ReadByte(std::uint8_t address) {
  const std::uint8_t a = Canonical(address);
  if (a >= QEL_REG_SPACE_END) {
    Status("%s: read of unimplemented register 0x%02x", kWho, a);
    return 0;
  }
  return regs_[a];
}

// Stores one byte and notes any action it asks for. Actions wait for End because a 16-bit register
// arrives as two bytes and an engine must not start on half of its parameters.
void Qel9000::WriteByte(std::uint8_t address, std::uint8_t value) {
  const std::uint8_t a = Canonical(address);
  if (a >= QEL_REG_SPACE_END) {
    Status("%s: write of unimplemented register 0x%02x ignored", kWho, a);
    return;
  }
  const std::uint8_t reg = a & 0xFEu;
  const bool high = (a & 1u) != 0;
  for (std::uint8_t ro : kReadOnly) {
    if (reg == ro) {
      Misuse(kWho, "write of read-only register 0x%02x", reg);
      return;
    }
  }
  // The previous byte is needed to find start bits that go from 0 to 1. Refresh keeps a running
  // engine's bit at 1, so writing 1 again while it is busy starts nothing.
  const std::uint8_t old = regs_[a];
  switch (reg) {
    case FLAGS:
      // The pending flag follows the pending count.
      if (!high) value = static_cast<std::uint8_t>((value & ~FLAGS_PACKET_PENDING) | (old & FLAGS_PACKET_PENDING));
      break;
    case CONTROL1:
      if (!high) {
        if ((value & CONTROL1_TX_REQUEST) != 0 && (old & CONTROL1_TX_REQUEST) == 0) doTransmit_ = true;
        if ((value & CONTROL1_DMA_START) != 0 && (old & CONTROL1_DMA_START) == 0) doDma_ = true;
        // The engines clear their own start bits.
        value = static_cast<std::uint8_t>((value & ~(CONTROL1_TX_REQUEST | CONTROL1_DMA_START)) |
                                          (old & (CONTROL1_TX_REQUEST | CONTROL1_DMA_START)));
      } else {
        // The strobe is defined as a bit of the 16-bit register, so it is shifted down to be
        // tested in the high byte.
        if ((value & (CONTROL1_RELEASE >> 8)) != 0) doRelease_ = true;
        value = 0;  // the strobe reads 0, the busy bits are never set
      }
      break;
    case RX_START: ringMoved_ = true; break;
    case RX_TAIL: checkTail_ = true; break;
    case MII_COMMAND:
      if (!high && (value & MII_COMMAND_READ) != 0 && (old & MII_COMMAND_READ) == 0) doPhyRead_ = true;
      break;
    // Either byte of the register sets the request, but one frame still leads to a single PHY
    // write with the complete value.
    case MII_WRITE: doPhyWrite_ = true; break;
    case CONTROL2:
      if (!high && (value & CONTROL2_RESET) != 0) {
        doReset_ = true;
        // The reset bit is never stored and so reads 0 afterwards.
        value = static_cast<std::uint8_t>(value & ~CONTROL2_RESET);
      }
      break;
    default: break;
  }
  regs_[a] = value;
}

// ---- SPI -----------------------------------------------------------------------------

void Qel9000::ChipSelect(bool level) {
  // selected_ filters out repeated levels, such as the replay in the constructor.
  if (!level && !selected_) Begin();
  else if (level && selected_) End();
}

void Qel9000::Begin() {
  selected_ = true;
  spi::SetSelected(this, true);
  Refresh();
  phase_ = Phase::kOpcode;
  dataBytes_ = 0;
  busAlerted_ = false;
  frame_ = Frame{};
  ++counters_.spiFrames;
  if (inReset_) {
    Misuse(kWho, "SPI frame while the part is held in reset (R%c%u low)", PinPort(wiring_.reset),
           unsigned{wiring_.reset.bit});
  } else if (!spiMode_) {
    Misuse(kWho, "SPI frame, but R%c%u was low at reset release: the SPI interface is off", PinPort(wiring_.strap),
           unsigned{wiring_.strap.bit});
  }
  // A frame that comes before the SPI ready time is ignored as well, but without a message, since
  // polling during start-up is how a driver finds out that the part answers.
  if (inReset_ || !spiMode_ || Now() < spiReadyAt_) phase_ = Phase::kIgnore;
}

void Qel9000::CheckBus() { spi::CheckMode0Or3(wiring_.spiChannel, kWho, busAlerted_); }

std::uint8_t Qel9000::Exchange(std::uint8_t mosi) {
  // With chip select high the part leaves its output alone, and the bytes are not counted or
  // logged.
  if (!selected_) return kFloating;
  ++counters_.spiBytes;
  // Registers show the engines and the line as they are now; the memory
  // windows only move bytes, and a frame's clock mode is the one its first
  // byte was clocked in.
  if (phase_ != Phase::kWindowRead && phase_ != Phase::kWindowWrite) Refresh();
  if (phase_ == Phase::kOpcode) CheckBus();
  std::uint8_t miso = 0;
  switch (phase_) {
    case Phase::kOpcode: miso = OpcodeByte(mosi); break;
    case Phase::kDone:
      Misuse(kWho, "byte 0x%02x after the one-byte command 0x%02x", mosi, opcode_);
      // Switching to the ignore phase means that one overlong command gives one message, not one
      // per extra byte.
      phase_ = Phase::kIgnore;
      break;
    case Phase::kIgnore: miso = kFloating; break;
    case Phase::kBankedRead:
      miso = ReadByte(Banked(address_));
      // The offset wraps within the bank, so a long burst comes round to the bank's first register
      // and does not run into the next bank.
      address_ = static_cast<std::uint8_t>((address_ + 1u) & QEL_BANK_REG_BITS);
      break;
    case Phase::kBankedWrite:
      WriteByte(Banked(address_), mosi);
      address_ = static_cast<std::uint8_t>((address_ + 1u) & QEL_BANK_REG_BITS);
      break;
    case Phase::kBitSet:
    case Phase::kBitClear: {
      if (dataBytes_ == 2) {
        Misuse(kWho, "bit set/clear 0x%02x carries more than two mask bytes", opcode_);
        phase_ = Phase::kIgnore;
        break;
      }
      // The first mask byte applies to the addressed register byte and the second to the one after
      // it, usually the low and the high half.
      const std::uint8_t a = Banked(static_cast<std::uint8_t>(address_ + dataBytes_));
      const std::uint8_t cur = ReadByte(a);
      // The merged byte goes through WriteByte, so setting a start bit this way notes the same
      // action as a plain write.
      WriteByte(a, phase_ == Phase::kBitSet ? static_cast<std::uint8_t>(cur | mosi)
                                            : static_cast<std::uint8_t>(cur & ~mosi));
      ++dataBytes_;
      break;
    }
    case Phase::kUnbankedAddrRead:
    case Phase::kUnbankedAddrWrite:
      // The first byte after an unbanked opcode is the address; data begins with the next one.
      address_ = mosi;
      phase_ = phase_ == Phase::kUnbankedAddrRead ? Phase::kUnbankedRead : Phase::kUnbankedWrite;
      break;
    case Phase::kUnbankedRead: miso = ReadByte(address_++); break;
    case Phase::kUnbankedWrite: WriteByte(address_++, mosi); break;
    case Phase::kWindowRead:
    case Phase::kWindowWrite: miso = WindowByte(mosi); break;
  }
  if (logging_) {
    frame_.mosi.push_back(mosi);
    frame_.miso.push_back(miso);
  }
  return miso;
}

std::uint8_t Qel9000::OpcodeByte(std::uint8_t op) {
  opcode_ = op;
  // Only the four banked kinds use the address in the opcode. The unbanked commands replace it
  // with the following byte, and the memory windows do not use it.
  address_ = op & QEL_BANK_REG_BITS;
  // Tested before the kinds: a bank select is complete in one byte, so any further byte in the
  // frame is an error.
  if (IsBankSelect(op)) {
    bank_ = SelectedBank(op);
    phase_ = Phase::kDone;
    return 0;
  }
  // Falling out of this switch means the opcode is none of the banked kinds and is then compared
  // as a whole byte.
  switch (op & OP_BANKED_KIND) {
    case OP_READ: phase_ = Phase::kBankedRead; return 0;
    case OP_WRITE: phase_ = Phase::kBankedWrite; return 0;
    case OP_BIT_SET: phase_ = Phase::kBitSet; return 0;
    case OP_BIT_CLEAR: phase_ = Phase::kBitClear; return 0;
    default: break;
  }
  switch (op) {
    case OP_READ_UNBANKED: phase_ = Phase::kUnbankedAddrRead; break;
    case OP_WRITE_UNBANKED: phase_ = Phase::kUnbankedAddrWrite; break;
    case OP_READ_GP: window_ = kGp; phase_ = Phase::kWindowRead; break;
    case OP_WRITE_GP: window_ = kGp; phase_ = Phase::kWindowWrite; break;
    case OP_READ_RX: window_ = kRx; phase_ = Phase::kWindowRead; break;
    case OP_WRITE_RX: window_ = kRx; phase_ = Phase::kWindowWrite; break;
    case OP_READ_USER: window_ = kUda; phase_ = Phase::kWindowRead; break;
    case OP_WRITE_USER: window_ = kUda; phase_ = Phase::kWindowWrite; break;
    default:
      Misuse(kWho, "unknown opcode 0x%02x", op);
      phase_ = Phase::kIgnore;
      break;
  }
  return 0;
}

std::uint8_t Qel9000::WindowByte(std::uint8_t mosi) {
  const bool read = phase_ == Phase::kWindowRead;
  // window_ indexes both tables, so their order must match kGp, kRx and kUda.
  static constexpr std::uint8_t kReadPtr[] = {GP_READ_PTR, RX_READ_PTR, USER_READ_PTR};
  static constexpr std::uint8_t kWritePtr[] = {GP_WRITE_PTR, RX_WRITE_PTR, USER_WRITE_PTR};
  const std::uint8_t ptrReg = read ? kReadPtr[window_] : kWritePtr[window_];
  const std::uint16_t at = Reg(ptrReg) & QEL_ADDRESS_MASK;
  std::uint8_t miso = 0;
  if (read) {
    miso = mem_[at];
  } else {
    // Reported, but the byte is still stored. The frame on the line is not affected, because
    // StartTransmit copied it out beforehand.
    if (txBusy_ && Now() < txDoneAt_ && at >= txStart_ && at < txStart_ + txLen_) {
      Misuse(kWho, "memory write at 0x%04x into the frame being transmitted (0x%04x, %u bytes)", at, txStart_,
             txLen_);
    }
    mem_[at] = mosi;
  }
  // The receive window follows the ring; the others run on through memory.
  const std::uint16_t next = window_ == kRx ? RingNext(at) : static_cast<std::uint16_t>((at + 1u) & QEL_ADDRESS_MASK);
  // The pointer is written back after each byte, so a later frame continues where this one
  // stopped.
  SetReg(ptrReg, next);
  return miso;
}

void Qel9000::End() {
  if (spi::InFlight(wiring_.spiChannel)) Misuse(kWho, "chip select rose in the middle of a byte (opcode 0x%02x)", opcode_);
  selected_ = false;
  spi::SetSelected(this, false);
  if (logging_) log_.push_back(std::move(frame_));
  frame_ = Frame{};
  // Finishes engines whose time has come before new work is started, so that the busy test of a
  // PHY access is up to date.
  Refresh();
  if (doReset_) {
    doReset_ = false;
    // Test hook: the reset request is swallowed, but the other requests of the same frame still
    // run below.
    if (ignoredResets_ > 0) {
      --ignoredResets_;
    } else {
      // A reset overrides whatever else the same frame asked for; left set, these requests would
      // run on the reset registers at the end of the next frame.
      doTransmit_ = doDma_ = doRelease_ = doPhyRead_ = doPhyWrite_ = checkTail_ = ringMoved_ = false;
      SystemReset();
      return;
    }
  }
  if (ringMoved_) {
    ringMoved_ = false;
    if ((Reg(CONTROL1) & CONTROL1_RX_ENABLE) != 0) Misuse(kWho, "receive ring start moved while receiving");
    // A new ring starts empty, so writing begins at its first address.
    rxWrite_ = RingStart();
  }
  if (doRelease_) {
    doRelease_ = false;
    Release();
  }
  if (checkTail_) {
    checkTail_ = false;
    // The tail takes effect only here. A frame stored between its two bytes therefore still sees
    // the old value and not a mix of old and new.
    rxTail_ = Reg(RX_TAIL);
    CheckTail();
  }
  // DMA goes before transmit: the copy moves its bytes right away, so a transmit requested in the
  // same frame sends the copied data.
  if (doDma_) {
    doDma_ = false;
    StartDma();
  }
  if (doTransmit_) {
    doTransmit_ = false;
    StartTransmit();
  }
  if (doPhyRead_) {
    doPhyRead_ = false;
    StartPhyRead();
  }
  if (doPhyWrite_) {
    doPhyWrite_ = false;
    StartPhyWrite();
  }
  PowerChanged();
  Refresh();
}

// The power bits of control 2 take effect when the frame that wrote them
// ends: the MAC needs its clock back before it reports ready, and a DMA
// started while its engine slept runs once the engine wakes.
void Qel9000::PowerChanged() {
  const std::uint16_t bits = Reg(CONTROL2) & (CONTROL2_DMA_POWER | CONTROL2_MODULE_POWER);
  // Only the bits that went from 0 to 1 count as waking; switching off needs no action here.
  const std::uint16_t woke = bits & ~powerBits_;
  powerBits_ = bits;
  // The later of the two times wins, so waking the module cannot shorten a wait left from a reset.
  if ((woke & CONTROL2_MODULE_POWER) != 0) readyAt_ = std::max(readyAt_, Now() + kReadyAfterPowerUp);
  // The full transfer time counts from the moment the engine wakes, however long the request was
  // waiting.
  if ((woke & CONTROL2_DMA_POWER) != 0 && dmaBusy_ && dmaDoneAt_ == kNever) dmaDoneAt_ = Now() + dmaLen_ * kDmaNsPerByte;
}

// ---- Ring ----------------------------------------------------------------------------

// Frames start at even addresses.
std::uint16_t Qel9000::RingStart() const { return Reg(RX_START) & QEL_ADDRESS_MASK & 0xFFFEu; }

bool Qel9000::InRing(std::uint32_t address) const { return address >= RingStart() && address <= QEL_RING_END; }

std::uint16_t Qel9000::RingNext(std::uint16_t address) const {
  // The wrap happens only at the ring's end. Addresses below the ring run straight on, so this
  // also serves DMA over ordinary memory.
  if (address == QEL_RING_END && RingStart() <= QEL_RING_END) return RingStart();
  return static_cast<std::uint16_t>((address + 1u) & QEL_ADDRESS_MASK);
}

std::uint32_t Qel9000::RingFree() const {
  const std::uint32_t start = RingStart();
  if (start > QEL_RING_END) return 0;
  const std::uint32_t size = QEL_RING_END + 1u - start;
  const std::uint32_t tail = rxTail_;
  // A tail or write position outside the ring counts as no room, so frames are dropped until the
  // firmware sets a valid one.
  if (!InRing(tail) || !InRing(rxWrite_)) return 0;
  // The distance from the write position forward to the tail; adding size first keeps the
  // subtraction from going below zero. With the write position at 0x5340 and the tail at 0x5FFE,
  // as after a reset, 3262 bytes are free. Equal positions give 0, so they mean full and not
  // empty.
  return (tail + size - rxWrite_) % size;
}

void Qel9000::StoreByte(std::uint16_t* at, std::uint8_t b) {
  mem_[*at] = b;
  *at = RingNext(*at);
}

void Qel9000::Release() {
  if (pending_ == 0) {
    Misuse(kWho, "frame released with none pending");
    return;
  }
  // Only the count drops here. Room in the ring comes back when the firmware moves the tail.
  --pending_;
  ++counters_.rxReleased;
}

void Qel9000::CheckTail() {
  const std::uint16_t tail = Reg(RX_TAIL);
  if ((tail & 1u) != 0 || !InRing(tail))
    Misuse(kWho, "receive tail 0x%04x outside the ring 0x%04x..0x%04x or odd", tail, RingStart(), QEL_RING_END);
}

// Frames still on the line when the part resets or the cable goes are lost.
void Qel9000::DropLine() {
  // The events are cancelled before the queues are emptied, because StoreArrived takes the front
  // of rxLine_ without checking that there is one.
  if (rxLineEvent_ != 0) Cancel(rxLineEvent_);
  if (txLineEvent_ != 0) Cancel(txLineEvent_);
  rxLineEvent_ = txLineEvent_ = 0;
  rxLine_.clear();
  txLine_.clear();
  rxLineFreeAt_ = 0;
}

void Qel9000::Deliver(const std::uint8_t* frame, std::size_t len) {
  // The frame's first bit is here now, or once the line is done with the
  // frames before it.
  const Nanos start = std::max(Now(), rxLineFreeAt_);
  // A short frame takes the line as long as the minimum frame does. The bytes are queued unpadded,
  // and Store pads them itself.
  const std::size_t padded = std::max<std::size_t>(len, QEL_MIN_FRAME);
  rxLineFreeAt_ = start + WireTime(padded) + kWireGap * kWireNsPerByte;
  rxLine_.push_back({start + WireTime(padded), std::vector<std::uint8_t>(frame, frame + len)});
  // Only the frame at the front has an event, and StoreArrived sets the one for its successor. An
  // event is therefore pending exactly while the queue holds something.
  if (rxLine_.size() == 1) rxLineEvent_ = Schedule(rxLine_.front().whole, [this] { StoreArrived(); });
}

void Qel9000::StoreArrived() {
  rxLineEvent_ = 0;
  const std::vector<std::uint8_t> frame = std::move(rxLine_.front().bytes);
  rxLine_.pop_front();
  if (!rxLine_.empty()) rxLineEvent_ = Schedule(rxLine_.front().whole, [this] { StoreArrived(); });
  Store(frame.data(), frame.size());
}

void Qel9000::Store(const std::uint8_t* frame, std::size_t len) {
  Refresh();
  // The order of these tests decides which counter a dropped frame lands in; each frame is counted
  // once, under the first test it fails.
  if (inReset_ || (Reg(CONTROL2) & CONTROL2_MODULE_POWER) == 0 || (Reg(CONTROL1) & CONTROL1_RX_ENABLE) == 0) {
    ++counters_.rxDroppedOff;
    return;
  }
  if (!link_) {
    ++counters_.rxDroppedNoLink;
    return;
  }
  static constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::uint8_t station[6];
  const std::uint16_t a1 = Reg(STATION_ADDR01), a2 = Reg(STATION_ADDR23), a3 = Reg(STATION_ADDR45);
  station[0] = static_cast<std::uint8_t>(a1);
  station[1] = static_cast<std::uint8_t>(a1 >> 8);
  station[2] = static_cast<std::uint8_t>(a2);
  station[3] = static_cast<std::uint8_t>(a2 >> 8);
  station[4] = static_cast<std::uint8_t>(a3);
  station[5] = static_cast<std::uint8_t>(a3 >> 8);
  const bool broadcast = len >= 6 && std::memcmp(frame, kBroadcast, 6) == 0;
  const bool unicast = len >= 6 && std::memcmp(frame, station, 6) == 0;
  // 14 bytes are the two addresses and the type field. Only broadcast and the station address
  // pass, so multicast frames are dropped.
  if (len < 14 || !(broadcast || unicast)) {
    ++counters_.rxDroppedFilter;
    return;
  }
  if (len > QEL_MAX_FRAME) {
    ++counters_.rxDroppedTooLong;
    return;
  }
  if (pending_ >= QEL_MAX_PENDING) {
    ++counters_.rxDroppedCount;
    return;
  }
  const std::size_t padded = std::max<std::size_t>(len, QEL_MIN_FRAME);
  const std::size_t byteCount = padded + QEL_FCS_SIZE;
  // Rounded up so that the next frame starts at an even address: 73 becomes 74, while 74 stays.
  const std::size_t total = (RX_HEADER_SIZE + byteCount + 1u) & ~std::size_t{1};
  // An exact fit is accepted. The write position then meets the tail, and RingFree answers 0 until
  // the tail moves.
  if (total > RingFree()) {
    ++counters_.rxDroppedRingFull;
    return;
  }
  const std::uint32_t start = RingStart();
  const std::uint32_t size = QEL_RING_END + 1u - start;
  // Worked out as an offset from the ring's start, so it wraps: an 80-byte entry that begins 40
  // bytes before the end is followed by one 40 bytes after the start.
  std::uint16_t next = static_cast<std::uint16_t>(start + (rxWrite_ - start + total) % size);

  std::uint8_t head[RX_HEADER_SIZE - RX_HEADER_BYTE_COUNT];
  std::uint16_t count = static_cast<std::uint16_t>(byteCount);
  std::uint8_t st2 = RSV2_RECEIVE_OK, st3 = 0, st4 = 0, zero = 0;
  if (broadcast) {
    st3 |= RSV3_BROADCAST;
    st4 |= RSV4_BROADCAST_MATCH;
  } else {
    st4 |= RSV4_UNICAST_MATCH;
  }
  // A fault changes only what is written to memory. The model goes on with the real next and
  // byteCount, so the frames after a faulty one are still stored in the right place.
  std::uint16_t storedNext = next;
  switch (rxFault_) {
    case RxFault::kNone: break;
    case RxFault::kBadNextPointer: storedNext = kBadNextPointer; break;
    case RxFault::kCrcError: st2 = static_cast<std::uint8_t>((st2 & ~RSV2_RECEIVE_OK) | RSV2_CRC_ERROR); break;
    case RxFault::kLongByteCount: count = kLongByteCount; break;
    case RxFault::kShortByteCount: count = kShortByteCount; break;
    case RxFault::kNonZeroField: zero = kNonZero; break;
  }
  // A fault hits one frame. Frames dropped above do not use it up, as they return before this
  // point.
  rxFault_ = RxFault::kNone;
  std::uint16_t at = rxWrite_;
  // The pointer to the next frame comes first, low byte first, then the byte count and status
  // bytes from head, the frame and its check sequence. StoreByte wraps each byte, so an entry may
  // be split across the ring's end.
  StoreByte(&at, static_cast<std::uint8_t>(storedNext));
  StoreByte(&at, static_cast<std::uint8_t>(storedNext >> 8));
  head[0] = static_cast<std::uint8_t>(count);
  head[1] = static_cast<std::uint8_t>(count >> 8);
  head[2] = st2;
  head[3] = st3;
  head[4] = st4;
  head[5] = zero;
  for (std::uint8_t b : head) StoreByte(&at, b);
  std::vector<std::uint8_t> body(frame, frame + len);
  // Padded with zeros before the checksum, which has to cover the padding too.
  body.resize(padded, 0);
  for (std::uint8_t b : body) StoreByte(&at, b);
  const std::uint32_t fcs = Crc32(body.data(), body.size());
  for (unsigned i = 0; i < QEL_FCS_SIZE; ++i) StoreByte(&at, static_cast<std::uint8_t>(fcs >> (8 * i)));
  // Takes the rounded position and not at, which is one byte short of it when the entry has an odd
  // length.
  rxWrite_ = next;
  ++pending_;
  ++counters_.rxFrames;
  Refresh();
  NoteActivity();
}

// ---- Engines -------------------------------------------------------------------------

void Qel9000::StartTransmit() {
  const std::uint16_t start = Reg(TX_START) & QEL_ADDRESS_MASK;
  const std::uint16_t len = Reg(TX_LEN);
  if (len == 0 || len > QEL_MAX_FRAME) {
    // A refused length starts nothing, so the request bit reads 0 again after the refresh in End.
    Misuse(kWho, "transmit of %u bytes (1 to %u)", len, unsigned{QEL_MAX_FRAME});
    return;
  }
  if (start < RingStart() && start + len > RingStart())
    Misuse(kWho, "transmit of %u bytes from 0x%04x reaches into the receive ring at 0x%04x", len, start,
           RingStart());
  if (!link_ || (Reg(CONTROL2) & CONTROL2_MODULE_POWER) == 0) {
    ++counters_.txNoLink;
    return;
  }
  if (((Reg(MAC_CONTROL2) & MAC_CONTROL2_FULL_DUPLEX) != 0) != FullDuplex())
    Misuse(kWho, "transmit with the MAC in %s duplex on a %s-duplex link",
           (Reg(MAC_CONTROL2) & MAC_CONTROL2_FULL_DUPLEX) != 0 ? "full" : "half", FullDuplex() ? "full" : "half");
  // The buffer starts as zeros and has at least the minimum size, which pads a short frame without
  // a further step.
  std::vector<std::uint8_t> out(std::max<std::size_t>(len, QEL_MIN_FRAME), 0);
  // The frame is taken out of memory now, so later writes to that memory do not change what is
  // sent.
  for (std::size_t i = 0; i < len; ++i) out[i] = mem_[(start + i) & QEL_ADDRESS_MASK];
  txStart_ = start;
  txLen_ = len;
  txBusy_ = true;
  const Nanos out_at = Now() + WireTime(out.size());
  // The frame is handed to the wire when its last byte is out, but the engine stays busy for the
  // gap that must follow it.
  txDoneAt_ = out_at + kWireGap * kWireNsPerByte;
  ++counters_.txFrames;
  txLine_ = std::move(out);
  txLineEvent_ = Schedule(out_at, [this] {
    txLineEvent_ = 0;
    std::vector<std::uint8_t> frame = std::move(txLine_);
    txLine_.clear();
    wire::Transmit(frame.data(), frame.size());
  });
}

void Qel9000::StartDma() {
  const std::uint16_t con1 = Reg(CONTROL1);
  if ((con1 & CONTROL1_DMA_MODE & ~CONTROL1_DMA_COPY) != 0)
    Status("%s: DMA mode 0x%02x is not modelled; computing a checksum", kWho, con1 & CONTROL1_DMA_MODE);
  if ((Reg(CONTROL2) & CONTROL2_DMA_POWER) == 0) Misuse(kWho, "DMA started while its engine is powered down");
  const std::uint32_t len = Reg(DMA_LEN);
  std::uint16_t src = Reg(DMA_SOURCE) & QEL_ADDRESS_MASK;
  dmaCopy_ = (con1 & CONTROL1_DMA_COPY) != 0;
  if (dmaCopy_) {
    std::uint16_t dst = Reg(DMA_DEST) & QEL_ADDRESS_MASK;
    // All bytes move at once and only the busy bit follows the clock. Copying goes upwards one
    // byte at a time, so a destination just above its source reads bytes it has already
    // overwritten.
    for (std::uint32_t i = 0; i < len; ++i) {
      mem_[dst] = mem_[src];
      src = RingNext(src);
      dst = RingNext(dst);
    }
    ++counters_.dmaCopies;
  } else {
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < len; ++i) {
      // Even positions add to the low half and odd ones to the high half, as in an Internet
      // checksum read low byte first. The bytes 01 02 03 give 0x0201 + 0x0003 = 0x0204 and the
      // result 0xFDFB. The largest 16-bit length still fits in 32 bits before folding.
      sum += (i & 1u) == 0 ? mem_[src] : static_cast<std::uint32_t>(mem_[src]) << 8;
      src = RingNext(src);
    }
    while ((sum >> 16) != 0) sum = (sum & 0xFFFFu) + (sum >> 16);
    dmaResult_ = static_cast<std::uint16_t>(~sum);
    ++counters_.dmaChecksums;
  }
  dmaBusy_ = true;
  dmaLen_ = len;
  // Without power the DMA stays busy until PowerChanged gives it a finish time.
  dmaDoneAt_ = (Reg(CONTROL2) & CONTROL2_DMA_POWER) == 0 ? kNever : Now() + len * kDmaNsPerByte;
}

void Qel9000::StartPhyRead() {
  if (miiBusy_) {
    Misuse(kWho, "PHY read started while a PHY access runs");
    return;
  }
  const std::uint16_t adr = Reg(MII_ADDRESS);
  if (MII_ADDRESS_PHY.Extract(adr) != QEL_PHY_ADDRESS) {
    Misuse(kWho, "PHY read at PHY address %u: the PHY answers at %u", MII_ADDRESS_PHY.Extract(adr),
           unsigned{QEL_PHY_ADDRESS});
    // No PHY answers at that address, so the result is all ones at once and the busy bit is never
    // set.
    SetReg(MII_READ, 0xFFFF);
    return;
  }
  miiBusy_ = true;
  miiRead_ = true;
  // Kept apart from MII_ADDRESS, so the firmware may change that register while the access runs.
  // The PHY value itself is fetched when the time is up.
  miiReg_ = static_cast<std::uint8_t>(MII_ADDRESS_REGISTER.Extract(adr));
  miiDoneAt_ = Now() + kMiiTime;
  ++counters_.phyReads;
}

void Qel9000::StartPhyWrite() {
  if (miiBusy_) {
    Misuse(kWho, "PHY write started while a PHY access runs");
    return;
  }
  const std::uint16_t adr = Reg(MII_ADDRESS);
  if (MII_ADDRESS_PHY.Extract(adr) != QEL_PHY_ADDRESS) {
    Misuse(kWho, "PHY write at PHY address %u: the PHY answers at %u", MII_ADDRESS_PHY.Extract(adr),
           unsigned{QEL_PHY_ADDRESS});
    return;
  }
  miiBusy_ = true;
  miiRead_ = false;
  miiReg_ = static_cast<std::uint8_t>(MII_ADDRESS_REGISTER.Extract(adr));
  // The value is latched here, but it reaches the PHY only when Refresh ends the access.
  miiValue_ = Reg(MII_WRITE);
  miiDoneAt_ = Now() + kMiiTime;
  ++counters_.phyWrites;
}

std::uint16_t Qel9000::PhyRead(std::uint8_t reg) const {
  switch (reg) {
    case PHY_STATUS1:
      // The link bits are computed at each read and are not latched, so a short link loss between
      // two reads does not show here.
      return static_cast<std::uint16_t>(kPhyAbilities | (link_ ? PHY_STATUS1_LINK | PHY_STATUS1_AUTONEG_DONE : 0u));
    case PHY_ID1: return kPhyId1;
    case PHY_ID2: return kPhyId2;
    // Without a link there is no partner, and the register reads 0.
    case PHY_PARTNER: return link_ ? (peerFull_ ? kPartnerFull : kPartnerHalf) : 0;
    case PHY_STATUS3:
      return static_cast<std::uint16_t>(link_ ? (PHY_STATUS3_SPEED100 | (FullDuplex() ? PHY_STATUS3_FULL_DUPLEX : 0u))
                                              : 0u);
    default: return phy_[reg % QEL_PHY_REG_COUNT];
  }
}

void Qel9000::PhyWrite(std::uint8_t reg, std::uint16_t value) {
  switch (reg) {
    case PHY_STATUS1: case PHY_ID1: case PHY_ID2: case PHY_PARTNER: case PHY_STATUS3:
      Misuse(kWho, "write of read-only PHY register 0x%02x", reg);
      return;
    case PHY_CONTROL1:
      if ((value & PHY_CONTROL1_RESET) != 0) {
        // The reset completes at once and its bit is not stored, so the next read of control 1
        // shows it clear.
        std::memset(phy_, 0, sizeof phy_);
        phy_[PHY_CONTROL1] = PHY_CONTROL1_AUTONEG;
        phy_[PHY_ADVERTISE] = kPhyAdvertiseAtReset;
      } else {
        phy_[PHY_CONTROL1] = value;
      }
      // Either branch can change the power-down bit, which takes the link down or lets it return.
      RecomputeLink();
      return;
    case PHY_ADVERTISE:
    // A new advertisement has no renegotiation time. It counts in the duplex status that the
    // calling Refresh works out right after this.
    case PHY_CONTROL2: phy_[reg] = value; return;
    default:
      Status("%s: write of unimplemented PHY register 0x%02x kept", kWho, reg);
      phy_[reg % QEL_PHY_REG_COUNT] = value;
      return;
  }
}

}  // namespace sim
