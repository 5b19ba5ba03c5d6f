/*
 * Answers each call with false, never reading the handle, so any value will do.
 */
#include "tcpip/services/dhcp_hooks.h"

bool DHCPServerEnable(TCPIP_NET_HANDLE /*hNet*/) { return false; }

bool DHCPServerDisable(TCPIP_NET_HANDLE /*hNet*/) { return false; }

bool ZCLLEnable(TCPIP_NET_HANDLE /*hNet*/) { return false; }
