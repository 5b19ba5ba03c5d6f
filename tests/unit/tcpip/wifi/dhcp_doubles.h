// Counts of the calls the driver made of its DHCP hooks (dhcp_doubles.cpp).
#pragma once

namespace wifitest {
extern unsigned dhcpRegistrations;
extern unsigned dhcpConfigRuns;
}  // namespace wifitest
