#include "sim/devices/spi.h"

#include <vector>

#include "platform/regs/intc.h"
#include "platform/regs/map.h"
#include "platform/regs/spi.h"

namespace sim {

namespace {

constexpr std::uint32_t kBlockSize = 0x40;  // CON, STAT, BUF, BRG
constexpr std::uint32_t kBrgMask = 0x1FFF;
constexpr std::uint32_t kStatBusy = VRX_BIT(11);  // SPIBUSY: a byte is being shifted
// Bits that must not change while the module is on.
constexpr std::uint32_t kModeBits = ~SPICON_ON;
constexpr std::uint64_t kNsPerSecond = 1000000000u;

struct SlaveEntry {
  spi::Slave* slave;
  bool selected;
};

std::vector<SlaveEntry>& Slaves(unsigned channel) {
  static std::vector<SlaveEntry> slaves[spi::kChannels];
  return slaves[channel - 1];
}

class SpiChannel final : public Device {
 public:
  SpiChannel(unsigned number, std::uint32_t base, unsigned irqFault, unsigned irqTx, unsigned irqRx)
      : number_(number), base_(base), irqFault_(irqFault), irqTx_(irqTx), irqRx_(irqRx) {
    name_[3] = static_cast<char>('0' + number);
    MapDevice(base, kBlockSize, this);
  }

  const char* Name() const override { return name_; }

  // The status and the buffer change when the byte in flight ends.
  Nanos ChangesAt(std::uint32_t addr) const override {
    const std::uint32_t off = addr - base_;
    return shifting_ && (off == SPI_STAT_OFF || off == SPI_BUF_OFF) ? doneAt_ : 0;
  }

  std::uint32_t Read(std::uint32_t addr) override {
    std::uint32_t v = Peek(addr);
    if (addr - base_ == SPI_BUF_OFF) rxFull_ = false;
    return v;
  }

  // A byte left to end by itself ends when the channel is next looked at
  // (its end is due by then); this is what the registers would show.
  std::uint32_t Peek(std::uint32_t addr) override {
    Update();
    switch (addr - base_) {
      case SPI_CON_OFF: return con_;
      case SPI_STAT_OFF: return Stat();
      case SPI_BUF_OFF: return rxBuf_;
      case SPI_BRG_OFF: return brg_;
      default: return 0;
    }
  }

  void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) override {
    Update();
    switch (addr - base_) {
      case SPI_CON_OFF: WriteCon(value, old); break;
      case SPI_STAT_OFF:
        // Only the overflow flag is writable, and only to clear it.
        if ((value & SPISTAT_SPIROV) == 0) overflow_ = false;
        break;
      case SPI_BUF_OFF: WriteBuf(value); break;
      case SPI_BRG_OFF:
        if (shifting_) Misuse(name_, "baud divisor rewritten in the middle of a byte");
        brg_ = value & kBrgMask;
        break;
      default: break;
    }
  }

  void Reset() override {
    Abort();
    con_ = 0;
    brg_ = 0;
    rxBuf_ = 0;
  }

  // A slave that leaves the bus in the middle of a byte never sees it.
  void Forget(const spi::Slave* slave) {
    if (target_ == slave) target_ = nullptr;
  }

  [[nodiscard]] bool Shifting() {
    Update();
    return shifting_;
  }

  // Ends a byte whose time is over and that no event ends.
  void Update() {
    if (shifting_ && done_ == 0 && Now() >= doneAt_) FinishByte();
  }
  [[nodiscard]] std::uint32_t Con() const { return con_; }
  [[nodiscard]] std::uint64_t BytesClocked() const { return bytesClocked_; }

  [[nodiscard]] std::uint32_t ClockHz() const {
    return PeripheralClockHz() / (2u * (brg_ + 1u));
  }

  // 8 clock periods, rounded up to the next nanosecond.
  [[nodiscard]] Nanos ByteTime() const {
    const std::uint64_t pb = PeripheralClockHz();
    if (pb == 0) return 1;
    const std::uint64_t cycles = 16u * (static_cast<std::uint64_t>(brg_) + 1u);
    return (cycles * kNsPerSecond + pb - 1u) / pb;
  }

