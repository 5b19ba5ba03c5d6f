// QEL9000 driver: start and reset, the receive ring, transmit, and the
// crossover selector while no link is up.
#include <cstring>

#include "common/lfsr.h"
#include "platform/regs/gpio.h"
#include "system/drivers/drv_spi.h"
#include "system/sys_clk.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/drivers/qel9000/qel9000_private.h"

namespace qel9000 {

QEL91_FLAGS QEL91Flags = {1, 0, 0};
std::uint16_t wCurrentPacketPointer = 0;
std::uint16_t wNextPacketPointer = QEL9000_RXSTART;
std::uint16_t wReadPointer = 0;
std::uint16_t wWritePointer = 0;
QEL_KNOWN known = {false, false, false};
QEL9000_STATS stats;
std::uint8_t reported;

bool FirstReport(QEL_REPORT kind) {
  const bool first = (reported & kind) == 0;
  reported = static_cast<std::uint8_t>(reported | kind);
  return first;
}

namespace {

constexpr SpiOpenFlags kSpiFlags = SPI_OPEN_MSTEN | SPI_OPEN_CKE_REV | SPI_OPEN_SMP_END;  // 0x320
constexpr std::uint32_t kSpiClockHz = 14000000;
constexpr std::uint16_t kResetTestValue = 0x1234;
// The controller counts the FCS: anything longer than the longest frame
// and its FCS, or shorter than a header and an FCS, is not a frame.
constexpr std::uint16_t kMaxByteCount = QEL_MAX_FRAME + QEL_FCS_SIZE;
static_assert(kMaxByteCount == 1522);
constexpr std::uint16_t kMinByteCount = TCPIP_MAC_HEADER_SIZE + QEL_FCS_SIZE;
// Releasing as many frames as the controller can count empties it.
constexpr unsigned kMaxPendingFrames = QEL_MAX_PENDING;
constexpr MAC_ADDR kConfiguredPlaceholder = {{0x02, 0x8A, 0x5C, 0x00, 0x00, 0x00}};

// The preamble: the controller's header (qel9000_regs.h), then the frame's
// Ethernet header (eth_wire.h).
constexpr unsigned PRE_ETHERNET = RX_HEADER_SIZE;
static_assert(PRE_ETHERNET + eth_wire::kSize == QEL9000_PREAMBLE_SIZE,
              "the preamble ends with the Ethernet header");

// Callers test QEL9000_MACIsTxReady before a frame; a debug build checks
// that they did, since a header written over a frame in flight corrupts it.
#ifdef NDEBUG
constexpr bool kCheckTransmitter = false;
#else
constexpr bool kCheckTransmitter = true;
#endif

// Length of the current frame (header included), from its ByteCount.
std::uint16_t rxFrameLen;
// Where the current frame was sent to: our own address or the broadcast,
// the two the receive filter admits.
MAC_ADDR rxDestination;
// When the crossover selector may next be switched (a tick count).
std::uint32_t wMDIXTimer;
// A start was given the board's wiring.
bool wired;

void ReportResetFailure(const char* what) {
  ++stats.resetFailures;
  if (FirstReport(REPORT_RESET)) _SYS_ERROR_PRINT(SYS_ERROR_ERROR, "QEL9000: %s\r\n", what);
}

[[nodiscard]] bool ValidNextPointer(std::uint16_t p) { return (p & 1u) == 0 && InRing(p); }

// Stops reception, releases every pending frame, puts the ring back to its
// start and receives again: after a preamble that cannot be trusted, the
// position of the frames behind it cannot be either.
void RecoverRing() {
  ++stats.rxRecoveries;
  if (FirstReport(REPORT_RECOVERY)) {
    _SYS_ERROR_PRINT(SYS_ERROR_WARN, "QEL9000: bad receive header at 0x%04x, receive ring restarted\r\n",
                     static_cast<unsigned>(wCurrentPacketPointer));
  }
  BFCReg(CONTROL1, CONTROL1_RX_ENABLE);
  (void)WaitBits(STATUS, STATUS_RX_BUSY, Until::kAllClear, QEL9000_READY_WAIT_MS);
  for (unsigned i = 0; i < kMaxPendingFrames && (ReadReg(FLAGS) & FLAGS_PACKET_PENDING) != 0; ++i) BFSReg(CONTROL1, CONTROL1_RELEASE);
  // Writing the ring start also puts the controller's write pointer there.
  WriteReg(RX_START, QEL9000_RXSTART);
  WriteReg(RX_TAIL, QEL9000_RXSTOP - 1u);
  wNextPacketPointer = QEL9000_RXSTART;
  QEL91Flags.bWasDiscarded = 1;
  BFSReg(CONTROL1, CONTROL1_RX_ENABLE);
}

// While no link is up the crossover selector is switched every 1 to 1.55 s,
// at random so that two such boards on one cable do not stay in step; with
// a link it stays, and the check comes back every 1.3 s.
void CrossoverStep() {
  const std::uint32_t now = _SystemTickCount;
  const std::uint32_t tps = _SystemTickResolution;
  if (static_cast<std::uint32_t>(wMDIXTimer - now) <= 2u * tps) return;
  if ((ReadReg(STATUS) & STATUS_LINK) != 0) {
    wMDIXTimer = now + 13u * tps / 10u;
    return;
  }
  VRX_PinToggle(wiring.crossover);
  wMDIXTimer = now + tps + (55u * tps / 100u * LFSRRand()) / 65535u;
}

}  // namespace

std::uint16_t RingAdd(std::uint32_t base, std::uint32_t offset) {
  const std::uint32_t rel = (base - QEL9000_RXSTART) % QEL9000_RXSIZE;
  return static_cast<std::uint16_t>(QEL9000_RXSTART + (rel + offset % QEL9000_RXSIZE) % QEL9000_RXSIZE);
}

std::uint32_t Readable(std::uint32_t address) {
  if (address < QEL9000_RXSTART) return QEL9000_RXSTART - address;
  if (!InRing(address) || QEL91Flags.bWasDiscarded) return 0;
  const std::uint16_t frameStart = RingAdd(wCurrentPacketPointer, QEL9000_PREAMBLE_SIZE - TCPIP_MAC_HEADER_SIZE);
  const std::uint32_t offset = (address + QEL9000_RXSIZE - frameStart) % QEL9000_RXSIZE;
  return offset < rxFrameLen ? rxFrameLen - offset : 0;
}

void SetReadPointer(std::uint16_t address) {
  if (address == wReadPointer) return;
  wReadPointer = address;
  WriteReg(RX_READ_PTR, address);
}

void SetWritePointer(std::uint16_t address) {
  if (address == wWritePointer) return;
  wWritePointer = address;
  WriteReg(GP_WRITE_PTR, address);
}

std::uint16_t AdvanceRead(std::uint32_t address, std::uint32_t n) {
  if (InRing(address)) return RingAdd(address, n);
  return static_cast<std::uint16_t>(address + n);
}

}  // namespace qel9000

