// The interrupt controller: request flags, enables, vector priorities and
// sub-priorities, multi-vector mode, and delivery to the firmware's vector
// routines with nesting by priority.
#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/regs/intc.h"
#include "sim/core/core_state.h"
#include "sim/core/pins.h"

// Vector N is the firmware's __vector_dispatch_N; an image that does not
// define one leaves a null weak reference, taken to the default handler.
#define SIM_VECTOR_DECL(n) extern "C" void __vector_dispatch_##n(void) __attribute__((weak));
#define SIM_VECTORS_8(F, b) F(b##0) F(b##1) F(b##2) F(b##3) F(b##4) F(b##5) F(b##6) F(b##7)
SIM_VECTOR_DECL(0) SIM_VECTOR_DECL(1) SIM_VECTOR_DECL(2) SIM_VECTOR_DECL(3)
SIM_VECTOR_DECL(4) SIM_VECTOR_DECL(5) SIM_VECTOR_DECL(6) SIM_VECTOR_DECL(7)
SIM_VECTOR_DECL(8) SIM_VECTOR_DECL(9)
SIM_VECTORS_8(SIM_VECTOR_DECL, 1) SIM_VECTOR_DECL(18) SIM_VECTOR_DECL(19)
SIM_VECTORS_8(SIM_VECTOR_DECL, 2) SIM_VECTOR_DECL(28) SIM_VECTOR_DECL(29)
SIM_VECTORS_8(SIM_VECTOR_DECL, 3) SIM_VECTOR_DECL(38) SIM_VECTOR_DECL(39)
SIM_VECTORS_8(SIM_VECTOR_DECL, 4) SIM_VECTOR_DECL(48) SIM_VECTOR_DECL(49)
SIM_VECTORS_8(SIM_VECTOR_DECL, 5) SIM_VECTOR_DECL(58) SIM_VECTOR_DECL(59)
SIM_VECTOR_DECL(60) SIM_VECTOR_DECL(61) SIM_VECTOR_DECL(62) SIM_VECTOR_DECL(63)

namespace sim {
namespace detail {
namespace {

using VectorFn = void (*)(void);

#define SIM_VECTOR_REF(n) __vector_dispatch_##n,
VectorFn VectorAt(unsigned v) {
  static VectorFn const table[kVrxVectorCount] = {
      SIM_VECTOR_REF(0) SIM_VECTOR_REF(1) SIM_VECTOR_REF(2) SIM_VECTOR_REF(3) SIM_VECTOR_REF(4)
      SIM_VECTOR_REF(5) SIM_VECTOR_REF(6) SIM_VECTOR_REF(7) SIM_VECTOR_REF(8) SIM_VECTOR_REF(9)
      SIM_VECTORS_8(SIM_VECTOR_REF, 1) SIM_VECTOR_REF(18) SIM_VECTOR_REF(19)
      SIM_VECTORS_8(SIM_VECTOR_REF, 2) SIM_VECTOR_REF(28) SIM_VECTOR_REF(29)
      SIM_VECTORS_8(SIM_VECTOR_REF, 3) SIM_VECTOR_REF(38) SIM_VECTOR_REF(39)
      SIM_VECTORS_8(SIM_VECTOR_REF, 4) SIM_VECTOR_REF(48) SIM_VECTOR_REF(49)
      SIM_VECTORS_8(SIM_VECTOR_REF, 5) SIM_VECTOR_REF(58) SIM_VECTOR_REF(59)
      SIM_VECTOR_REF(60) SIM_VECTOR_REF(61) SIM_VECTOR_REF(62) SIM_VECTOR_REF(63)};
  return table[v];
}

constexpr std::array<std::uint8_t, kVrxIrqCount> MakeIrqVectors() {
  std::array<std::uint8_t, kVrxIrqCount> t{};
  for (unsigned i = 0; i < kVrxIrqCount; ++i) t[i] = VRX_IrqVector(i);
  return t;
}
constexpr std::array<std::uint8_t, kVrxIrqCount> kIrqVector = MakeIrqVectors();

// Register offsets inside the controller's block.
constexpr std::uint32_t kIntconOff = 0x000, kIntstatOff = 0x010, kIptmrOff = 0x020, kIfsOff = 0x030,
                        kIecOff = 0x060, kIpcOff = 0x090;
constexpr unsigned kIrqWords = kVrxIrqCount / 32;
constexpr unsigned kIpcCount = kVrxVectorCount / 4;
constexpr std::uint32_t kBlockSize = kIpcOff + 0x10 * kIpcCount;

class Intc final : public Device {
 public:
  Intc() { MapDevice(vrx::map::kIntc, kBlockSize, this); }
  const char* Name() const override { return "intc"; }

