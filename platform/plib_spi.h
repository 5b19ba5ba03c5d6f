// Peripheral-library calls for the SPI channels (master mode, 8-bit).
#pragma once
#include <cstdint>

enum SpiChannel : std::uint8_t { SPI_CHANNEL1 = 1, SPI_CHANNEL2 = 2, SPI_CHANNEL3 = 3, SPI_CHANNEL4 = 4 };

using SpiOpenFlags = std::uint32_t;
inline constexpr SpiOpenFlags SPI_OPEN_MODE8 = 0x0;
inline constexpr SpiOpenFlags SPI_OPEN_MSTEN = 0x20;
inline constexpr SpiOpenFlags SPI_OPEN_CKP_HIGH = 0x40;
inline constexpr SpiOpenFlags SPI_OPEN_CKE_REV = 0x100;
inline constexpr SpiOpenFlags SPI_OPEN_SMP_END = 0x200;
inline constexpr SpiOpenFlags SPI_OPEN_MODE16 = 0x400;
inline constexpr SpiOpenFlags SPI_OPEN_MODE32 = 0x800;
inline constexpr SpiOpenFlags SPI_OPEN_ON = 0x8000;

// Opens the channel: the flags become its control word (with ON) and the
// divider the baud-rate register (divider / 2 - 1). Channels 3 and 4 do not
// exist on this chip; calls on them do nothing.
void SpiChnOpen(SpiChannel chn, SpiOpenFlags flags, unsigned srcClkDiv);
void SpiChnWriteC(SpiChannel chn, unsigned data);
[[nodiscard]] unsigned SpiChnReadC(SpiChannel chn);
[[nodiscard]] bool SpiChnTxBuffEmpty(SpiChannel chn);
[[nodiscard]] bool SpiChnDataRdy(SpiChannel chn);
// Both of the above from one read of the status: the byte written last is
// out and its answer is waiting.
[[nodiscard]] bool SpiChnExchanged(SpiChannel chn);
