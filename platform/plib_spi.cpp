/*
 * Each call turns the channel number into a register block address and touches the hardware at
 * once, without waiting. After opening, a caller writes, polls a status call, then reads the
 * answer.
 */
#include "platform/plib_spi.h"

#include "platform/regs/spi.h"

namespace {

// Register block of a channel, or 0 for a channel this chip lacks.
std::uint32_t Base(SpiChannel chn) {
  switch (chn) {
    case SPI_CHANNEL1: return vrx::map::kSpi1;
    case SPI_CHANNEL2: return vrx::map::kSpi2;
    default: return 0;
  }
}

}  // namespace

void SpiChnOpen(SpiChannel chn, SpiOpenFlags flags, unsigned srcClkDiv) {
  std::uint32_t base = Base(chn);
  if (base == 0) return;
  VrxReg con{base + SPI_CON_OFF};
  con = 0;
  (void)static_cast<std::uint32_t>(VrxReg{base + SPI_BUF_OFF});  // empty the receive buffer
  // Halving rounds down, so 8 gives 3 and 5 gives 1, as 4 does. Below 2 the subtraction would
  // wrap, hence 0.
  VrxReg{base + SPI_BRG_OFF} = srcClkDiv >= 2 ? srcClkDiv / 2 - 1 : 0;
  VRX_CLR(VrxReg{base + SPI_STAT_OFF}) = SPISTAT_SPIROV;
  // ON is set last, once the baud rate is in place and the overflow flag cleared.
  con = (flags & ~SPI_OPEN_ON) | SPICON_ON;
}

void SpiChnWriteC(SpiChannel chn, unsigned data) {
  std::uint32_t base = Base(chn);
  if (base != 0) VrxReg{base + SPI_BUF_OFF} = data;
}

unsigned SpiChnReadC(SpiChannel chn) {
  std::uint32_t base = Base(chn);
  return base != 0 ? static_cast<unsigned>(VrxReg{base + SPI_BUF_OFF}) : 0u;
}

bool SpiChnTxBuffEmpty(SpiChannel chn) {
  std::uint32_t base = Base(chn);
  return base != 0 && (VrxReg{base + SPI_STAT_OFF} & SPISTAT_SPITBE) != 0;
}

bool SpiChnDataRdy(SpiChannel chn) {
  std::uint32_t base = Base(chn);
  return base != 0 && (VrxReg{base + SPI_STAT_OFF} & SPISTAT_SPIRBF) != 0;
}

bool SpiChnExchanged(SpiChannel chn) {
  std::uint32_t base = Base(chn);
  constexpr std::uint32_t kBoth = SPISTAT_SPITBE | SPISTAT_SPIRBF;
  // Comparing with kBoth demands both bits; a non-zero test would pass on either.
  return base != 0 && (VrxReg{base + SPI_STAT_OFF} & kBoth) == kBoth;
}
