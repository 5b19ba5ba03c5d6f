#include "tcpip/wifi/wf_spi.h"

#include "system/drivers/drv_spi.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "tcpip/wifi/wf_power_save.h"

WRX700_WIRING g_wfWiring = {};

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_spi";

constexpr SpiOpenFlags kOpenFlags = SPI_OPEN_MSTEN | SPI_OPEN_CKP_HIGH | SPI_OPEN_SMP_END;
constexpr std::uint32_t kBusClockHz = 10000000;

}  // namespace

bool WF_SpiInit() {
  if (g_wfWiring.spiChannel != SPI_CHANNEL1 && g_wfWiring.spiChannel != SPI_CHANNEL2) return false;
  // The latch is set before the pin becomes an output, so that chip select
  // never dips low on the way (a low pulse would be an empty frame).
  VRX_PinHigh(g_wfWiring.chipSelect);
  VRX_PinOutput(g_wfWiring.chipSelect);
  return ConfigureSpiWRX700();
}

bool ConfigureSpiWRX700() {
  return DRV_SPI_Initialize(g_wfWiring.spiChannel, kOpenFlags, SYS_CLK_PeripheralClockGet() / kBusClockHz);
}

void WF_SpiEnableChipSelect() { VRX_PinLow(g_wfWiring.chipSelect); }

void WF_SpiDisableChipSelect() { VRX_PinHigh(g_wfWiring.chipSelect); }

void WF_SpiTxRx(const std::uint8_t* p_txBuf, std::uint16_t txLen, std::uint8_t* p_rxBuf,
                std::uint16_t rxLen) {
  std::uint8_t state = 0;
  WF_GetPowerSaveState(&state);
  if (state == WF_PS_HIBERNATE) _SYS_ASSERT(__LINE__, kModule, "");
  DRV_SPI_TxRx(g_wfWiring.spiChannel, p_txBuf, txLen, p_rxBuf, rxLen);
}
