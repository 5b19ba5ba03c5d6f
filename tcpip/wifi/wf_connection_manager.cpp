/*
 * Sends the connect, disconnect and state requests, and keeps one flag with the host's view of the
 * link. Each request is followed by a wait for the confirm of the same subtype. Reading the state
 * also refreshes the flag, and WF_Disconnect reads the state first, so it refreshes the flag too.
 * WFisConnected answers from the flag alone, without asking the module.
 */
#include "tcpip/wifi/wf_connection_manager.h"

#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"

namespace {

bool g_LogicalConnection = false;

[[nodiscard]] bool IsConnectedState(std::uint8_t state) {
  return state == WF_CSTATE_CONNECTED_INFRASTRUCTURE || state == WF_CSTATE_CONNECTED_ADHOC;
}

// The module disconnects only from a connection it holds; asking while it
// is still connecting or reconnecting would abort that attempt.
[[nodiscard]] bool isDisconnectAllowed() {
  // This read sends a request of its own and sets the logical flag as a side effect.
  std::uint8_t state = 0;
  WF_ConnectionStateGet(&state);
  return IsConnectedState(state);
}

}  // namespace

void WF_Connect() {
  std::uint8_t request[wf_request_wire::kConnectSize];
  const wf_request_wire::RequestMut r(tcpip_wire::MutView(request, sizeof request));
  r.SetType(WF_MGMT_REQUEST_TYPE);
  r.SetSubtype(WF_CM_CONNECT_SUBYTPE);
  r.SetConnectProfile(WF_CP_PROFILE_ID);
  SendMgmtMsg(request, sizeof request, nullptr, 0);
  // The confirm answers the request, not the connection attempt, so the logical flag is left alone
  // here.
  WaitForMgmtResponse(WF_CM_CONNECT_SUBYTPE, MGMT_RESP_FREE_MGMT_BUFFER);
}

std::uint16_t WF_Disconnect() {
  if (!isDisconnectAllowed()) return WF_ERROR_DISCONNECT_FAILED;
  std::uint8_t request[wf_request_wire::kHeaderSize];
  (void)wf_request_wire::Emit({WF_MGMT_REQUEST_TYPE, WF_CM_DISCONNECT_SUBYTPE}, tcpip_wire::MutView(request, sizeof request));
  SendMgmtMsg(request, sizeof request, nullptr, 0);
  WaitForMgmtResponse(WF_CM_DISCONNECT_SUBYTPE, MGMT_RESP_FREE_MGMT_BUFFER);
  // The state read above left the flag up, and nothing here lowers it; that takes a later state
  // read or SetLogicalConnectionState.
  return WF_SUCCESS;
}

void WF_ConnectionStateGet(std::uint8_t* p_state) {
  std::uint8_t request[wf_request_wire::kHeaderSize];
  (void)wf_request_wire::Emit({WF_MGMT_REQUEST_TYPE, WF_CM_GET_CONNECTION_STATUS_SUBYTPE},
                              tcpip_wire::MutView(request, sizeof request));
  std::uint8_t data[wf_confirm_wire::kConnectionStateSize];
  SendMgmtMsg(request, sizeof request, nullptr, 0);
  WaitForMgmtResponseAndReadData(WF_CM_GET_CONNECTION_STATUS_SUBYTPE, sizeof data, wf_confirm_wire::kConnectionState,
                                 data);
  *p_state = data[0];
  SetLogicalConnectionState(IsConnectedState(data[0]));
}

bool WFisConnected() { return g_LogicalConnection; }

void SetLogicalConnectionState(bool state) { g_LogicalConnection = state; }

void WF_ConnectContextGet(t_wfConnectContext* p_ctx) {
  // The message is unpacked by position: byte 0 is the channel, bytes 1 to 6 are the BSSID in the
  // order received.
  std::uint8_t context[sizeof(t_wfConnectContext)];
  SendGetParamMsg(PARAM_CONNECT_CONTEXT, context, sizeof context);
  p_ctx->channel = context[0];
  for (std::uint32_t k = 0; k < sizeof p_ctx->bssid; ++k) p_ctx->bssid[k] = context[1 + k];
}
