// The Wi-Fi data path. The stack reads and writes frames as if the
// controller had one linear buffer memory with a read pointer and a write
// pointer; the module instead holds each received packet and each packet to
// send in a buffer of its own, reached through RAW windows, and carries the
// 802.3 payload behind a SNAP header. Each pointer is an emulated address
// that maps to a window and an index:
//
//   0x0000 to 0x3167   receive area   window 0, index = address + 10
//                      (address 0 is the SNAP header, 20 the first payload
//                      byte; only addresses from 20 on may be set)
//   0x3168 to 0x3759   transmit area  window 1, index = address - 0x3168
//                      (0x316C is the first writable address, pointers stay
//                      below 0x3757; indexes 0 to 3 hold the preamble)
//   0x375A and above   scratch area   window 4, index = address - 0x375A
//
// A received packet's header becomes the stack's Ethernet view (its source
// address and EtherType; the read pointer on its first payload byte), and
// a frame to send is built in the module's format: the destination, the
// SNAP header, the EtherType and the payload (the module adds the source
// address). Reads and writes never go past the buffer they are in (the
// current received packet, the 1522-byte transmit buffer, the scratch
// buffer). The module has one index per window: when both pointers are in
// the same window, each access puts the window's index back where its own
// pointer stands.
//
// Also the periodic gratuitous ARP, and the stack's per-pass hook.
//
// Main loop only, but the gratuitous-ARP timer's callback (tick interrupt),
// which only sets an async bit.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_mac.h"
#include "tcpip/core/tcpip_netif.h"
#include "tcpip/wifi/wf_registers.h"

inline constexpr std::uint8_t ENC_RD_PTR_ID = 0;
inline constexpr std::uint8_t ENC_WT_PTR_ID = 1;

inline constexpr std::uint16_t WF_RX_AREA_INDEX_OFFSET = wf_rx_wire::kPreamble;  // window 0 index of address 0
inline constexpr std::uint16_t WF_RX_AREA_FIRST = 20;          // the first payload byte
inline constexpr std::uint16_t WF_TX_AREA_BASE = 0x3168;
inline constexpr std::uint16_t WF_TX_AREA_FIRST = 0x316C;      // the transmit base the stack is given
inline constexpr std::uint16_t WF_TX_AREA_LIMIT = 0x3757;      // first address not allowed
inline constexpr std::uint16_t WF_SCRATCH_AREA_BASE = 0x375A;
// The transmit buffer's bytes before the payload (preamble, destination,
// SNAP header, EtherType): the module is handed the payload length plus
// this.
inline constexpr std::uint16_t WF_TX_FRAME_OVERHEAD = wf_tx_wire::kPayload;

// How long the mapping of a pointer into the transmit area retries for a
// transmit buffer, in seconds.
inline constexpr std::uint32_t WF_TX_BUFFER_WAIT_SECONDS = 6;

// The pointers as emulated addresses, and the window each is in.
extern std::uint16_t g_encIndex[2];
extern std::uint8_t g_encPtrRAWId[2];
// Bytes to hand to the module at the next flush; the last frame was sent.
extern std::uint16_t g_txPacketLength;
extern bool g_txBufferFlushed;
// A print of the connected access point was asked for (the console report).
extern bool g_outputConnectionContext;

// The copy of a received packet's bytes 10 to 29.
struct t_wfRxPreamble {
  std::uint8_t snap[WF_SNAP_SIZE];
  MAC_ADDR DestMACAddr;
  MAC_ADDR SourceMACAddr;
  std::uint16_t Type;  // host order
};

