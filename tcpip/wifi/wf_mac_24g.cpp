#include "tcpip/wifi/wf_mac_24g.h"

#include <cstring>

#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/core/tcpip_helpers_mac.h"
#include "tcpip/ipv4/arp.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_debug_output.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_eint.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_registers.h"

std::uint16_t g_encIndex[2] = {WF_SCRATCH_AREA_BASE, WF_TX_AREA_FIRST};
std::uint8_t g_encPtrRAWId[2] = {RAW_DATA_RX_ID, RAW_DATA_TX_ID};
std::uint16_t g_txPacketLength = 0;
bool g_txBufferFlushed = true;
bool g_outputConnectionContext = false;

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_mac_24g";

// The gratuitous ARP's period and timer.
struct t_gratuitousArpContext {
  std::uint8_t periodInSeconds;  // 0: off
  SystemTickHandle timerHandle;
};
t_gratuitousArpContext g_gratArpContext = {0, nullptr};

TCPIP_NET_IF* g_pNetIf = nullptr;

// The received packet held in window 0: its payload's length (emulated
// addresses from WF_RX_AREA_FIRST) and where it was sent to.
std::uint16_t g_rxPayloadLength = 0;
MAC_ADDR g_rxDestination = {};

// Where the data path last left each window's index (kUnknownIndex when
// something else moved it). A window's index belongs to whichever pointer
// used it last: before a pointer reads or writes, its window's index is put
// back where the pointer stands unless it is known to be there already.
constexpr std::uint16_t kUnknownIndex = 0xFFFF;
std::uint16_t g_windowIndex[NUM_RAW_WINDOWS] = {kUnknownIndex, kUnknownIndex, kUnknownIndex,
                                                kUnknownIndex, kUnknownIndex, kUnknownIndex};

// The scratch buffer's size as the module reported it at its mount.
std::uint16_t g_scratchSize = 0;

constexpr std::uint16_t kTxAreaEnd = static_cast<std::uint16_t>(WF_TX_AREA_BASE + WF_MAX_DATA_TX_BUFFER);
static_assert(kTxAreaEnd == WF_SCRATCH_AREA_BASE, "the transmit area is the transmit buffer");

// The window index of an emulated address.
[[nodiscard]] std::uint16_t IndexOf(std::uint16_t address) {
  if (address < WF_TX_AREA_BASE) return static_cast<std::uint16_t>(address + WF_RX_AREA_INDEX_OFFSET);
  if (address < WF_SCRATCH_AREA_BASE) return static_cast<std::uint16_t>(address - WF_TX_AREA_BASE);
  return static_cast<std::uint16_t>(address - WF_SCRATCH_AREA_BASE);
}

// The first emulated address past the buffer a pointer is in: the end of
// the received packet, of the transmit buffer or of the scratch buffer.
[[nodiscard]] std::uint32_t EndOf(std::uint8_t rawId) {
  switch (rawId) {
    case RAW_DATA_RX_ID:
      return RawWindowState[RAW_DATA_RX_ID] == WF_RAW_DATA_MOUNTED
                 ? std::uint32_t{WF_RX_AREA_FIRST} + g_rxPayloadLength
                 : 0;
    case RAW_DATA_TX_ID: return RawWindowState[RAW_DATA_TX_ID] == WF_RAW_DATA_MOUNTED ? kTxAreaEnd : 0;
    default: return std::uint32_t{WF_SCRATCH_AREA_BASE} + g_scratchSize;
  }
}

// How many of `len` bytes at the pointer are inside its buffer.
[[nodiscard]] std::uint16_t Available(std::uint8_t encPtrId, std::uint16_t len) {
  const std::uint32_t end = EndOf(g_encPtrRAWId[encPtrId]);
  const std::uint32_t at = g_encIndex[encPtrId];
  if (at >= end) return 0;
  return static_cast<std::uint16_t>(end - at < len ? end - at : len);
}

