// What the driver asked of the DHCP client (dhcp_doubles.cpp): "register",
// "client on", "client off", "server on", "server off", in order, and the
// handler it registered.
#pragma once

#include <string>
#include <vector>

#include "tcpip/services/dhcp.h"

namespace wifitest {
extern std::vector<std::string> dhcpCalls;
extern DHCP_EVENT_HANDLER dhcpHandler;
}  // namespace wifitest
