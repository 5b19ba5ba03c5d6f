#include "tcpip/wifi/wf_spi.h"

#include "platform/plib_spi.h"
#include "platform/regs/gpio.h"
#include "system/drivers/drv_spi.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "tcpip/wifi/wf_power_save.h"

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_spi";

// The board's choice of channel and chip select. (The same module built for
// another board uses channel 2 and RG9; everything else is the same.)
constexpr SpiChannel kChannel = SPI_CHANNEL1;
constexpr std::uint32_t kChipSelect = VRX_BIT(9);  // RD9

constexpr SpiOpenFlags kOpenFlags = SPI_OPEN_MSTEN | SPI_OPEN_CKP_HIGH | SPI_OPEN_SMP_END;
constexpr std::uint32_t kBusClockHz = 10000000;

}  // namespace

bool WF_SpiInit() {
  // The latch is set before the pin becomes an output, so that chip select
  // never dips low on the way (a low pulse would be an empty frame).
  LATDSET = kChipSelect;
  TRISDCLR = kChipSelect;
  return ConfigureSpiWRX700();
}

bool ConfigureSpiWRX700() {
  return DRV_SPI_Initialize(kChannel, kOpenFlags, SYS_CLK_PeripheralClockGet() / kBusClockHz);
}

void WF_SpiEnableChipSelect() { LATDCLR = kChipSelect; }

void WF_SpiDisableChipSelect() { LATDSET = kChipSelect; }

void WF_SpiTxRx(const std::uint8_t* p_txBuf, std::uint16_t txLen, std::uint8_t* p_rxBuf,
                std::uint16_t rxLen) {
  std::uint8_t state = 0;
  WF_GetPowerSaveState(&state);
  if (state == WF_PS_HIBERNATE) _SYS_ASSERT(__LINE__, kModule, "");
  DRV_SPI_TxRx(kChannel, p_txBuf, txLen, p_rxBuf, rxLen);
}
