/*
 * Keeps the byte of deferred Wi-Fi jobs and turns a mounted indication into connection state and
 * an application event. Bits are set under an interrupt mask in g_asyncTaskFlags; WiFiAsyncTask
 * later takes them one by one and runs the matching job outside the masked section. The
 * interrupt-service job mounts and routes management messages, which is how an indication reaches
 * WFProcessMgmtIndicateMsg. That decoder reads window 2, updates the DHCP and connection state,
 * frees the window, and only then passes the event on.
 */
#include "tcpip/wifi/wf_event_handler.h"

#include "platform/vrx.h"
#include "system/sys_debug.h"
#include "tcpip/wifi/wf_connection_algorithm.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_connection_profile.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_mac_24g.h"
#include "tcpip/wifi/wf_power_save.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"

// volatile forces a fresh load but does not make a change atomic: an interrupt between load and
// store would have its bit overwritten, so writers mask interrupts.
volatile std::uint8_t g_asyncTaskFlags = 0;

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_event_handler";

// The jobs of the async task, in the order of their bits. A bit without a
// job here (ASYNC_UNUSED) is only cleared.
struct AsyncJob {
  std::uint8_t bit;
  void (*job)();
};
constexpr AsyncJob kAsyncJobs[] = {
    {ASYNC_EINT_PROCESS, WiFi_EintTask},
    {ASYNC_GRATUITOUS_ARP, WiFi_GratuitousArpTask},
    {ASYNC_DHCP_CONFIG, DhcpConfigTask},
    {ASYNC_POWER_SAVE_REQUEST, PowerSaveTask},
};
// This list, not kAsyncJobs, sets the run order. A bit missing here would never be taken, and
// WiFiAsyncTaskPending would stay true once it was set.
constexpr std::uint8_t kAsyncBits[] = {ASYNC_EINT_PROCESS, ASYNC_GRATUITOUS_ARP, ASYNC_UNUSED, ASYNC_DHCP_CONFIG,
                                       ASYNC_POWER_SAVE_REQUEST};

void RunJob(std::uint8_t bit) {
  for (const AsyncJob& j : kAsyncJobs)
    if (j.bit == bit) j.job();
}

// The indication's data, bounded by the message actually mounted: a short
// indication is a failure of the module's protocol.
void ReadIndication(std::uint16_t length, std::uint8_t* p) {
  // The addition is done in at least int width, so a large length cannot wrap past the check.
  if (wf_indicate_wire::kData + length > g_MgmtRxMsgLength)
    _SYS_ASSERT(__LINE__, kModule, "");
  RawRead(RAW_MGMT_RX_ID, wf_indicate_wire::kData, length, p);
}

// Bit of the notification mask of connection events 1 to 5.
[[nodiscard]] std::uint8_t NotifyBit(std::uint8_t event) {
  // Event 1 gives 0x01 and event 5 gives 0x10. The caller must keep event in 1 to 5, since 0 would
  // make the shift count invalid.
  return static_cast<std::uint8_t>(1u << (event - WF_EVENT_CONNECTION_SUCCESSFUL));
}

}  // namespace

// ---- Async task ---------------------------------------------------------------------------------

void WiFiAsyncTask() {
  for (std::uint8_t bit : kAsyncBits)
    if (WifiAsyncTakeEvent(bit)) RunJob(bit);
}

bool WiFiAsyncTaskPending() { return g_asyncTaskFlags != 0; }

void WifiAsyncSetEventPending(std::uint8_t event) {
  // Restoring the saved status, rather than enabling, keeps interrupts masked for a caller that
  // already had them masked.
  const std::uint32_t status = PLAT_IntDisable();
  g_asyncTaskFlags = static_cast<std::uint8_t>(g_asyncTaskFlags | event);
  PLAT_IntRestore(status);
}

bool WifiAsyncTakeEvent(std::uint8_t event) {
  const std::uint32_t status = PLAT_IntDisable();
  // Test and clear share one masked section: a bit set between them would otherwise be erased
  // while the answer is false.
  const bool set = (g_asyncTaskFlags & event) != 0;
  g_asyncTaskFlags = static_cast<std::uint8_t>(g_asyncTaskFlags & ~event);
  PLAT_IntRestore(status);
  return set;
}

void WifiAsyncClearAllEvents() {
  const std::uint32_t status = PLAT_IntDisable();
  g_asyncTaskFlags = static_cast<std::uint8_t>(g_asyncTaskFlags & ASYNC_EINT_PROCESS);
  PLAT_IntRestore(status);
}

// ---- Indications ---------------------------------------------------------------------------------

