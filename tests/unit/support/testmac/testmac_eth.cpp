// The test MAC under the Ethernet controller's MAC object names.
#include "tests/unit/support/testmac/testmac.h"

TCPIP_MAC_RES QEL90_MACInitialize(const TCPIP_STACK_MODULE_CTRL* stackData, const void* initData) {
  return testmac::Initialize(stackData, initData);
}

TCPIP_MAC_RES QEL90_MACDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackData) {
  return testmac::Deinitialize(stackData);
}

TCPIP_MAC_HANDLE QEL90_MACOpen(TCPIP_STACK_MODULE macId) { return testmac::Open(macId); }
