/*
 * Simulates two serial ports between firmware registers and a host. Outgoing bytes pass from TXREG
 * through tx_ into a one-byte shifter, and an event one character time later hands each to the
 * sink. Incoming host bytes wait in feed_, arrive one per character time, and sit in rx_ until
 * RXREG is read. The status flags are derived from these queues, so they cannot drift from them.
 * Whatever empties the transmit side must also cancel its event, or a stale byte would still reach
 * the host.
 */
#include "sim/devices/uart.h"

#include <deque>
#include <utility>

#include "platform/regs/intc.h"
#include "platform/regs/uart.h"

namespace sim::uart {
namespace {

constexpr std::uint32_t kBlockSize = 0x50;
// Status bits the model computes (read-only to the firmware): receive idle,
// parity and framing errors are never raised by the model.
constexpr std::uint32_t kStaRidle = VRX_BIT(4);
constexpr std::uint32_t kStaPerr = VRX_BIT(3);
constexpr std::uint32_t kStaFerr = VRX_BIT(2);
// These bits are stripped from firmware writes and rebuilt on each status read; the parity and
// framing errors thus read as 0.
constexpr std::uint32_t kStaComputed = USTA_UTXBF | USTA_TRMT | USTA_URXDA | kStaRidle | kStaPerr | kStaFerr;
constexpr std::uint32_t kPdsel9Bit = 0x3u << 1;
constexpr Nanos kNsPerSecond = 1000000000u;

class Uart final : public Device {
 public:
  Uart(unsigned port, std::uint32_t base, unsigned irqErr, unsigned irqRx, unsigned irqTx)
      : port_(port), base_(base), irqErr_(irqErr), irqRx_(irqRx), irqTx_(irqTx) {
    MapDevice(base, kBlockSize, this);
  }

  const char* Name() const override { return port_ == 0 ? "uart1" : "uart2"; }

  // Looks without side effects: the received byte stays in the FIFO, and an empty FIFO gives 0
  // with no misuse report.
  std::uint32_t Peek(std::uint32_t addr) override {
    switch (addr - base_) {
      case UART_MODE_OFF: return mode_;
      case UART_STA_OFF: return Status();
      case UART_TXREG_OFF: return 0;
      case UART_RXREG_OFF: return rx_.empty() ? 0u : rx_.front();
      case UART_BRG_OFF: return brg_;
      default: return 0;
    }
  }

  // The status changes when a character has gone or one arrives.
  Nanos ChangesAt(std::uint32_t addr) const override {
    if (addr - base_ != UART_STA_OFF) return 0;
    // Zero stands for no change scheduled, so the earlier of the two pending events wins only if
    // it exists: with a send ending at 500 and an arrival at 300, the answer is 300.
    Nanos at = 0;
    if (txEvent_ != 0) at = txDoneAt_;
    if (feedEvent_ != 0 && (at == 0 || feedAt_ < at)) at = feedAt_;
    return at;
  }

  std::uint32_t Read(std::uint32_t addr) override {
    const std::uint32_t off = addr - base_;
    if (off == UART_RXREG_OFF) {
      if (rx_.empty()) {
        Misuse(Name(), "RXREG read with no data received (URXDA clear)");
        return 0;
      }
      const std::uint8_t b = rx_.front();
      // Reading consumes the byte, so a second read returns the next one.
      rx_.pop_front();
      return b;
    }
    // TXREG is reported here too, and then reads as 0 through Peek.
    if (off != UART_MODE_OFF && off != UART_STA_OFF && off != UART_BRG_OFF)
      Misuse(Name(), "read of register 0x%08x, which the model does not implement", addr);
    return Peek(addr);
  }

  void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) override {
    switch (addr - base_) {
      case UART_MODE_OFF: {
        const bool wasOn = (mode_ & UMODE_ON) != 0;
        mode_ = value & 0xFFFFu;
        // Only the change from on to off clears anything. The enable bits in sta_ survive, so
        // turning the module on again resumes with the same transmitter and receiver settings.
        if (wasOn && (mode_ & UMODE_ON) == 0) {
          // Turning the module off resets its buffers and status.
          AbortTx();
          rx_.clear();
          sta_ &= ~USTA_OERR;
        }
        break;
      }
      case UART_STA_OFF: {
        const std::uint32_t before = sta_;
        std::uint32_t v = value & ~kStaComputed;
        // Software can only clear the overrun; clearing it empties the FIFO.
        if ((before & USTA_OERR) == 0) v &= ~USTA_OERR;
        // A write that keeps the overrun bit set leaves the received bytes readable; clearing it
        // discards them.
        if ((before & USTA_OERR) != 0 && (v & USTA_OERR) == 0) rx_.clear();
        sta_ = v & 0xFFFFu;
        // Both the byte in the shifter and those queued behind it are lost to the sink.
        if ((before & USTA_UTXEN) != 0 && (sta_ & USTA_UTXEN) == 0) AbortTx();
        break;
      }
      case UART_TXREG_OFF: Transmit(static_cast<std::uint8_t>(value)); break;
      case UART_RXREG_OFF: Misuse(Name(), "write of 0x%02x to the receive register", value & 0xFFu); break;
      case UART_BRG_OFF: brg_ = value & 0xFFFFu; break;
      default: Misuse(Name(), "write to register 0x%08x, which the model does not implement", addr); break;
    }
    (void)old;
  }

