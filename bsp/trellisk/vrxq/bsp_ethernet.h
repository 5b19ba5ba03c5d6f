// How the Ethernet image's board connects its Ethernet controller: the one
// place that names these pins. The image's configuration hands them to the
// controller's driver (rondelk/app_config_eth.cpp), the simulated board
// wires its model of the controller from them (sim/host/images/), and the
// board support deselects the controller with them at start-up.
#pragma once

#include "platform/plib_int.h"
#include "platform/plib_spi.h"
#include "platform/regs/gpio.h"

struct BSP_ETHERNET_WIRING {
  SpiChannel spiChannel;  // the controller is the only part on it
  INT_SOURCE interrupt;   // the controller's interrupt line, external interrupt 2 on RE9
  VRX_PIN chipSelect;     // active low, pulled up on the board
  VRX_PIN reset;          // active low, pulled up on the board
  VRX_PIN strap;          // high at reset release: the controller speaks SPI; then the interrupt line
  VRX_PIN crossover;      // the PHY's crossover selector: low MDI, high MDI-X
};

inline constexpr BSP_ETHERNET_WIRING BSP_ETHERNET = {
    SPI_CHANNEL1,
    INT_INT2,
    {VRX_PORT_D, 14},  // RD14
    {VRX_PORT_D, 15},  // RD15
    {VRX_PORT_E, 9},   // RE9
    {VRX_PORT_B, 3},   // RB3
};
