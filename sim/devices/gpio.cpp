/*
 * Turns register writes, outside drives and pull-ups into the level of each port pin, and tells
 * interested models when one moves. Register writes, drives, pull-up changes and resets first edit
 * the stored inputs and then go through Settle, which recomputes the cached levels, runs the
 * change hook and calls the listeners. Port reads and pin queries answer from that cache, so a new
 * way of changing port state has to end in Settle too. The functions in the pins namespace forward
 * to the board's one GPIO device. The debug-port register is separate and only masks and stores
 * its value.
 */
#include "sim/devices/gpio.h"

#include <algorithm>

#include "platform/regs/gpio.h"
#include "platform/regs/map.h"
#include "sim/devices/board.h"

namespace sim {

namespace {

using pins::Port;

// Register offsets of the change-notice block, relative to the GPIO base.
constexpr std::uint32_t kCnBase = vrx::map::kCn - vrx::map::kGpio;
constexpr std::uint32_t kCnconOff = kCnBase + 0x00;
constexpr std::uint32_t kCnenOff = kCnBase + 0x10;
constexpr std::uint32_t kCnpueOff = kCnBase + 0x20;

struct CnPin {
  Port port;
  std::uint8_t bit;
};

// The pin behind each change-notice input CN0..CN21: its pull-up (CNPUE
// bit n) holds that pin high while it is an input.
constexpr std::array<CnPin, Gpio::kCnInputs> kCnPins = {{
    {pins::C, 14}, {pins::C, 13}, {pins::B, 0},  {pins::B, 1},  {pins::B, 2},  {pins::B, 3},
    {pins::B, 4},  {pins::B, 5},  {pins::G, 6},  {pins::G, 7},  {pins::G, 8},  {pins::G, 9},
    {pins::B, 15}, {pins::D, 4},  {pins::D, 5},  {pins::D, 6},  {pins::D, 7},  {pins::F, 4},
    {pins::F, 5},  {pins::D, 13}, {pins::D, 14}, {pins::D, 15},
}};
// The index into the table is the change-notice number, so an entry added or dropped in the middle
// shifts those after it. These checks tie three positions to the named inputs.
static_assert(kCnPins[CN_RD6].port == pins::D && kCnPins[CN_RD6].bit == 6);
static_assert(kCnPins[CN_RD7].port == pins::D && kCnPins[CN_RD7].bit == 7);
static_assert(kCnPins[CN_RD13].port == pins::D && kCnPins[CN_RD13].bit == 13);

// One bit per input: (1 << 22) - 1 = 0x3FFFFF. Bits above that are dropped when CNEN or CNPUE is
// written, which also keeps the index into kCnPins in range.
constexpr std::uint32_t kCnMask = (1u << Gpio::kCnInputs) - 1u;

bool ValidPin(unsigned port, unsigned bit) { return port < Gpio::kPorts && bit < Gpio::kPinsPerPort; }

}  // namespace

Gpio::Gpio() {
  // Pull-ups come first because PortLevels reads them. Settle is not needed here, as there is no
  // hook or listener yet.
  RecomputePullUps();
  for (unsigned p = 0; p < kPorts; ++p) levels_[p] = PortLevels(p);
}

void Gpio::RecomputePullUps() {
  // Starting again from the external pull-ups lets a cleared CNPUE bit drop its pull-up while the
  // board's own on the same pin stays. CNPUE bit 15, for example, is entry {D, 6} and sets 0x0040
  // in port D.
  for (unsigned p = 0; p < kPorts; ++p) pullUps_[p] = ports_[p].externalPullUp;
  for (unsigned n = 0; n < kCnInputs; ++n)
    if ((cnpue_ & (1u << n)) != 0)
      pullUps_[kCnPins[n].port] = static_cast<std::uint16_t>(pullUps_[kCnPins[n].port] | (1u << kCnPins[n].bit));
}

std::uint16_t Gpio::PortLevels(unsigned port) const {
  const PortRegs& r = ports_[port];
  // A pin drives its latch when it is an output, except an open-drain
  // output whose latch is 1: that one lets go like an input.
  std::uint16_t driving = static_cast<std::uint16_t>(~r.tris & ~(r.odc & r.lat));
  // With tris 0xFFF0, lat 0x0005 and odc 0x0001, driving is 0x000E: bit 0 is an open-drain 1 and
  // is released. Bit 2 then reads 1 from the latch, and bit 0 follows whatever is outside.
  std::uint16_t released = static_cast<std::uint16_t>(~driving);
  // An outside drive beats a pull-up, and a pin with neither reads 0.
  std::uint16_t outside = static_cast<std::uint16_t>(
      (r.drivenMask & r.drivenLevel) | (~r.drivenMask & pullUps_[port]));
  // Where the chip itself drives a pin, the outside level is ignored, so a conflict between the
  // two reads as the latch.
  return static_cast<std::uint16_t>((driving & r.lat) | (released & outside));
}

void Gpio::Settle(bool directionChanged) {
  const std::array<std::uint16_t, kPorts> before = levels_;
  std::array<std::uint16_t, kPorts> after{};
  for (unsigned p = 0; p < kPorts; ++p) after[p] = PortLevels(p);
  // Stored before any callback runs, so the hook and the listeners already see the new levels when
  // they query a pin.
  levels_ = after;
  if (before == after) {
    // A direction can change without moving a level, for example when an output at 0 becomes an
    // undriven input without a pull-up. The hook still has to hear of it; the listeners do not.
    if (directionChanged && changeHook_) changeHook_();
    return;
  }
  if (changeHook_) changeHook_();
  // A counter and not a flag, because a listener may drive another pin and enter Settle again. The
  // outer loop goes on with its own before and after snapshots, so its remaining listeners get the
  // levels of the outer step.
  ++notifying_;
  // By index: a listener may add listeners (they join at the end).
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    const unsigned p = listeners_[i].port;
    const unsigned bit = listeners_[i].bit;
    const std::uint16_t changed = static_cast<std::uint16_t>(before[p] ^ after[p]);
    if ((changed & (1u << bit)) == 0 || !listeners_[i].fn) continue;
    // The copy also matters when the listener adds another one, since push_back may move the
    // vector's storage during the call.
    pins::Listener fn = listeners_[i].fn;  // the entry may be removed meanwhile
    fn(((after[p] >> bit) & 1u) != 0);
  }
  --notifying_;
  // Only the outermost Settle removes dead entries; erasing in a nested one would shift the
  // indexes the outer loop is using.
  if (notifying_ == 0 && listenersDirty_) {
    std::erase_if(listeners_, [](const ListenerEntry& e) { return !e.fn; });
    listenersDirty_ = false;
  }
}