// Puts the pointer's window index where the pointer stands, unless it is
// there already.
void PlaceIndex(std::uint8_t encPtrId) {
  const std::uint8_t rawId = g_encPtrRAWId[encPtrId];
  const std::uint16_t index = IndexOf(g_encIndex[encPtrId]);
  if (g_windowIndex[rawId] == index) return;
  // A failed index shows at the next byte access.
  (void)RawSetIndex(rawId, index);
  g_windowIndex[rawId] = index;
}

void Advance(std::uint8_t encPtrId, std::uint16_t n) {
  g_encIndex[encPtrId] = static_cast<std::uint16_t>(g_encIndex[encPtrId] + n);
  g_windowIndex[g_encPtrRAWId[encPtrId]] = IndexOf(g_encIndex[encPtrId]);
}

void FreeRxPacket() {
  DeallocateDataRxBuffer();
  g_rxPayloadLength = 0;
  WF_ForgetWindowIndex(RAW_DATA_RX_ID);
}

}  // namespace

// ---- Pointers ------------------------------------------------------------------------------

void RawInit() {
  ScratchUnmount(RAW_DATA_TX_ID);
  g_scratchSize = ScratchMount(RAW_SCRATCH_ID);
  for (std::uint16_t& i : g_windowIndex) i = kUnknownIndex;
  g_windowIndex[RAW_SCRATCH_ID] = 0;
  g_encIndex[ENC_RD_PTR_ID] = WF_SCRATCH_AREA_BASE;
  g_encPtrRAWId[ENC_RD_PTR_ID] = RAW_DATA_RX_ID;
  RawWindowState[RAW_DATA_TX_ID] = WF_RAW_STATE_EMPTY;
  g_encIndex[ENC_WT_PTR_ID] = WF_TX_AREA_FIRST;
  g_encPtrRAWId[ENC_WT_PTR_ID] = RAW_DATA_TX_ID;
  g_txPacketLength = 0;
  g_txBufferFlushed = true;
  g_RawIndexPastEnd = 0;
  g_rxPayloadLength = 0;
}

void SyncENCPtrRAWState(std::uint8_t encPtrId, std::uint16_t encIndex) {
  EnsureWFisAwake();
  g_encIndex[encPtrId] = encIndex;
  std::uint8_t rawId = 0;
  if (encIndex < WF_TX_AREA_BASE) {
    if (encIndex < WF_RX_AREA_FIRST) _SYS_ASSERT(__LINE__, kModule, "");
    rawId = RAW_DATA_RX_ID;
  } else if (encIndex < WF_SCRATCH_AREA_BASE) {
    if (RawWindowState[RAW_DATA_TX_ID] != WF_RAW_DATA_MOUNTED) {
      const SYS_TICK start = _SystemTickCount;
      const SYS_TICK limit = WF_TX_BUFFER_WAIT_SECONDS * _SystemTickResolution;
      while (!AllocateDataTxBuffer(WF_MAX_DATA_TX_BUFFER)) {
        if (static_cast<SYS_TICK>(_SystemTickCount - start) >= limit) _SYS_ASSERT(__LINE__, kModule, "");
        WaitForNextTick();
      }
      WF_ForgetWindowIndex(RAW_DATA_TX_ID);
    }
    if (encIndex < WF_TX_AREA_FIRST || encIndex >= WF_TX_AREA_LIMIT) _SYS_ASSERT(__LINE__, kModule, "");
    rawId = RAW_DATA_TX_ID;
  } else {
    rawId = RAW_SCRATCH_ID;
  }
  g_encPtrRAWId[encPtrId] = rawId;
  // Set at once, as the pointer's window is now this one: an index the
  // module refuses is flagged for the next byte access.
  g_windowIndex[rawId] = kUnknownIndex;
  PlaceIndex(encPtrId);
}

std::uint8_t GetReadPtrRawWindow() { return g_encPtrRAWId[ENC_RD_PTR_ID]; }

