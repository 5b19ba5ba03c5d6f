// The DHCP server and the link-local (zero-configuration) address service
// are not part of this system. The stack's address-service logic and the
// Wi-Fi connection profile still call them, so these entry points stand in
// their place: none has any effect and each reports failure, and the
// callers fall back to the DHCP client or to the interface's static
// address.
#pragma once

#include "tcpip/core/tcpip_stack.h"

// False: no DHCP server starts (the Wi-Fi profile ignores the result).
bool DHCPServerEnable(TCPIP_NET_HANDLE hNet);
// False: there is none to stop.
bool DHCPServerDisable(TCPIP_NET_HANDLE hNet);
// False: no link-local address; a stopped DHCP client leaves the interface
// on its static address.
bool ZCLLEnable(TCPIP_NET_HANDLE hNet);