std::uint32_t Gpio::Read(std::uint32_t addr) {
  const std::uint32_t off = addr - vrx::map::kGpio;
  if (off >= kCnBase) {
    switch (off) {
      case kCnconOff: return cncon_;
      case kCnenOff: return cnen_;
      case kCnpueOff: return cnpue_;
      default: return 0;
    }
  }
  const unsigned port = off / vrx::map::kGpioPortStride;
  const PortRegs& r = ports_[port];
  switch (off % vrx::map::kGpioPortStride) {
    case GPIO_TRIS_OFF: return r.tris;
    case GPIO_PORT_OFF: return levels_[port];
    case GPIO_LAT_OFF: return r.lat;
    case GPIO_ODC_OFF: return r.odc;
    default: return 0;
  }
}

void Gpio::Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) {
  (void)old;
  const std::uint32_t off = addr - vrx::map::kGpio;
  if (off >= kCnBase) {
    switch (off) {
      case kCnconOff: cncon_ = value & 0xFFFFu; break;
      case kCnenOff: cnen_ = value & kCnMask; break;
      case kCnpueOff:
        cnpue_ = value & kCnMask;
        RecomputePullUps();
        break;
      // An unknown offset changes nothing, so it returns without settling.
      default: return;
    }
    Settle(false);
    return;
  }
  const unsigned port = off / vrx::map::kGpioPortStride;
  PortRegs& r = ports_[port];
  const std::uint16_t v = static_cast<std::uint16_t>(value);
  bool directionChanged = false;
  switch (off % vrx::map::kGpioPortStride) {
    case GPIO_TRIS_OFF:
      // Compared before the assignment, because Settle cannot see the old direction.
      directionChanged = r.tris != v;
      r.tris = v;
      break;
    case GPIO_PORT_OFF:  // writes to the port register go to the latch
    case GPIO_LAT_OFF: r.lat = v; break;
    case GPIO_ODC_OFF: r.odc = v; break;
    default: return;
  }
  Settle(directionChanged);
}