using namespace qel9000;

const QEL9000_STATS& QEL9000_Stats() { return stats; }

void QEL9000_ClearStats() {
  stats = QEL9000_STATS{};
  reported = 0;
}

// ---- Start --------------------------------------------------------------------------------

TCPIP_MAC_RES QEL9000_MACInit(TCPIP_NET_IF* pNetIf, const QEL9000_WIRING* board) {
  if (board == nullptr) return TCPIP_MAC_RES_INIT_FAIL;
  wiring = *board;
  wired = true;
  VRX_PinInput(wiring.strap);
  VRX_PinLow(wiring.crossover);
  VRX_PinOutput(wiring.crossover);
  VRX_PinHigh(wiring.chipSelect);
  VRX_PinOutput(wiring.chipSelect);
  vCurrentBank = 0x00;

  if (!DRV_SPI_Initialize(wiring.spiChannel, kSpiFlags, SYS_CLK_PeripheralClockGet() / kSpiClockHz))
    return TCPIP_MAC_RES_INIT_FAIL;
  if (!QEL9000_SendSystemReset()) return TCPIP_MAC_RES_INIT_FAIL;

  wNextPacketPointer = QEL9000_RXSTART;
  wCurrentPacketPointer = 0;
  QEL91Flags.bWasDiscarded = 1;
  QEL91Flags.PoweredDown = 0;
  QEL91Flags.CryptoEnabled = 0;
  rxFrameLen = 0;
  rxDestination = MAC_ADDR{};
  wMDIXTimer = 0;

  // The reset moved the window pointers, and the driver keeps its own
  // copies of the two it uses: they start from the controller's values.
  wReadPointer = ReadReg(RX_READ_PTR);
  wWritePointer = ReadReg(GP_WRITE_PTR);

  WriteReg(TX_START, QEL9000_TXSTART);
  WriteReg(RX_START, QEL9000_RXSTART);
  WriteReg(RX_TAIL, QEL9000_RXSTOP - 1u);
  WriteReg(USER_START, QEL9000_UDASTART);
  WriteReg(USER_END, QEL9000_UDAEND);

  MAC_ADDR& mac = pNetIf->netMACAddr;
  const MAC_ADDR zero = {};
  if (std::memcmp(mac.v, kConfiguredPlaceholder.v, 6) == 0 || std::memcmp(mac.v, zero.v, 6) == 0) {
    const std::uint16_t regs[3] = {ReadReg(STATION_ADDR01), ReadReg(STATION_ADDR23), ReadReg(STATION_ADDR45)};
    for (unsigned i = 0; i < 3; ++i) {
      mac.v[2 * i] = static_cast<std::uint8_t>(regs[i]);
      mac.v[2 * i + 1] = static_cast<std::uint8_t>(regs[i] >> 8);
    }
  } else {
    WriteReg(STATION_ADDR01, static_cast<std::uint16_t>(mac.v[0] | mac.v[1] << 8));
    WriteReg(STATION_ADDR23, static_cast<std::uint16_t>(mac.v[2] | mac.v[3] << 8));
    WriteReg(STATION_ADDR45, static_cast<std::uint16_t>(mac.v[4] | mac.v[5] << 8));
  }

  WritePHYReg(PHY_ADVERTISE, PHY_ADVERTISE_DEFAULT);
  BFSReg(CONTROL1, CONTROL1_RX_ENABLE);
  return TCPIP_MAC_RES_OK;
}

