// The connect sequence, run once when the stack brings the Wi-Fi interface
// up: the connection profile and connection algorithm set from the
// configuration record and fixed values, the security of the record's
// mode, power save off, the gratuitous ARP started, the configuration
// printed, the driver's DHCP handler registered, the connect request, and
// the DHCP client or server switch scheduled. The outcome arrives later as
// the module's indication.
#pragma once

#include <cstdint>

// Fixed values of the sequence.
inline constexpr std::uint8_t WF_CONNECT_SCAN_COUNT = 1;
inline constexpr std::uint16_t WF_CONNECT_MIN_CHANNEL_TIME = 200;
inline constexpr std::uint16_t WF_CONNECT_MAX_CHANNEL_TIME = 400;
inline constexpr std::uint16_t WF_CONNECT_PROBE_DELAY = 20;
inline constexpr std::uint8_t WF_CONNECT_BEACON_TIMEOUT = 40;
inline constexpr std::uint32_t WF_CONNECT_WPA_TIMEOUT = 6000000;
inline constexpr std::uint8_t WF_CONNECT_GRATUITOUS_ARP_SECONDS = 5;

// Every step waits for the module's confirm; a rejected one reaches the
// application as WF_EVENT_ERROR and the sequence goes on.
void Wifi_Connect();