void Gpio::Reset() {
  for (PortRegs& r : ports_) {
    r.tris = 0xFFFF;
    r.lat = 0;
    r.odc = 0;
  }
  cncon_ = cnen_ = cnpue_ = 0;
  // Drops the pull-ups CNPUE had enabled and keeps the external ones; it has to come before
  // Settle, which uses the result.
  RecomputePullUps();
  // Passing true runs the hook even if no level moved.
  Settle(true);
}

bool Gpio::Level(Port port, unsigned bit) const {
  if (!ValidPin(port, bit)) return false;
  return ((levels_[port] >> bit) & 1u) != 0;
}

bool Gpio::IsOutput(Port port, unsigned bit) const {
  if (!ValidPin(port, bit)) return false;
  return ((ports_[port].tris >> bit) & 1u) == 0;
}

// An empty level means the outside lets the pin go, after which a pull-up or 0 decides it. A drive
// on a pin the chip is driving is remembered and shows once the pin is released.
void Gpio::Drive(Port port, unsigned bit, std::optional<bool> level) {
  if (!ValidPin(port, bit)) return;
  PortRegs& r = ports_[port];
  const std::uint16_t m = static_cast<std::uint16_t>(1u << bit);
  if (level) {
    r.drivenMask = static_cast<std::uint16_t>(r.drivenMask | m);
    r.drivenLevel = static_cast<std::uint16_t>(*level ? (r.drivenLevel | m) : (r.drivenLevel & ~m));
  } else {
    r.drivenMask = static_cast<std::uint16_t>(r.drivenMask & ~m);
    r.drivenLevel = static_cast<std::uint16_t>(r.drivenLevel & ~m);
  }
  Settle(false);
}

void Gpio::SetExternalPullUp(Port port, unsigned bit, bool on) {
  if (!ValidPin(port, bit)) return;
  PortRegs& r = ports_[port];
  const std::uint16_t m = static_cast<std::uint16_t>(1u << bit);
  r.externalPullUp = static_cast<std::uint16_t>(on ? (r.externalPullUp | m) : (r.externalPullUp & ~m));
  RecomputePullUps();
  Settle(false);
}

int Gpio::Listen(Port port, unsigned bit, pins::Listener fn) {
  // 0 is the answer for a refused listener. Real ids count up from 1, so passing that 0 to
  // Unlisten matches no entry.
  if (!ValidPin(port, bit) || !fn) return 0;
  const int id = nextListenerId_++;
  listeners_.push_back({id, port, static_cast<std::uint8_t>(bit), std::move(fn)});
  return id;
}

void Gpio::Unlisten(int id) {
  // The entry is only emptied at first, since this may be called from inside a listener while
  // Settle walks the vector. Settle skips empty entries and erases them when it is done.
  for (ListenerEntry& e : listeners_)
    if (e.id == id) e.fn = nullptr;
  if (notifying_ == 0)
    std::erase_if(listeners_, [](const ListenerEntry& e) { return !e.fn; });
  else
    listenersDirty_ = true;
}

std::uint32_t DebugPortControl::Read(std::uint32_t addr) {
  return addr == vrx::map::kDdp ? ddpcon_ : 0;
}

void DebugPortControl::Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) {
  (void)old;
  if (addr == vrx::map::kDdp) ddpcon_ = value & kWritable;
}

void DebugPortControl::Reset() { ddpcon_ = kResetValue; }

// ---- The pin-level view other device models use -----------------------------

namespace pins {

bool Level(Port port, unsigned bit) { return board::GpioDevice().Level(port, bit); }
bool IsOutput(Port port, unsigned bit) { return board::GpioDevice().IsOutput(port, bit); }
void Drive(Port port, unsigned bit, std::optional<bool> level) {
  board::GpioDevice().Drive(port, bit, level);
}
void SetExternalPullUp(Port port, unsigned bit, bool on) {
  board::GpioDevice().SetExternalPullUp(port, bit, on);
}
int Listen(Port port, unsigned bit, Listener fn) {
  return board::GpioDevice().Listen(port, bit, std::move(fn));
}
void Unlisten(int id) { board::GpioDevice().Unlisten(id); }

}  // namespace pins

}  // namespace sim
