// Driver of the board's serial EEPROM (32 KiB, 64-byte write pages) on SPI
// channel 2, chip select RD12 (active low).
//
// Writes go through a 32-byte cache that never crosses a page: start with
// XEEBeginWrite, add bytes with XEEWrite or XEEWriteArray (each continues
// where the previous one ended), and XEEEndWrite (which XEEWriteArray calls
// itself) makes everything durable. XEEReadArray needs no set-up and may run
// at any time, also between the bytes of a write sequence. The read-ahead
// calls (XEEBeginRead, XEERead, XEEEndRead) share the write cache's state, so
// a read-ahead sequence and a write sequence must not be interleaved.
//
// Every transaction sets the channel's control word for itself and restores
// the caller's afterwards; the baud divisor is set once, by XEEInit.
#pragma once

#include <cstdint>

enum XEE_RESULT : int {
  XEE_SUCCESS = 0,
  // A length above 65535: refused before any bus traffic.
  XEE_BIG_LENGTH = 1,
  // The EEPROM still reported a write in progress after the bounded wait:
  // the write was abandoned and the bytes may not be stored.
  XEE_WRITE_TIMEOUT = 2,
};

inline constexpr std::uint32_t XEE_SIZE = 32768;
inline constexpr std::uint32_t XEE_PAGE_SIZE = 64;
inline constexpr std::uint32_t XEE_CACHE_SIZE = 32;
inline constexpr std::uint32_t XEE_MAX_LENGTH = 65535;
// The control word of every transaction: module on, master, 8-bit, clock idle
// low, output changing on the active-to-idle edge (SPI mode 0).
inline constexpr std::uint32_t XEE_SPI_CONTROL = 0x8120;
// The longest write cycle waited for, in milliseconds of core-timer time
// (the part's data sheet promises 5 ms).
inline constexpr std::uint32_t XEE_WRITE_WAIT_MS = 20;

// Chip select high and output, the clock and data-out pins outputs, data-in
// an input; baud divisor and control word. Always XEE_SUCCESS.
XEE_RESULT XEEInit();

// One READ transaction of `length` bytes from `address`; a null buffer
// clocks the bytes in and drops them. Length 0 sends only the command and
// the address.
[[nodiscard]] XEE_RESULT XEEReadArray(std::uint32_t address, std::uint8_t* buffer,
                                      std::uint32_t length);

// Empties the write cache (dropping bytes still in it) and sets the write
// address. No bus traffic.
XEE_RESULT XEEBeginWrite(std::uint32_t address);
// Adds a byte to the cache; writes the cache out when it is full or the next
// address starts a page. XEE_WRITE_TIMEOUT when that write-out was abandoned
// (the cache is empty either way, and the next byte follows the lost ones).
[[nodiscard]] XEE_RESULT XEEWrite(std::uint8_t value);
// XEEWrite for every byte, then XEEEndWrite; stops at the first failure.
[[nodiscard]] XEE_RESULT XEEWriteArray(const std::uint8_t* buffer, std::uint32_t length);
// Writes out the cached bytes, if any, and waits for the write cycle. With an
// empty cache nothing is sent. XEE_WRITE_TIMEOUT as for XEEWrite.
[[nodiscard]] XEE_RESULT XEEEndWrite();
// One status read: true while a write cycle is in progress.
[[nodiscard]] bool XEEIsBusy();

// Byte-wise sequential reading through a 32-byte read-ahead buffer.
XEE_RESULT XEEBeginRead(std::uint32_t address);
[[nodiscard]] std::uint8_t XEERead();
XEE_RESULT XEEEndRead();