  void Reset() override {
    // What the transmitter had already taken still reaches the host line:
    // the console outlives the board's resets, and the message a firmware
    // prints just before rebooting would otherwise lose its last bytes.
    // (Turning the UART or its transmitter off still aborts them.)
    if (sink_) {
      // The shifter holds the oldest byte, so it goes first, and both steps must precede AbortTx,
      // which forgets them.
      if (shifting_) sink_(shiftByte_);
      for (std::uint8_t b : tx_) sink_(b);
    }
    mode_ = 0;
    sta_ = 0;
    brg_ = 0;
    AbortTx();
    rx_.clear();
    // Host bytes that have not arrived yet are discarded without counting as dropped. The sink
    // itself stays installed.
    feed_.clear();
    Cancel(feedEvent_);
    feedEvent_ = 0;
    dropped_ = 0;
  }

  // ---- Host side ----

  void SetSink(Sink sink) { sink_ = std::move(sink); }

  void Feed(std::string_view bytes) {
    for (char c : bytes) feed_.push_back(static_cast<std::uint8_t>(c));
    // A pending event already drains the queue and will reach the new bytes; a second one would
    // deliver them at twice the line rate.
    if (feedEvent_ == 0 && !feed_.empty()) ScheduleFeed();
  }

  // A byte has arrived at the receiver.
  void Arrive(std::uint8_t b) {
    // A latched overrun blocks reception just as a disabled receiver does, so bytes are lost until
    // firmware clears it. These losses raise no interrupt.
    if ((mode_ & UMODE_ON) == 0 || (sta_ & USTA_URXEN) == 0 || (sta_ & USTA_OERR) != 0) {
      ++dropped_;
      return;
    }
    // On overflow the arriving byte is lost and the older ones are kept.
    if (rx_.size() >= kRxFifoDepth) {
      sta_ |= USTA_OERR;
      ++dropped_;
      RaiseIrq(irqErr_);
      NoteActivity();
      return;
    }
    rx_.push_back(b);
    RaiseIrq(irqRx_);
    NoteActivity();
  }

  std::size_t FeedPending() const { return feed_.size(); }
  std::size_t Dropped() const { return dropped_; }

  std::uint32_t Baud() const {
    // With BRGH set and a divisor register of 86, this is 4 * 87 = 348, so a 40 MHz clock gives
    // 114942 baud.
    const std::uint64_t div = ((mode_ & UMODE_BRGH) != 0 ? 4u : 16u) * (static_cast<std::uint64_t>(brg_) + 1u);
    return static_cast<std::uint32_t>(PeripheralClockHz() / div);
  }

  Nanos CharTime() const {
    unsigned bits = 1 + 8 + 1;  // start, data, stop
    const std::uint32_t pdsel = mode_ & UMODE_PDSEL_MASK;
    if (pdsel == kPdsel9Bit) bits += 1;         // nine data bits
    else if (pdsel != 0) bits += 1;             // parity
    if ((mode_ & UMODE_STSEL) != 0) bits += 1;  // second stop bit
    const std::uint64_t div = ((mode_ & UMODE_BRGH) != 0 ? 4u : 16u) * (static_cast<std::uint64_t>(brg_) + 1u);
    // A stopped clock would otherwise divide by zero below.
    const std::uint64_t hz = PeripheralClockHz() != 0 ? PeripheralClockHz() : 1u;
    // Rounds up to a whole nanosecond. Ten bits at a divisor of 16 and a 16 MHz clock take 10000
    // ns.
    return (bits * kNsPerSecond * div + hz - 1) / hz;
  }