bool QEL9000_SendSystemReset() {
  // Without a start there are no pins to drive.
  if (!wired) return false;
  VRX_PinLow(wiring.reset);
  VRX_PinOutput(wiring.reset);
  SYS_TICK_MsDelay(2);
  // The strap is read when the reset line rises.
  VRX_PinHigh(wiring.strap);
  VRX_PinOutput(wiring.strap);
  VRX_PinHigh(wiring.reset);
  vCurrentBank = 0x00;
  known = {false, false, false};
  SYS_TICK_UsDelay(400);
  VRX_PinInput(wiring.strap);

  for (std::uint32_t attempt = 0; attempt < QEL9000_RESET_ATTEMPTS; ++attempt) {
    if (attempt != 0) ++stats.resetRetries;
    // The SPI interface answers once a written value reads back.
    const Deadline d = DeadlineMs(QEL9000_READY_WAIT_MS);
    Backoff backoff;
    bool answers = false;
    for (;;) {
      const bool late = Expired(d);
      WriteReg(USER_START, kResetTestValue);
      if (ReadReg(USER_START) == kResetTestValue) {
        answers = true;
        break;
      }
      if (late) break;
      backoff.Pause();
    }
    if (!answers) {
      ReportResetFailure("controller does not answer on SPI");
      return false;
    }
    BFSReg(CONTROL2, CONTROL2_RESET);
    // A reset that took effect selected bank 0, one that did not left the
    // bank as it was: the next banked access selects its bank either way,
    // so the test register below is read in the right bank.
    vCurrentBank = kBankUnknown;
    if (!WaitBits(STATUS, STATUS_READY_ALL, Until::kAllSet, QEL9000_READY_WAIT_MS)) {
      ReportResetFailure("controller not ready after reset");
      return false;
    }
    SYS_TICK_UsDelay(30);
    if (ReadReg(USER_START) == 0) {
      SYS_TICK_MsDelay(1);
      return true;
    }
  }
  ReportResetFailure("controller reset does not take effect");
  return false;
}

