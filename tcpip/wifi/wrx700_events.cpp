/*
 * Two static records join the module's interrupt, the stack and the application. An interrupt
 * passes through WRX700_ISR, which marks pending events and calls the registered handler before
 * the driver's own interrupt handling runs; the stack then polls and acknowledges the mark. Wi-Fi
 * events take a separate path through one-event slots that are emptied by reading, yet they wake
 * the stack through the same handler. Initialisation comes first, since it empties both records;
 * handler and reporting are set after it.
 */
#include "tcpip/wifi/wrx700_events.h"

#include "system/sys_int.h"
#include "tcpip/wifi/wf_driver_com_24g.h"
#include "tcpip/wifi/wf_eint.h"

namespace {

constexpr SYS_INT_SOURCE kSource = PLIB_INT_SOURCE_EXTERNAL_1;

WRX700_EV_GROUP_DCPT _wrxGroupDcpt = {false, TCPIP_EV_NONE, nullptr, nullptr};
WRX700_USR_EV_DCPT _wrxUsrEvent = {0, 0, 0, 0};

void ClearGroup() {
  _wrxGroupDcpt._wrxNotifyFnc = nullptr;
  _wrxGroupDcpt._wrxNotifyParam = nullptr;
  _wrxGroupDcpt._wrxEnabledEvents = false;
  _wrxGroupDcpt._wrxPendingEvents = TCPIP_EV_NONE;
}

// Reading consumes the event: a slot holding code 3 and info 7 answers 3 and stores 7, and the
// next call answers 0 and stores 0. With a null pointer the info is dropped along with the code.
std::uint16_t TakeSlot(std::uint8_t* code, std::uint16_t* info, std::uint16_t* pEventInfo) {
  const std::uint16_t event = *code;
  if (pEventInfo != nullptr) *pEventInfo = *info;
  *code = 0;
  *info = 0;
  return event;
}

}  // namespace

TCPIP_MAC_EVENT_RESULT WRX700_MACEventInit(TCPIP_MAC_HANDLE, unsigned intPri, unsigned intSubPri) {
  (void)SYS_INT_SourceDisable(kSource);
  SYS_INT_SourceStatusClear(kSource);
  SYS_INT_PrioritySet(kSource, static_cast<SYS_INT_PRIORITY>(intPri));
  SYS_INT_SubprioritySet(kSource, static_cast<SYS_INT_SUBPRIORITY>(intSubPri));
  SYS_INT_DynamicRegister(kSource, WRX700_ISR, nullptr);
  // The source is still masked here, so the routine cannot run on a half-emptied group.
  ClearGroup();
  _wrxUsrEvent = WRX700_USR_EV_DCPT{0, 0, 0, 0};
  return TCPIP_MAC_EVRES_OK;
}

TCPIP_MAC_EVENT_RESULT WRX700_MACEventDeInit(TCPIP_MAC_HANDLE) {
  (void)SYS_INT_SourceDisable(kSource);
  SYS_INT_SourceStatusClear(kSource);
  SYS_INT_DynamicRegister(kSource, nullptr, nullptr);
  // With the handler gone, a Wi-Fi event stored later still fills its slot but calls nobody.
  ClearGroup();
  return TCPIP_MAC_EVRES_OK;
}

TCPIP_MAC_EVENT_RESULT WRX700_MACEventSetNotifyEvents(TCPIP_MAC_HANDLE, TCPIP_MAC_EVENT_GROUP tcpEvGroup,
                                                      TCPIP_EVENT) {
  if (tcpEvGroup != TCPIP_MAC_EVGROUP_ALL) return TCPIP_MAC_EVRES_GROUP_ERR;
  // Set before the line is enabled, because WRX700_ISR neither marks nor reports an interrupt
  // while this is false.
  _wrxGroupDcpt._wrxEnabledEvents = true;
  // The line may already be low for a request signalled while it was
  // masked: enabling goes through the call that takes such a request.
  WF_EintEnable();
  return TCPIP_MAC_EVRES_OK;
}

TCPIP_MAC_EVENT_RESULT WRX700_MACEventClearNotifyEvents(TCPIP_MAC_HANDLE, TCPIP_MAC_EVENT_GROUP, TCPIP_EVENT) {
  (void)SYS_INT_SourceDisable(kSource);
  // The handler and any pending events stay, so they can still be read and acknowledged.
  _wrxGroupDcpt._wrxEnabledEvents = false;
  return TCPIP_MAC_EVRES_OK;
}

