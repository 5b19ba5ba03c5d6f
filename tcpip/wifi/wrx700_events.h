// The Wi-Fi driver's stack-event group and its user-event store.
//
// The module's interrupt routine (WRX700_ISR) marks receive and transmit
// events and calls the handler the stack registered; the stack reads and
// acknowledges them. Wi-Fi events (connection results, errors) are stored
// for the application in two one-event slots, a traffic slot and a
// management slot; a new event replaces an unread one, and storing one
// calls the stack's handler so that the application's stack client runs.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_mac.h"

// The event group, one instance. The handler is called at interrupt level
// (priority 3) as well as from the main loop, so it must be callable from
// both.
struct WRX700_EV_GROUP_DCPT {
  bool _wrxEnabledEvents;                 // event reporting on
  volatile TCPIP_EVENT _wrxPendingEvents; // raised and not acknowledged
  pMacEventF _wrxNotifyFnc;               // the stack's handler, or none
  void* _wrxNotifyParam;                  // its parameter
};

// The user-event slots; code 0 means none. Main loop only.
struct WRX700_USR_EV_DCPT {
  std::uint8_t trafficEvents;
  std::uint16_t trafficEventInfo;
  std::uint8_t mgmtEvents;
  std::uint16_t mgmtEventInfo;
};

// Registers WRX700_ISR on the module's interrupt source with the given
// priority (the source masked, its flag cleared), and empties the group and
// both slots.
TCPIP_MAC_EVENT_RESULT WRX700_MACEventInit(TCPIP_MAC_HANDLE hMac, unsigned intPri, unsigned intSubPri);
// Masks the source, removes the routine and the handler, events off.
TCPIP_MAC_EVENT_RESULT WRX700_MACEventDeInit(TCPIP_MAC_HANDLE hMac);
// Group ALL only (else TCPIP_MAC_EVRES_GROUP_ERR): events on and the line
// enabled. Every event the driver raises is reported, whatever the set.
TCPIP_MAC_EVENT_RESULT WRX700_MACEventSetNotifyEvents(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP tcpEvGroup,
                                                      TCPIP_EVENT tcpSetEv);
// Any group: the source masked and events off.
TCPIP_MAC_EVENT_RESULT WRX700_MACEventClearNotifyEvents(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP tcpEvGroup,
                                                        TCPIP_EVENT tcpClrEv);
// Clears every pending event: TCPIP_MAC_EVRES_ACK_OK when there were some,
// TCPIP_MAC_EVRES_ACK_NONE when not.
TCPIP_MAC_EVENT_RESULT WRX700_MACEventAck(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP tcpEvGroup,
                                          TCPIP_EVENT tcpAckEv);
[[nodiscard]] TCPIP_EVENT WRX700_MACEventGetPending(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP tcpEvGroup);
// Group ALL only: stores the handler and its parameter, with the source
// masked meanwhile when events are on.
TCPIP_MAC_EVENT_RESULT WRX700_MACEventSetNotifyHandler(TCPIP_MAC_HANDLE hMac, TCPIP_MAC_EVENT_GROUP tcpEvGroup,
                                                       pMacEventF eventHandler, void* hParam);
// The module's interrupt routine (external interrupt 1).
void WRX700_ISR(void* p);

// Stores a Wi-Fi event in the management slot (isMgmt) or the traffic
// slot, replacing an unread one, then calls the stack's handler with the
// current pending events.
void WRX700_SetUserEvents(std::uint8_t event, std::uint16_t eventInfo, bool isMgmt);
// The slot's code (0 when none), its info where the pointer points (when
// given); both cleared.
[[nodiscard]] std::uint16_t WRX700_GetMgmtEvents(std::uint16_t* pEventInfo);
[[nodiscard]] std::uint16_t WRX700_GetTrafficEvents(std::uint16_t* pEventInfo);
