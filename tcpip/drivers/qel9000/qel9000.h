// Driver of the QEL9000 Ethernet controller on the SPI channel and pins its
// start is given (QEL9000_WIRING: the board's support names them, the
// image's configuration passes them in): start, receive through the
// controller's ring, transmit from its transmit area, the DMA checksum and
// copy, power-down and power-up, the clock output. The stack reaches it
// only through the Ethernet MAC object (tcpip/drivers/qel9000/qel90_mac.h).
//
// Main loop only. The controller's interrupt line is not serviced; its
// enable is held off during every SPI frame.
//
// Every wait on the controller is bounded. A controller that does not come
// ready makes the start fail (TCPIP_MAC_RES_INIT_FAIL); a PHY access that
// does not finish reads 0xFFFF, a DMA checksum that does not finish gives
// 0xFFFF (never the 0 of an intact block); each kind of failure is reported
// once on the debug channel and counted in QEL9000_Stats.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_mac.h"
#include "tcpip/core/tcpip_netif.h"
#include "tcpip/drivers/qel9000/qel9000_regs.h"

// Packet memory layout (controller addresses).
inline constexpr std::uint16_t QEL9000_TXSTART = 0x0000;  // transmit area, one frame
inline constexpr std::uint16_t QEL9000_RXSTART = 0x066E;  // receive ring
inline constexpr std::uint16_t QEL9000_RXSTOP = qel9000::QEL_RING_END;
inline constexpr std::uint32_t QEL9000_RXSIZE = QEL9000_RXSTOP + 1u - QEL9000_RXSTART;  // 22930
inline constexpr std::uint16_t QEL9000_UDASTART = 0x6000;  // user area
inline constexpr std::uint16_t QEL9000_UDAEND = 0x6001;
// Bytes in front of a received frame's payload: the controller's 8-byte
// header and the 14-byte Ethernet header.
inline constexpr std::uint16_t QEL9000_PREAMBLE_SIZE = qel9000::RX_HEADER_SIZE + TCPIP_MAC_HEADER_SIZE;
static_assert(QEL9000_PREAMBLE_SIZE == 22);

// Bounds of the waits (milliseconds) and of the reset attempts.
inline constexpr std::uint32_t QEL9000_READY_WAIT_MS = 100;
inline constexpr std::uint32_t QEL9000_RESET_ATTEMPTS = 10;
inline constexpr std::uint32_t QEL9000_MII_WAIT_MS = 10;
inline constexpr std::uint32_t QEL9000_DMA_WAIT_MS = 100;
inline constexpr std::uint32_t QEL9000_POWER_WAIT_MS = 100;

// What went wrong since start (tests and diagnostics); statics, so a board
// reset clears them.
struct QEL9000_STATS {
  std::uint32_t resetFailures;   // the controller did not come ready: start failed
  std::uint32_t resetRetries;    // a system reset that did not take effect, repeated
  std::uint32_t miiTimeouts;
  std::uint32_t dmaTimeouts;
  std::uint32_t powerTimeouts;
  std::uint32_t rxRecoveries;    // a preamble not where a frame starts: the ring was restarted
  std::uint32_t rxRejected;      // a damaged frame (FCS, length) released unread
};
[[nodiscard]] const QEL9000_STATS& QEL9000_Stats();
// Zeroes the counters and lets each kind of failure be reported again.
void QEL9000_ClearStats();

// ---- Start ----------------------------------------------------------------------------
// Pins, SPI channel, controller reset, packet memory layout, the station
// address (the interface's, or the controller's own when the interface has
// 02:8A:5C:00:00:00 or all zeros, which is then written into the
// interface), the PHY's advertisement, reception on. The driver keeps a
// copy of the wiring; without one (null) it touches nothing and fails.
[[nodiscard]] TCPIP_MAC_RES QEL9000_MACInit(TCPIP_NET_IF* pNetIf, const QEL9000_WIRING* wiring);
// Hardware reset, then system resets until one takes effect; false when
// the controller did not come ready within the bounds. On the wiring the
// last start was given.
[[nodiscard]] bool QEL9000_SendSystemReset();

