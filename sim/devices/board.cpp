#include "sim/devices/board.h"

#include <cstdio>

#include "platform/regs/map.h"
#include "sim/core/pins.h"
#include "sim/core/sim.h"
#include "sim/devices/adc.h"
#include "sim/devices/gpio.h"
#include "sim/devices/lcd.h"
#include "sim/devices/timer1.h"

namespace sim::board {

namespace {

using pins::Port;

struct ButtonPin {
  Port port;
  std::uint8_t bit;
};
constexpr ButtonPin kButtonPins[kButtons] = {{pins::D, 13}, {pins::A, 7}, {pins::D, 7}, {pins::D, 6}};

// Register ranges: the GPIO block runs from port A through the
// change-notice registers.
constexpr std::uint32_t kGpioSize = vrx::map::kCn + 0x30u - vrx::map::kGpio;
constexpr std::uint32_t kDdpSize = 0x10;
constexpr std::uint32_t kAdcSize = 0x70u + 0x10u * Adc::kBuffers;
constexpr std::uint32_t kTimer1Size = 0x30;

// LED changes are shown once the LEDs have stood still this long (a web
// form sets them one by one).
constexpr Nanos kLedSettleNs = 1000000;

// The GPIO model resets the rest of the board with itself: one reset hook
// for the board's own parts, which have no registers.
class BoardGpio final : public Gpio {
 public:
  void Reset() override;
};

struct Parts {
  BoardGpio gpio;
  DebugPortControl ddp;
  Adc adc;
  Timer1 timer1;
  LcdController lcd;
  bool pressed[kButtons] = {};
  std::uint8_t leds = 0;
  std::uint8_t ledsReported = 0;
  std::uint8_t ledReportMask = 0xFF;
  EventId ledEvent = 0;

  Parts() {
    MapDevice(vrx::map::kGpio, kGpioSize, &gpio);
    MapDevice(vrx::map::kDdp, kDdpSize, &ddp);
    MapDevice(vrx::map::kAdc, kAdcSize, &adc);
    MapDevice(vrx::map::kTimer1, kTimer1Size, &timer1);
    gpio.SetExternalPullUp(pins::A, 7, true);  // button 1's resistor on the board
    lcd.Attach(gpio);
    PowerOnParts();
    leds = ledsReported = LitLeds();
    gpio.SetChangeHook([this] { LedsMayHaveChanged(); });
  }

  void PowerOnParts() {
    for (unsigned n = 0; n < kButtons; ++n) {
      pressed[n] = false;
      gpio.Drive(kButtonPins[n].port, kButtonPins[n].bit, std::nullopt);
    }
    adc.SetInput(kPotentiometerInput, kPotentiometerAtPowerOn);
    lcd.PowerOn();
  }

  [[nodiscard]] std::uint8_t LitLeds() const {
    std::uint8_t lit = 0;
    for (unsigned k = 0; k < kLeds; ++k)
      if (gpio.IsOutput(pins::A, k) && gpio.Level(pins::A, k)) lit = static_cast<std::uint8_t>(lit | (1u << k));
    return lit;
  }

  void LedsMayHaveChanged() {
    const std::uint8_t now = LitLeds();
    if (now == leds) return;
    leds = now;
    Cancel(ledEvent);
    ledEvent = Schedule(Now() + kLedSettleNs, [this] {
      ledEvent = 0;
      if (leds == ledsReported) return;
      const std::uint8_t changed = static_cast<std::uint8_t>(leds ^ ledsReported);
      ledsReported = leds;
      if ((changed & ledReportMask) == 0) return;
      char pattern[kLeds + 1];
      for (unsigned k = 0; k < kLeds; ++k) pattern[k] = (leds & (0x80u >> k)) != 0 ? '*' : '.';
      pattern[kLeds] = '\0';
      Status("leds: 0x%02x [%s]\n", leds, pattern);
    });
  }
};

// Built on first use and never destroyed: other models may reach the pins
// from their own static constructors and destructors.
Parts& P() {
  static Parts* parts = new Parts();
  return *parts;
}

// Puts the board on the register file when the program starts.
struct Installer {
  Installer() { (void)P(); }
} installer;

void BoardGpio::Reset() {
  Gpio::Reset();
  P().PowerOnParts();
}

}  // namespace

bool PressButton(unsigned n) {
  if (n >= kButtons) return false;
  P().pressed[n] = true;
  P().gpio.Drive(kButtonPins[n].port, kButtonPins[n].bit, false);
  NoteActivity();
  return true;
}

bool ReleaseButton(unsigned n) {
  if (n >= kButtons) return false;
  P().pressed[n] = false;
  // Released, the switch lets go of the pin; a pull-up, where there is
  // one, brings it back to 1.
  P().gpio.Drive(kButtonPins[n].port, kButtonPins[n].bit, std::nullopt);
  NoteActivity();
  return true;
}

bool ButtonPressed(unsigned n) { return n < kButtons && P().pressed[n]; }

bool SetPotentiometer(unsigned value) {
  if (value > kPotentiometerMax) return false;
  P().adc.SetInput(kPotentiometerInput, static_cast<std::uint16_t>(value));
  NoteActivity();
  return true;
}

unsigned Potentiometer() { return P().adc.Input(kPotentiometerInput); }

std::uint8_t Leds() { return P().LitLeds(); }

std::uint8_t LedLatch() { return static_cast<std::uint8_t>(P().gpio.Lat(pins::A) & 0xFFu); }

std::string LcdLine(unsigned line) { return line < 2 ? P().lcd.Line(line) : std::string(); }

void SetStatusReports(std::uint8_t ledMask, bool display) {
  P().ledReportMask = ledMask;
  P().lcd.SetReporting(display);
}

Gpio& GpioDevice() { return P().gpio; }
DebugPortControl& DebugPortDevice() { return P().ddp; }
Adc& AdcDevice() { return P().adc; }
Timer1& Timer1Device() { return P().timer1; }
LcdController& Lcd() { return P().lcd; }

}  // namespace sim::board
