// The MAC object: the one way the stack reaches a network controller
// driver. A driver fills a constant table of operations and hands out a
// handle whose first member points to it; the stack calls the operations
// through the small dispatch functions below and nothing else of the
// driver (its initialise, de-initialise and open entries are reached
// through the stack's MAC module table).
//
// Received frames stay in the controller's buffer: the stack reads them in
// place through the read pointer and releases them with a discard. The
// outgoing frame is written through the write pointer, addressed linearly
// from the transmit base: the 14-byte Ethernet header at the base, the IPv4
// header at base + 14, the IPv4 payload from base + 34.
#pragma once

#include <cstdint>

#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_helpers.h"

// Interface events: what a driver reports and what the stack's task loop
// gathers per interface. A 16-bit set; also the type of event masks.
enum TCPIP_EVENT : std::uint16_t {
  TCPIP_EV_NONE = 0x0000,
  TCPIP_EV_RX_PKTPEND = 0x0001,  // a received frame is pending
  TCPIP_EV_RX_OVFLOW = 0x0002,
  TCPIP_EV_RX_BUFNA = 0x0004,  // no receive buffer available
  TCPIP_EV_RX_ACT = 0x0008,
  TCPIP_EV_RX_DONE = 0x0010,
  TCPIP_EV_RX_FWMARK = 0x0020,
  TCPIP_EV_RX_EWMARK = 0x0040,
  TCPIP_EV_RX_BUSERR = 0x0080,
  TCPIP_EV_TX_DONE = 0x0100,  // a frame was sent
  TCPIP_EV_TX_ABORT = 0x0200,
  TCPIP_EV_TX_BUSERR = 0x0400,
  TCPIP_EV_CONN_ESTABLISHED = 0x0800,  // the link came up
  TCPIP_EV_CONN_LOST = 0x1000,         // the link went down
  TCPIP_EV_RX_ALL = 0x00FF,
  TCPIP_EV_TX_ALL = 0x0700,
  TCPIP_EV_RXTX_ERRORS = 0x0686,
  TCPIP_EV_CONN_ALL = 0x1800,
};

[[nodiscard]] constexpr TCPIP_EVENT operator|(TCPIP_EVENT a, TCPIP_EVENT b) {
  return static_cast<TCPIP_EVENT>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}
[[nodiscard]] constexpr TCPIP_EVENT operator&(TCPIP_EVENT a, TCPIP_EVENT b) {
  return static_cast<TCPIP_EVENT>(static_cast<std::uint16_t>(a) & static_cast<std::uint16_t>(b));
}
[[nodiscard]] constexpr TCPIP_EVENT operator~(TCPIP_EVENT a) {
  return static_cast<TCPIP_EVENT>(static_cast<std::uint16_t>(~static_cast<std::uint16_t>(a)));
}

// Results of the driver's entry functions (initialise, de-initialise, close).
enum TCPIP_MAC_RES : std::int8_t {
  TCPIP_MAC_RES_OK = 0,
  TCPIP_MAC_RES_PENDING = 1,  // initialisation not finished: call again
  TCPIP_MAC_RES_TYPE_ERR = -1,  // wrong module identifier
  TCPIP_MAC_RES_IS_BUSY = -2,   // already open or initialised
  TCPIP_MAC_RES_INIT_FAIL = -3,
  TCPIP_MAC_RES_PHY_INIT_FAIL = -4,
  TCPIP_MAC_RES_EVENT_INIT_FAIL = -5,
  TCPIP_MAC_RES_OP_ERR = -6,
  TCPIP_MAC_RES_ALLOC_ERR = -7,
  TCPIP_MAC_RES_INSTANCE_ERR = -8,
};

// Event groups of the event slots; the stack always passes ALL.
enum TCPIP_MAC_EVENT_GROUP : std::uint8_t {
  TCPIP_MAC_EVGROUP_ALL = 0,
  TCPIP_MAC_EVGROUP_RX = 1,
  TCPIP_MAC_EVGROUP_TX = 2,
  TCPIP_MAC_EVGROUP_CONN = 3,
};

