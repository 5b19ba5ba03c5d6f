// System control: configuration words, oscillator (and the clock decode),
// system key, reset control, watchdog, prefetch cache, bus matrix and the
// DMA controller's suspend/busy bits.
#include <cstdint>

#include "platform/regs/osc.h"
#include "sim/core/core_state.h"

namespace sim {
namespace detail {
namespace {

constexpr std::uint32_t Field(std::uint32_t v, unsigned shift, unsigned width) {
  return (v >> shift) & ((1u << width) - 1u);
}
constexpr std::uint32_t WithField(std::uint32_t word, unsigned shift, unsigned width, std::uint32_t v) {
  const std::uint32_t mask = ((1u << width) - 1u) << shift;
  return (word & ~mask) | ((v << shift) & mask);
}

// Configuration-word fields the board reads. The oscillator selection, the
// bus divider, the PLL multiplier and output divider and the secondary
// oscillator enable are copied into OSCCON at reset; the PLL input divider
// is read live; the watchdog enable and postscaler set the watchdog.
constexpr unsigned kCfg1FnoscShift = 0;     // 3 bits: oscillator at reset
constexpr unsigned kCfg1FsoscenBit = 5;     // secondary oscillator enabled at reset
constexpr unsigned kCfg1FpbdivShift = 12;   // 2 bits: bus divider at reset
constexpr unsigned kCfg1WdtpsShift = 16;    // 5 bits: watchdog period 1 ms << n
constexpr unsigned kCfg1FwdtenBit = 23;     // watchdog forced on
constexpr unsigned kCfg2FpllmulShift = 4;   // 3 bits: PLL multiplier at reset
constexpr unsigned kCfg2FpllodivShift = 16; // 3 bits: PLL output divider at reset
constexpr std::uint32_t kErased = 0xFFFFFFFFu;

// The firmware image's words: 8 MHz primary oscillator through the PLL
// (input /2, x20, output /1), bus 1:1, secondary oscillator on, watchdog
// not forced on (period 1.024 s when the firmware turns it on).
constexpr std::uint32_t kImageDevcfg1 =
    WithField(WithField(WithField(WithField(WithField(kErased, kCfg1FnoscShift, 3, OSC_PRI_PLL), kCfg1FsoscenBit, 1, 1),
                                  kCfg1FpbdivShift, 2, 0),
                        kCfg1WdtpsShift, 5, 10),
              kCfg1FwdtenBit, 1, 0);
constexpr std::uint32_t kImageDevcfg2 =
    WithField(WithField(WithField(kErased, 0, 3, 1), kCfg2FpllmulShift, 3, 5), kCfg2FpllodivShift, 3, 0);
// Index n is DEVCFGn.
constexpr std::uint32_t kImageConfig[4] = {kErased, kImageDevcfg1, kImageDevcfg2, kErased};

constexpr std::uint32_t kFrcHz = 8000000, kPrimaryHz = 8000000, kSoscHz = 32768, kLprcHz = 31000,
                        kFrcDiv16Hz = 500000;
constexpr std::uint32_t kPllInputDivider[8] = {1, 2, 3, 4, 5, 6, 10, 12};
constexpr std::uint32_t kPllMultiplier[8] = {15, 16, 17, 18, 19, 20, 21, 24};

constexpr unsigned kOscconOswenBit = 0;   // start a switch to the NOSC oscillator
constexpr unsigned kOscconNoscShift = 8;  // 3 bits
// Bits the firmware may write (the rest read as the model keeps them).
constexpr std::uint32_t kOscconReadOnly = VRX_BIT(OSCCON_SOSCRDY_BIT) | 0xC0000000u;
constexpr std::uint32_t kWdtconSwdtpsShift = 2;  // read-only copy of the period field

constexpr Nanos kMs = 1000000;

std::uint32_t DecodeClock(std::uint32_t osccon, std::uint32_t devcfg2) {
  switch (Field(osccon, OSCCON_COSC_SHIFT, 3)) {
    case OSC_FRC_PLL:
    case OSC_PRI_PLL: {
      const std::uint32_t source = Field(osccon, OSCCON_COSC_SHIFT, 3) == OSC_FRC_PLL ? kFrcHz : kPrimaryHz;
      const std::uint32_t in = source / kPllInputDivider[devcfg2 & DEVCFG2_FPLLIDIV_MASK];
      const std::uint32_t vco = in * kPllMultiplier[Field(osccon, OSCCON_PLLMULT_SHIFT, 3)];
      return vco >> Field(osccon, OSCCON_PLLODIV_SHIFT, 3);
    }
    case OSC_PRI: return kPrimaryHz;
    case OSC_SOSC: return kSoscHz;
    case OSC_LPRC: return kLprcHz;
    case OSC_FRC_DIV16: return kFrcDiv16Hz;
    case OSC_FRC_DIV: {
      const std::uint32_t div = Field(osccon, OSCCON_FRCDIV_SHIFT, 3);
      return kFrcHz >> (div == 7 ? 8 : div);
    }
    default: return kFrcHz;
  }
}

class Syscon final : public Device {
 public:
  Syscon() {
    MapDevice(vrx::map::kOsc, 0x20, this);
    MapDevice(vrx::map::kSysKey, 0x10, this);
    MapDevice(vrx::map::kReset, 0x20, this);
    MapDevice(vrx::map::kWdt, 0x10, this);
    MapDevice(vrx::map::kCache, 0x10, this);
    MapDevice(vrx::map::kBmx, 0x10, this);
    MapDevice(vrx::map::kDmac, 0x10, this);
  }
  const char* Name() const override { return "syscon"; }