void WF_ForgetWindowIndex(std::uint8_t rawId) {
  if (rawId < NUM_RAW_WINDOWS) g_windowIndex[rawId] = kUnknownIndex;
}

void SetNetworkConfig(TCPIP_NET_IF* pNetIf) { g_pNetIf = pNetIf; }

TCPIP_NET_IF* GetNetworkConfig() { return g_pNetIf; }

// ---- Receiving -------------------------------------------------------------------------------

std::uint16_t MACIFService() {
  // A packet the module signalled while the main loop waited for a move is
  // kept as a saved cause until the interrupt service runs: it is run here
  // first, so that every packet the module has offered can be read now
  // (each run services one cause; a few are as many as can be saved).
  constexpr unsigned kSavedCauses = 2;
  for (unsigned i = 0; i < kSavedCauses && !g_HostRAWDataPacketReceived; ++i) {
    if (!WifiAsyncTakeEvent(ASYNC_EINT_PROCESS)) break;
    WiFi_EintTask();
  }
  if (!g_HostRAWDataPacketReceived) return 0;
  g_HostRAWDataPacketReceived = false;
  const std::uint16_t length = RawMountRxBuffer(RAW_DATA_RX_ID);
  WF_ForgetWindowIndex(RAW_DATA_RX_ID);
  // The line was masked from the data packet's interrupt until the packet
  // was taken.
  WF_EintEnable();
  // The type and subtype, as far as the packet holds them.
  std::uint8_t type[2] = {};
  RawRead(RAW_DATA_RX_ID, wf_rx_wire::kType, length < sizeof type ? length : sizeof type, type);
  if (type[0] != WF_DATA_RX_INDICATE_TYPE) _SYS_ASSERT(__LINE__, kModule, "");
  return length;
}

int WRX700_MACGetHeader(MAC_ADDR* remote, std::uint16_t* type) {
  g_RawIndexPastEnd = static_cast<std::uint8_t>(g_RawIndexPastEnd & ~g_RawAccessOutOfBoundsMask[RAW_DATA_RX_ID]);
  if (RawWindowState[RAW_DATA_RX_ID] == WF_RAW_DATA_MOUNTED) FreeRxPacket();
  const std::uint16_t length = MACIFService();
  if (length == 0) return 0;

  // A packet too short for its own header is not one to read: the reads
  // below stay inside what the module holds.
  if (length < wf_rx_wire::kPayload) {
    FreeRxPacket();
    return 0;
  }
  std::uint8_t bytes[wf_rx_wire::kPayload] = {};
  RawRead(RAW_DATA_RX_ID, wf_rx_wire::kPreamble, wf_rx_wire::kPreambleSize, bytes + wf_rx_wire::kPreamble);
  const wf_rx_wire::Packet packet(tcpip_wire::View(bytes, sizeof bytes));
  if (std::memcmp(packet.Snap().Data(), WF_SNAP_HEADER, WF_SNAP_SIZE) != 0) {
    FreeRxPacket();
    return 0;
  }
  t_wfRxPreamble preamble{};
  std::memcpy(preamble.snap, packet.Snap().Data(), WF_SNAP_SIZE);
  std::memcpy(preamble.DestMACAddr.v, packet.Dest().Data(), WF_MAC_ADDRESS_SIZE);
  std::memcpy(preamble.SourceMACAddr.v, packet.Source().Data(), WF_MAC_ADDRESS_SIZE);
  preamble.Type = packet.EtherType();

  g_rxPayloadLength = static_cast<std::uint16_t>(length - wf_rx_wire::kPayload);
  g_rxDestination = preamble.DestMACAddr;
  SyncENCPtrRAWState(ENC_RD_PTR_ID, WF_RX_AREA_FIRST);
  *remote = preamble.SourceMACAddr;
  *type = TCPIP_MAC_ReportedType(preamble.Type);
  return 1;
}

