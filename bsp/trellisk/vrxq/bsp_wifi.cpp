// The Wi-Fi image's board: nothing beyond the common set-up (the Wi-Fi
// driver sets up its own pins when it starts).
#include "bsp/trellisk/vrxq/bsp.h"

void BSP_ImageInitialize() {}