  std::uint32_t Peek(std::uint32_t addr) override {
    if (addr == OSCCON.addr) {
      const bool ready = (osccon & VRX_BIT(OSCCON_SOSCEN_BIT)) != 0 && soscStarts;
      return (osccon & ~VRX_BIT(OSCCON_SOSCRDY_BIT)) | (ready ? VRX_BIT(OSCCON_SOSCRDY_BIT) : 0u);
    }
    if (addr == OSCTUN.addr) return osctun;
    if (addr == SYSKEY.addr) return 0;
    if (addr == RCON.addr) return rcon;
    if (addr == RSWRST.addr) return rswrst;
    if (addr == WDTCON.addr) {
      return (WatchdogOn() ? WDTCON_ON : 0u) | (Field(config[1], kCfg1WdtpsShift, 5) << kWdtconSwdtpsShift) |
             (wdtcon & ~(WDTCON_ON | WDTCON_WDTCLR | (0x1Fu << kWdtconSwdtpsShift)));
    }
    if (addr == CHECON.addr) return checon;
    if (addr == BMXCON.addr) return bmxcon;
    if (addr == DMACON.addr) return (dmacon & ~DMACON_DMABUSY) | (g.now < dmaBusyUntil ? DMACON_DMABUSY : 0u);
    return 0;
  }

  std::uint32_t Read(std::uint32_t addr) override {
    if (addr == RSWRST.addr && (rswrst & RSWRST_SWRST) != 0) {
      // The read starts the reset; it takes effect at the next poll point,
      // outside this model.
      g.resetCause = kRconSwr;
      SetDeadline(kDlReset, g.now);
    }
    std::uint32_t v = Peek(addr);
    if (addr != OSCCON.addr && addr != OSCTUN.addr && addr != SYSKEY.addr && addr != RCON.addr &&
        addr != RSWRST.addr && addr != WDTCON.addr && addr != CHECON.addr && addr != BMXCON.addr &&
        addr != DMACON.addr)
      Misuse("syscon", "read of unimplemented register 0x%08x", addr);
    return v;
  }

  void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) override {
    if (addr == SYSKEY.addr) {
      if (value == SYSKEY_UNLOCK1) {
        unlocked = false;
        keyStep = 1;
      } else if (value == SYSKEY_UNLOCK2 && keyStep == 1) {
        unlocked = true;
        keyStep = 0;
      } else {
        unlocked = false;
        keyStep = 0;
      }
      return;
    }
    if (addr == OSCCON.addr) {
      if (!unlocked) {
        Misuse("syscon", "OSCCON written (0x%08x) without the system unlock sequence", value);
        return;
      }
      std::uint32_t v = (value & ~kOscconReadOnly) | (osccon & kOscconReadOnly);
      if ((v & VRX_BIT(kOscconOswenBit)) != 0) {
        // A clock switch completes at once on the model.
        v = WithField(v, OSCCON_COSC_SHIFT, 3, Field(v, kOscconNoscShift, 3)) & ~VRX_BIT(kOscconOswenBit);
      }
      osccon = v;
      ClockChanged();
      return;
    }
    if (addr == OSCTUN.addr) { osctun = value; return; }
    if (addr == RCON.addr) { rcon = value; return; }
    if (addr == RSWRST.addr) {
      if (!unlocked) {
        if (value != old) Misuse("syscon", "RSWRST written (0x%08x) without the system unlock sequence", value);
        return;
      }
      rswrst = value & RSWRST_SWRST;
      return;
    }
    if (addr == WDTCON.addr) {
      WriteWdtcon(value);
      return;
    }
    if (addr == CHECON.addr) { checon = value; return; }
    if (addr == BMXCON.addr) { bmxcon = value; return; }
    if (addr == DMACON.addr) { dmacon = value & ~DMACON_DMABUSY; return; }
    Misuse("syscon", "write of 0x%08x to unimplemented register 0x%08x", value, addr);
  }

