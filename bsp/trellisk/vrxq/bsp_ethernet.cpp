// The Ethernet image's board: the Ethernet controller's chip select is
// driven inactive before anything talks on its SPI channel.
#include "bsp/trellisk/vrxq/bsp_ethernet.h"

#include "bsp/trellisk/vrxq/bsp.h"

void BSP_ImageInitialize() {
  // Latch first, so the pin goes straight to high when it becomes an output.
  VRX_PinHigh(BSP_ETHERNET.chipSelect);
  VRX_PinOutput(BSP_ETHERNET.chipSelect);
}