 private:
  std::uint32_t Status() const {
    std::uint32_t v = sta_ & ~kStaComputed;
    // The byte in the shifter does not count towards a full FIFO, but it does hold TRMT off until
    // it has gone.
    if (tx_.size() >= kTxFifoDepth) v |= USTA_UTXBF;
    if (!shifting_ && tx_.empty()) v |= USTA_TRMT;
    if (!rx_.empty()) v |= USTA_URXDA;
    v |= kStaRidle;
    return v;
  }

  void Transmit(std::uint8_t b) {
    if ((mode_ & UMODE_ON) == 0 || (sta_ & USTA_UTXEN) == 0) {
      Misuse(Name(), "TXREG written (0x%02x) with the %s off", b, (mode_ & UMODE_ON) == 0 ? "UART" : "transmitter");
      return;
    }
    if (tx_.size() >= kTxFifoDepth) {
      Misuse(Name(), "TXREG written (0x%02x) with the transmit FIFO full (UTXBF set); byte lost", b);
      return;
    }
    tx_.push_back(b);
    // An idle shifter takes the byte at once, so from idle the port accepts kTxFifoDepth + 1 bytes
    // before one is lost.
    if (!shifting_) StartNext();
  }

  void StartNext() {
    if (tx_.empty()) return;
    shiftByte_ = tx_.front();
    tx_.pop_front();
    shifting_ = true;
    // The character time is fixed here; a new divisor or frame format affects the next byte, not
    // this one.
    txDoneAt_ = Now() + CharTime();
    txEvent_ = Schedule(txDoneAt_, [this] { TxDone(); });
  }

  void TxDone() {
    // Cleared before StartNext, which may store the id of the next event here.
    txEvent_ = 0;
    shifting_ = false;
    if (sink_) sink_(shiftByte_);
    RaiseIrq(irqTx_);
    StartNext();
  }

  void AbortTx() {
    // Without this the event would still fire and pass the aborted byte to the sink.
    Cancel(txEvent_);
    txEvent_ = 0;
    shifting_ = false;
    tx_.clear();
  }

  void ScheduleFeed() {
    feedAt_ = Now() + CharTime();
    feedEvent_ = Schedule(feedAt_, [this] {
      // Marks the chain as ended, so a later Feed can start it again once the queue has run dry.
      feedEvent_ = 0;
      if (feed_.empty()) return;
      const std::uint8_t b = feed_.front();
      feed_.pop_front();
      Arrive(b);
      if (!feed_.empty()) ScheduleFeed();
    });
  }

  const unsigned port_;
  const std::uint32_t base_;
  const unsigned irqErr_, irqRx_, irqTx_;
  std::uint32_t mode_ = 0, sta_ = 0, brg_ = 0;
  std::deque<std::uint8_t> rx_, tx_, feed_;
  bool shifting_ = false;
  std::uint8_t shiftByte_ = 0;
  EventId txEvent_ = 0, feedEvent_ = 0;
  Nanos txDoneAt_ = 0, feedAt_ = 0;
  std::size_t dropped_ = 0;
  Sink sink_;
};

Uart uart1(0, vrx::map::kUart1, IRQ_U1E, IRQ_U1RX, IRQ_U1TX);
Uart uart2(1, vrx::map::kUart2, IRQ_U2E, IRQ_U2RX, IRQ_U2TX);

// An unknown port is reported as misuse and gives null; the functions below then do nothing or
// return 0.
Uart* Port(unsigned port) {
  if (port == 0) return &uart1;
  if (port == 1) return &uart2;
  Misuse("uart", "port %u does not exist", port);
  return nullptr;
}

}  // namespace

void SetSink(unsigned port, Sink sink) {
  if (Uart* u = Port(port)) u->SetSink(std::move(sink));
}
void Feed(unsigned port, std::string_view bytes) {
  if (Uart* u = Port(port)) u->Feed(bytes);
}
// Delivers at once, without line time, and so overtakes bytes still waiting from Feed.
void Inject(unsigned port, std::uint8_t byte) {
  if (Uart* u = Port(port)) u->Arrive(byte);
}
// Includes the byte now on the line, which leaves the queue only on arrival.
std::size_t FeedPending(unsigned port) {
  Uart* u = Port(port);
  return u != nullptr ? u->FeedPending() : 0;
}
// Counts since the last reset, covering both overflow and bytes that came while reception was
// blocked.
std::size_t Dropped(unsigned port) {
  Uart* u = Port(port);
  return u != nullptr ? u->Dropped() : 0;
}
std::uint32_t BaudRate(unsigned port) {
  Uart* u = Port(port);
  return u != nullptr ? u->Baud() : 0;
}
Nanos CharTimeNs(unsigned port) {
  Uart* u = Port(port);
  return u != nullptr ? u->CharTime() : 0;
}

}  // namespace sim::uart