// ---- Receive ------------------------------------------------------------------------------

bool QEL9000_MACGetHeader(MAC_ADDR* remote, std::uint16_t* type) {
  if ((ReadReg(FLAGS) & FLAGS_PACKET_PENDING) == 0) {
    CrossoverStep();
    return false;
  }
  if (QEL91Flags.bWasDiscarded == 0) {
    QEL9000_MACDiscardRx();
    if ((ReadReg(FLAGS) & FLAGS_PACKET_PENDING) == 0) return false;
  }

  wCurrentPacketPointer = wNextPacketPointer;
  SetReadPointer(wCurrentPacketPointer);
  std::uint8_t pre[QEL9000_PREAMBLE_SIZE];
  ReadMemoryWindow(RX_WINDOW, pre, sizeof pre);
  wReadPointer = RingAdd(wCurrentPacketPointer, QEL9000_PREAMBLE_SIZE);

  const auto next = static_cast<std::uint16_t>(pre[RX_HEADER_NEXT] | pre[RX_HEADER_NEXT + 1] << 8);
  const auto count = static_cast<std::uint16_t>(pre[RX_HEADER_BYTE_COUNT] | pre[RX_HEADER_BYTE_COUNT + 1] << 8);
  // A next-packet pointer outside the ring or reserved bits that are set
  // mean the driver is not reading a preamble at all: nothing behind it can
  // be found, so the ring starts over.
  if (!ValidNextPointer(next) || pre[RX_HEADER_ZERO] != 0 || (pre[RX_HEADER_RSV4] & RSV4_ZEROH) != 0) {
    RecoverRing();
    return false;
  }

  wNextPacketPointer = next;
  // A frame that arrived damaged (bad FCS) or with a length no Ethernet
  // frame has still sits in a sound preamble that leads to the next frame:
  // it alone is released, and the frames queued behind it are kept.
  if ((pre[RX_HEADER_RSV2] & RSV2_CRC_ERROR) != 0 || count > kMaxByteCount || count < kMinByteCount) {
    ++stats.rxRejected;
    QEL91Flags.bWasDiscarded = 0;
    QEL9000_MACDiscardRx();
    return false;
  }

  rxFrameLen = static_cast<std::uint16_t>(count - QEL_FCS_SIZE);
  const eth_wire::Header eth(tcpip_wire::View(pre + PRE_ETHERNET, eth_wire::kSize));
  *remote = eth.Source();
  rxDestination = eth.Destination();
  *type = TCPIP_MAC_ReportedType(eth.Type());
  QEL91Flags.bWasDiscarded = 0;
  return true;
}

void QEL9000_MACDiscardRx() {
  if (QEL91Flags.bWasDiscarded != 0) return;
  QEL91Flags.bWasDiscarded = 1;
  const std::uint16_t tail =
      wNextPacketPointer == QEL9000_RXSTART ? QEL9000_RXSTOP - 1u : static_cast<std::uint16_t>(wNextPacketPointer - 2u);
  BFSReg(CONTROL1, CONTROL1_RELEASE);
  WriteReg(RX_TAIL, tail);
}

std::uint16_t QEL9000_MACGetRxFrameLen() { return QEL91Flags.bWasDiscarded != 0 ? 0 : rxFrameLen; }

bool QEL9000_MACGetRxDestAddr(MAC_ADDR* dest) {
  if (QEL91Flags.bWasDiscarded != 0) return false;
  *dest = rxDestination;
  return true;
}

void QEL9000_MACSetReadPtrInRx(std::uint16_t offset) {
  SetReadPointer(RingAdd(wCurrentPacketPointer, std::uint32_t{QEL9000_PREAMBLE_SIZE} + offset));
}

TCPIP_MAC_PTR_TYPE QEL9000_MACGetReadPtrInRx(TCPIP_MAC_HANDLE) { return wReadPointer; }

