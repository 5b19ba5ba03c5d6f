// The evaluation board around the chip: eight LEDs on port A latch bits 0
// to 7, four push buttons (RD13, RA7, RD7, RD6; pressed pulls the pin low,
// released the pin floats, so it reads 1 only where a pull-up holds it:
// RA7 has one on the board, the others need the chip's change-notice
// pull-ups), the potentiometer on AN2 and the character display's
// controller, with the chip's GPIO, ADC, Timer 1 and debug-port models
// that they hang on.
//
// This is the interface of the control socket and of tests: press and
// release buttons, turn the potentiometer, read the LEDs and the display.
// LED and display changes are also shown on the status output (sim::Status).
#pragma once

#include <cstdint>
#include <string>

namespace sim {
class Adc;
class DebugPortControl;
class Gpio;
class LcdController;
class Timer1;
}  // namespace sim

namespace sim::board {

inline constexpr unsigned kButtons = 4;
inline constexpr unsigned kLeds = 8;
inline constexpr unsigned kPotentiometerMax = 1023;
inline constexpr unsigned kPotentiometerAtPowerOn = 512;
inline constexpr unsigned kPotentiometerInput = 2;   // AN2

// The models map themselves when the program starts (sim_core is linked
// whole). At every board reset the board's own parts come back to their
// power-on state as well: buttons released, potentiometer at
// kPotentiometerAtPowerOn, the display controller just powered on (so a
// test starts from a known display and from virtual time 0).

// Buttons 0..3 as the firmware numbers them (RD13, RA7, RD7, RD6). False
// for a button that does not exist.
[[nodiscard]] bool PressButton(unsigned n);
[[nodiscard]] bool ReleaseButton(unsigned n);
[[nodiscard]] bool ButtonPressed(unsigned n);

// 0..1023; false (and no change) above that.
[[nodiscard]] bool SetPotentiometer(unsigned value);
[[nodiscard]] unsigned Potentiometer();

// LEDs lit: bit k for LED k, lit when its pin is an output driving high
// (so LED 7 stays dark while RA7 is the button's input).
[[nodiscard]] std::uint8_t Leds();
// Port A latch bits 0..7, what the firmware believes it shows.
[[nodiscard]] std::uint8_t LedLatch();

// The display's visible text: line 0 (top) or 1, 16 characters each; an
// empty string for another line number.
[[nodiscard]] std::string LcdLine(unsigned line);

// Which changes make a status line: the LEDs in `ledMask` (a change of the
// others alone is not shown; a line that is shown has all eight), and the
// display's text. Everything by default; kept across board resets.
void SetStatusReports(std::uint8_t ledMask, bool display);

// The models, for tests and the other device models.
Gpio& GpioDevice();
DebugPortControl& DebugPortDevice();
Adc& AdcDevice();
Timer1& Timer1Device();
LcdController& Lcd();

}  // namespace sim::board
