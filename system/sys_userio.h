// User I/O: the board's eight LEDs by identifier, and a debounced image of
// the four push buttons with a copy of the LED states, refreshed once per
// main-loop pass (SYS_Tasks runs SYS_USERIO_Tasks after the command
// processor). Main loop only.
#pragma once

#include <cstdint>

// One bit per LED; exactly one bit names an LED (the board has eight).
enum SYS_USERIO_LED_ID : std::uint32_t {
  SYS_USERIO_LED_NONE = 0,
  SYS_USERIO_LED_0 = 1u << 0,   SYS_USERIO_LED_1 = 1u << 1,   SYS_USERIO_LED_2 = 1u << 2,
  SYS_USERIO_LED_3 = 1u << 3,   SYS_USERIO_LED_4 = 1u << 4,   SYS_USERIO_LED_5 = 1u << 5,
  SYS_USERIO_LED_6 = 1u << 6,   SYS_USERIO_LED_7 = 1u << 7,   SYS_USERIO_LED_8 = 1u << 8,
  SYS_USERIO_LED_9 = 1u << 9,   SYS_USERIO_LED_10 = 1u << 10, SYS_USERIO_LED_11 = 1u << 11,
  SYS_USERIO_LED_12 = 1u << 12, SYS_USERIO_LED_13 = 1u << 13, SYS_USERIO_LED_14 = 1u << 14,
  SYS_USERIO_LED_15 = 1u << 15, SYS_USERIO_LED_16 = 1u << 16, SYS_USERIO_LED_17 = 1u << 17,
  SYS_USERIO_LED_18 = 1u << 18, SYS_USERIO_LED_19 = 1u << 19, SYS_USERIO_LED_20 = 1u << 20,
  SYS_USERIO_LED_21 = 1u << 21, SYS_USERIO_LED_22 = 1u << 22, SYS_USERIO_LED_23 = 1u << 23,
  SYS_USERIO_LED_24 = 1u << 24, SYS_USERIO_LED_25 = 1u << 25, SYS_USERIO_LED_26 = 1u << 26,
  SYS_USERIO_LED_27 = 1u << 27, SYS_USERIO_LED_28 = 1u << 28, SYS_USERIO_LED_29 = 1u << 29,
  SYS_USERIO_LED_30 = 1u << 30,
};

enum SYS_USERIO_BUTTON_ID : std::uint32_t {
  SYS_USERIO_BUTTON_NONE = 0,
  SYS_USERIO_BUTTON_0 = 1u << 0,   SYS_USERIO_BUTTON_1 = 1u << 1,   SYS_USERIO_BUTTON_2 = 1u << 2,
  SYS_USERIO_BUTTON_3 = 1u << 3,   SYS_USERIO_BUTTON_4 = 1u << 4,   SYS_USERIO_BUTTON_5 = 1u << 5,
  SYS_USERIO_BUTTON_6 = 1u << 6,   SYS_USERIO_BUTTON_7 = 1u << 7,   SYS_USERIO_BUTTON_8 = 1u << 8,
  SYS_USERIO_BUTTON_9 = 1u << 9,   SYS_USERIO_BUTTON_10 = 1u << 10, SYS_USERIO_BUTTON_11 = 1u << 11,
  SYS_USERIO_BUTTON_12 = 1u << 12, SYS_USERIO_BUTTON_13 = 1u << 13, SYS_USERIO_BUTTON_14 = 1u << 14,
  SYS_USERIO_BUTTON_15 = 1u << 15, SYS_USERIO_BUTTON_16 = 1u << 16, SYS_USERIO_BUTTON_17 = 1u << 17,
  SYS_USERIO_BUTTON_18 = 1u << 18, SYS_USERIO_BUTTON_19 = 1u << 19, SYS_USERIO_BUTTON_20 = 1u << 20,
  SYS_USERIO_BUTTON_21 = 1u << 21, SYS_USERIO_BUTTON_22 = 1u << 22, SYS_USERIO_BUTTON_23 = 1u << 23,
  SYS_USERIO_BUTTON_24 = 1u << 24, SYS_USERIO_BUTTON_25 = 1u << 25, SYS_USERIO_BUTTON_26 = 1u << 26,
  SYS_USERIO_BUTTON_27 = 1u << 27, SYS_USERIO_BUTTON_28 = 1u << 28, SYS_USERIO_BUTTON_29 = 1u << 29,
  SYS_USERIO_BUTTON_30 = 1u << 30,
};

enum SYS_USERIO_LED_STATE : std::uint8_t {
  SYS_USERIO_LED_DEASSERTED = 0,  // off
  SYS_USERIO_LED_ASSERTED = 1,    // on
};

// A pressed button pulls its pin low.
enum SYS_USERIO_BUTTON_STATE : std::uint8_t {
  SYS_USERIO_BUTTON_ASSERTED = 0,    // pressed
  SYS_USERIO_BUTTON_DEASSERTED = 1,  // released
};

// One button's debouncer: a window opens with a sample and closes
// `duration` milliseconds later with the sample then current.
struct SYS_USERIO_DEBOUNCE_T {
  std::int32_t prevValue;     // the sample taken when the window opened
  std::uint32_t timerActive;  // a window is open
  std::uint32_t duration;     // window length in milliseconds
  std::uint32_t startTick;    // tick count when the window opened
  std::uint32_t endTick;      // always 0
};
static_assert(sizeof(SYS_USERIO_DEBOUNCE_T) == 20);

// The service's state record: debounced buttons (1 released, 0 pressed)
// and LED latch states (0 or 1, -1 until the first task pass).
struct SYS_USERIO_SM {
  std::int32_t b0, b1, b2, b3;
  std::int32_t led0, led1, led2, led3, led4, led5, led6, led7;
};
static_assert(sizeof(SYS_USERIO_SM) == 48);

// Four debouncers with a 30 ms window and none open; buttons released;
// LEDs -1. The configuration is ignored. Always true.
[[nodiscard]] bool SYS_USERIO_Initialize(const void* config);
// Port A latch bit k of LED k takes bit 0 of `state`. Any identifier other
// than exactly one of SYS_USERIO_LED_0..SYS_USERIO_LED_7 is ignored.
void SYS_USERIO_SetLED(SYS_USERIO_LED_ID ledId, SYS_USERIO_LED_STATE state);
// The LED's latch bit as it stands now (not the state record's copy, which
// trails by up to one main-loop pass and misses what the web pages set in
// between). Any identifier other than exactly one of SYS_USERIO_LED_0..
// SYS_USERIO_LED_7 reads as off.
[[nodiscard]] SYS_USERIO_LED_STATE SYS_USERIO_GetLED(SYS_USERIO_LED_ID ledId);
// One refresh: buttons 0..3 sampled and debounced, then the LED latches
// copied.
void SYS_USERIO_Tasks();
// The state record, read-only (diagnostics and tests).
[[nodiscard]] const SYS_USERIO_SM* SYS_USERIO_StateGet();
