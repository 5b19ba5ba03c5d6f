#include "system/drivers/drv_spi.h"

#include "platform/vrx.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"

namespace {

// Polls between two looks at the core timer: a byte normally completes in a
// few polls, so the bound costs next to nothing on the common path.
constexpr unsigned kPollsPerTimeCheck = 32;
constexpr std::uint8_t kIdleLine = 0xFF;

std::uint32_t timeouts;

// Waits until the transmit buffer is empty and a received byte is waiting.
// False when the bound passed first. The clock is looked at only once a
// byte takes longer than a few polls, which it never does on a working
// channel. The clock is read before the channel: an interrupt that holds
// the processor past the bound between the two must not abandon a byte
// that was exchanged meanwhile.
[[nodiscard]] bool WaitForDataByte(SpiChannel channel) {
  std::uint32_t start = 0;
  std::uint32_t limit = 0;
  for (unsigned polls = 1;; ++polls) {
    bool late = false;
    if (polls % kPollsPerTimeCheck == 0) {
      if (limit == 0) {
        start = PLAT_CoreTimerGet();
        limit = SYS_CLK_ClockGet() / 2000u * DRV_SPI_BYTE_WAIT_MS;
      } else {
        late = static_cast<std::uint32_t>(PLAT_CoreTimerGet() - start) >= limit;
      }
    }
    if (SpiChnExchanged(channel)) return true;
    if (late) return false;
  }
}

}  // namespace

bool DRV_SPI_Initialize(SpiChannel channel, SpiOpenFlags openFlags, unsigned divider) {
  SpiChnOpen(channel, openFlags, divider);
  return true;
}

void DRV_SPI_TxRx(SpiChannel channel, const std::uint8_t* txBuf, std::uint16_t txLen,
                  std::uint8_t* rxBuf, std::uint16_t rxLen) {
  const std::uint16_t total = txLen > rxLen ? txLen : rxLen;
  for (std::uint16_t i = 0; i < total; ++i) {
    const std::uint8_t out = (txBuf != nullptr && i < txLen) ? txBuf[i] : 0x00;
    SpiChnWriteC(channel, out);
    if (!WaitForDataByte(channel)) {
      if (timeouts++ == 0) {
        _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "SPI channel %d: byte not exchanged, transfer abandoned\r\n",
                         static_cast<int>(channel));
      }
      if (rxBuf != nullptr) {
        for (std::uint16_t j = i; j < rxLen; ++j) rxBuf[j] = kIdleLine;
      }
      return;
    }
    const auto in = static_cast<std::uint8_t>(SpiChnReadC(channel));
    if (rxBuf != nullptr && i < rxLen) rxBuf[i] = in;
  }
}

std::uint32_t DRV_SPI_Timeouts() { return timeouts; }
