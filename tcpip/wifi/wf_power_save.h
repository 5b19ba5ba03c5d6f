// Power save of the WRX700 module: the host's power-save state, the switch
// into and out of low power through the power control register, the wake
// before every access that needs the module awake, the power-mode request
// that turns PS-poll on (offered to the application; nothing in this
// firmware calls it) or off (the connect sequence's), and the power-save
// task that applies a deferred enable and lets the module sleep again.
#pragma once

#include <cstdint>

// Power-save states. Nothing in this firmware enters hibernation; the SPI
// layer refuses transfers in that state.
enum : std::uint8_t {
  WF_PS_HIBERNATE = 1,
  WF_PS_PS_POLL_DTIM_ENABLED = 2,
  WF_PS_PS_POLL_DTIM_DISABLED = 3,
  WF_PS_OFF = 4,
};

// Values of WFConfigureLowPowerMode's action.
inline constexpr std::uint8_t WF_LOW_POWER_MODE_ON = 1;
inline constexpr std::uint8_t WF_LOW_POWER_MODE_OFF = 0;

// The longest the host waits for the module to report itself awake, in
// ticks-per-second units: one second.
inline constexpr std::uint32_t WF_WAKE_WAIT_SECONDS = 1;

void WF_GetPowerSaveState(std::uint8_t* p_powerSaveState);
void SetPowerSaveState(std::uint8_t powerSaveState);
void SetAppPowerSaveMode(bool state);
[[nodiscard]] bool GetAppPowerSaveMode();
void SetSleepNeeded();
void ClearSleepNeeded();
[[nodiscard]] bool isSleepNeeded();

// WF_LOW_POWER_MODE_ON lets the module enter low power; any other value
// wakes it and waits until it reports itself awake (at most one second,
// then an assertion: a module that stays asleep answers nothing).
void WFConfigureLowPowerMode(std::uint8_t action);

// The data of the power-mode request (management subtype 7).
struct t_wfPwrModeReq {
  std::uint8_t mode;  // PS_POLL_ENABLED or PS_POLL_DISABLED
  std::uint8_t wake;
  std::uint8_t rcvDtims;
  std::uint8_t reserved;  // sent as 0
};
static_assert(sizeof(t_wfPwrModeReq) == 4, "the 4 bytes of the power-mode request");

// Sends the power-mode request and waits for its confirm (a rejection
// reaches the application as WF_EVENT_ERROR).
void SendPowerModeMsg(const t_wfPwrModeReq* p_powerMode);

// The listen interval and DTIM interval PS-poll runs with, and whether the
// module wakes for every DTIM.
struct t_psPollContext {
  std::uint16_t listenInterval;
  std::uint16_t dtimInterval;
  bool useDtim;
};
// The context of the application's last enable, applied again whenever the
// connection comes up (with DHCP: when DHCP reports a lease).
extern t_psPollContext g_savedPsPollContext;

// PS-poll on. While the logical connection is down nothing is sent: the
// context is kept, and the power-save task applies it once the connection
// is up (and, on an interface with a DHCP client, has its lease). While it
// is up: the listen and DTIM intervals, the power-mode request (mode on, no
// wake, DTIMs as asked), state WF_PS_PS_POLL_DTIM_ENABLED or _DISABLED, the
// module allowed into low power. Either way application power save is on.
void WF_PsPollEnable(const t_psPollContext* p_context);
// PS-poll off: the request (mode off, wake, DTIMs), state WF_PS_OFF, the
// module woken, application power save off.
void WF_PsPollDisable();

// Before an access that needs the module awake: in the PS-poll states the
// module is woken if it may be asleep, and the power-save task is scheduled
// to let it sleep again afterwards. In any other state nothing happens.
void EnsureWFisAwake();

// The power-save task (async job ASYNC_POWER_SAVE_REQUEST), run by the
// stack's pass over the async task and never inside a management wait: it
// sends requests of its own. Inside an open exchange it sends nothing and
// keeps its bit for the next pass. With application power save on, one
// step per run: a DHCP lease applies the saved enable; else a connection
// change wakes the module (down) or applies the saved enable (up, without
// a DHCP client); else a module woken for an access is allowed back into
// low power while the connection is up and no DHCP renewal runs.
void PowerSaveTask();