std::uint16_t WRX700_MACGetArray(std::uint8_t* val, std::uint16_t len) {
  const std::uint16_t n = Available(ENC_RD_PTR_ID, len);
  if (n == 0) return 0;
  if (val == nullptr) {
    // Skipped bytes need no transfer: the index is put right at the next
    // access.
    g_encIndex[ENC_RD_PTR_ID] = static_cast<std::uint16_t>(g_encIndex[ENC_RD_PTR_ID] + n);
    return n;
  }
  PlaceIndex(ENC_RD_PTR_ID);
  RawGetByte(g_encPtrRAWId[ENC_RD_PTR_ID], val, n);
  Advance(ENC_RD_PTR_ID, n);
  return n;
}

void WRX700_MACSetReadPtrInRx(std::uint16_t offset) {
  SyncENCPtrRAWState(ENC_RD_PTR_ID, static_cast<std::uint16_t>(WF_RX_AREA_FIRST + offset));
}

std::uint16_t WRX700_MACGetReadPtrInRx() { return g_encIndex[ENC_RD_PTR_ID]; }

std::uint16_t WRX700_MACSetReadPtr(std::uint16_t address) {
  const std::uint16_t old = g_encIndex[ENC_RD_PTR_ID];
  SyncENCPtrRAWState(ENC_RD_PTR_ID, address);
  return old;
}

std::uint16_t WRX700_MACSetBaseReadPtr(std::uint16_t address) { return WRX700_MACSetReadPtr(address); }

void WRX700_MACDiscardRx() {
  if (RawWindowState[RAW_DATA_RX_ID] == WF_RAW_DATA_MOUNTED) FreeRxPacket();
}

std::uint16_t WRX700_MACGetRxFrameLen() {
  if (RawWindowState[RAW_DATA_RX_ID] != WF_RAW_DATA_MOUNTED) return 0;
  return static_cast<std::uint16_t>(TCPIP_MAC_HEADER_SIZE + g_rxPayloadLength);
}

bool WRX700_MACGetRxDestAddr(MAC_ADDR* dest) {
  if (RawWindowState[RAW_DATA_RX_ID] != WF_RAW_DATA_MOUNTED) return false;
  *dest = g_rxDestination;
  return true;
}

std::uint16_t WRX700_MACCalcRxChecksum(TCPIP_MAC_HANDLE hMac, std::uint16_t offset, std::uint16_t len) {
  const std::uint16_t saved = g_encIndex[ENC_RD_PTR_ID];
  SyncENCPtrRAWState(ENC_RD_PTR_ID, static_cast<std::uint16_t>(WF_RX_AREA_FIRST + offset));
  const std::uint16_t sum = TCPIP_Helper_CalcMACBufferIPChecksum(hMac, len);
  SyncENCPtrRAWState(ENC_RD_PTR_ID, saved);
  return sum;
}

std::uint16_t WRX700_MACCalcIPBufferChecksum(TCPIP_MAC_HANDLE, std::uint16_t len) {
  // The module sums what is in the buffer; the sum stops where the buffer
  // does.
  const std::uint16_t n = Available(ENC_RD_PTR_ID, len);
  PlaceIndex(ENC_RD_PTR_ID);
  // The module gives the sum most significant byte first; the stack wants
  // the bytes as they lie in memory.
  return TCPIP_HELPER_htons(RawCalculateChecksum(n));
}

// ---- Transmitting -------------------------------------------------------------------------------

std::uint16_t WRX700_MACSetWritePtr(std::uint16_t address) {
  const std::uint16_t old = g_encIndex[ENC_WT_PTR_ID];
  SyncENCPtrRAWState(ENC_WT_PTR_ID, address);
  return old;
}

