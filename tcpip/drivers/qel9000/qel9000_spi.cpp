// QEL9000 driver, lowest layer: SPI frames, banked and unbanked register
// access, bit set and clear, the memory windows and the PHY registers.
#include "platform/plib_int.h"
#include "platform/regs/gpio.h"
#include "system/drivers/drv_spi.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/drivers/qel9000/qel9000_private.h"

namespace qel9000 {

// Register, window and PHY calls all end in Frame, which lowers chip select, runs one or two SPI
// transfers and raises it again with the controller's interrupt source masked. Register calls pick
// a short banked opcode, preceded by a bank switch when vCurrentBank differs, or a longer unbanked
// frame. PHY access is a sequence of register writes closed by WaitBits, which polls against a
// deadline. wiring supplies the pins and the SPI channel, so it must be filled before the first
// frame. vCurrentBank must match the controller's selected bank, or banked accesses reach the
// wrong register.
std::uint8_t vCurrentBank = 0x00;
QEL9000_WIRING wiring = {};

namespace {


// The controller's interrupt stays masked for the length of a frame: the
// line has no handler, and nothing may come between the bytes of a frame.
std::uint32_t HoldInterrupt() {
  // The earlier state is returned so that holds can nest: an inner hold finds the source already
  // masked, returns 0, and its restore leaves the masking to the outer one.
  const bool enabled = PLIB_INT_SourceIsEnabled(wiring.interrupt);
  if (enabled) PLIB_INT_SourceDisable(wiring.interrupt);
  return enabled ? 1u : 0u;
}

void RestoreInterrupt(std::uint32_t held) {
  if (held != 0) PLIB_INT_SourceEnable(wiring.interrupt);
}

// One chip-select frame of up to two transfers (the opcode, then the data).
void Frame(const std::uint8_t* tx1, std::uint16_t tx1Len, std::uint8_t* rx1, std::uint16_t rx1Len,
           const std::uint8_t* tx2, std::uint16_t tx2Len, std::uint8_t* rx2, std::uint16_t rx2Len) {
  const std::uint32_t held = HoldInterrupt();
  VRX_PinLow(wiring.chipSelect);
  DRV_SPI_TxRx(wiring.spiChannel, tx1, tx1Len, rx1, rx1Len);
  // The second transfer runs under the same chip select, so its bytes continue the opcode's frame.
  // Callers that put everything in the first transfer pass zero lengths here.
  if (tx2Len != 0 || rx2Len != 0) DRV_SPI_TxRx(wiring.spiChannel, tx2, tx2Len, rx2, rx2Len);
  VRX_PinHigh(wiring.chipSelect);
  RestoreInterrupt(held);
}

void SelectBank(std::uint16_t wAddress) {
  const auto bank = static_cast<std::uint8_t>(wAddress & QEL_BANK_BITS);
  // Runs of accesses within one bank cost no extra frame.
  if (bank == vCurrentBank) return;
  Execute0(OpSelectBank(bank));
  vCurrentBank = bank;
}

[[nodiscard]] std::uint8_t BankedOp(std::uint8_t op, std::uint16_t wAddress) {
  return static_cast<std::uint8_t>(op | (wAddress & QEL_BANK_REG_BITS));
}

// The flags are tested in the order RX, GP, UDA, so a value with several set uses the first. The
// result 0 means no window, and the callers then do nothing.
std::uint8_t WindowOpcode(std::uint8_t vWindow, bool read) {
  if ((vWindow & RX_WINDOW) != 0) return read ? OP_READ_RX : OP_WRITE_RX;
  if ((vWindow & GP_WINDOW) != 0) return read ? OP_READ_GP : OP_WRITE_GP;
  if ((vWindow & UDA_WINDOW) != 0) return read ? OP_READ_USER : OP_WRITE_USER;
  return 0;
}

void ReportMiiTimeout() {
  ++stats.miiTimeouts;
  if (FirstReport(REPORT_MII)) _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "QEL9000: PHY access did not finish within %u ms\r\n",
                   static_cast<unsigned>(QEL9000_MII_WAIT_MS));
}

}  // namespace

// ---- Bounded waits ------------------------------------------------------------------------

