// The Wi-Fi async task and the decoding of the module's indications.
//
// The async task is a byte of job bits, run in the order of the bits by the
// stack's asynchronous table (WiFiAsyncTaskPending, WiFiAsyncTask) and, for
// the interrupt service alone, by a management wait. The module's interrupt
// and the tick's timers set bits at interrupt level, so every change of the
// byte is made with interrupts masked.
//
// An indication (a management message of type 4) becomes one Wi-Fi event
// with a 16-bit info, updates the connection state on the way and, when it
// passes the application's notification mask, is stored for the
// application in the management slot (wrx700_events.h).
#pragma once

#include <cstdint>

// Job bits, in the order they run.
inline constexpr std::uint8_t ASYNC_EINT_PROCESS = 0x01;        // interrupt service (WiFi_EintTask)
inline constexpr std::uint8_t ASYNC_GRATUITOUS_ARP = 0x02;      // the periodic gratuitous ARP
inline constexpr std::uint8_t ASYNC_UNUSED = 0x04;              // only cleared
inline constexpr std::uint8_t ASYNC_DHCP_CONFIG = 0x08;         // DHCP client or server by network type
inline constexpr std::uint8_t ASYNC_POWER_SAVE_REQUEST = 0x10;  // the power-save task

// Wi-Fi events (0: none; there is no 11).
enum : std::uint8_t {
  WF_EVENT_NONE = 0,
  WF_EVENT_CONNECTION_SUCCESSFUL = 1,
  WF_EVENT_CONNECTION_FAILED = 2,
  WF_EVENT_CONNECTION_TEMPORARILY_LOST = 3,
  WF_EVENT_CONNECTION_PERMANENTLY_LOST = 4,
  WF_EVENT_CONNECTION_REESTABLISHED = 5,
  WF_EVENT_FLASH_UPDATE_SUCCESSFUL = 6,
  WF_EVENT_FLASH_UPDATE_FAILED = 7,
  WF_EVENT_KEY_CALCULATION_REQUEST = 8,
  WF_EVENT_SCAN_RESULTS_READY = 9,
  WF_EVENT_IE_RESULTS_READY = 10,
  WF_EVENT_INVALID_WPS_PIN = 12,
  WF_EVENT_SOFT_AP = 13,
  WF_EVENT_DISCONNECT_DONE = 14,
  WF_EVENT_ERROR = 15,
};
// The info of a successful connection.
inline constexpr std::uint16_t WF_NO_ADDITIONAL_INFO = 0xFFFF;

// ---- Async task ------------------------------------------------------------------------------
extern volatile std::uint8_t g_asyncTaskFlags;

// Runs the jobs whose bits are set, in bit order: each bit is tested, then
// cleared before its job runs, so a job that sets a later bit has it run in
// the same call and one that sets its own or an earlier bit waits for the
// next call.
void WiFiAsyncTask();
[[nodiscard]] bool WiFiAsyncTaskPending();
void WifiAsyncSetEventPending(std::uint8_t event);
// Clears the bit and answers whether it was set (one step, interrupts
// masked).
[[nodiscard]] bool WifiAsyncTakeEvent(std::uint8_t event);
// Clears every job but the interrupt service: a cause the interrupt level
// deferred keeps the line masked until that job runs, so dropping it would
// leave the module unheard.
void WifiAsyncClearAllEvents();

// ---- Indications ------------------------------------------------------------------------------
// Decodes the indication mounted in window 2, frees it and delivers its
// event. An indication the driver does not handle, or one shorter than its
// kind, stops the firmware.
void WFProcessMgmtIndicateMsg();
// Whether the event passes the application's notification mask (only the
// connection events 1 to 5 are filtered).
[[nodiscard]] bool isNotifyApp(std::uint8_t event);
[[nodiscard]] bool isEventNotifyBitSet(std::uint8_t notifyMask, std::uint8_t notifyBit);
// A DHCP renewal is marked as in progress, which keeps the power-save task
// from letting the module sleep until DHCP reports a lease.
void RenewDhcp();
