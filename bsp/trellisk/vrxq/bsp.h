// Board support of the evaluation board: the pins and the analog converter
// in the state the rest of the firmware assumes. It implements the board
// start-up calls (system/sys_board.h).
//
// BSP_Initialize: LED outputs 0 to 6 off (LED 7's pin carries push button 1
// and stays an input), push-button pull-ups on, the JTAG port off so its
// pins are plain I/O, and the converter scanning the potentiometer (AN2)
// continuously, so that its first result buffer always holds a recent
// sample. The Ethernet image also deselects the Ethernet controller.
#pragma once

#include "system/sys_board.h"

// The image-specific last step of BSP_Initialize; each image's board
// support library defines it (bsp: nothing more; bsp_ethernet: the
// Ethernet controller's chip select).
void BSP_ImageInitialize();
