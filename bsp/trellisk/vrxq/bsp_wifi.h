// How the Wi-Fi image's board connects its Wi-Fi module: the one place that
// names these pins. The image's configuration hands them to the module's
// driver and the simulated board wires its model of the module from them.
// (The module's interrupt output is on external interrupt 1, RE8.)
#pragma once

#include "platform/plib_spi.h"
#include "platform/regs/gpio.h"

struct BSP_WIFI_WIRING {
  SpiChannel spiChannel;  // the module is the only part on it
  VRX_PIN chipSelect;     // active low, pulled up on the board
  VRX_PIN reset;          // active low
  VRX_PIN hibernate;      // high: the module is off
};

inline constexpr BSP_WIFI_WIRING BSP_WIFI = {
    SPI_CHANNEL1,
    {VRX_PORT_D, 9},  // RD9
    {VRX_PORT_F, 0},  // RF0
    {VRX_PORT_F, 1},  // RF1
};
