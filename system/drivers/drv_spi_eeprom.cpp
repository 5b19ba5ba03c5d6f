#include "system/drivers/drv_spi_eeprom.h"

#include "platform/regs/gpio.h"
#include "platform/regs/spi.h"
#include "platform/vrx.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"

namespace {

// The part's command set (one byte after chip select goes low).
enum XeeCommand : std::uint8_t {
  XEE_CMD_WRITE = 0x02,  // address high, address low, 1..64 data bytes in one page
  XEE_CMD_READ = 0x03,   // address high, address low, then one byte per 0x00 clocked out
  XEE_CMD_RDSR = 0x05,   // one status byte per 0x00 clocked out
  XEE_CMD_WREN = 0x06,   // alone; the next write needs it
};
inline constexpr std::uint8_t XEE_STATUS_WIP = 0x01;  // write in progress

// Pins (ports D and G).
inline constexpr std::uint32_t XEE_CS_BIT = VRX_BIT(12);    // RD12, chip select, active low
inline constexpr std::uint32_t XEE_SCK_BIT = VRX_BIT(6);    // RG6, clock out
inline constexpr std::uint32_t XEE_SDI_BIT = VRX_BIT(7);    // RG7, data from the EEPROM
inline constexpr std::uint32_t XEE_SDO_BIT = VRX_BIT(8);    // RG8, data to the EEPROM

// The clock must stay at or below 10 MHz: SCK = PBCLK / (2 * (BRG + 1)).
inline constexpr std::uint32_t XEE_BRG_DIVIDEND = 20000000;

// Module state, shared by the write cache and the read-ahead.
std::uint32_t EEPROMAddress;
std::uint8_t EEPROMBuffer[XEE_CACHE_SIZE];
std::uint8_t vBytesInBuffer;

static_assert(XEE_CACHE_SIZE <= 0xFF, "the fill count is 8 bits");
static_assert(XEE_PAGE_SIZE % XEE_CACHE_SIZE == 0, "a full cache never crosses a page");

// The caller's channel set-up, put back after each transaction.
struct SavedBus {
  std::uint32_t control;
  bool on;
};

// The mode bits may change only while the module is off, so the control word
// is swapped with the module off and switched on afterwards.
SavedBus BusAcquire() {
  SavedBus saved{SPI2CON, false};
  saved.on = (saved.control & SPICON_ON) != 0;
  SPI2CONCLR = SPICON_ON;
  SPI2CON = XEE_SPI_CONTROL & ~SPICON_ON;
  SPI2CONSET = SPICON_ON;
  return saved;
}

void BusRelease(const SavedBus& saved) {
  SPI2CONCLR = SPICON_ON;
  SPI2CON = saved.control & ~SPICON_ON;
  if (saved.on) SPI2CONSET = SPICON_ON;
}

void Select() { LATDCLR = XEE_CS_BIT; }
void Deselect() { LATDSET = XEE_CS_BIT; }

std::uint8_t Exchange(std::uint8_t out) {
  SPI2BUF = out;
  while ((SPI2STAT & SPISTAT_SPITBE) == 0) {
  }
  while ((SPI2STAT & SPISTAT_SPIRBF) == 0) {
  }
  return static_cast<std::uint8_t>(SPI2BUF);
}

// Addresses go out as 16 bits, most significant byte first.
void SendAddress(std::uint32_t address) {
  (void)Exchange(static_cast<std::uint8_t>(address >> 8));
  (void)Exchange(static_cast<std::uint8_t>(address));
}

// Core-timer counts in `ms` milliseconds (the core timer runs at half the
// system clock).
std::uint32_t CoreTicksForMs(std::uint32_t ms) { return SYS_CLK_ClockGet() / 2000u * ms; }

// An EEPROM that never ends its write cycle (broken, or absent: the data-in
// line then floats high and reads as busy) must not hang the caller, so the
// wait has a bound; the caller learns that the bytes may not be stored.
//
// The clock is read before the part is asked, never after: an interrupt
// that keeps the processor past the bound between a "busy" answer and the
// clock read would otherwise abandon a cycle that ended meanwhile. So the
// write is given up only on a "busy" asked for after the bound had passed.
bool WaitWriteCycle() {
  const std::uint32_t start = PLAT_CoreTimerGet();
  const std::uint32_t limit = CoreTicksForMs(XEE_WRITE_WAIT_MS);
  for (;;) {
    const bool late = PLAT_CoreTimerGet() - start >= limit;
    if (!XEEIsBusy()) return true;
    if (late) {
      _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "XEE: write cycle still busy after %u ms, write abandoned\r\n",
                       static_cast<unsigned>(XEE_WRITE_WAIT_MS));
      return false;
    }
  }
}