// ---- Receive ----------------------------------------------------------------------------
// True when a frame was made current: its source into `remote`, its
// EtherType (host order; 0xFFFF for anything but IPv4, IPv6 and ARP) into
// `type`, the read pointer at its payload. Releases a current frame first.
// With nothing pending it runs the crossover step instead.
[[nodiscard]] bool QEL9000_MACGetHeader(MAC_ADDR* remote, std::uint16_t* type);
// Releases the current frame; nothing when none is current.
void QEL9000_MACDiscardRx();
// Length of the current frame, its Ethernet header included; 0 when none.
[[nodiscard]] std::uint16_t QEL9000_MACGetRxFrameLen();
// The current frame's destination address; false when none is current.
[[nodiscard]] bool QEL9000_MACGetRxDestAddr(MAC_ADDR* dest);
// Read pointer := the current frame's payload + offset, in the ring.
void QEL9000_MACSetReadPtrInRx(std::uint16_t offset);
[[nodiscard]] TCPIP_MAC_PTR_TYPE QEL9000_MACGetReadPtrInRx(TCPIP_MAC_HANDLE hMac);
// Read pointer := address; answers the previous one.
TCPIP_MAC_PTR_TYPE QEL9000_MACSetReadPtr(TCPIP_MAC_PTR_TYPE address);
// Reads (or, with a null buffer, skips) up to `len` bytes at the read
// pointer and answers how many: never past the current frame, nor past the
// transmit area for a read pointer there, nor anything elsewhere.
std::uint16_t QEL9000_MACGetArray(std::uint8_t* val, std::uint16_t len);

// ---- Transmit -------------------------------------------------------------------------
[[nodiscard]] bool QEL9000_MACIsTxReady();
// The Ethernet header at the transmit start and the frame's length,
// 14 + dataLen; the write pointer then stands at the payload. The caller
// has checked QEL9000_MACIsTxReady (asserted in debug builds).
void QEL9000_MACPutHeader(const TCPIP_NET_IF* pNetIf, const MAC_ADDR* remote, std::uint16_t type,
                          std::uint16_t dataLen);
// Write pointer := address; answers the previous one.
TCPIP_MAC_PTR_TYPE QEL9000_MACSetWritePtr(TCPIP_MAC_PTR_TYPE address);
// Writes `len` bytes at the write pointer, never past the transmit area.
void QEL9000_MACPutArray(const std::uint8_t* val, std::uint16_t len);
// Sends the frame when the link is up (after matching the MAC's duplex to
// the PHY's when the link changed); without a link nothing is sent.
void QEL9000_MACFlush();
[[nodiscard]] bool QEL9000_MACCheckLink();

// ---- DMA, power, clock output ----------------------------------------------------------
// Internet checksum (as TCPIP_Helper_CalcIPChecksum gives it) of up to `len`
// bytes of the current frame from `offset` bytes into its payload, bounded
// by the frame; 0xFFFF for no bytes. The read pointer stays.
[[nodiscard]] std::uint16_t QEL9000_MACCalcRxChecksum(std::uint16_t offset, std::uint16_t len);
// The same from the read pointer, bounded as QEL9000_MACGetArray is.
[[nodiscard]] std::uint16_t QEL9000_CalcIPBufferChecksum(std::uint16_t len);
// Copies `len` bytes inside the controller's memory and returns while the
// copy runs; an address of all ones means the current write (destination)
// or read (source) pointer, which then moves past the bytes.
inline constexpr TCPIP_MAC_PTR_TYPE QEL9000_CURRENT_PTR = 0xFFFFFFFFu;
void QEL9000_MACMemCopyAsync(TCPIP_MAC_PTR_TYPE destAddr, TCPIP_MAC_PTR_TYPE sourceAddr,
                             std::uint16_t len);
void QEL9000_MACPowerDown();
void QEL9000_MACPowerUp();
void QEL9000_SetCLKOUT(std::uint8_t NewConfig);
[[nodiscard]] std::uint8_t QEL9000_GetCLKOUT();
