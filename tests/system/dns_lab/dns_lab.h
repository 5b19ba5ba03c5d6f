// dns_lab's own module, which its module tables (dns_lab_tables.cpp) add
// to the image's: it registers the lab's console command and DHCP event
// handler once the stack runs, and reports the end of a resolution after
// every pass.
#pragma once

#include "tcpip/core/tcpip_netif.h"

[[nodiscard]] bool LabModuleInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl, const void* configData);
void LabModuleDeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl);
bool LabModuleTask(TCPIP_NET_IF* pNetIf);
