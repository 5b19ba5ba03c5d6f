/*
 * Reads and writes the module's connection algorithm elements and keeps the host's event mask. The
 * public setters and getters go through small 8-bit and 16-bit helpers to the two low-level calls,
 * each of which sends one management request and waits for its confirm before it returns. The
 * channel list is the exception on the read side: its confirm stays in the receive buffer, and the
 * reader checks, copies and frees it itself. The mask is a plain variable here and takes no
 * request.
 */
#include "tcpip/wifi/wf_connection_algorithm.h"

#include "system/sys_debug.h"
#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_driver_raw_24g.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_connection_algorithm";

// Holds all five event bits (0x1F) until a caller stores another mask.
std::uint8_t g_EventNotificationAction = WF_NOTIFY_ALL_EVENTS;

// The header ends where the element's data begins, so its size is the offset of the data.
constexpr std::uint8_t kSetHeaderSize = wf_request_wire::kCaData;
constexpr std::uint8_t kGetHeaderSize = wf_request_wire::kCaData;
// WF_ChannelListGet sizes its header buffer with the public constant but reads the list from the
// wire offset; the two must agree or the list would be read from the wrong place.
static_assert(WF_CA_ELEMENT_RESPONSE_HDR_SIZE == wf_confirm_wire::kCaData);

void SetU8(std::uint8_t elementId, std::uint8_t value) { LowLevel_CASetElement(elementId, &value, 1); }

// 16-bit elements travel most significant byte first.
void SetU16(std::uint8_t elementId, std::uint16_t value) {
  // Shifting gives the same bytes on a host of either byte order: 400 is 0x0190 and goes out as
  // 0x01, 0x90.
  const std::uint8_t data[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  LowLevel_CASetElement(elementId, data, sizeof data);
}

std::uint8_t GetU8(std::uint8_t elementId) {
  std::uint8_t value = 0;
  LowLevel_CAGetElement(elementId, &value, 1, 1);
  return value;
}

std::uint16_t GetU16(std::uint8_t elementId) {
  std::uint8_t data[2] = {};
  LowLevel_CAGetElement(elementId, data, sizeof data, 1);
  // The reverse of SetU16: 0x01, 0x90 gives 0x0190, which is 400.
  return static_cast<std::uint16_t>((data[0] << 8) | data[1]);
}

}  // namespace

void LowLevel_CASetElement(std::uint8_t elementId, const std::uint8_t* p_elementData,
                           std::uint8_t elementDataLength) {
  // Only the header is built here; the element's data goes to SendMgmtMsg from the caller's own
  // buffer.
  std::uint8_t header[kSetHeaderSize];
  const wf_request_wire::RequestMut r(tcpip_wire::MutView(header, sizeof header));
  r.SetType(WF_MGMT_REQUEST_TYPE);
  r.SetSubtype(WF_CA_SET_ELEMENT_SUBTYPE);
  r.SetCaElement(elementId);
  r.SetCaLength(elementDataLength);
  SendMgmtMsg(header, sizeof header, p_elementData, elementDataLength);
  WaitForMgmtResponse(WF_CA_SET_ELEMENT_SUBTYPE, MGMT_RESP_FREE_MGMT_BUFFER);
}

void LowLevel_CAGetElement(std::uint8_t elementId, std::uint8_t* p_elementData, std::uint8_t elementDataLength,
                           std::uint8_t dataReadAction) {
  std::uint8_t header[kGetHeaderSize];
  const wf_request_wire::RequestMut r(tcpip_wire::MutView(header, sizeof header));
  r.SetType(WF_MGMT_REQUEST_TYPE);
  r.SetSubtype(WF_CA_GET_ELEMENT_SUBTYPE);
  r.SetCaElement(elementId);
  // A read carries no data, but the header array starts uninitialised, so the zero has to be
  // written.
  r.SetCaLength(0);
  SendMgmtMsg(header, sizeof header, nullptr, 0);
  if (dataReadAction == 1) {
    WaitForMgmtResponseAndReadData(WF_CA_GET_ELEMENT_SUBTYPE, elementDataLength, wf_confirm_wire::kCaData,
                                   p_elementData);
  } else {
    // The caller now owns the mounted confirm and must end with DeallocateMgmtRxBuffer, as
    // WF_ChannelListGet does.
    WaitForMgmtResponse(WF_CA_GET_ELEMENT_SUBTYPE, MGMT_RESP_KEEP_MGMT_BUFFER);
  }
}

// The settings are not applied as one unit: if the module rejects one element, the others still
// change, so old and new values can end up mixed.
void WF_ScanContextSet(const t_scanContext* p_context) {
  SetU8(WF_CA_ELEMENT_SCANTYPE, p_context->scanType);
  SetU8(WF_CA_ELEMENT_SCAN_COUNT, p_context->scanCount);
  SetU16(WF_CA_ELEMENT_MIN_CHANNEL_TIME, p_context->minChannelTime);
  SetU16(WF_CA_ELEMENT_MAX_CHANNEL_TIME, p_context->maxChannelTime);
  SetU16(WF_CA_ELEMENT_PROBE_DELAY, p_context->probeDelay);
}