void WRX700_MACPutHeader(const MAC_ADDR* remote, std::uint16_t type, std::uint16_t dataLen) {
  // The frame must fit the transmit buffer it is built in.
  if (std::uint32_t{dataLen} + WF_TX_FRAME_OVERHEAD > WF_MAX_DATA_TX_BUFFER) _SYS_ASSERT(__LINE__, kModule, "");
  g_txBufferFlushed = false;
  g_txPacketLength = static_cast<std::uint16_t>(dataLen + WF_TX_FRAME_OVERHEAD);
  SyncENCPtrRAWState(ENC_WT_PTR_ID, WF_TX_AREA_FIRST);
  std::uint8_t header[wf_tx_wire::kPayload - wf_tx_wire::kDest];
  std::memcpy(header, remote->v, WF_MAC_ADDRESS_SIZE);
  std::memcpy(header + WF_MAC_ADDRESS_SIZE, WF_SNAP_HEADER, WF_SNAP_SIZE);
  header[WF_MAC_ADDRESS_SIZE + WF_SNAP_SIZE] = static_cast<std::uint8_t>(type >> 8);
  header[WF_MAC_ADDRESS_SIZE + WF_SNAP_SIZE + 1] = static_cast<std::uint8_t>(type);
  WRX700_MACPutArray(header, sizeof header);
}

void WRX700_MACPutArray(const std::uint8_t* val, std::uint16_t len) {
  const std::uint16_t n = Available(ENC_WT_PTR_ID, len);
  if (n == 0) return;
  PlaceIndex(ENC_WT_PTR_ID);
  RawSetByte(g_encPtrRAWId[ENC_WT_PTR_ID], val, n);
  Advance(ENC_WT_PTR_ID, n);
}

void WRX700_MACFlush() {
  if (g_txBufferFlushed) _SYS_ASSERT(__LINE__, kModule, "");
  g_txBufferFlushed = true;
  EnsureWFisAwake();
  SendRAWDataFrame(g_txPacketLength);
  WF_ForgetWindowIndex(RAW_DATA_TX_ID);
}

bool WRX700_MACIsTxReady() {
  if (RawWindowState[RAW_DATA_TX_ID] == WF_RAW_DATA_MOUNTED) return true;
  const bool ready = AllocateDataTxBuffer(WF_MAX_DATA_TX_BUFFER);
  if (ready) WF_ForgetWindowIndex(RAW_DATA_TX_ID);
  return ready;
}

bool WRX700_MACCheckLink() { return WFisConnected(); }

void WRX700_MACPowerUp() {}

void WRX700_MACPowerDown() {}

void WRX700_MACProcess(TCPIP_MAC_HANDLE) {
  if (!g_outputConnectionContext) return;
  g_outputConnectionContext = false;
  _WF_OutputConnectionContext();
}

// ---- Gratuitous ARP -----------------------------------------------------------------------------------

bool InitGratuitousArp() {
  g_gratArpContext.periodInSeconds = 0;
  g_gratArpContext.timerHandle = SYS_TICK_TimerCreate(GratuitousArpHandler);
  if (g_gratArpContext.timerHandle == nullptr) return false;
  (void)SYS_TICK_TimerSetRate(g_gratArpContext.timerHandle, 0);
  return true;
}

void DeInitGratuitousArp() {
  if (g_gratArpContext.timerHandle != nullptr) (void)SYS_TICK_TimerDelete(g_gratArpContext.timerHandle);
  g_gratArpContext.timerHandle = nullptr;
  g_gratArpContext.periodInSeconds = 0;
}

void WF_StartGratuitousArp(std::uint8_t periodInSeconds) {
  (void)SYS_TICK_TimerSetRate(g_gratArpContext.timerHandle, _SystemTickResolution * periodInSeconds);
  g_gratArpContext.periodInSeconds = periodInSeconds;
}

void GratuitousArpHandler(std::uint32_t) {
  if (WFisConnected() && g_gratArpContext.periodInSeconds != 0) WifiAsyncSetEventPending(ASYNC_GRATUITOUS_ARP);
}

void WiFi_GratuitousArpTask() {
  if (g_pNetIf == nullptr) return;
  (void)ARPResolve(g_pNetIf, &g_pNetIf->netIPAddr);
}