// Writes the cache to the EEPROM as one WRITE transaction (the cache never
// crosses a page) and waits for the write cycle.
XEE_RESULT WriteOut() {
  SavedBus saved = BusAcquire();
  Select();
  (void)Exchange(XEE_CMD_WREN);
  Deselect();
  Select();
  (void)Exchange(XEE_CMD_WRITE);
  SendAddress(EEPROMAddress);
  for (std::uint8_t i = 0; i < vBytesInBuffer; ++i) (void)Exchange(EEPROMBuffer[i]);
  Deselect();  // the EEPROM starts its write cycle here
  EEPROMAddress += vBytesInBuffer;
  vBytesInBuffer = 0;
  BusRelease(saved);
  return WaitWriteCycle() ? XEE_SUCCESS : XEE_WRITE_TIMEOUT;
}

}  // namespace

XEE_RESULT XEEInit() {
  LATDSET = XEE_CS_BIT;
  TRISDCLR = XEE_CS_BIT;
  TRISGCLR = XEE_SCK_BIT | XEE_SDO_BIT;
  TRISGSET = XEE_SDI_BIT;
  SPI2CON = 0;
  SPI2BRG = (SYS_CLK_PeripheralClockGet() - 1u) / XEE_BRG_DIVIDEND;
  SPI2CON = XEE_SPI_CONTROL;
  return XEE_SUCCESS;
}

XEE_RESULT XEEReadArray(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) {
  if (length > XEE_MAX_LENGTH) return XEE_BIG_LENGTH;
  SavedBus saved = BusAcquire();
  Select();
  (void)Exchange(XEE_CMD_READ);
  SendAddress(address);
  for (std::uint32_t i = 0; i < length; ++i) {
    std::uint8_t in = Exchange(0x00);
    if (buffer != nullptr) buffer[i] = in;
  }
  Deselect();
  BusRelease(saved);
  return XEE_SUCCESS;
}

XEE_RESULT XEEBeginWrite(std::uint32_t address) {
  EEPROMAddress = address;
  vBytesInBuffer = 0;
  return XEE_SUCCESS;
}

XEE_RESULT XEEWrite(std::uint8_t value) {
  EEPROMBuffer[vBytesInBuffer++] = value;
  if (vBytesInBuffer == XEE_CACHE_SIZE) return WriteOut();
  if ((EEPROMAddress + vBytesInBuffer) % XEE_PAGE_SIZE == 0) return WriteOut();
  return XEE_SUCCESS;
}

XEE_RESULT XEEWriteArray(const std::uint8_t* buffer, std::uint32_t length) {
  if (length > XEE_MAX_LENGTH) return XEE_BIG_LENGTH;
  for (std::uint32_t i = 0; i < length; ++i) {
    XEE_RESULT r = XEEWrite(buffer[i]);
    if (r != XEE_SUCCESS) return r;
  }
  return XEEEndWrite();
}

XEE_RESULT XEEEndWrite() {
  if (vBytesInBuffer == 0) return XEE_SUCCESS;
  return WriteOut();
}

bool XEEIsBusy() {
  SavedBus saved = BusAcquire();
  Select();
  (void)Exchange(XEE_CMD_RDSR);
  std::uint8_t status = Exchange(0x00);
  Deselect();
  BusRelease(saved);
  return (status & XEE_STATUS_WIP) != 0;
}

XEE_RESULT XEEBeginRead(std::uint32_t address) {
  EEPROMAddress = address;
  vBytesInBuffer = 0;
  return XEE_SUCCESS;
}

std::uint8_t XEERead() {
  if (vBytesInBuffer == 0) {
    (void)XEEReadArray(EEPROMAddress, EEPROMBuffer, XEE_CACHE_SIZE);
    EEPROMAddress += XEE_CACHE_SIZE;
    vBytesInBuffer = XEE_CACHE_SIZE;
  }
  return EEPROMBuffer[XEE_CACHE_SIZE - vBytesInBuffer--];
}

XEE_RESULT XEEEndRead() { return XEE_SUCCESS; }