TCPIP_MAC_PTR_TYPE QEL9000_MACSetReadPtr(TCPIP_MAC_PTR_TYPE address) {
  const TCPIP_MAC_PTR_TYPE previous = wReadPointer;
  SetReadPointer(static_cast<std::uint16_t>(address));
  return previous;
}

std::uint16_t QEL9000_MACGetArray(std::uint8_t* val, std::uint16_t len) {
  const std::uint32_t avail = Readable(wReadPointer);
  const auto n = static_cast<std::uint16_t>(len < avail ? len : avail);
  if (n == 0) return 0;
  const std::uint16_t after = AdvanceRead(wReadPointer, n);
  if (val != nullptr) {
    ReadMemoryWindow(RX_WINDOW, val, n);
    wReadPointer = after;
  } else {
    SetReadPointer(after);
  }
  return n;
}

// ---- Transmit -----------------------------------------------------------------------------

bool QEL9000_MACIsTxReady() {
  if (!known.txIdle) known.txIdle = (ReadReg(CONTROL1) & CONTROL1_TX_REQUEST) == 0;
  return known.txIdle;
}

void QEL9000_MACPutHeader(const TCPIP_NET_IF* pNetIf, const MAC_ADDR* remote, std::uint16_t type,
                          std::uint16_t dataLen) {
  if constexpr (kCheckTransmitter) {
    SYS_ASSERT(QEL9000_MACIsTxReady(), "QEL9000: frame started while the transmitter is busy\r\n");
  }
  SetWritePointer(QEL9000_TXSTART);
  WriteReg(TX_LEN, static_cast<std::uint16_t>(dataLen + TCPIP_MAC_HEADER_SIZE));
  std::uint8_t header[TCPIP_MAC_HEADER_SIZE];
  (void)eth_wire::Emit({*remote, pNetIf->netMACAddr, type},
                       tcpip_wire::MutView(header, sizeof header));  // the room is the 14 bytes
  WriteMemoryWindow(GP_WINDOW, header, sizeof header);
  wWritePointer = static_cast<std::uint16_t>(wWritePointer + sizeof header);
}

TCPIP_MAC_PTR_TYPE QEL9000_MACSetWritePtr(TCPIP_MAC_PTR_TYPE address) {
  const TCPIP_MAC_PTR_TYPE previous = wWritePointer;
  SetWritePointer(static_cast<std::uint16_t>(address));
  return previous;
}

void QEL9000_MACPutArray(const std::uint8_t* val, std::uint16_t len) {
  // Past the transmit area lies the receive ring.
  const std::uint32_t room = wWritePointer < QEL9000_RXSTART ? QEL9000_RXSTART - wWritePointer : 0;
  const auto n = static_cast<std::uint16_t>(len < room ? len : room);
  WriteMemoryWindow(GP_WINDOW, val, n);
  wWritePointer = static_cast<std::uint16_t>(wWritePointer + n);
}

void QEL9000_MACFlush() {
  if ((ReadReg(FLAGS) & FLAGS_LINK_CHANGED) != 0) {
    BFCReg(FLAGS, FLAGS_LINK_CHANGED);
    std::uint16_t macControl2 = ReadReg(MAC_CONTROL2);
    if ((ReadReg(STATUS) & STATUS_FULL_DUPLEX) != 0) {
      WriteReg(MAC_GAP, MAC_GAP_FULL);
      macControl2 = static_cast<std::uint16_t>(macControl2 | MAC_CONTROL2_FULL_DUPLEX);
    } else {
      WriteReg(MAC_GAP, MAC_GAP_HALF);
      macControl2 = static_cast<std::uint16_t>(macControl2 & ~MAC_CONTROL2_FULL_DUPLEX);
    }
    WriteReg(MAC_CONTROL2, macControl2);
  }
  if ((ReadReg(STATUS) & STATUS_LINK) != 0) {
    BFSReg(CONTROL1, CONTROL1_TX_REQUEST);
    known.txIdle = false;
  }
}

bool QEL9000_MACCheckLink() { return (ReadReg(STATUS) & STATUS_LINK) != 0; }