enum TCPIP_MAC_EVENT_RESULT : std::uint8_t {
  TCPIP_MAC_EVRES_OK = 0,
  TCPIP_MAC_EVRES_ALLOC_ERR = 1,
  TCPIP_MAC_EVRES_GROUP_ERR = 2,
  TCPIP_MAC_EVRES_ACK_OK = 3,    // acknowledged: there were pending events
  TCPIP_MAC_EVRES_ACK_NONE = 4,  // nothing was pending
  TCPIP_MAC_EVRES_MAC_TYPE_ERR = 5,
};

// An address in the driver's buffer address space (its receive and
// transmit areas, real or emulated).
using TCPIP_MAC_PTR_TYPE = std::uint32_t;

struct TCPIP_MAC_OBJECT;

// What a handle points to: every driver descriptor starts with this member;
// the driver's own data follows it.
struct TCPIP_MAC_DCPT {
  const TCPIP_MAC_OBJECT* pObj;
};

// The handle an opened driver hands out: the address of its descriptor.
using TCPIP_MAC_HANDLE = const TCPIP_MAC_DCPT*;

// The event callback a driver calls with its parameter and its events.
using pMacEventF = void (*)(void* hParam, TCPIP_EVENT events);

// The operations of a driver, in slot order. Every operation takes the
// handle first. A slot may be empty where the stack never calls it; the
// dispatch functions assert on an empty slot in debug builds.
//
// Slots 19 to 23 (events) are filled only by a driver that reports events
// from its interrupt (the Wi-Fi module's); only the Wi-Fi image's stack
// calls them. Slots 24 and 25 are the stack's own additions: the length of
// the current received frame, which bounds what the protocols may read of
// it, and the hardware address the frame was sent to.
struct TCPIP_MAC_OBJECT {
  // 0: closes the opened driver; the stack calls it once at bring-down,
  //    before the driver's de-initialisation.
  TCPIP_MAC_RES (*MACClose)(TCPIP_MAC_HANDLE hMac);
  // 1: releases the previous received frame if the caller has not; false
  //    when no frame is waiting. Else makes the next frame current, writes
  //    its source address to `remote` and its EtherType in host order to
  //    `type` (0x0800, 0x86DD and 0x0806 as received, anything else 0xFFFF)
  //    and sets the read pointer just after the 14-byte header.
  bool (*MACGetHeader)(TCPIP_MAC_HANDLE hMac, MAC_ADDR* remote, std::uint16_t* type);
  // 2: read pointer := `offset` bytes after the start of the current
  //    frame's payload (0: the first byte after the Ethernet header).
  void (*MACSetReadPtrInRx)(TCPIP_MAC_HANDLE hMac, std::uint16_t offset);
  // 3: positions the write pointer in the transmit area; answers the
  //    previous one.
  TCPIP_MAC_PTR_TYPE (*MACSetWritePtr)(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_PTR_TYPE address);
  // 4: the current read pointer.
  TCPIP_MAC_PTR_TYPE (*MACGetReadPtrInRx)(TCPIP_MAC_HANDLE hMac);
  // 5: sets the base of read-pointer arithmetic; answers the previous one.
  TCPIP_MAC_PTR_TYPE (*MACSetBaseReadPtr)(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_PTR_TYPE address);
  // 6: read pointer := an absolute buffer address (received data, or
  //    transmit data already written); answers the previous one.
  TCPIP_MAC_PTR_TYPE (*MACSetReadPtr)(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_PTR_TYPE address);
  // 7: copies `len` bytes from the read pointer into `buffer` (a null
  //    buffer skips them) and advances the read pointer. A read never goes
  //    past the current frame (or past the driver's buffer for an absolute
  //    address): the answer is the number of bytes really read, `len`
  //    whenever they are there.
  std::uint16_t (*MACGetArray)(TCPIP_MAC_HANDLE hMac, std::uint8_t* buffer, std::uint16_t len);
  // 8: releases the current received frame; a second release does nothing.
  void (*MACDiscardRx)(TCPIP_MAC_HANDLE hMac);
  // 9: writes the header of the frame to send at the transmit base
  //    (destination `remote`, `type` in network order, our own address as
  //    source) and records the frame length, 14 + dataLen; the write
  //    pointer then stands at transmit base + 14.
  void (*MACPutHeader)(TCPIP_MAC_HANDLE hMac, const MAC_ADDR* remote, std::uint16_t type,
                       std::uint16_t dataLen);
  // 10: true when a frame can be built and sent now.
  bool (*MACIsTxReady)(TCPIP_MAC_HANDLE hMac);
  // 11: copies `len` bytes to the write pointer and advances it.
  void (*MACPutArray)(TCPIP_MAC_HANDLE hMac, const std::uint8_t* buffer, std::uint16_t len);
  // 12: sends the frame built since the last MACPutHeader.
  void (*MACFlush)(TCPIP_MAC_HANDLE hMac);
  // 13: true when the link is up; polled every 100 ms.
  bool (*MACCheckLink)(TCPIP_MAC_HANDLE hMac);
  // 14: address of the first byte of the transmit frame.
  TCPIP_MAC_PTR_TYPE (*MACGetTxBaseAddr)(TCPIP_MAC_HANDLE hMac);
  // 15: Internet checksum of `len` bytes of the current frame from `offset`
  //    bytes after the start of its payload; the read pointer stays.
  std::uint16_t (*MACCalcRxChecksum)(TCPIP_MAC_HANDLE hMac, std::uint16_t offset,
                                     std::uint16_t len);
  // 16: Internet checksum of `len` bytes from the read pointer, in the form
  //    TCPIP_Helper_CalcIPChecksum gives for the same bytes.
  std::uint16_t (*MACCalcIPBufferChecksum)(TCPIP_MAC_HANDLE hMac, std::uint16_t len);
  // 17: admits frames for a multicast address.
  void (*MACSetRXHashTableEntry)(TCPIP_MAC_HANDLE hMac, MAC_ADDR address);
  // 18: FULL powers the controller up, DOWN down (both true); others false.
  bool (*MACPowerMode)(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_POWER_MODE pwrMode);