  void Reset() override {
    // The reset copies the oscillator choice from the configuration words.
    std::uint32_t v = 0;
    v = WithField(v, OSCCON_COSC_SHIFT, 3, Field(config[1], kCfg1FnoscShift, 3));
    v = WithField(v, kOscconNoscShift, 3, Field(config[1], kCfg1FnoscShift, 3));
    v = WithField(v, OSCCON_PBDIV_SHIFT, 2, Field(config[1], kCfg1FpbdivShift, 2));
    v = WithField(v, OSCCON_PLLMULT_SHIFT, 3, Field(config[2], kCfg2FpllmulShift, 3));
    v = WithField(v, OSCCON_PLLODIV_SHIFT, 3, Field(config[2], kCfg2FpllodivShift, 3));
    v = WithField(v, OSCCON_SOSCEN_BIT, 1, Field(config[1], kCfg1FsoscenBit, 1));
    osccon = v;
    osctun = 0;
    unlocked = false;
    keyStep = 0;
    rswrst = 0;
    wdtcon = 0;
    checon = CHECON_PFMWS_MASK;
    bmxcon = BMXCON_BMXWSDRM;
    dmacon = 0;
    dmaBusyUntil = 0;
    SetDeadline(kDlDma, kNever);
    ClockChanged();
    RestartWatchdog();
  }

  bool WatchdogOn() const { return (wdtcon & WDTCON_ON) != 0 || Field(config[1], kCfg1FwdtenBit, 1) != 0; }

  void RestartWatchdog() {
    SetDeadline(kDlWatchdog, WatchdogOn() ? g.now + (kMs << Field(config[1], kCfg1WdtpsShift, 5)) : kNever);
  }

  // Only a clear, or turning the watchdog on, starts a new period: any
  // other write (the ON bit set again, another field) leaves it running,
  // so a firmware cannot keep the board alive by rewriting the register.
  void WriteWdtcon(std::uint32_t value) {
    const bool wasOn = WatchdogOn();
    const bool clear = (value & WDTCON_WDTCLR) != 0;
    if (clear) ++wdtClears;
    wdtcon = value & ~WDTCON_WDTCLR;
    if (clear || WatchdogOn() != wasOn) RestartWatchdog();
  }

  void ClockChanged() {
    sysclk = DecodeClock(osccon, config[2]);
    pbclk = sysclk >> Field(osccon, OSCCON_PBDIV_SHIFT, 2);
    CoreTimerClockChanged();
  }

  std::uint32_t config[4] = {kImageConfig[0], kImageConfig[1], kImageConfig[2], kImageConfig[3]};
  std::uint32_t osccon = 0, osctun = 0, rcon = kRconPor | kRconBor, rswrst = 0, wdtcon = 0;
  std::uint32_t checon = 0, bmxcon = 0, dmacon = 0;
  bool unlocked = false;
  unsigned keyStep = 0;
  bool soscStarts = true;
  Nanos dmaBusyUntil = 0;
  unsigned wdtClears = 0;
  std::uint32_t sysclk = 80000000, pbclk = 80000000;
};

Syscon syscon;

}  // namespace

void SetResetCause(std::uint32_t rconBits) { syscon.rcon |= rconBits; }

void WatchdogExpired() {
  SetDeadline(kDlWatchdog, kNever);
  Status("watchdog timeout: board reset\n");
  BoardReset(kRconWdto);
}

void DmaHoldOver() { SetDeadline(kDlDma, kNever); }

void SysconPowerOn() {
  for (unsigned i = 0; i < 4; ++i) syscon.config[i] = kImageConfig[i];
  syscon.soscStarts = true;
  syscon.wdtClears = 0;
  syscon.rcon = kRconPor | kRconBor;
}

bool IsConfigAddress(vrx::Addr addr) { return addr - vrx::map::kConfig < 16u; }

// DEVCFG3 is the first word, DEVCFG0 the last.
std::uint32_t ConfigRead(vrx::Addr addr) { return syscon.config[3u - (addr - vrx::map::kConfig) / 4u]; }

}  // namespace detail

using namespace detail;

std::uint32_t SystemClockHz() { return syscon.sysclk; }
std::uint32_t PeripheralClockHz() { return syscon.pbclk; }

void SetConfigWord(unsigned index, std::uint32_t value) {
  if (index >= 4) {
    Misuse("config", "DEVCFG%u does not exist", index);
    return;
  }
  syscon.config[index] = value;
  syscon.ClockChanged();
}

std::uint32_t ConfigWord(unsigned index) { return index < 4 ? syscon.config[index] : 0u; }

void SetSecondaryOscillator(bool starts) { syscon.soscStarts = starts; }

void HoldDmaBusy(Nanos duration) {
  syscon.dmaBusyUntil = g.now + duration;
  SetDeadline(kDlDma, syscon.dmaBusyUntil);
}

unsigned WatchdogClears() { return syscon.wdtClears; }

}  // namespace sim
