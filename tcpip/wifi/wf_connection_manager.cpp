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
  std::uint8_t state = 0;
  WF_ConnectionStateGet(&state);
  return IsConnectedState(state);
}

}  // namespace

void WF_Connect() {
  const std::uint8_t request[] = {WF_MGMT_REQUEST_TYPE, WF_CM_CONNECT_SUBYTPE, WF_CP_PROFILE_ID, 0};
  SendMgmtMsg(request, sizeof request, nullptr, 0);
  WaitForMgmtResponse(WF_CM_CONNECT_SUBYTPE, MGMT_RESP_FREE_MGMT_BUFFER);
}

std::uint16_t WF_Disconnect() {
  if (!isDisconnectAllowed()) return WF_ERROR_DISCONNECT_FAILED;
  const std::uint8_t request[] = {WF_MGMT_REQUEST_TYPE, WF_CM_DISCONNECT_SUBYTPE};
  SendMgmtMsg(request, sizeof request, nullptr, 0);
  WaitForMgmtResponse(WF_CM_DISCONNECT_SUBYTPE, MGMT_RESP_FREE_MGMT_BUFFER);
  return WF_SUCCESS;
}

void WF_ConnectionStateGet(std::uint8_t* p_state) {
  const std::uint8_t request[] = {WF_MGMT_REQUEST_TYPE, WF_CM_GET_CONNECTION_STATUS_SUBYTPE};
  std::uint8_t data[MGMT_RX_CONNECTION_STATE_SIZE];
  SendMgmtMsg(request, sizeof request, nullptr, 0);
  WaitForMgmtResponseAndReadData(WF_CM_GET_CONNECTION_STATUS_SUBYTPE, sizeof data, MGMT_RX_CONNECTION_STATE_INDEX,
                                 data);
  *p_state = data[0];
  SetLogicalConnectionState(IsConnectedState(data[0]));
}

bool WFisConnected() { return g_LogicalConnection; }

void SetLogicalConnectionState(bool state) { g_LogicalConnection = state; }

void WF_ConnectContextGet(t_wfConnectContext* p_ctx) {
  std::uint8_t context[sizeof(t_wfConnectContext)];
  SendGetParamMsg(PARAM_CONNECT_CONTEXT, context, sizeof context);
  p_ctx->channel = context[0];
  for (std::uint32_t k = 0; k < sizeof p_ctx->bssid; ++k) p_ctx->bssid[k] = context[1 + k];
}
