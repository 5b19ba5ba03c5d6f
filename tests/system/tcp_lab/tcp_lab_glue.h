// What the tcp_lab images' glue shares: TCP's drop counters on the control
// socket ("drops"), named as the product images name them.
#pragma once

#include "sim/host/control.h"

namespace tcplab {

void AddLabDrops(sim::host::ControlServer& server);

}  // namespace tcplab
