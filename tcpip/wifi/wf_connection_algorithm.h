// The module's connection algorithm, host side: the event notification
// mask that decides which connection events reach the application. The
// mask is kept by the host only; nothing of it is sent to the module.
#pragma once

#include <cstdint>

// Bits of the mask, one per connection event.
inline constexpr std::uint8_t WF_NOTIFY_CONNECTION_ATTEMPT_SUCCESSFUL = 0x01;
inline constexpr std::uint8_t WF_NOTIFY_CONNECTION_ATTEMPT_FAILED = 0x02;
inline constexpr std::uint8_t WF_NOTIFY_CONNECTION_TEMPORARILY_LOST = 0x04;
inline constexpr std::uint8_t WF_NOTIFY_CONNECTION_PERMANENTLY_LOST = 0x08;
inline constexpr std::uint8_t WF_NOTIFY_CONNECTION_REESTABLISHED = 0x10;
inline constexpr std::uint8_t WF_NOTIFY_ALL_EVENTS = 0x1F;

// Sends nothing: stores the mask.
void WF_CASetEventNotificationAction(std::uint8_t eventNotificationAction);
void SetEventNotificationMask(std::uint8_t eventNotificationAction);
[[nodiscard]] std::uint8_t GetEventNotificationMask();
