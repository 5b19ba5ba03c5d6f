// The SPI driver of the network controller drivers: a thin, polled,
// full-duplex byte transfer over one SPI channel in master mode. Chip select
// is the caller's: each driver drives its own pin around a transfer. The
// EEPROM driver does not use this layer; it drives its channel itself.
//
// The layer keeps no state. It is called from the main loop and, in the
// Wi-Fi image, from the Wi-Fi module's interrupt routine too; the callers
// keep their uses of a channel apart.
#pragma once

#include <cstdint>

#include "platform/plib_spi.h"

// Longest wait for one byte to be exchanged, in milliseconds of core-timer
// time. Far beyond a byte at any divider the drivers use; a channel that
// never finishes a byte (switched off, not opened) must not hang the board.
inline constexpr std::uint32_t DRV_SPI_BYTE_WAIT_MS = 10;

// Opens the channel with the open flags and the peripheral-clock divider as
// they are given. Always true.
bool DRV_SPI_Initialize(SpiChannel channel, SpiOpenFlags openFlags, unsigned divider);

// One full-duplex transfer of max(txLen, rxLen) bytes. Byte i sent is
// txBuf[i] while transmit bytes remain (0x00 after them, or throughout when
// txBuf is null); byte i received is stored at rxBuf[i] while receive bytes
// remain (dropped after them, or throughout when rxBuf is null). So the
// receive buffer starts with the bytes clocked in while the command bytes
// went out: a caller that sends a 1-byte command and wants n data bytes asks
// for n + 1 and skips the first.
//
// Every received byte is read out of the channel, so its receive buffer is
// empty afterwards. When a byte is not exchanged within DRV_SPI_BYTE_WAIT_MS
// the transfer is abandoned: the receive bytes not yet stored read 0xFF (the
// idle level of the data line) and the failure is reported once on the
// debug channel.
void DRV_SPI_TxRx(SpiChannel channel, const std::uint8_t* txBuf, std::uint16_t txLen,
                  std::uint8_t* rxBuf, std::uint16_t rxLen);

// Transfers abandoned since start (tests and diagnostics).
[[nodiscard]] std::uint32_t DRV_SPI_Timeouts();
