// Driver of the two-line, 16-character text display on an 8-bit write-only
// bus. The LCD output channel is its only user.
#pragma once

#include <cstdint>

// 32 characters (0..15 top line, 16..31 bottom line) and a NUL. A NUL inside
// the 32 positions ends the text: the next redraw turns the rest of that
// line's run into blanks.
extern char LCDText[33];

void LCD_INIT();
void LCD_WRITE(int rs, int data);
void LCD_ERASE();
void LCD_UPDATE_OFFSET(int position);
void Delay10us(std::uint32_t n);
void DelayMs(std::uint16_t n);