// ---- Stack-facing operations (through the MAC object) -----------------------------------
// The next received packet: its source and EtherType (0x0800, 0x86DD,
// 0x0806, else 0xFFFF); 1 when one was taken, 0 when none. A packet still
// held is freed first; one without the SNAP header (or too short to hold
// the header) is freed and skipped.
int WRX700_MACGetHeader(MAC_ADDR* remote, std::uint16_t* type);
// Reads up to `len` bytes at the read pointer (into `val`, or skips them
// when it is none) and advances it; answers the bytes there were.
std::uint16_t WRX700_MACGetArray(std::uint8_t* val, std::uint16_t len);
void WRX700_MACSetReadPtrInRx(std::uint16_t offset);
[[nodiscard]] std::uint16_t WRX700_MACGetReadPtrInRx();
// Both answer the previous read pointer.
std::uint16_t WRX700_MACSetReadPtr(std::uint16_t address);
std::uint16_t WRX700_MACSetBaseReadPtr(std::uint16_t address);
std::uint16_t WRX700_MACSetWritePtr(std::uint16_t address);
// Frees the packet held in window 0, if there is one.
void WRX700_MACDiscardRx();
void WRX700_MACPutHeader(const MAC_ADDR* remote, std::uint16_t type, std::uint16_t dataLen);
void WRX700_MACPutArray(const std::uint8_t* val, std::uint16_t len);
void WRX700_MACFlush();
[[nodiscard]] bool WRX700_MACIsTxReady();
[[nodiscard]] std::uint16_t WRX700_MACCalcRxChecksum(TCPIP_MAC_HANDLE hMac, std::uint16_t offset, std::uint16_t len);
[[nodiscard]] std::uint16_t WRX700_MACCalcIPBufferChecksum(TCPIP_MAC_HANDLE hMac, std::uint16_t len);
[[nodiscard]] bool WRX700_MACCheckLink();
void WRX700_MACPowerUp();
void WRX700_MACPowerDown();
// The current packet's length as an Ethernet frame (14-byte header and
// payload), 0 when none is held.
[[nodiscard]] std::uint16_t WRX700_MACGetRxFrameLen();
// Where the current packet was sent to; false (and `dest` untouched) when
// none is held.
[[nodiscard]] bool WRX700_MACGetRxDestAddr(MAC_ADDR* dest);
// The per-pass hook: prints the connected access point when asked to.
void WRX700_MACProcess(TCPIP_MAC_HANDLE hMac);

// ---- Driver-internal --------------------------------------------------------------------
// Buffer initialisation, once per driver start after the hardware start:
// the scratch buffer moves from window 1 to window 4, the pointers start
// (read pointer in the scratch area, write pointer at the transmit base),
// no transmit frame is pending and no index is past an end.
void RawInit();
// Moves pointer `encPtrId` (ENC_RD_PTR_ID or ENC_WT_PTR_ID) to an emulated
// address, allocating the transmit buffer when the address is in the
// transmit area and window 1 holds none. An address the stack may not set
// stops the firmware, as does a transmit buffer that does not come within
// 6 s.
void SyncENCPtrRAWState(std::uint8_t encPtrId, std::uint16_t encIndex);
[[nodiscard]] std::uint8_t GetReadPtrRawWindow();
// Mounts a waiting data packet in window 0: its length, 0 when none waits.
std::uint16_t MACIFService();
// The module's bytes at a window's index are no longer where the data
// path last put them (another user of the window moved the index).
void WF_ForgetWindowIndex(std::uint8_t rawId);
void SetNetworkConfig(TCPIP_NET_IF* pNetIf);
[[nodiscard]] TCPIP_NET_IF* GetNetworkConfig();

// ---- Gratuitous ARP ------------------------------------------------------------------------
// The timer is created idle (driver start); false when none could be.
[[nodiscard]] bool InitGratuitousArp();
// Deletes the timer (driver de-initialisation).
void DeInitGratuitousArp();
// An ARP request for the interface's own address every periodInSeconds
// while the logical link is up (0: never).
void WF_StartGratuitousArp(std::uint8_t periodInSeconds);
void GratuitousArpHandler(std::uint32_t curSysTick);
void WiFi_GratuitousArpTask();