  // 19: enables event notification for a group.
  TCPIP_MAC_EVENT_RESULT (*MACEventSetNotifyEvents)(TCPIP_MAC_HANDLE hMac,
                                                    TCPIP_MAC_EVENT_GROUP group,
                                                    TCPIP_EVENT events);
  // 20: disables event notification.
  TCPIP_MAC_EVENT_RESULT (*MACEventClearNotifyEvents)(TCPIP_MAC_HANDLE hMac,
                                                      TCPIP_MAC_EVENT_GROUP group,
                                                      TCPIP_EVENT events);
  // 21: the stack has processed these events: the driver clears its pending
  //     events; ACK_OK when there were some, ACK_NONE otherwise.
  TCPIP_MAC_EVENT_RESULT (*MACEventAck)(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP group,
                                        TCPIP_EVENT events);
  // 22: the driver's pending (not yet acknowledged) events.
  TCPIP_EVENT (*MACEventGetPending)(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP group);
  // 23: installs the callback the driver calls with `hParam` and its events
  //     (from its interrupt routine, and when it stores a user event).
  TCPIP_MAC_EVENT_RESULT (*MACEventSetNotifyHandler)(TCPIP_MAC_HANDLE hMac,
                                                     TCPIP_MAC_EVENT_GROUP group,
                                                     pMacEventF eventHandler, void* hParam);

  // 24: length in bytes of the current received frame, its 14-byte header
  //     included; 0 when no frame is current.
  std::uint16_t (*MACGetRxFrameLen)(TCPIP_MAC_HANDLE hMac);
  // 25: writes the destination hardware address of the current received
  //     frame to `dest`; false (and `dest` untouched) when no frame is
  //     current.
  bool (*MACGetRxDestAddr)(TCPIP_MAC_HANDLE hMac, MAC_ADDR* dest);
};