  std::uint32_t Read(std::uint32_t addr) override {
    std::uint32_t* r = Reg(addr);
    return r != nullptr ? *r : 0;
  }

  void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) override {
    const std::uint32_t off = addr - vrx::map::kIntc;
    if (off == kIntstatOff) {
      if (value != old) Misuse("intc", "write to the read-only INTSTAT");
      return;
    }
    std::uint32_t* r = Reg(addr);
    if (r == nullptr) {
      Misuse("intc", "write of 0x%08x to unimplemented register 0x%08x", value, addr);
      return;
    }
    *r = value;
    Recompute();
  }

  void Reset() override {
    intcon = intstat = iptmr = 0;
    for (auto& w : ifs) w = 0;
    for (auto& w : iec) w = 0;
    for (auto& w : ipc) w = 0;
    for (auto& s : storm) s = 0;
    singleVectorReported = false;
    Recompute();
  }

  unsigned Priority(unsigned vec) const { return (ipc[vec / 4] >> ((vec % 4) * 8 + 2)) & 7u; }
  unsigned SubPriority(unsigned vec) const { return (ipc[vec / 4] >> ((vec % 4) * 8)) & 3u; }

  // Calls fn(irq, vector) for every request that is flagged, enabled and
  // wired to a vector.
  template <typename Fn>
  void ForEachPending(Fn fn) const {
    for (unsigned w = 0; w < kIrqWords; ++w) {
      std::uint32_t pending = ifs[w] & iec[w];
      while (pending != 0) {
        const unsigned irq = w * 32 + static_cast<unsigned>(__builtin_ctz(pending));
        pending &= pending - 1;
        const unsigned vec = kIrqVector[irq];
        if (vec != VEC_NONE) fn(irq, vec);
      }
    }
  }

  // The best request that may interrupt the CPU at `level`, or -1.
  int Choose(unsigned level) const {
    int best = -1;
    unsigned bestRank = 0;
    ForEachPending([&](unsigned irq, unsigned vec) {
      const unsigned p = Priority(vec);
      if (p <= level) return;
      // Priority first, then sub-priority; ties go to the lower vector,
      // then to the lower request (the chip's natural order).
      const unsigned rank =
          (p << 16) | (SubPriority(vec) << 14) | ((kVrxVectorCount - vec) << 7) | (kVrxIrqCount - irq);
      if (best < 0 || rank > bestRank) {
        best = static_cast<int>(irq);
        bestRank = rank;
      }
    });
    return best;
  }

  // The best pending priority, which a poll point compares with the CPU's.
  void Recompute() {
    unsigned best = 0;
    ForEachPending([&](unsigned, unsigned vec) { best = std::max(best, Priority(vec)); });
    g.pendPrio = static_cast<std::uint8_t>(best);
  }

  bool Flag(unsigned irq) const { return (ifs[irq / 32] >> (irq % 32)) & 1u; }
  bool Enabled(unsigned irq) const { return (iec[irq / 32] >> (irq % 32)) & 1u; }

  std::uint32_t intcon = 0, intstat = 0, iptmr = 0;
  std::uint32_t ifs[kIrqWords] = {};
  std::uint32_t iec[kIrqWords] = {};
  std::uint32_t ipc[kIpcCount] = {};
  std::uint16_t storm[kVrxIrqCount] = {};
  bool singleVectorReported = false;

