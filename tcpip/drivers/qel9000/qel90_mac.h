// The Ethernet controller's MAC object: the stack's only way to the QEL9000
// driver. The stack's MAC module table names the three entry functions for
// TCPIP_MODULE_MAC_QEL9000 (interface "QEL9000"); the handle that open
// gives out is the one driver descriptor, whose object forwards every slot
// to the driver (tcpip/drivers/qel9000/qel9000.h). The object has no event slots: the
// controller reports no events, the stack polls it.
//
// Main loop only. De-initialisation leaves the controller running; a later
// initialisation (while closed) restarts it.
#pragma once

#include "tcpip/core/tcpip_mac.h"
#include "tcpip/core/tcpip_netif.h"
#include "tcpip/drivers/qel9000/qel9000_regs.h"

// The module's configuration record: how the board connects the
// controller. The image's configuration fills it from its board support.
struct TCPIP_MODULE_MAC_QEL9000_CONFIG {
  QEL9000_WIRING wiring;
};

// The driver descriptor behind the handle.
struct QEL90_MAC_DCPT : TCPIP_MAC_DCPT {
  TCPIP_NET_IF* pNetIf;  // the interface given at initialisation; none before
  int _linkPrev;         // the link state MACCheckLink last saw (0 or 1)
  bool isOpen;
};

extern QEL90_MAC_DCPT _vrx_qel90_mac_dcpt;
extern const TCPIP_MAC_OBJECT _vrx_qel90_mac_obj;

// TCPIP_MAC_RES_TYPE_ERR for another module's interface,
// TCPIP_MAC_RES_IS_BUSY while open, TCPIP_MAC_RES_INIT_FAIL without a
// configuration record (initData, a TCPIP_MODULE_MAC_QEL9000_CONFIG: the
// controller cannot be found without its wiring), else the controller
// start's result.
[[nodiscard]] TCPIP_MAC_RES QEL90_MACInitialize(const TCPIP_STACK_MODULE_CTRL* stackData,
                                                const void* initData);
// TCPIP_MAC_RES_TYPE_ERR for another module's interface, else OK.
TCPIP_MAC_RES QEL90_MACDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackData);
// The handle for TCPIP_MODULE_MAC_QEL9000 while closed; none otherwise.
[[nodiscard]] TCPIP_MAC_HANDLE QEL90_MACOpen(TCPIP_STACK_MODULE macId);
