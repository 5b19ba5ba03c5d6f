// Stand-ins for the driver's DHCP hooks, which reach the DHCP client: the
// driver's own tests count what the driver asks of them.
#include "tests/unit/tcpip/wifi/dhcp_doubles.h"

#include "tcpip/wifi/wf_connection_profile.h"
#include "tcpip/wifi/wf_dhcp_hooks.h"

namespace wifitest {
unsigned dhcpRegistrations = 0;
unsigned dhcpConfigRuns = 0;
}  // namespace wifitest

void RegisterDhcpEventHandler() { ++wifitest::dhcpRegistrations; }
void DhcpConfigTask() { ++wifitest::dhcpConfigRuns; }