TCPIP_MAC_EVENT_RESULT WRX700_MACEventAck(TCPIP_MAC_HANDLE, TCPIP_MAC_EVENT_GROUP, TCPIP_EVENT) {
  if (_wrxGroupDcpt._wrxPendingEvents == TCPIP_EV_NONE) return TCPIP_MAC_EVRES_ACK_NONE;
  _wrxGroupDcpt._wrxPendingEvents = TCPIP_EV_NONE;
  return TCPIP_MAC_EVRES_ACK_OK;
}

TCPIP_EVENT WRX700_MACEventGetPending(TCPIP_MAC_HANDLE, TCPIP_MAC_EVENT_GROUP) {
  return _wrxGroupDcpt._wrxPendingEvents;
}

TCPIP_MAC_EVENT_RESULT WRX700_MACEventSetNotifyHandler(TCPIP_MAC_HANDLE, TCPIP_MAC_EVENT_GROUP tcpEvGroup,
                                                       pMacEventF eventHandler, void* hParam) {
  if (tcpEvGroup != TCPIP_MAC_EVGROUP_ALL) return TCPIP_MAC_EVRES_GROUP_ERR;
  if (!_wrxGroupDcpt._wrxEnabledEvents) {
    _wrxGroupDcpt._wrxNotifyFnc = eventHandler;
    _wrxGroupDcpt._wrxNotifyParam = hParam;
    return TCPIP_MAC_EVRES_OK;
  }
  // The routine calls the handler: it is changed with the source masked.
  const bool wasEnabled = SYS_INT_SourceDisable(kSource);
  // Handler and parameter must change as a pair: an interrupt between the two stores would call
  // the new handler with the old parameter.
  _wrxGroupDcpt._wrxNotifyFnc = eventHandler;
  _wrxGroupDcpt._wrxNotifyParam = hParam;
  SYS_INT_SourceStatusClear(kSource);
  // Clearing the flag may have dropped an edge the module already gave;
  // the enable takes the request again from the line's level.
  if (wasEnabled) WF_EintEnable();
  return TCPIP_MAC_EVRES_OK;
}

void WRX700_ISR(void*) {
  if (_wrxGroupDcpt._wrxEnabledEvents) {
    // Both events are marked whatever the cause, so the handler cannot tell receive from transmit
    // by them.
    _wrxGroupDcpt._wrxPendingEvents = TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE;
    if (_wrxGroupDcpt._wrxNotifyFnc != nullptr)
      _wrxGroupDcpt._wrxNotifyFnc(_wrxGroupDcpt._wrxNotifyParam, _wrxGroupDcpt._wrxPendingEvents);
  }
  (void)SYS_INT_SourceDisable(kSource);
  SYS_INT_SourceStatusClear(kSource);
  WFEintHandler();
}

void WRX700_SetUserEvents(std::uint8_t event, std::uint16_t eventInfo, bool isMgmt) {
  if (isMgmt) {
    _wrxUsrEvent.mgmtEvents = event;
    _wrxUsrEvent.mgmtEventInfo = eventInfo;
  } else {
    _wrxUsrEvent.trafficEvents = event;
    _wrxUsrEvent.trafficEventInfo = eventInfo;
  }
  // Reporting need not be on for this call, and the events passed may be TCPIP_EV_NONE, for
  // instance just after an acknowledge.
  if (_wrxGroupDcpt._wrxNotifyFnc != nullptr)
    _wrxGroupDcpt._wrxNotifyFnc(_wrxGroupDcpt._wrxNotifyParam, _wrxGroupDcpt._wrxPendingEvents);
}

std::uint16_t WRX700_GetMgmtEvents(std::uint16_t* pEventInfo) {
  return TakeSlot(&_wrxUsrEvent.mgmtEvents, &_wrxUsrEvent.mgmtEventInfo, pEventInfo);
}

std::uint16_t WRX700_GetTrafficEvents(std::uint16_t* pEventInfo) {
  return TakeSlot(&_wrxUsrEvent.trafficEvents, &_wrxUsrEvent.trafficEventInfo, pEventInfo);
}
