// The module's connection algorithm: one set of elements for the whole
// module (how it scans, which channels it tries, how it reacts to a lost
// access point, the power-save intervals), written and read one element per
// management request, and the host-side event notification mask that
// decides which connection events reach the application. The mask is kept
// by the host only; nothing of it is sent to the module.
//
// Every request blocks in the main loop until the module confirms it. A
// rejected set reaches the application as WF_EVENT_ERROR and the next
// element is still sent; a rejected read stops the firmware.
#pragma once

#include <cstdint>

// Bits of the mask, one per connection event.
inline constexpr std::uint8_t WF_NOTIFY_CONNECTION_ATTEMPT_SUCCESSFUL = 0x01;
inline constexpr std::uint8_t WF_NOTIFY_CONNECTION_ATTEMPT_FAILED = 0x02;
inline constexpr std::uint8_t WF_NOTIFY_CONNECTION_TEMPORARILY_LOST = 0x04;
inline constexpr std::uint8_t WF_NOTIFY_CONNECTION_PERMANENTLY_LOST = 0x08;
inline constexpr std::uint8_t WF_NOTIFY_CONNECTION_REESTABLISHED = 0x10;
inline constexpr std::uint8_t WF_NOTIFY_ALL_EVENTS = 0x1F;

// Scan types, and the reconnect actions besides WF_ATTEMPT_TO_RECONNECT
// (wf_registers.h).
inline constexpr std::uint8_t WF_ACTIVE_SCAN = 1;
inline constexpr std::uint8_t WF_PASSIVE_SCAN = 2;
inline constexpr std::uint8_t WF_DO_NOT_ATTEMPT_TO_RECONNECT = 0;

// Confirm of an element read (tCAElementResponseHdr): the confirm's header,
// the element, its data length; the data follows.
inline constexpr std::uint8_t WF_CA_ELEMENT_RESPONSE_HDR_SIZE = 6;

// The scan settings, in host order (the 16-bit values travel most
// significant byte first).
struct t_scanContext {
  std::uint8_t scanType;
  std::uint8_t scanCount;
  std::uint16_t minChannelTime;
  std::uint16_t maxChannelTime;
  std::uint16_t probeDelay;
};

// One element written (its confirm freed) or read. With dataReadAction 1
// the read copies elementDataLength bytes of the element's data; with 0 the
// confirm stays mounted in window 2 for the caller, who reads and frees it.
void LowLevel_CASetElement(std::uint8_t elementId, const std::uint8_t* p_elementData,
                           std::uint8_t elementDataLength);
void LowLevel_CAGetElement(std::uint8_t elementId, std::uint8_t* p_elementData, std::uint8_t elementDataLength,
                           std::uint8_t dataReadAction);

// Five requests: scan type, scan count, minimum and maximum channel time,
// probe delay.
void WF_ScanContextSet(const t_scanContext* p_context);
void WF_ScanContextGet(t_scanContext* p_context);
// Four requests, in this order: retry count (255: for ever),
// deauthentication action, beacon time-out (0: none), beacon time-out
// action.
void WF_ReconnectModeSet(std::uint8_t retryCount, std::uint8_t deauthAction, std::uint8_t beaconTimeout,
                         std::uint8_t beaconTimeoutAction);
void WF_ReconnectModeGet(std::uint8_t* p_retryCount, std::uint8_t* p_deauthAction, std::uint8_t* p_beaconTimeout,
                         std::uint8_t* p_beaconTimeoutAction);
// numChannels channel numbers (0 names none: every channel of the domain).
void WF_ChannelListSet(const std::uint8_t* p_channelList, std::uint8_t numChannels);
// The caller's list has room for WF_MAX_CHANNELS channels: a longer list
// from the module is cut to that, and *p_numChannels says how many were
// stored.
void WF_ChannelListGet(std::uint8_t* p_channelList, std::uint8_t* p_numChannels);
void SetListenInterval(std::uint16_t listenInterval);
void SetDtimInterval(std::uint16_t dtimInterval);

// Sends nothing: stores the mask.
void WF_CASetEventNotificationAction(std::uint8_t eventNotificationAction);
void SetEventNotificationMask(std::uint8_t eventNotificationAction);
[[nodiscard]] std::uint8_t GetEventNotificationMask();
