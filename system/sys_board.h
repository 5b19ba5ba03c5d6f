// The board as system start-up sees it. Start-up names no board: each
// image links the board support of its own board, which implements what is
// declared here (bsp/trellisk/vrxq for this evaluation board).
#pragma once

// The board's pins and its analog converter in the state the rest of the
// firmware assumes (LEDs off, push-button pull-ups on, the potentiometer
// sampled continuously, any part on a shared bus deselected). Start-up
// calls it first of all, before the clock, cache, interrupt and driver
// set-up.
void BSP_Initialize();