// The EtherTypes a driver reports as received (host order).
inline constexpr std::uint16_t TCPIP_ETHER_TYPE_IPV4 = 0x0800;
inline constexpr std::uint16_t TCPIP_ETHER_TYPE_ARP = 0x0806;
inline constexpr std::uint16_t TCPIP_ETHER_TYPE_IPV6 = 0x86DD;
inline constexpr std::uint16_t TCPIP_ETHER_TYPE_UNKNOWN = 0xFFFF;
// Bytes of the Ethernet header in front of every frame's payload.
inline constexpr std::uint16_t TCPIP_MAC_HEADER_SIZE = eth_wire::kSize;

// The EtherType as a driver reports it: the three the stack knows as they
// are, anything else as TCPIP_ETHER_TYPE_UNKNOWN.
[[nodiscard]] constexpr std::uint16_t TCPIP_MAC_ReportedType(std::uint16_t wireType) {
  return (wireType == TCPIP_ETHER_TYPE_IPV4 || wireType == TCPIP_ETHER_TYPE_ARP ||
          wireType == TCPIP_ETHER_TYPE_IPV6)
             ? wireType
             : TCPIP_ETHER_TYPE_UNKNOWN;
}

// ---- Dispatch: each calls the slot of the handle's object ----------------
// The handle must be that of an opened driver (an enabled interface's).
TCPIP_MAC_RES MACClose(TCPIP_MAC_HANDLE hMac);
[[nodiscard]] bool MACGetHeader(TCPIP_MAC_HANDLE hMac, MAC_ADDR* remote, std::uint16_t* type);
void MACSetReadPtrInRx(TCPIP_MAC_HANDLE hMac, std::uint16_t offset);
TCPIP_MAC_PTR_TYPE MACSetWritePtr(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_PTR_TYPE address);
TCPIP_MAC_PTR_TYPE MACSetReadPtr(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_PTR_TYPE address);
std::uint16_t MACGetArray(TCPIP_MAC_HANDLE hMac, std::uint8_t* buffer, std::uint16_t len);
void MACDiscardRx(TCPIP_MAC_HANDLE hMac);
void MACPutHeader(TCPIP_MAC_HANDLE hMac, const MAC_ADDR* remote, std::uint16_t type,
                  std::uint16_t dataLen);
[[nodiscard]] bool MACIsTxReady(TCPIP_MAC_HANDLE hMac);
void MACPutArray(TCPIP_MAC_HANDLE hMac, const std::uint8_t* buffer, std::uint16_t len);
void MACFlush(TCPIP_MAC_HANDLE hMac);
[[nodiscard]] bool MACCheckLink(TCPIP_MAC_HANDLE hMac);
[[nodiscard]] TCPIP_MAC_PTR_TYPE MACGetTxBaseAddr(TCPIP_MAC_HANDLE hMac);
[[nodiscard]] std::uint16_t MACCalcRxChecksum(TCPIP_MAC_HANDLE hMac, std::uint16_t offset,
                                              std::uint16_t len);
[[nodiscard]] std::uint16_t MACCalcIPBufferChecksum(TCPIP_MAC_HANDLE hMac, std::uint16_t len);
// The stack's own accessor (IPv4 bounds every header claim by it): length
// of the current received frame, header included; 0 when none is current.
[[nodiscard]] std::uint16_t MACGetRxFrameLen(TCPIP_MAC_HANDLE hMac);
// The stack's own accessor: where the current received frame was sent to.
// False when no frame is current.
[[nodiscard]] bool MACGetRxDestAddr(TCPIP_MAC_HANDLE hMac, MAC_ADDR* dest);

// Event slots: the Wi-Fi image only (defined with its variant of the stack).
TCPIP_MAC_EVENT_RESULT MACEventSetNotifyEvents(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP group,
                                               TCPIP_EVENT events);
TCPIP_MAC_EVENT_RESULT MACEventAck(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP group,
                                   TCPIP_EVENT events);
[[nodiscard]] TCPIP_EVENT MACEventGetPending(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP group);
TCPIP_MAC_EVENT_RESULT MACEventSetNotifyHandler(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP group,
                                                pMacEventF eventHandler, void* hParam);
