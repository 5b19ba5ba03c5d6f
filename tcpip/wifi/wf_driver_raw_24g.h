// The WRX700 module's RAW buffer windows. Every buffer of the module
// (received data packets, data packets to send, management messages both
// ways, the scratch area) is reached by mounting it in one of six windows
// and streaming bytes at the window's index. Every operation on a buffer as
// a whole is a move: a control word written to the window, then a wait for
// the module's move-complete interrupt (at most 0.5 s).
//
// Window roles: 0 data receive, 1 data transmit, 2 management receive,
// 3 management transmit, 4 scratch, 5 unused (wf_registers.h).
//
// Moves are started from the main loop only, one at a time. During the
// wait the main loop makes no SPI transfer: the module's interrupt routine
// then reads and acknowledges the module's interrupt registers and ends the
// wait (WFEintHandler). Every failure here stops the firmware with an
// assertion, except a pool without room (false to the caller) and an index
// that cannot be set (recorded in the window's past-end flag; the next byte
// access on that window stops the firmware).
#pragma once

#include <cstdint>

// What a window holds, for windows 0 and 1.
inline constexpr std::uint8_t WF_RAW_STATE_EMPTY = 0;
inline constexpr std::uint8_t WF_RAW_DATA_MOUNTED = 2;  // a received packet (0) or a transmit buffer (1)

// One past-end flag per window (its g_RawAccessOutOfBoundsMask bit).
extern std::uint8_t g_RawIndexPastEnd;
// Windows 0 and 1.
extern std::uint8_t RawWindowState[2];
// A data packet is waiting in the module: set by the interrupt service,
// taken by the data path or dropped by a management wait.
extern volatile bool g_HostRAWDataPacketReceived;

// ---- Moves and indexes ------------------------------------------------------------------------
// One move: the window's completion bit cleared, the control word written,
// the completion awaited; answers control register 1 (the length of a
// mounted buffer, the size of an allocated one, a checksum). A size above
// 4095 bytes does not fit the control word and stops the firmware.
[[nodiscard]] std::uint16_t RawMove(std::uint8_t rawId, std::uint8_t srcDest, bool rawIsDestination,
                                    std::uint16_t size);
[[nodiscard]] std::uint16_t WaitForRawMoveComplete(std::uint8_t rawId);
// Sets the window's index and polls its status for about 5 ms; false (and
// the past-end flag set) when the module does not accept the index.
bool RawSetIndex(std::uint8_t rawId, std::uint16_t index);
// Bytes at the window's current index (the module advances it).
void RawGetByte(std::uint8_t rawId, std::uint8_t* pBuffer, std::uint16_t length);
void RawSetByte(std::uint8_t rawId, const std::uint8_t* pBuffer, std::uint16_t length);
void RawRead(std::uint8_t rawId, std::uint16_t startIndex, std::uint16_t length, std::uint8_t* p_dest);
void RawWrite(std::uint8_t rawId, std::uint16_t startIndex, std::uint16_t length, const std::uint8_t* p_src);

// ---- Buffer operations ------------------------------------------------------------------------
// Mounts the next received buffer (window 0: data, 2: management) and
// answers its length. An empty answer, or a window that still holds a
// received buffer, stops the firmware.
std::uint16_t RawMountRxBuffer(std::uint8_t rawId);
// Frees the packet mounted in window 0; none mounted stops the firmware.
void DeallocateDataRxBuffer();
// A transmit buffer of `bytesNeeded` bytes in window 1 from the data pool;
// false when the pool has less room. Window 1 holding one stops the
// firmware.
[[nodiscard]] bool AllocateDataTxBuffer(std::uint16_t bytesNeeded);
// A request buffer of `bytesNeeded` bytes in window 3 from the management
// pool; false when the pool has less room. A failed attempt with some room
// left returns a message still mounted in window 2 to the pool, unless it
// is the confirm a requester waits for.
[[nodiscard]] bool AllocateMgmtTxBuffer(std::uint16_t bytesNeeded);
// Writes the data request preamble and hands the first `bufLen` bytes of
// window 1 to the module's transmitter; window 1 is empty afterwards.
void SendRAWDataFrame(std::uint16_t bufLen);
// Hands the first `bufLen` bytes of window 3 to the module.
void SendRAWManagementFrame(std::uint16_t bufLen);
// Returns the message mounted in window 2 to the management pool.
void DeallocateMgmtRxBuffer();
[[nodiscard]] std::uint16_t ScratchMount(std::uint8_t rawId);
void ScratchUnmount(std::uint8_t rawId);
// The module's checksum over `length` bytes from the current index of the
// window that holds the read pointer, as the module reports it.
[[nodiscard]] std::uint16_t RawCalculateChecksum(std::uint16_t length);

// The module was reset: no window holds a buffer, no index is past an end.
void RawForgetBuffers();
// Window 2 holds a management message that has not been freed.
[[nodiscard]] bool RawMgmtRxMounted();
