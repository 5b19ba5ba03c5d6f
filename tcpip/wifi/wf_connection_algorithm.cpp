#include "tcpip/wifi/wf_connection_algorithm.h"

namespace {

std::uint8_t g_EventNotificationAction = WF_NOTIFY_ALL_EVENTS;

}  // namespace

void WF_CASetEventNotificationAction(std::uint8_t eventNotificationAction) {
  SetEventNotificationMask(eventNotificationAction);
}

void SetEventNotificationMask(std::uint8_t eventNotificationAction) {
  g_EventNotificationAction = eventNotificationAction;
}

std::uint8_t GetEventNotificationMask() { return g_EventNotificationAction; }