Deadline DeadlineMs(std::uint32_t ms) {
  // The core timer counts at half the system clock.
  return Deadline{PLAT_CoreTimerGet(), SYS_CLK_ClockGet() / 2000u * ms};
}

// Unsigned subtraction keeps this right across a timer wrap: start 0xFFFFFFF0 and now 0x00000010
// give 0x20, so 32 counts have passed.
bool Expired(const Deadline& d) { return static_cast<std::uint32_t>(PLAT_CoreTimerGet() - d.start) >= d.counts; }

void Backoff::Pause() {
  if (++polls <= kFastPolls) return;
  // The first pause is kFirstPauseUs, and each later one doubles until kMaxPauseUs caps it. Short
  // waits end quickly while long ones load the bus less.
  pauseUs = pauseUs == 0 ? kFirstPauseUs : (pauseUs * 2u > kMaxPauseUs ? kMaxPauseUs : pauseUs * 2u);
  SYS_TICK_UsDelay(pauseUs);
}

bool WaitBits(std::uint16_t address, std::uint16_t mask, Until until, std::uint32_t ms) {
  const Deadline d = DeadlineMs(ms);
  Backoff backoff;
  for (;;) {
    // The clock before the register: a stall between the two past the
    // bound must not give up on bits that came meanwhile.
    const bool late = Expired(d);
    const std::uint16_t v = ReadReg(address) & mask;
    // With mask 0x0003 and a register reading 0x0001, kAnySet succeeds while kAllSet and kAllClear
    // go on waiting. Each break leaves only the switch and leads to the deadline test.
    switch (until) {
      case Until::kAllClear: if (v == 0) return true; break;
      case Until::kAnySet: if (v != 0) return true; break;
      case Until::kAllSet: if (v == mask) return true; break;
    }
    if (late) return false;
    backoff.Pause();
  }
}

// ---- Frames -------------------------------------------------------------------------------

void Execute0(std::uint8_t vOpcode) { Frame(&vOpcode, 1, nullptr, 0, nullptr, 0, nullptr, 0); }

// Sends the value low byte first and returns what came in meanwhile. The byte received during the
// opcode is dropped, so rx of {x, 0x34, 0x12} gives 0x1234.
std::uint16_t Execute2(std::uint8_t vOpcode, std::uint16_t wData) {
  const std::uint8_t tx[3] = {vOpcode, static_cast<std::uint8_t>(wData), static_cast<std::uint8_t>(wData >> 8)};
  std::uint8_t rx[3] = {};
  Frame(tx, 3, rx, 3, nullptr, 0, nullptr, 0);
  return static_cast<std::uint16_t>(rx[1] | rx[2] << 8);
}

// Only the low 24 bits of dwData are sent, and the result likewise holds three bytes.
std::uint32_t Execute3(std::uint8_t vOpcode, std::uint32_t dwData) {
  const std::uint8_t tx[4] = {vOpcode, static_cast<std::uint8_t>(dwData), static_cast<std::uint8_t>(dwData >> 8),
                              static_cast<std::uint8_t>(dwData >> 16)};
  std::uint8_t rx[4] = {};
  Frame(tx, 4, rx, 4, nullptr, 0, nullptr, 0);
  return static_cast<std::uint32_t>(rx[1]) | static_cast<std::uint32_t>(rx[2]) << 8 |
         static_cast<std::uint32_t>(rx[3]) << 16;
}

void ReadN(std::uint8_t vOpcode, std::uint8_t* vData, std::uint16_t wDataLen) {
  Frame(&vOpcode, 1, nullptr, 0, nullptr, 0, vData, wDataLen);
}

void WriteN(std::uint8_t vOpcode, const std::uint8_t* vData, std::uint16_t wDataLen) {
  Frame(&vOpcode, 1, nullptr, 0, vData, wDataLen, nullptr, 0);
}

// ---- Registers ----------------------------------------------------------------------------

