/*
 * Samples four buttons and eight LED outputs into one state structure that callers read through a
 * pointer. Each pass of SYS_USERIO_Tasks runs every button pin through its own debounce window,
 * timed by the system tick, and copies the LED levels from the output latch. Setting an LED writes
 * only the latch, so the structure shows the change after the next pass. Initialization must come
 * before the first pass, because it supplies the window length used as a divisor.
 */
#include "system/sys_userio.h"

#include "platform/regs/gpio.h"
#include "system/sys_tick.h"

namespace {

constexpr std::uint32_t kDebounceMs = 30;
// Above 1000 ms, 1000 / duration would be 0 and the window calculation would divide by it.
static_assert(kDebounceMs > 0 && kDebounceMs <= 1000, "the window length divides a second");
constexpr unsigned kButtons = 4;
constexpr unsigned kLeds = 8;
constexpr std::int32_t kWindowOpen = -1;

struct ButtonPin {
  const VrxReg* port;
  std::uint8_t bit;
};
// Buttons 0..3: RD13, RA7, RD7, RD6.
constexpr ButtonPin kButtonPins[kButtons] = {{&PORTD, 13}, {&PORTA, 7}, {&PORTD, 7}, {&PORTD, 6}};

SYS_USERIO_DEBOUNCE_T debounce[kButtons];
SYS_USERIO_SM sys_io_sm;

// The sample to store, or kWindowOpen while the window is still open: the
// stored state follows the pin with one sample per window, so a press
// shorter than the window may be missed.
std::int32_t SYS_USERIO_DeviceDebounce(SYS_USERIO_DEBOUNCE_T* d, std::int32_t sample) {
  const SYS_TICK now = _SystemTickCount;
  if (d->timerActive == 0) {
    d->timerActive = 1;
    d->prevValue = sample;
    d->startTick = now;
  }
  // 500 ticks a second and 30 ms: 500 / 33 = 15 ticks.
  const std::uint32_t windowTicks = _SystemTickResolution / (1000u / d->duration);
  // With 15 ticks, a window opened at tick 100 is still open at 114; a call at 115 stores its own
  // sample, and the next call opens a new window.
  if (static_cast<SYS_TICK>(now - d->startTick) < windowTicks) return kWindowOpen;
  d->timerActive = 0;
  return sample;
}

std::int32_t* ButtonField(unsigned n) {
  std::int32_t* const fields[kButtons] = {&sys_io_sm.b0, &sys_io_sm.b1, &sys_io_sm.b2, &sys_io_sm.b3};
  return fields[n];
}

std::int32_t* LedField(unsigned k) {
  std::int32_t* const fields[kLeds] = {&sys_io_sm.led0, &sys_io_sm.led1, &sys_io_sm.led2, &sys_io_sm.led3,
                                       &sys_io_sm.led4, &sys_io_sm.led5, &sys_io_sm.led6, &sys_io_sm.led7};
  return fields[k];
}

// Exactly one of the board's eight LEDs.
bool OneLed(std::uint32_t bit) { return bit != 0 && (bit & (bit - 1u)) == 0 && bit <= SYS_USERIO_LED_7; }

}  // namespace

bool SYS_USERIO_Initialize(const void* config) {
  (void)config;
  for (SYS_USERIO_DEBOUNCE_T& d : debounce) d = SYS_USERIO_DEBOUNCE_T{0, 0, kDebounceMs, 0, 0};
  for (unsigned n = 0; n < kButtons; ++n) *ButtonField(n) = SYS_USERIO_BUTTON_DEASSERTED;
  // -1 marks a level not sampled yet; the first pass replaces it with 0 or 1.
  for (unsigned k = 0; k < kLeds; ++k) *LedField(k) = -1;
  return true;
}

void SYS_USERIO_SetLED(SYS_USERIO_LED_ID ledId, SYS_USERIO_LED_STATE state) {
  const std::uint32_t bit = ledId;
  if (!OneLed(bit)) return;
  // Only the lowest state bit counts, and the set and clear registers leave the other pins of the
  // port untouched.
  if ((state & 1u) != 0)
    LATASET = bit;
  else
    LATACLR = bit;
}

SYS_USERIO_LED_STATE SYS_USERIO_GetLED(SYS_USERIO_LED_ID ledId) {
  const std::uint32_t bit = ledId;
  if (!OneLed(bit)) return SYS_USERIO_LED_DEASSERTED;
  return (LATA & bit) != 0 ? SYS_USERIO_LED_ASSERTED : SYS_USERIO_LED_DEASSERTED;
}

void SYS_USERIO_Tasks() {
  for (unsigned n = 0; n < kButtons; ++n) {
    const std::int32_t sample = static_cast<std::int32_t>((*kButtonPins[n].port >> kButtonPins[n].bit) & 1u);
    const std::int32_t v = SYS_USERIO_DeviceDebounce(&debounce[n], sample);
    if (v != kWindowOpen) *ButtonField(n) = v;
  }
  const std::uint32_t lat = LATA;
  for (unsigned k = 0; k < kLeds; ++k) *LedField(k) = static_cast<std::int32_t>((lat >> k) & 1u);
}

const SYS_USERIO_SM* SYS_USERIO_StateGet() { return &sys_io_sm; }