void WF_ScanContextGet(t_scanContext* p_context) {
  p_context->scanType = GetU8(WF_CA_ELEMENT_SCANTYPE);
  p_context->scanCount = GetU8(WF_CA_ELEMENT_SCAN_COUNT);
  p_context->minChannelTime = GetU16(WF_CA_ELEMENT_MIN_CHANNEL_TIME);
  p_context->maxChannelTime = GetU16(WF_CA_ELEMENT_MAX_CHANNEL_TIME);
  p_context->probeDelay = GetU16(WF_CA_ELEMENT_PROBE_DELAY);
}

void WF_ReconnectModeSet(std::uint8_t retryCount, std::uint8_t deauthAction, std::uint8_t beaconTimeout,
                         std::uint8_t beaconTimeoutAction) {
  SetU8(WF_CA_ELEMENT_LIST_RETRY_COUNT, retryCount);
  SetU8(WF_CA_ELEMENT_DEAUTH_ACTION, deauthAction);
  SetU8(WF_CA_ELEMENT_BEACON_TIMEOUT, beaconTimeout);
  SetU8(WF_CA_ELEMENT_BEACON_TIMEOUT_ACTION, beaconTimeoutAction);
}

void WF_ReconnectModeGet(std::uint8_t* p_retryCount, std::uint8_t* p_deauthAction, std::uint8_t* p_beaconTimeout,
                         std::uint8_t* p_beaconTimeoutAction) {
  *p_retryCount = GetU8(WF_CA_ELEMENT_LIST_RETRY_COUNT);
  *p_deauthAction = GetU8(WF_CA_ELEMENT_DEAUTH_ACTION);
  *p_beaconTimeout = GetU8(WF_CA_ELEMENT_BEACON_TIMEOUT);
  *p_beaconTimeoutAction = GetU8(WF_CA_ELEMENT_BEACON_TIMEOUT_ACTION);
}

// With nullptr and 0, as the connect sequence passes them, the request is the header alone with a
// length of 0.
void WF_ChannelListSet(const std::uint8_t* p_channelList, std::uint8_t numChannels) {
  LowLevel_CASetElement(WF_CA_ELEMENT_CHANNEL_LIST, p_channelList, numChannels);
}

void WF_ChannelListGet(std::uint8_t* p_channelList, std::uint8_t* p_numChannels) {
  // The number of channels is known only from the confirm's header, so no length can be given for
  // a direct copy.
  LowLevel_CAGetElement(WF_CA_ELEMENT_CHANNEL_LIST, nullptr, 0, 0);
  // The confirm was left mounted: its header is checked here as a read
  // with a copy would check it (a failed read is a protocol failure), and
  // the module's count is not trusted with the caller's buffer: it may
  // name up to 255 channels, the buffer holds WF_MAX_CHANNELS.
  std::uint8_t header[WF_CA_ELEMENT_RESPONSE_HDR_SIZE] = {};
  if (g_MgmtRxMsgLength < sizeof header) _SYS_ASSERT(__LINE__, kModule, "");
  RawRead(RAW_MGMT_RX_ID, 0, sizeof header, header);
  const tcpip_wire::View h(header, sizeof header);
  if (tMgmtMsgRxHdr(h).Result() != WF_SUCCESS || h.U8(wf_confirm_wire::kCaElement) != WF_CA_ELEMENT_CHANNEL_LIST)
    _SYS_ASSERT(__LINE__, kModule, "");
  std::uint8_t count = h.U8(wf_confirm_wire::kCaLength);
  if (count > WF_MAX_CHANNELS) count = WF_MAX_CHANNELS;
  // The count is already cut here, so the message only has to hold what will be copied: 11
  // channels need 6 + 11 = 17 bytes.
  if (g_MgmtRxMsgLength < sizeof header + count) _SYS_ASSERT(__LINE__, kModule, "");
  // An empty list leaves the caller's buffer untouched; only the count is written.
  if (count != 0) RawRead(RAW_MGMT_RX_ID, wf_confirm_wire::kCaData, count, p_channelList);
  *p_numChannels = count;
  // The buffer may be freed only after the last RawRead from it.
  DeallocateMgmtRxBuffer();
}

void SetListenInterval(std::uint16_t listenInterval) { SetU16(WF_CA_ELEMENT_LISTEN_INTERVAL, listenInterval); }

void SetDtimInterval(std::uint16_t dtimInterval) { SetU16(WF_CA_ELEMENT_DTIM_INTERVAL, dtimInterval); }

void WF_CASetEventNotificationAction(std::uint8_t eventNotificationAction) {
  SetEventNotificationMask(eventNotificationAction);
}

void SetEventNotificationMask(std::uint8_t eventNotificationAction) {
  // The new mask replaces the old one whole. To drop one event, take the current mask and clear
  // its bit: 0x1F without 0x04 is 0x1B.
  g_EventNotificationAction = eventNotificationAction;
}

std::uint8_t GetEventNotificationMask() { return g_EventNotificationAction; }