std::uint16_t ReadReg(std::uint16_t wAddress) {
  // Unbanked addresses travel as their low byte in the frame itself, so the selected bank does not
  // matter. The reply byte that coincides with the address is shifted out: 0x1234xx becomes
  // 0x1234.
  if (wAddress >= QEL_UNBANKED) {
    // 0x20, address, then the value during bytes 3 and 4.
    return static_cast<std::uint16_t>(Execute3(OP_READ_UNBANKED, wAddress & 0xFFu) >> 8);
  }
  SelectBank(wAddress);
  return Execute2(BankedOp(OP_READ, wAddress), 0);
}

void WriteReg(std::uint16_t wAddress, std::uint16_t wValue) {
  if (wAddress >= QEL_UNBANKED) {
    // The address goes out first, then the value low byte first: low address byte 0x40 with value
    // 0x1234 packs to 0x123440 and is sent as 40, 34, 12.
    Execute3(OP_WRITE_UNBANKED, (wAddress & 0xFFu) | static_cast<std::uint32_t>(wValue) << 8);
    return;
  }
  SelectBank(wAddress);
  (void)Execute2(BankedOp(OP_WRITE, wAddress), wValue);
}

void BFSReg(std::uint16_t wAddress, std::uint16_t wBitMask) {
  // BankedOp keeps only the register bits of an address, so an unbanked one would end up at some
  // register of a bank.
  SYS_ASSERT(wAddress < QEL_UNBANKED, "QEL9000: bit set on an unbanked register\r\n");
  SelectBank(wAddress);
  (void)Execute2(BankedOp(OP_BIT_SET, wAddress), wBitMask);
}

void BFCReg(std::uint16_t wAddress, std::uint16_t wBitMask) {
  SYS_ASSERT(wAddress < QEL_UNBANKED, "QEL9000: bit clear on an unbanked register\r\n");
  SelectBank(wAddress);
  (void)Execute2(BankedOp(OP_BIT_CLEAR, wAddress), wBitMask);
}

// ---- Memory windows ---------------------------------------------------------------------------

void ReadMemoryWindow(std::uint8_t vWindow, std::uint8_t* vData, std::uint16_t wLength) {
  const std::uint8_t op = WindowOpcode(vWindow, true);
  if (wLength == 0 || op == 0) return;
  // This hold spans the whole call. The one inside Frame then changes nothing, and the source is
  // enabled again only by the restore below.
  const std::uint32_t held = HoldInterrupt();
  ReadN(op, vData, wLength);
  RestoreInterrupt(held);
}

void WriteMemoryWindow(std::uint8_t vWindow, const std::uint8_t* vData, std::uint16_t wLength) {
  const std::uint8_t op = WindowOpcode(vWindow, false);
  // An empty transfer or an unknown window sends no frame, not even the opcode.
  if (wLength == 0 || op == 0) return;
  const std::uint32_t held = HoldInterrupt();
  WriteN(op, vData, wLength);
  RestoreInterrupt(held);
}

// ---- PHY -------------------------------------------------------------------------------------

std::uint16_t ReadPHYReg(std::uint8_t Register) {
  // The PHY register must be chosen before the command starts the read.
  WriteReg(MII_ADDRESS, MII_ADDRESS_PHY.Deposit(Register, QEL_PHY_ADDRESS));
  WriteReg(MII_COMMAND, MII_COMMAND_READ);
  const bool done = WaitBits(MII_STATUS, MII_STATUS_BUSY, Until::kAllClear, QEL9000_MII_WAIT_MS);
  // The command is cleared after a timeout as well, so the next access does not start with the
  // read command still set.
  WriteReg(MII_COMMAND, 0);
  if (!done) {
    ReportMiiTimeout();
    // A register holding all ones reads the same as this timeout value.
    return 0xFFFF;
  }
  return ReadReg(MII_READ);
}

void WritePHYReg(std::uint8_t Register, std::uint16_t Data) {
  WriteReg(MII_ADDRESS, MII_ADDRESS_PHY.Deposit(Register, QEL_PHY_ADDRESS));
  WriteReg(MII_WRITE, Data);
  // Waiting after the write lets the next PHY access find the interface idle. A timeout is counted
  // and reported but not returned to the caller.
  if (!WaitBits(MII_STATUS, MII_STATUS_BUSY, Until::kAllClear, QEL9000_MII_WAIT_MS)) ReportMiiTimeout();
}

}  // namespace qel9000