void WFProcessMgmtIndicateMsg() {
  if (g_MgmtRxMsgLength < wf_indicate_wire::kHeaderSize) _SYS_ASSERT(__LINE__, kModule, "");
  std::uint8_t header[wf_indicate_wire::kHeaderSize];
  RawRead(RAW_MGMT_RX_ID, wf_indicate_wire::kType, wf_indicate_wire::kHeaderSize, header);
  const tMgmtIndicateHdr hdr(tcpip_wire::View(header, sizeof header));

  std::uint8_t event = WF_EVENT_NONE;
  std::uint16_t info = 0;
  // Shared by several cases, so kStatusSize must be no smaller than kScanCountSize and
  // kIeResultSize.
  std::uint8_t data[wf_indicate_wire::kStatusSize] = {};
  switch (hdr.Subtype()) {
    case WF_EVENT_CONNECTION_ATTEMPT_STATUS_SUBTYPE:
      ReadIndication(sizeof data, data);
      if (data[0] == WF_CONNECTION_ATTEMPT_SUCCESSFUL) {
        event = WF_EVENT_CONNECTION_SUCCESSFUL;
        info = WF_NO_ADDITIONAL_INFO;
        SignalWiFiConnectionChanged(true);
        RenewDhcp();
        SetLogicalConnectionState(true);
      } else {
        event = WF_EVENT_CONNECTION_FAILED;
        // High byte first: bytes 0x02, 0x05 give 0x0205.
        info = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
        SetLogicalConnectionState(false);
      }
      break;
    case WF_EVENT_CONNECTION_LOST_SUBTYPE:
      ReadIndication(sizeof data, data);
      info = data[1];
      switch (data[0]) {
        case WF_CONNECTION_TEMPORARILY_LOST:
          event = WF_EVENT_CONNECTION_TEMPORARILY_LOST;
          SignalWiFiConnectionChanged(false);
          SetLogicalConnectionState(false);
          break;
        case WF_CONNECTION_PERMANENTLY_LOST:
          event = WF_EVENT_CONNECTION_PERMANENTLY_LOST;
          SetLogicalConnectionState(false);
          SignalWiFiConnectionChanged(false);
          break;
        case WF_CONNECTION_REESTABLISHED:
          event = WF_EVENT_CONNECTION_REESTABLISHED;
          RenewDhcp();
          SignalWiFiConnectionChanged(true);
          SetLogicalConnectionState(true);
          break;
        default: _SYS_ASSERT(__LINE__, kModule, "");
      }
      break;
    case WF_EVENT_KEY_CALCULATION_REQUEST_SUBTYPE: {
      // The pass phrase and its key: read as the message asks, never used,
      // and wiped before the stack frame is reused.
      std::uint8_t ready[wf_indicate_wire::kPassphraseReadySize];
      ReadIndication(sizeof ready, ready);
      // Writing through volatile keeps the compiler from dropping the stores as dead, since
      // nothing reads the array afterwards.
      volatile std::uint8_t* wipe = ready;
      for (std::uint32_t k = 0; k < sizeof ready; ++k) wipe[k] = 0;
      event = WF_EVENT_KEY_CALCULATION_REQUEST;
      break;
    }
    case WF_EVENT_SCAN_RESULTS_READY_SUBTYPE:
      ReadIndication(wf_indicate_wire::kScanCountSize, data);
      event = WF_EVENT_SCAN_RESULTS_READY;
      info = data[0];
      break;
    case WF_EVENT_SCAN_IE_RESULTS_READY_SUBTYPE:
      ReadIndication(wf_indicate_wire::kIeResultSize, data);
      event = WF_EVENT_IE_RESULTS_READY;
      info = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
      break;
    case WF_EVENT_SOFT_AP_EVENT_SUBTYPE: {
      std::uint8_t softAp[wf_indicate_wire::kSoftApEventSize];
      ReadIndication(sizeof softAp, softAp);
      event = WF_EVENT_SOFT_AP;
      break;
    }
    case WF_EVENT_DISCONNECT_DONE_SUBTYPE:
      event = WF_EVENT_DISCONNECT_DONE;
      SetLogicalConnectionState(false);
      break;
    default: _SYS_ASSERT(__LINE__, kModule, "");
  }

  // Every handled subtype must reach this free: RawMountRxBuffer stops the firmware if window 2
  // still holds a message. No read of the message may follow it.
  DeallocateMgmtRxBuffer();
  // The mask filters delivery only; the connection state above has already changed.
  if (isNotifyApp(event)) WRX700_SetUserEvents(event, info, true);
}

// With mask 0x03, events 1 and 2 pass, while event 3 (bit 0x04) is dropped. The early return also
// keeps NotifyBit within its range.
bool isNotifyApp(std::uint8_t event) {
  if (event < WF_EVENT_CONNECTION_SUCCESSFUL || event > WF_EVENT_CONNECTION_REESTABLISHED) return true;
  return isEventNotifyBitSet(GetEventNotificationMask(), NotifyBit(event));
}

bool isEventNotifyBitSet(std::uint8_t notifyMask, std::uint8_t notifyBit) { return (notifyMask & notifyBit) != 0; }

void RenewDhcp() { SetDhcpProgressState(); }
