// The two-line, 16-character text display's controller, on the pins: an
// 8-bit write-only bus on RE0..RE7, register select RB15 (0 command,
// 1 character), read/write RD5 (must be 0) and enable RD4. The controller
// takes a bus cycle on enable's falling edge and speaks the common
// two-line character instruction set:
//
//   0x01 clear, 0x02/0x03 home, 0x04..0x07 entry mode, 0x08..0x0F display
//   on/off, 0x10..0x1F cursor or display shift, 0x20..0x3F function set,
//   0x40|a character-generator address, 0x80|a display address (two-line
//   mode: top line 0x00..0x27, bottom line 0x40..0x67), data writes with
//   auto-increment (or decrement) of the address counter.
//
// It comes up as the controller does at power-on (display cleared and
// off, one-line mode, 8-bit bus, increment) and is busy for its internal
// reset first. Misuse is reported (sim::Misuse) and the bus cycle ignored,
// as the controller would: a cycle with read/write not 0 (the display is
// never read), with a bus pin that is not an output, or while the
// controller is still busy with the previous instruction (clear and home
// take 1.52 ms, everything else 37 us and a character 4 us more).
//
// The visible text (2 x 16, blank while the display is off) changes on the
// status output once a redraw has settled.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/core/sim.h"

namespace sim {

class Gpio;

class LcdController {
 public:
  static constexpr unsigned kColumns = 16;
  static constexpr Nanos kPowerUpNs = 15000000;     // internal reset after power-on
  static constexpr Nanos kClearHomeNs = 1520000;
  static constexpr Nanos kInstructionNs = 37000;
  static constexpr Nanos kCharacterNs = 41000;
  // A redraw is reported once the text has stood still this long.
  static constexpr Nanos kStatusSettleNs = 5000000;

  // Hangs the controller on the ports' pins (once).
  void Attach(Gpio& gpio);
  // Power-on state; the display is busy for kPowerUpNs from now.
  void PowerOn();

  // The visible text of line 0 (top) or 1, 16 characters.
  [[nodiscard]] std::string Line(unsigned line) const;
  // Both lines, 32 characters.
  [[nodiscard]] std::string Visible() const { return Line(0) + Line(1); }

  // Accepted instructions (register select 0) and characters (1) since
  // power-on; refused bus cycles are not counted.
  [[nodiscard]] std::uint64_t Commands() const { return commands_; }
  [[nodiscard]] std::uint64_t Characters() const { return characters_; }
  [[nodiscard]] bool DisplayOn() const { return displayOn_; }
  [[nodiscard]] bool TwoLines() const { return twoLines_; }
  [[nodiscard]] std::uint8_t AddressCounter() const { return ac_; }
  // Whether changes of the visible text make a status line (they do
  // unless the launcher was asked for none).
  void SetReporting(bool on) { reporting_ = on; }

 private:
  void OnEnable(bool level);
  void BusCycle();
  void Instruction(std::uint8_t d);
  void Character(std::uint8_t d);
  [[nodiscard]] std::uint8_t Step(std::uint8_t addr, bool up) const;
  [[nodiscard]] bool ValidDisplayAddress(std::uint8_t addr) const;
  void TextMayHaveChanged();
  void ReportStatus();

  Gpio* gpio_ = nullptr;
  std::array<std::uint8_t, 128> ddram_{};
  std::array<std::uint8_t, 64> cgram_{};
  std::uint8_t ac_ = 0;
  bool acInCgram_ = false;
  bool increment_ = true;
  bool shiftOnWrite_ = false;
  bool displayOn_ = false;
  bool cursorOn_ = false;
  bool blinkOn_ = false;
  bool twoLines_ = false;
  unsigned shift_ = 0;    // display shift, in columns
  Nanos busyUntil_ = 0;
  std::uint64_t commands_ = 0;
  std::uint64_t characters_ = 0;
  std::string lastVisible_;
  std::string reported_;
  EventId statusEvent_ = 0;
  bool reporting_ = true;
};

}  // namespace sim
