// The Wi-Fi management message exchange: a request goes to the module in a
// buffer of its management pool (window 3), the module answers each request
// with exactly one confirm (mounted in window 2), and unsolicited
// indications arrive in the same window.
//
// A requester calls SendMgmtMsg, then exactly one of the waits, before any
// other request. The wait runs the driver's interrupt service, so confirms,
// indications and data packets are taken while it spins; the driver's other
// jobs keep their bits for the stack's pass (they may send requests of
// their own, which cannot run inside another request's exchange). A
// request while an exchange is open stops the firmware, as does a confirm
// that does not come within 3 s, a confirm of another subtype, and a
// confirm or a request longer than its buffer.
#pragma once

#include <cstdint>

// Function-state bits (separately compiled module only).
inline constexpr std::uint8_t WF_FUNC_STATE_NO_SEND = 0x01;  // requests are not allowed

// How long a requester waits for its confirm, in seconds.
inline constexpr std::uint32_t WF_MGMT_CONFIRM_WAIT_SECONDS = 3;
// How long a request waits for a management buffer, in ticks-per-second
// fractions: half a second.
inline constexpr std::uint32_t WF_MGMT_ALLOC_WAIT_DIVISOR = 2;

// freeAction of WaitForMgmtResponse.
inline constexpr std::uint8_t MGMT_RESP_FREE_MGMT_BUFFER = 1;
inline constexpr std::uint8_t MGMT_RESP_KEEP_MGMT_BUFFER = 0;

// A confirm is mounted in window 2 and not yet taken by its requester.
extern volatile bool gMgmtConfirmMsgReceived;
extern std::uint8_t g_FuncFlags;
// From the start of a request until its confirm is taken. The exchange has
// one confirm flag and one receive window: a second request inside it (from
// a job run by the wait) would take the outer confirm as its own.
extern bool g_MgmtExchangeOpen;

// One request of headerLength + dataLength bytes (at most 128); p_data may
// be null when dataLength is 0.
void SendMgmtMsg(const std::uint8_t* p_header, std::uint8_t headerLength, const std::uint8_t* p_data,
                 std::uint8_t dataLength);
// Waits for the confirm of the request just sent and checks its subtype.
// MGMT_RESP_FREE_MGMT_BUFFER: a failed result becomes the application's
// WF_EVENT_ERROR (with the result as its info) and the confirm is freed.
// MGMT_RESP_KEEP_MGMT_BUFFER: the confirm stays mounted in window 2 for
// the caller, who reads it and frees it (DeallocateMgmtRxBuffer).
void WaitForMgmtResponse(std::uint8_t expectedSubtype, std::uint8_t freeAction);
// Waits, requires a successful result, copies numDataBytes bytes from
// startIndex of the confirm (bounded by the confirm) and frees it.
void WaitForMgmtResponseAndReadData(std::uint8_t expectedSubtype, std::uint8_t numDataBytes,
                                    std::uint8_t startIndex, std::uint8_t* p_data);
// The interrupt service mounted a confirm. A confirm that no request waits
// for stops the firmware.
void SignalMgmtConfirmReceivedEvent();
// state 1 sets the bits of funcMask in g_FuncFlags, any other value clears
// them.
void WFSetFuncState(std::uint8_t funcMask, std::uint8_t state);
