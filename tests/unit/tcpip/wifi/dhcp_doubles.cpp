// The DHCP client's calls the driver's DHCP hooks make, standing in for the
// client (the driver's tests run no protocol module): they record what the
// driver asked of them.
#include "tests/unit/tcpip/wifi/dhcp_doubles.h"

#include "tcpip/services/dhcp.h"
#include "tcpip/services/dhcp_hooks.h"

namespace wifitest {
std::vector<std::string> dhcpCalls;
DHCP_EVENT_HANDLER dhcpHandler = nullptr;
}  // namespace wifitest

namespace {
// Any handle will do: the driver only passes it on.
int registration;
}  // namespace

DHCP_HANDLE DHCPRegisterHandler(TCPIP_NET_HANDLE, DHCP_EVENT_HANDLER handler, const void* hParam) {
  wifitest::dhcpCalls.push_back(hParam == nullptr ? "register" : "register with a parameter");
  wifitest::dhcpHandler = handler;
  return &registration;
}

bool DHCPEnable(TCPIP_NET_HANDLE) {
  wifitest::dhcpCalls.push_back("client on");
  return true;
}

bool DHCPDisable(TCPIP_NET_HANDLE) {
  wifitest::dhcpCalls.push_back("client off");
  return true;
}

bool DHCPServerEnable(TCPIP_NET_HANDLE) {
  wifitest::dhcpCalls.push_back("server on");
  return false;
}

bool DHCPServerDisable(TCPIP_NET_HANDLE) {
  wifitest::dhcpCalls.push_back("server off");
  return false;
}
