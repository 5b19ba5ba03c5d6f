// The Wi-Fi connection manager: asks the module to connect with its
// connection profile or to disconnect, reads the module's connection state
// and the context of the current connection, and keeps the logical
// connection flag, the host's own view of whether the link is up (what the
// stack sees as the interface's link state).
#pragma once

#include <cstdint>

// The current connection as the module sends it: its channel and the
// access point's BSSID.
struct t_wfConnectContext {
  std::uint8_t channel;
  std::uint8_t bssid[6];
};
static_assert(sizeof(t_wfConnectContext) == 7, "the 7 bytes of the connect context");

// Connects with profile 1; the outcome arrives later as an indication.
void WF_Connect();
// WF_SUCCESS once the module confirmed (whatever its result, which a
// rejection reports to the application); WF_ERROR_DISCONNECT_FAILED without
// a request unless the module reports itself connected.
[[nodiscard]] std::uint16_t WF_Disconnect();
// The module's connection state (WF_CSTATE_*); the logical flag follows it:
// up for the two connected states, down for every other.
void WF_ConnectionStateGet(std::uint8_t* p_state);
[[nodiscard]] bool WFisConnected();
void SetLogicalConnectionState(bool state);
void WF_ConnectContextGet(t_wfConnectContext* p_ctx);
