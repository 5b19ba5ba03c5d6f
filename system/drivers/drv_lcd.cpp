#include "system/drivers/drv_lcd.h"

#include <cstdint>

#include "platform/regs/gpio.h"
#include "platform/vrx.h"
#include "system/drivers/drv_lcd_regs.h"
#include "system/sys_clk.h"
#include "system/sys_tick.h"

char LCDText[33];

namespace {

// Bus pins: data on RE0..RE7, register select RB15, read/write RD5 (held
// at 0: the display is never read), enable RD4.
constexpr std::uint32_t kDataPins = 0xFFu;     // port E
constexpr std::uint32_t kRsPin = VRX_BIT(15);  // port B
constexpr std::uint32_t kRwPin = VRX_BIT(5);   // port D
constexpr std::uint32_t kEnablePin = VRX_BIT(4);

constexpr unsigned kCells = 32;
constexpr unsigned kLineCells = 16;

// Instructions of the display controller.
constexpr int kCmdClear = LCD_CMD_CLEAR;
constexpr int kCmdEntryIncrement = LCD_CMD_ENTRY_MODE | LCD_ENTRY_INCREMENT;  // the display does not shift
constexpr int kCmdDisplayOn = LCD_CMD_DISPLAY | LCD_DISPLAY_ON;                // cursor and blinking off
constexpr int kCmdFunction8Bit2Lines = LCD_CMD_FUNCTION | LCD_FUNCTION_8BIT | LCD_FUNCTION_2LINES;  // 5 x 8 dots
constexpr int kCmdTopLine = LCD_CMD_SET_DDRAM | LCD_LINE1_ADDRESS;     // | column
constexpr int kCmdBottomLine = LCD_CMD_SET_DDRAM | LCD_LINE2_ADDRESS;  // | column
static_assert(kCmdEntryIncrement == 0x06 && kCmdDisplayOn == 0x0C && kCmdFunction8Bit2Lines == 0x38 &&
              kCmdTopLine == 0x80 && kCmdBottomLine == 0xC0);
// The power-up sequence's wake-up value, put on the bus three times.
constexpr std::uint32_t kWakeUp = 0x03;

// Waits after each step; the controller's busy flag is never read.
constexpr std::uint32_t kPowerUpMs = 40;
constexpr std::uint32_t kClearMs = 2;
constexpr std::uint32_t kCommand10us = 5;

constexpr std::uint32_t kSlowClockHz = 500000;
constexpr std::uint32_t kCoreCountsPer10usDivisor = 200000;  // core timer: clock / 2 per second

void Nops(unsigned n) {
  for (unsigned i = 0; i < n; ++i) __asm__ volatile("nop");
}

// The data byte goes out through the latch's clear and set aliases, so the
// other port E pins (chip selects that an interrupt routine may move) are
// never written back with a stale value.
void PutData(int data) {
  LATECLR = kDataPins;
  LATESET = static_cast<std::uint32_t>(data) & kDataPins;
}

void Blanks(unsigned from, unsigned to) {
  for (unsigned j = from; j < to; ++j) LCDText[j] = ' ';
}

// Writes one line's cells from the text buffer; a NUL ends the text and
// turns the rest of the line's run (up to `runEnd`) into blanks.
void DrawCells(unsigned& index, unsigned cells, unsigned runEnd) {
  for (unsigned c = 0; c < cells && index < kCells; ++c) {
    if (LCDText[index] == '\0') Blanks(index, runEnd);
    LCD_WRITE(1, static_cast<unsigned char>(LCDText[index]));
    Delay10us(kCommand10us);
    ++index;
  }
}

}  // namespace

void Delay10us(std::uint32_t n) {
  const std::uint32_t clock = SYS_CLK_ClockGet();
  if (clock <= kSlowClockHz || n == 0) return;
  // Rounded up, and one count more for the count already in progress when
  // the wait starts, so the wait is never shorter than n x 10 us. 64 bits:
  // clock x n does not fit 32.
  const std::uint64_t counts =
      (static_cast<std::uint64_t>(clock) * n + kCoreCountsPer10usDivisor - 1u) / kCoreCountsPer10usDivisor + 1u;
  SYS_TICK_CoreCountsWait(counts);
}

void DelayMs(std::uint16_t n) {
  for (std::uint16_t i = 0; i < n; ++i)
    for (unsigned q = 0; q < 4; ++q) Delay10us(25);
}

void LCD_WRITE(int rs, int data) {
  TRISECLR = kDataPins;
  TRISBCLR = kRsPin;
  TRISDCLR = kRwPin;
  LATDCLR = kRwPin;
  if ((rs & 1) != 0)
    LATBSET = kRsPin;
  else
    LATBCLR = kRsPin;
  PutData(data);
  Nops(2);
  LATDSET = kEnablePin;
  Nops(9);
  LATDCLR = kEnablePin;
}

void LCD_INIT() {
  Blanks(0, kCells);
  LCDText[kCells] = '\0';

  LATDCLR = kEnablePin | kRwPin;
  TRISECLR = kDataPins;
  TRISDCLR = kRwPin | kEnablePin;
  TRISBCLR = kRsPin;
  DelayMs(kPowerUpMs);

  LATBCLR = kRsPin;
  PutData(kWakeUp);
  Nops(2);
  for (unsigned i = 0; i < 3; ++i) {
    LATDSET = kEnablePin;
    Delay10us(1);
    LATDCLR = kEnablePin;
    DelayMs(kClearMs);
  }

  LCD_WRITE(0, kCmdFunction8Bit2Lines);
  Delay10us(kCommand10us);
  LCD_WRITE(0, kCmdEntryIncrement);
  Delay10us(kCommand10us);
  LCD_WRITE(0, kCmdDisplayOn);
  Delay10us(kCommand10us);
  LCD_WRITE(0, kCmdClear);
  DelayMs(kClearMs);
}

void LCD_ERASE() {
  LCD_WRITE(0, kCmdClear);
  DelayMs(kClearMs);
  Blanks(0, kCells);
}

void LCD_UPDATE_OFFSET(int position) {
  // Nothing draws left of the display; the text index below never leaves
  // the 32 cells of the buffer.
  if (position < 0) return;
  const unsigned p = static_cast<unsigned>(position);
  unsigned index = 0;
  unsigned column = 0;
  if (p < kLineCells) {
    LCD_WRITE(0, kCmdTopLine | position);
    DelayMs(kClearMs);
    DrawCells(index, kLineCells - p, kLineCells);
  } else {
    column = p - kLineCells;
  }
  LCD_WRITE(0, kCmdBottomLine | static_cast<int>(column));
  Delay10us(kCommand10us);
  if (column < kLineCells) DrawCells(index, kLineCells - column, kCells);
}
