// The test MAC under the Wi-Fi module driver's names: its entries, the two
// hooks the stack calls by name and its asynchronous task.
#include <cstddef>

#include "tests/unit/support/testmac/testmac.h"

TCPIP_MAC_RES WRX700_MACInitialize(const TCPIP_STACK_MODULE_CTRL* stackData, const void* initData) {
  return testmac::Initialize(stackData, initData);
}

TCPIP_MAC_RES WRX700_MACDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackData) {
  return testmac::Deinitialize(stackData);
}

TCPIP_MAC_HANDLE WRX700_MACOpen(TCPIP_STACK_MODULE macId) { return testmac::Open(macId); }

std::size_t WRX700_MACGetConfig(TCPIP_STACK_MODULE modId, void* /*configBuff*/,
                                std::size_t /*buffSize*/, std::size_t* pConfigSize) {
  if (pConfigSize != nullptr) *pConfigSize = 0;
  return modId == TCPIP_MODULE_MAC_WRX700 ? 0 : static_cast<std::size_t>(-1);
}

void WRX700_MACConnect(TCPIP_MAC_HANDLE hMac) { testmac::Connect(hMac); }
void WRX700_MACProcess(TCPIP_MAC_HANDLE hMac) { testmac::Process(hMac); }
bool WiFiAsyncTaskPending() { return testmac::AsyncPending(); }
void WiFiAsyncTask() { testmac::AsyncTask(); }
