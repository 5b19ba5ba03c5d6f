#include "tcpip/wifi/wf_power_save.h"

#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tcpip/wifi/wf_connection_algorithm.h"
#include "tcpip/wifi/wf_connection_manager.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_mgmt_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"

namespace {

constexpr char kModule[] = "tcpip/wifi/wf_power_save";

std::uint8_t g_powerSaveState = WF_PS_OFF;
// The module has been allowed into low power.
bool g_psPollActive = false;
// The module was woken for an access and is to be put back to sleep.
bool g_sleepNeeded = false;
// PS-poll was asked for by the application (possibly not applied yet).
bool g_AppPowerSaveModeEnabled = false;

}  // namespace

t_psPollContext g_savedPsPollContext = {0, 0, false};

void WF_GetPowerSaveState(std::uint8_t* p_powerSaveState) { *p_powerSaveState = g_powerSaveState; }
void SetPowerSaveState(std::uint8_t powerSaveState) { g_powerSaveState = powerSaveState; }
void SetAppPowerSaveMode(bool state) { g_AppPowerSaveModeEnabled = state; }
bool GetAppPowerSaveMode() { return g_AppPowerSaveModeEnabled; }
void SetSleepNeeded() { g_sleepNeeded = true; }
void ClearSleepNeeded() { g_sleepNeeded = false; }
bool isSleepNeeded() { return g_sleepNeeded; }

void WFConfigureLowPowerMode(std::uint8_t action) {
  if (action == WF_LOW_POWER_MODE_ON) {
    Write16BitWFRegister(WF_POWER_CTRL_REG, WF_POWER_CTRL_MAY_SLEEP);
    g_psPollActive = true;
    return;
  }
  Write16BitWFRegister(WF_POWER_CTRL_REG, WF_POWER_CTRL_STAY_AWAKE);
  g_psPollActive = false;
  // A module that never reports itself awake would hold every later access
  // here for ever; after a second it is taken as gone. It wakes well within
  // a tick: polled at the bus's rate until the tick moves on, then once a
  // tick, so that a module slow to wake does not keep the bus busy.
  const SYS_TICK start = _SystemTickCount;
  const SYS_TICK limit = WF_WAKE_WAIT_SECONDS * _SystemTickResolution;
  for (;;) {
    Write16BitWFRegister(WF_INDEX_ADDR_REG, WF_WAKE_STATUS_REG);
    if ((Read16BitWFRegister(WF_INDEX_DATA_REG) & WF_WAKE_STATUS_ASLEEP) == 0) return;
    const SYS_TICK waited = static_cast<SYS_TICK>(_SystemTickCount - start);
    if (waited >= limit) _SYS_ASSERT(__LINE__, kModule, "");
    if (waited != 0) WaitForNextTick();
  }
}

void EnsureWFisAwake() {
  if (g_powerSaveState != WF_PS_PS_POLL_DTIM_ENABLED && g_powerSaveState != WF_PS_PS_POLL_DTIM_DISABLED)
    return;
  if (g_psPollActive) WFConfigureLowPowerMode(WF_LOW_POWER_MODE_OFF);
  g_sleepNeeded = true;
  WifiAsyncSetEventPending(ASYNC_POWER_SAVE_REQUEST);
}

void SendPowerModeMsg(const t_wfPwrModeReq* p_powerMode) {
  std::uint8_t header[wf_request_wire::kHeaderSize];
  (void)wf_request_wire::Emit({WF_MGMT_REQUEST_TYPE, WF_SET_POWER_MODE_SUBTYPE},
                              tcpip_wire::MutView(header, sizeof header));
  const std::uint8_t data[sizeof(t_wfPwrModeReq)] = {p_powerMode->mode, p_powerMode->wake, p_powerMode->rcvDtims,
                                                     0};
  SendMgmtMsg(header, sizeof header, data, sizeof data);
  WaitForMgmtResponse(WF_SET_POWER_MODE_SUBTYPE, MGMT_RESP_FREE_MGMT_BUFFER);
}

void WF_PsPollDisable() {
  const t_wfPwrModeReq off = {PS_POLL_DISABLED, 1, 1, 0};
  SendPowerModeMsg(&off);
  g_powerSaveState = WF_PS_OFF;
  WFConfigureLowPowerMode(WF_LOW_POWER_MODE_OFF);
  g_AppPowerSaveModeEnabled = false;
}

void WF_PsPollEnable(const t_psPollContext* p_context) {
  // Taken by value first: the power-save task passes the saved context
  // itself. It is saved on both paths, so that the enable the application
  // made while connected is the one applied again after a reconnection
  // (kept only on the disconnected path, a reconnection would apply
  // whatever an earlier enable had left, or zero intervals).
  const t_psPollContext context = *p_context;
  g_savedPsPollContext = context;
  if (!WFisConnected()) {
    g_AppPowerSaveModeEnabled = true;
    return;
  }
  SetListenInterval(context.listenInterval);
  SetDtimInterval(context.dtimInterval);
  const t_wfPwrModeReq on = {PS_POLL_ENABLED, 0, static_cast<std::uint8_t>(context.useDtim ? 1 : 0), 0};
  SendPowerModeMsg(&on);
  g_powerSaveState = context.useDtim ? WF_PS_PS_POLL_DTIM_ENABLED : WF_PS_PS_POLL_DTIM_DISABLED;
  WFConfigureLowPowerMode(WF_LOW_POWER_MODE_ON);
  g_AppPowerSaveModeEnabled = true;
}
