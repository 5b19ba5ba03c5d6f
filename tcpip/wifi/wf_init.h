// The Wi-Fi driver's start, when the stack initialises the Wi-Fi interface,
// and its end: the configuration record loaded (or defaulted), the module
// reset and identified, its buffers and operating mode set up, the
// connection profile created, the library settings applied (no transmit
// confirmations, every connection event notified, the interface's hardware
// address), the gratuitous-ARP timer created; at the end the record saved.
#pragma once

#include "tcpip/core/tcpip_netif.h"

// The ROM versions of the module model the driver is written for.
inline constexpr std::uint8_t WF_ROM_VERSION_REQUIRED_FIRST = 0x30;
inline constexpr std::uint8_t WF_ROM_VERSION_REQUIRED_SECOND = 0x31;

// False when the module cannot be reached (no wiring) or the timer cannot
// be created; a module of another model stops the firmware.
[[nodiscard]] bool WF_Init(TCPIP_NET_IF* pNetIf);
// An interface address of 02:8a:5c:00:00:00 or of all zeros (none
// configured) takes the module's own address; any other is programmed
// into the module.
void WF_LibInitialize(TCPIP_NET_IF* pNetIf);
// Saves the record. Always true.
bool WF_DeInit(TCPIP_NET_IF* pNetIf);