 private:
  std::uint32_t* Reg(std::uint32_t addr) {
    const std::uint32_t off = addr - vrx::map::kIntc;
    if (off == kIntconOff) return &intcon;
    if (off == kIntstatOff) return &intstat;
    if (off == kIptmrOff) return &iptmr;
    if (off >= kIfsOff && off < kIfsOff + 0x10 * kIrqWords) return &ifs[(off - kIfsOff) / 0x10];
    if (off >= kIecOff && off < kIecOff + 0x10 * kIrqWords) return &iec[(off - kIecOff) / 0x10];
    if (off >= kIpcOff && off < kBlockSize) return &ipc[(off - kIpcOff) / 0x10];
    return nullptr;
  }
};

Intc intc;

// The external interrupt inputs the board wires to a part: INT1 on RE8 (the
// Wi-Fi module's interrupt line). An edge of the polarity INTCON selects
// (INTnEP: 1 rising, 0 falling) raises the request; a level does nothing,
// so a line that stays low raises nothing more.
struct ExternalInput {
  pins::Port port;
  std::uint8_t bit;
  std::uint32_t polarityBit;
  std::uint8_t irq;
};
constexpr ExternalInput kExternalInputs[] = {
    {pins::E, 8, INTCON_INT1EP, IRQ_INT1},
};

void ExternalEdge(const ExternalInput& in, bool level) {
  const bool rising = (intc.intcon & in.polarityBit) != 0;
  if (level != rising) return;
  intc.ifs[in.irq / 32] |= 1u << (in.irq % 32);
  intc.Recompute();
}

// The pins are the board's from power-on; the listeners stay for the
// program's life, across board resets.
struct ExternalInputs {
  ExternalInputs() {
    for (const ExternalInput& in : kExternalInputs)
      (void)pins::Listen(in.port, in.bit, [&in](bool level) { ExternalEdge(in, level); });
  }
} externalInputs;

}  // namespace

void DeliverInterrupts() {
  while (g.ie && g.pendPrio > g.cpuPrio && g.inDevice == 0) {
    const int chosen = intc.Choose(g.cpuPrio);
    if (chosen < 0) break;
    const unsigned irq = static_cast<unsigned>(chosen);
    const unsigned vec = kIrqVector[irq];
    const unsigned prio = intc.Priority(vec);
    // In single-vector mode every request is taken on vector 0; the firmware
    // selects multi-vector mode at start, so this is worth a report.
    unsigned entry = vec;
    if ((intc.intcon & INTCON_MVEC) == 0) {
      entry = 0;
      if (!intc.singleVectorReported) {
        intc.singleVectorReported = true;
        Misuse("intc", "request %u taken in single-vector mode (multi-vector mode not selected)", irq);
      }
    }
    intc.intstat = (prio << 8) | vec;
    const std::uint8_t savedPrio = g.cpuPrio;
    const bool savedIe = g.ie;
    g.cpuPrio = static_cast<std::uint8_t>(prio);
    ++g.depth;
    ++g.activity;
    VectorFn fn = VectorAt(entry);
    if (fn == nullptr) DefaultInterrupt(entry);
    fn();
    --g.depth;
    g.cpuPrio = savedPrio;
    g.ie = savedIe;  // the routine's epilogue restores the status register
    if (intc.Flag(irq) && intc.Enabled(irq)) {
      if (++intc.storm[irq] >= kStormLimit) {
        intc.storm[irq] = 0;
        intc.iec[irq / 32] &= ~(1u << (irq % 32));
        intc.Recompute();
        Misuse("intc",
               "interrupt storm: the routine of vector %u returned %u times in a row leaving request %u "
               "flagged and enabled; the source is masked",
               entry, kStormLimit, irq);
      }
    } else {
      intc.storm[irq] = 0;
    }
  }
}

[[noreturn]] void DefaultInterrupt(unsigned vector) {
  Misuse("intc", "interrupt on vector %u, which the image does not define: break and reset", vector);
  PLAT_DebugBreak();
  BoardReset(kRconSwr);
}

}  // namespace detail

void RaiseIrq(unsigned irq) {
  if (irq >= kVrxIrqCount) {
    Misuse("intc", "request %u does not exist", irq);
    return;
  }
  // A polled channel raises its flag on every byte and never clears it:
  // a flag already up changes nothing that is pending.
  std::uint32_t& word = detail::intc.ifs[irq / 32];
  const std::uint32_t bit = 1u << (irq % 32);
  if ((word & bit) != 0) return;
  word |= bit;
  detail::intc.Recompute();
}

bool IrqFlag(unsigned irq) { return irq < kVrxIrqCount && detail::intc.Flag(irq); }
bool IrqEnabled(unsigned irq) { return irq < kVrxIrqCount && detail::intc.Enabled(irq); }
unsigned CurrentPriority() { return detail::g.cpuPrio; }
unsigned InterruptDepth() { return detail::g.depth; }
bool InterruptsEnabled() { return detail::g.ie; }

}  // namespace sim
