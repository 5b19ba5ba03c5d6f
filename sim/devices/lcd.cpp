/*
 * Models the display controller from the pin side: a falling edge on enable samples the bus, and
 * the byte goes to Instruction or Character. Both work on the display RAM, the address counter and
 * the display shift, and both set the time until which further cycles are refused. After an
 * accepted cycle the visible text is compared with the last one, and a change starts a timer that
 * prints a status line once the text stands still. Attach connects the enable pin, and PowerOn
 * sets the starting state.
 */
#include "sim/devices/lcd.h"

#include "sim/core/pins.h"
#include "sim/devices/gpio.h"
#include "system/drivers/drv_lcd_regs.h"

namespace sim {

namespace {

using pins::B;
using pins::D;
using pins::E;

constexpr unsigned kRsBit = 15;      // RB15
constexpr unsigned kRwBit = 5;       // RD5
constexpr unsigned kEnableBit = 4;   // RD4
constexpr unsigned kDataBits = 8;    // RE0..RE7

constexpr std::uint8_t kLine2 = LCD_LINE2_ADDRESS;
constexpr unsigned kTwoLineWidth = 40;   // display RAM cells per line, two-line mode
constexpr unsigned kOneLineWidth = 80;

}  // namespace

void LcdController::Attach(Gpio& gpio) {
  // A second call is ignored, otherwise each enable edge would run two bus cycles.
  if (gpio_ != nullptr) return;
  gpio_ = &gpio;
  gpio.Listen(D, kEnableBit, [this](bool level) { OnEnable(level); });
}

void LcdController::PowerOn() {
  ddram_.fill(' ');
  cgram_.fill(0);
  ac_ = 0;
  acInCgram_ = false;
  increment_ = true;
  shiftOnWrite_ = false;
  displayOn_ = cursorOn_ = blinkOn_ = false;
  twoLines_ = false;
  shift_ = 0;
  busyUntil_ = Now() + kPowerUpNs;
  commands_ = characters_ = 0;
  // The first power-on sets what the status output starts from; a later
  // one (a board reset) reports the display going blank.
  if (reported_.empty()) {
    // reported_ is empty only before the first power-on, because Visible gives 32 characters even
    // for a blank display.
    lastVisible_ = reported_ = Visible();
  } else {
    // An empty string never equals the 32 characters of Visible, so the timer starts whatever was
    // shown before. ReportStatus still prints nothing if the text matches the last report.
    lastVisible_.clear();
    TextMayHaveChanged();
  }
}

std::string LcdController::Line(unsigned line) const {
  std::string s(kColumns, ' ');
  if (!displayOn_ || line > 1 || (line == 1 && !twoLines_)) return s;
  // The window slides over the RAM line and wraps at its end. In two-line mode with shift_ at 39,
  // column 0 shows cell 39 and column 1 shows cell 0 of the same line.
  for (unsigned c = 0; c < kColumns; ++c) {
    if (twoLines_)
      s[c] = static_cast<char>(ddram_[line * kLine2 + (shift_ + c) % kTwoLineWidth]);
    else
      s[c] = static_cast<char>(ddram_[(shift_ + c) % kOneLineWidth]);
  }
  return s;
}

void LcdController::OnEnable(bool level) {
  // A cycle happens on the falling edge of an enable the firmware drives;
  // enable falling because its pin was let go (a reset) is no cycle.
  if (level || !gpio_->IsOutput(D, kEnableBit)) return;
  BusCycle();
}

void LcdController::BusCycle() {
  const bool rs = gpio_->Level(B, kRsBit);
  if (!gpio_->IsOutput(D, kRwBit) || gpio_->Level(D, kRwBit)) {
    Misuse("lcd", "bus cycle with read/write (RD5) not driven low: the display is write-only");
    return;
  }
  if (!gpio_->IsOutput(B, kRsBit)) {
    Misuse("lcd", "bus cycle with register select (RB15) not an output");
    return;
  }
  std::uint8_t d = 0;
  for (unsigned i = 0; i < kDataBits; ++i) {
    if (!gpio_->IsOutput(E, i)) {
      Misuse("lcd", "bus cycle with data pin RE%u not an output", i);
      return;
    }
    if (gpio_->Level(E, i)) d = static_cast<std::uint8_t>(d | (1u << i));
  }
  const Nanos now = Now();
  // A refused byte changes nothing, not even the busy time. After a clear at time t, a write at t
  // + 1500000 ns is 20000 ns early and is dropped.
  if (now < busyUntil_) {
    Misuse("lcd", "%s 0x%02x written %llu ns before the controller is ready", rs ? "character" : "instruction",
           d, static_cast<unsigned long long>(busyUntil_ - now));
    return;
  }
  if (rs)
    Character(d);
  else
    Instruction(d);
  TextMayHaveChanged();
}

// Moves the address counter by one cell. In two-line mode the lines are joined end to end: up from
// 0x27 goes to 0x40 and up from 0x67 goes to 0x00, with the same jumps in reverse going down.
std::uint8_t LcdController::Step(std::uint8_t addr, bool up) const {
  if (twoLines_) {
    if (up) {
      if (addr == kTwoLineWidth - 1u) return kLine2;
      if (addr == kLine2 + kTwoLineWidth - 1u) return 0;
      return static_cast<std::uint8_t>(addr + 1u);
    }
    if (addr == 0) return static_cast<std::uint8_t>(kLine2 + kTwoLineWidth - 1u);
    if (addr == kLine2) return static_cast<std::uint8_t>(kTwoLineWidth - 1u);
    return static_cast<std::uint8_t>(addr - 1u);
  }
  if (up) return static_cast<std::uint8_t>((addr + 1u) % kOneLineWidth);
  return static_cast<std::uint8_t>(addr == 0 ? kOneLineWidth - 1u : addr - 1u);
}

bool LcdController::ValidDisplayAddress(std::uint8_t addr) const {
  // The two lines are not contiguous: 0x28 to 0x3F lie between them and are refused, as is
  // anything from 0x68 on.
  if (twoLines_) return addr < kTwoLineWidth || (addr >= kLine2 && addr < kLine2 + kTwoLineWidth);
  return addr < kOneLineWidth;
}

void LcdController::Instruction(std::uint8_t d) {
  const Nanos now = Now();
  // The common execution time; home and clear replace it below with their longer one.
  busyUntil_ = now + kInstructionNs;
  // The highest set bit names the instruction and the lower bits are its arguments, so the tests
  // must run from the top bit down. 0x38 is a function set although the bits of shift and display
  // control are set in it as well.
  if (d & LCD_CMD_SET_DDRAM) {
    const std::uint8_t a = static_cast<std::uint8_t>(d & LCD_DDRAM_ADDRESS);
    if (!ValidDisplayAddress(a)) {
      Misuse("lcd", "display address 0x%02x is outside the display RAM", a);
      return;
    }
    ac_ = a;
    acInCgram_ = false;
  } else if (d & LCD_CMD_SET_CGRAM) {
    ac_ = static_cast<std::uint8_t>(d & LCD_CGRAM_ADDRESS);
    acInCgram_ = true;
  } else if (d & LCD_CMD_FUNCTION) {
    twoLines_ = (d & LCD_FUNCTION_2LINES) != 0;
    if ((d & LCD_FUNCTION_8BIT) == 0) Status("lcd: the 4-bit bus is not modelled; the controller stays on 8 bits\n");
  } else if (d & LCD_CMD_SHIFT) {
    const bool display = (d & LCD_SHIFT_DISPLAY) != 0;
    const bool right = (d & LCD_SHIFT_RIGHT) != 0;
    // Shifting the text left means the window starts one cell later, so shift_ grows. Shifting
    // right adds width - 1, which is one less modulo the width: 0 becomes 39 in two-line mode.
    const unsigned width = twoLines_ ? kTwoLineWidth : kOneLineWidth;
    if (display)
      shift_ = right ? (shift_ + width - 1u) % width : (shift_ + 1u) % width;
    else
      ac_ = Step(ac_, right);
  } else if (d & LCD_CMD_DISPLAY) {
    displayOn_ = (d & LCD_DISPLAY_ON) != 0;
    cursorOn_ = (d & LCD_DISPLAY_CURSOR) != 0;
    blinkOn_ = (d & LCD_DISPLAY_BLINK) != 0;
  } else if (d & LCD_CMD_ENTRY_MODE) {
    increment_ = (d & LCD_ENTRY_INCREMENT) != 0;
    shiftOnWrite_ = (d & LCD_ENTRY_SHIFT) != 0;
  } else if (d & LCD_CMD_HOME) {
    // Home leaves the RAM and the entry mode alone, while clear also blanks the RAM and returns to
    // incrementing.
    ac_ = 0;
    acInCgram_ = false;
    shift_ = 0;
    busyUntil_ = now + kClearHomeNs;
  } else if (d & LCD_CMD_CLEAR) {
    ddram_.fill(' ');
    ac_ = 0;
    acInCgram_ = false;
    increment_ = true;
    shift_ = 0;
    busyUntil_ = now + kClearHomeNs;
  } else {
    return;  // 0x00 is no instruction
  }
  ++commands_;
}

void LcdController::Character(std::uint8_t d) {
  busyUntil_ = Now() + kCharacterNs;
  ++characters_;
  if (acInCgram_) {
    cgram_[ac_ & LCD_CGRAM_ADDRESS] = d;
    // The mask wraps the counter within the character-generator RAM in both directions. These
    // writes do not move the display shift.
    ac_ = static_cast<std::uint8_t>((increment_ ? ac_ + 1u : ac_ - 1u) & LCD_CGRAM_ADDRESS);
    return;
  }
  ddram_[ac_ & LCD_DDRAM_ADDRESS] = d;
  ac_ = Step(ac_, increment_);
  if (shiftOnWrite_) {
    const unsigned width = twoLines_ ? kTwoLineWidth : kOneLineWidth;
    // The window moves with the counter, so the cursor keeps its column and the text slides past
    // it.
    shift_ = increment_ ? (shift_ + 1u) % width : (shift_ + width - 1u) % width;
  }
}

void LcdController::TextMayHaveChanged() {
  std::string now = Visible();
  // Unchanged text must not restart the timer, or a steady stream of identical redraws would hold
  // the report back for good.
  if (now == lastVisible_) return;
  lastVisible_ = std::move(now);
  // Each change starts the wait over, so a redraw written character by character gives one status
  // line and not one per character.
  if (statusEvent_ != 0) Cancel(statusEvent_);
  statusEvent_ = Schedule(Now() + kStatusSettleNs, [this] {
    // Cleared as the event runs, so that a later change does not cancel an event that is already
    // over.
    statusEvent_ = 0;
    ReportStatus();
  });
}

void LcdController::ReportStatus() {
  if (lastVisible_ == reported_) return;
  // Recorded even while reporting is off, so turning it on later does not print a change from
  // before.
  reported_ = lastVisible_;
  if (!reporting_) return;
  // Unprintable codes are replaced in a copy; the comparisons keep using the raw characters.
  std::string shown = reported_;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  Status("lcd: [%s] [%s]\n", shown.substr(0, kColumns).c_str(), shown.substr(kColumns).c_str());
}

}  // namespace sim