 private:
  [[nodiscard]] bool On() const { return (con_ & SPICON_ON) != 0; }

  // Every byte needs it; the divider and the clock seldom change.
  [[nodiscard]] Nanos CachedByteTime() {
    const std::uint32_t pb = PeripheralClockHz();
    if (pb != timedPb_ || brg_ != timedBrg_) {
      timedPb_ = pb;
      timedBrg_ = brg_;
      byteNs_ = ByteTime();
    }
    return byteNs_;
  }

  [[nodiscard]] std::uint32_t Stat() const {
    std::uint32_t s = 0;
    if (rxFull_) s |= SPISTAT_SPIRBF;
    if (txFull_) s |= SPISTAT_SPITBF;
    else s |= SPISTAT_SPITBE;
    if (overflow_) s |= SPISTAT_SPIROV;
    if (shifting_ || txFull_) s |= kStatBusy;
    return s;
  }

  void WriteCon(std::uint32_t value, std::uint32_t old) {
    const bool wasOn = (old & SPICON_ON) != 0;
    const bool nowOn = (value & SPICON_ON) != 0;
    if (wasOn && nowOn && ((value ^ old) & kModeBits) != 0)
      Misuse(name_, "control word changed from 0x%04x to 0x%04x while the module is on", old, value);
    con_ = value;
    if (wasOn && !nowOn) {
      if (shifting_) Misuse(name_, "module turned off in the middle of a byte");
      Abort();
    }
  }

  void WriteBuf(std::uint32_t value) {
    if (!On()) {
      Misuse(name_, "buffer written while the module is off (0x%02x dropped)", value & 0xFFu);
      return;
    }
    if ((con_ & (SPICON_MODE16 | SPICON_MODE32)) != 0 || (con_ & SPICON_MSTEN) == 0) {
      Misuse(name_, "only 8-bit master transfers are modelled (control word 0x%04x)", con_);
      return;
    }
    if (txFull_) {
      Misuse(name_, "buffer written while the transmit buffer is full (0x%02x dropped)", value & 0xFFu);
      return;
    }
    txBuf_ = static_cast<std::uint8_t>(value);
    txFull_ = true;
    if (!shifting_) StartByte();
    else if (done_ == 0) done_ = Schedule(doneAt_, [this] { FinishByte(); });  // the queued byte starts on time
  }

  void StartByte() {
    ++bytesClocked_;
    txFull_ = false;
    shifting_ = true;
    shiftOut_ = txBuf_;
    RaiseIrq(irqTx_);
    target_ = nullptr;
    unsigned selected = 0;
    for (const SlaveEntry& e : Slaves(number_)) {
      if (!e.selected) continue;
      if (selected++ == 0) target_ = e.slave;
    }
    if (selected > 1) Misuse(name_, "%u devices selected at once", selected);
    doneAt_ = Now() + CachedByteTime();
    // In live time a polled byte needs no event of its own: the firmware
    // waits for it by reading the status, and that read ends it. An event
    // ends it where its moment may matter by itself: in virtual time (the
    // busy-wait steps stop at the next event), with an interrupt of the
    // channel enabled, or with a byte queued behind it.
    if (GetTimeMode() == TimeMode::kVirtual || txFull_ || IrqEnabled(irqRx_) || IrqEnabled(irqTx_) ||
        IrqEnabled(irqFault_)) {
      done_ = Schedule(doneAt_, [this] { FinishByte(); });
    }
  }

  void FinishByte() {
    done_ = 0;
    shifting_ = false;
    std::uint8_t in = 0xFF;  // nobody drives the data-in line
    if (target_ != nullptr && IsSelected(target_)) in = target_->Exchange(shiftOut_);
    target_ = nullptr;
    if (rxFull_) {
      overflow_ = true;
      RaiseIrq(irqFault_);
    } else {
      rxBuf_ = in;
      rxFull_ = true;
      RaiseIrq(irqRx_);
    }
    // The byte answers a transfer the firmware started and is waiting
    // for: not news for the idle loop (a main loop that polls a device
    // over SPI on every pass must still be able to sleep).
    if (txFull_) StartByte();
  }

  bool IsSelected(const spi::Slave* s) const {
    for (const SlaveEntry& e : Slaves(number_)) {
      if (e.slave == s) return e.selected;
    }
    return false;
  }

