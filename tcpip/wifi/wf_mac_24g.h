// The Wi-Fi data path's view of the module's buffers: the stack reads and
// writes frames as if the controller had one linear buffer memory with a
// read pointer and a write pointer. Each pointer is an emulated address
// that maps to a window and an index:
//
//   0x0000 to 0x3167   receive area   window 0, index = address + 10
//                      (address 0 is the SNAP header, 20 the first payload
//                      byte; only addresses from 20 on may be set)
//   0x3168 to 0x3759   transmit area  window 1, index = address - 0x3168
//                      (0x316C is the first writable address, pointers stay
//                      below 0x3757; indexes 0 to 3 hold the preamble)
//   0x375A and above   scratch area   window 4, index = address - 0x375A
#pragma once

#include <cstdint>

#include "tcpip/wifi/wf_registers.h"

inline constexpr std::uint8_t ENC_RD_PTR_ID = 0;
inline constexpr std::uint8_t ENC_WT_PTR_ID = 1;

inline constexpr std::uint16_t WF_RX_AREA_INDEX_OFFSET = wf_rx_wire::kPreamble;  // window 0 index of address 0
inline constexpr std::uint16_t WF_RX_AREA_FIRST = 20;          // the first payload byte
inline constexpr std::uint16_t WF_TX_AREA_BASE = 0x3168;
inline constexpr std::uint16_t WF_TX_AREA_FIRST = 0x316C;      // the transmit base the stack is given
inline constexpr std::uint16_t WF_TX_AREA_LIMIT = 0x3757;      // first address not allowed
inline constexpr std::uint16_t WF_SCRATCH_AREA_BASE = 0x375A;

// How long the mapping of a pointer into the transmit area retries for a
// transmit buffer, in seconds.
inline constexpr std::uint32_t WF_TX_BUFFER_WAIT_SECONDS = 6;

// The pointers as emulated addresses, and the window each is in.
extern std::uint16_t g_encIndex[2];
extern std::uint8_t g_encPtrRAWId[2];
// Bytes to hand to the module at the next flush; the last frame was sent.
extern std::uint16_t g_txPacketLength;
extern bool g_txBufferFlushed;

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
