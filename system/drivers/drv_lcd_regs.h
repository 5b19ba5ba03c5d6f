// The instruction set of the character display's controller, the common
// two-line one: one table for the display driver (drv_lcd.cpp) and the
// board's model of the controller (sim/devices/lcd.cpp).
//
// With register select 0 a bus cycle writes an instruction: the highest set
// bit chooses the instruction, the bits below it are its options. With
// register select 1 it writes a character at the address counter.
#pragma once

#include <cstdint>

// Instructions, by their highest set bit.
inline constexpr std::uint8_t LCD_CMD_CLEAR = 0x01;       // blank the display, address 0, increment
inline constexpr std::uint8_t LCD_CMD_HOME = 0x02;        // address 0, no shift
inline constexpr std::uint8_t LCD_CMD_ENTRY_MODE = 0x04;  // how a character write moves on
inline constexpr std::uint8_t LCD_CMD_DISPLAY = 0x08;     // display, cursor and blinking on or off
inline constexpr std::uint8_t LCD_CMD_SHIFT = 0x10;       // move the cursor or shift the display
inline constexpr std::uint8_t LCD_CMD_FUNCTION = 0x20;    // bus width, lines, font
inline constexpr std::uint8_t LCD_CMD_SET_CGRAM = 0x40;   // | character-generator address
inline constexpr std::uint8_t LCD_CMD_SET_DDRAM = 0x80;   // | display address

// Options of the entry mode.
inline constexpr std::uint8_t LCD_ENTRY_INCREMENT = 0x02;  // the address counter counts up
inline constexpr std::uint8_t LCD_ENTRY_SHIFT = 0x01;      // the display shifts with each character
// Options of the display control.
inline constexpr std::uint8_t LCD_DISPLAY_ON = 0x04;
inline constexpr std::uint8_t LCD_DISPLAY_CURSOR = 0x02;
inline constexpr std::uint8_t LCD_DISPLAY_BLINK = 0x01;
// Options of the shift.
inline constexpr std::uint8_t LCD_SHIFT_DISPLAY = 0x08;  // the display, not the cursor
inline constexpr std::uint8_t LCD_SHIFT_RIGHT = 0x04;
// Options of the function set.
inline constexpr std::uint8_t LCD_FUNCTION_8BIT = 0x10;   // 8-bit bus (else 4-bit)
inline constexpr std::uint8_t LCD_FUNCTION_2LINES = 0x08;
inline constexpr std::uint8_t LCD_FUNCTION_5X10 = 0x04;   // 5 x 10 dots (else 5 x 8)

// The addresses the two address instructions carry.
inline constexpr std::uint8_t LCD_CGRAM_ADDRESS = 0x3F;
inline constexpr std::uint8_t LCD_DDRAM_ADDRESS = 0x7F;
// Display addresses where the lines start (two-line mode).
inline constexpr std::uint8_t LCD_LINE1_ADDRESS = 0x00;
inline constexpr std::uint8_t LCD_LINE2_ADDRESS = 0x40;
