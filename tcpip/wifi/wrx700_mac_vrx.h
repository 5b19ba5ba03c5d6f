// The Wi-Fi driver's MAC object: the stack's only way to the driver. The
// stack's MAC module table names the three entry functions for
// TCPIP_MODULE_MAC_WRX700 (interface "WRX700") and its get-config table
// WRX700_MACGetConfig; the handle that open gives out is the one driver
// descriptor, whose constant object forwards every slot to the data path
// (wf_mac_24g.h) and the event group (wrx700_events.h). Two hooks outside
// the object are called by name: WRX700_MACConnect at the end of the
// interface's bring-up, WRX700_MACProcess on every stack pass.
//
// Main loop only.
#pragma once

#include <cstddef>

#include "tcpip/core/tcpip_mac.h"
#include "tcpip/core/tcpip_netif.h"
#include "tcpip/wifi/wf_registers.h"

// The module's configuration record, which the image's configuration fills
// in: how the board connects the module, and the two values of the driver
// that are settings of the application (never printed): the pass phrase of
// the configuration record's defaults and the PIN of the WPS PIN method.
struct TCPIP_MODULE_MAC_WRX700_CONFIG {
  WRX700_WIRING wiring;
  const char* defaultPassphrase;  // 8 to 63 printable characters
  const char* wpsPin;             // 8 digits
};

// The driver descriptor behind the handle.
struct WRX700_MAC_DCPT : TCPIP_MAC_DCPT {
  TCPIP_NET_IF* pNetIf;  // the interface given at initialisation; none before
  bool isOpen;
};

extern WRX700_MAC_DCPT _vrx_wrx700_mac_dcpt;
extern const TCPIP_MAC_OBJECT _vrx_wrx700_mac_obj;

// TCPIP_MAC_RES_TYPE_ERR for another module's interface,
// TCPIP_MAC_RES_IS_BUSY while open, TCPIP_MAC_RES_INIT_FAIL without a
// configuration record (the module cannot be found without its wiring),
// when the event group cannot be set up or when the driver's start fails
// (the driver is then de-initialised again). Else TCPIP_MAC_RES_OK.
[[nodiscard]] TCPIP_MAC_RES WRX700_MACInitialize(const TCPIP_STACK_MODULE_CTRL* stackData, const void* initData);
// TCPIP_MAC_RES_TYPE_ERR for another module's interface; else the record
// saved, the module reset, the events off, and OK.
TCPIP_MAC_RES WRX700_MACDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackData);
// The handle for TCPIP_MODULE_MAC_WRX700 while closed; none otherwise.
[[nodiscard]] TCPIP_MAC_HANDLE WRX700_MACOpen(TCPIP_STACK_MODULE macId);
// No configuration data: 0 for the Wi-Fi module (and *pConfigSize 0),
// (size_t)-1 for another module.
std::size_t WRX700_MACGetConfig(TCPIP_STACK_MODULE modId, void* configBuff, std::size_t buffSize,
                                std::size_t* pConfigSize);
// The connect sequence, then the DHCP client or server switch scheduled.
void WRX700_MACConnect(TCPIP_MAC_HANDLE hMac);

// The driver-internal steps of the two entries.
[[nodiscard]] TCPIP_MAC_RES WRX700_MACInit(TCPIP_NET_IF* pNetIf);
void wrx700_MACDeinitialize(WRX700_MAC_DCPT* pDcpt);
