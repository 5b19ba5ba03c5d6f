// The addresses the driver asked ARP to resolve (stack_doubles.cpp).
#pragma once

#include <vector>

#include "tcpip/core/tcpip_helpers.h"

namespace wifitest {
extern std::vector<IPV4_ADDR> arpResolves;
}  // namespace wifitest