  void Abort() {
    if (done_ != 0) Cancel(done_);
    done_ = 0;
    shifting_ = false;
    txFull_ = false;
    rxFull_ = false;
    overflow_ = false;
    target_ = nullptr;
  }

  const unsigned number_;
  const std::uint32_t base_;
  const unsigned irqFault_, irqTx_, irqRx_;
  char name_[5] = {'s', 'p', 'i', '?', '\0'};
  std::uint32_t con_ = 0;
  std::uint32_t brg_ = 0;
  std::uint8_t txBuf_ = 0;
  std::uint8_t shiftOut_ = 0;
  std::uint32_t rxBuf_ = 0;
  bool txFull_ = false;
  bool rxFull_ = false;
  bool overflow_ = false;
  bool shifting_ = false;
  spi::Slave* target_ = nullptr;
  EventId done_ = 0;  // the event that ends the byte, 0 when the next look ends it
  Nanos doneAt_ = 0;
  std::uint64_t bytesClocked_ = 0;  // not cleared by a reset
  std::uint32_t timedPb_ = 0, timedBrg_ = ~0u;  // what byteNs_ was computed for
  Nanos byteNs_ = 0;
};

SpiChannel gSpi1{1, vrx::map::kSpi1, IRQ_SPI1E, IRQ_SPI1TX, IRQ_SPI1RX};
SpiChannel gSpi2{2, vrx::map::kSpi2, IRQ_SPI2E, IRQ_SPI2TX, IRQ_SPI2RX};

SpiChannel* ChannelOf(unsigned channel) {
  switch (channel) {
    case 1: return &gSpi1;
    case 2: return &gSpi2;
    default: return nullptr;
  }
}

}  // namespace

namespace spi {

void Attach(unsigned channel, Slave* slave) {
  if (ChannelOf(channel) == nullptr || slave == nullptr) return;
  for (const SlaveEntry& e : Slaves(channel)) {
    if (e.slave == slave) return;
  }
  Slaves(channel).push_back({slave, false});
}

void Detach(unsigned channel, Slave* slave) {
  SpiChannel* ch = ChannelOf(channel);
  if (ch == nullptr) return;
  ch->Forget(slave);
  auto& list = Slaves(channel);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->slave == slave) {
      list.erase(it);
      return;
    }
  }
}

void SetSelected(Slave* slave, bool selected) {
  for (unsigned c = 1; c <= kChannels; ++c) {
    for (SlaveEntry& e : Slaves(c)) {
      if (e.slave == slave) e.selected = selected;
    }
  }
}

bool InFlight(unsigned channel) {
  SpiChannel* ch = ChannelOf(channel);
  return ch != nullptr && ch->Shifting();
}

std::uint32_t Control(unsigned channel) {
  const SpiChannel* ch = ChannelOf(channel);
  return ch != nullptr ? ch->Con() : 0;
}

std::uint32_t ClockHz(unsigned channel) {
  const SpiChannel* ch = ChannelOf(channel);
  return ch != nullptr ? ch->ClockHz() : 0;
}

Nanos ByteTime(unsigned channel) {
  const SpiChannel* ch = ChannelOf(channel);
  return ch != nullptr ? ch->ByteTime() : 0;
}

std::uint64_t BytesClocked(unsigned channel) {
  const SpiChannel* ch = ChannelOf(channel);
  return ch != nullptr ? ch->BytesClocked() : 0;
}

bool CheckMode0Or3(unsigned channel, const char* who, bool& reported) {
  if (reported) return false;
  const std::uint32_t con = Control(channel);
  const bool ckp = (con & SPICON_CKP) != 0, cke = (con & SPICON_CKE) != 0;
  // Mode 0 (idle low) and mode 3 (idle high) both put data out on the
  // falling edge for the part to sample on the rising one; on this chip's
  // SPI that is the clock polarity differing from the edge bit.
  if (ckp != cke) return false;
  Misuse(who, "clocked in SPI mode %u (control word 0x%04x); the part needs mode 0 or 3", ckp ? 2u : 1u, con);
  reported = true;
  return true;
}

}  // namespace spi

}  // namespace sim
