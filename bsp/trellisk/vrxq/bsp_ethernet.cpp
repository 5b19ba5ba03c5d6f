// The Ethernet image's board: the Ethernet controller's chip select (RD14,
// active low) is driven inactive before anything talks on SPI channel 1.
#include "bsp/trellisk/vrxq/bsp.h"

#include "platform/regs/gpio.h"

namespace {
constexpr std::uint32_t kEthernetChipSelect = VRX_BIT(14);  // port D
}  // namespace

void BSP_ImageInitialize() {
  // Latch first, so the pin goes straight to high when it becomes an output.
  LATDSET = kEthernetChipSelect;
  TRISDCLR = kEthernetChipSelect;
}
