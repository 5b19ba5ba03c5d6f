// The addresses the driver asked ARP to resolve, and a failing allocation
// (stack_doubles.cpp).
#pragma once

#include <vector>

#include "tcpip/core/tcpip_helpers.h"

namespace wifitest {
extern std::vector<IPV4_ADDR> arpResolves;
// The next tick timer's allocation fails.
extern bool failTimerAlloc;
}  // namespace wifitest
