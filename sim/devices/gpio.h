// The I/O ports A to G, the change-notice block (its pull-up enables) and
// the debug-port control register, at the register level the firmware
// uses. The pin-level view for other device models (sim/core/pins.h) is
// implemented here on top of the same state.
//
// Each port is 16 bits wide. TRIS resets to all inputs, LAT and ODC to 0; a
// write to PORT writes the latch, a read of PORT answers the pin levels (so
// the register file's SET/CLR/INV aliases of PORT resolve against the pins,
// as a read-modify-write would on the chip). LAT reads the latch.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/regs/osc.h"
#include "sim/core/pins.h"
#include "sim/core/sim.h"

namespace sim {

class Gpio : public Device {
 public:
  static constexpr unsigned kPorts = 7;
  static constexpr unsigned kPinsPerPort = 16;
  static constexpr unsigned kCnInputs = 22;

  Gpio();

  const char* Name() const override { return "gpio"; }
  std::uint32_t Read(std::uint32_t addr) override;
  void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) override;
  // Registers to reset values. What is outside the chip (external drives,
  // external pull-ups) is the board's and is kept.
  void Reset() override;

  [[nodiscard]] bool Level(pins::Port port, unsigned bit) const;
  [[nodiscard]] bool IsOutput(pins::Port port, unsigned bit) const;
  void Drive(pins::Port port, unsigned bit, std::optional<bool> level);
  void SetExternalPullUp(pins::Port port, unsigned bit, bool on);
  int Listen(pins::Port port, unsigned bit, pins::Listener fn);
  void Unlisten(int id);
  // Called after a change of the port state (a register write, a drive, a
  // pull-up) that moved a level or a pin's direction: the board follows its
  // LEDs, which depend on both.
  void SetChangeHook(std::function<void()> hook) { changeHook_ = std::move(hook); }

  // Test view of the raw registers.
  [[nodiscard]] std::uint16_t Tris(pins::Port port) const { return ports_[port].tris; }
  [[nodiscard]] std::uint16_t Lat(pins::Port port) const { return ports_[port].lat; }
  [[nodiscard]] std::uint32_t Cnpue() const { return cnpue_; }

 private:
  struct PortRegs {
    std::uint16_t tris = 0xFFFF;
    std::uint16_t lat = 0;
    std::uint16_t odc = 0;
    std::uint16_t drivenMask = 0;   // pins something outside drives
    std::uint16_t drivenLevel = 0;
    std::uint16_t externalPullUp = 0;
  };
  struct ListenerEntry {
    int id;
    pins::Port port;
    std::uint8_t bit;
    pins::Listener fn;
  };

  [[nodiscard]] std::uint16_t PortLevels(unsigned port) const;
  // The pull-ups of a port: the board's own and those the change-notice
  // block enables (kept per port, recomputed when either changes).
  void RecomputePullUps();
  // Recomputes every pin level and tells the listeners of the pins that
  // changed; called after anything that may move a level, saying whether a
  // direction changed too.
  void Settle(bool directionChanged);

  std::array<PortRegs, kPorts> ports_{};
  std::uint32_t cncon_ = 0;
  std::uint32_t cnen_ = 0;
  std::uint32_t cnpue_ = 0;
  std::array<std::uint16_t, kPorts> levels_{};
  std::array<std::uint16_t, kPorts> pullUps_{};
  std::vector<ListenerEntry> listeners_;
  int nextListenerId_ = 1;
  unsigned notifying_ = 0;
  bool listenersDirty_ = false;
  std::function<void()> changeHook_;
};

// DDPCON: the debug port's control. Only JTAGEN (bit 3, set at reset) and
// the trace enable bit 2 exist; the model stores them.
class DebugPortControl final : public Device {
 public:
  const char* Name() const override { return "ddpcon"; }
  std::uint32_t Read(std::uint32_t addr) override;
  void Write(std::uint32_t addr, std::uint32_t value, std::uint32_t old) override;
  void Reset() override;

  [[nodiscard]] std::uint32_t Value() const { return ddpcon_; }

 private:
  static constexpr std::uint32_t kResetValue = DDPCON_JTAGEN;  // JTAG port enabled
  static constexpr std::uint32_t kWritable = DDPCON_JTAGEN | VRX_BIT(2);
  std::uint32_t ddpcon_ = kResetValue;
};

}  // namespace sim
