// The Wi-Fi driver's side of the DHCP client: the handler the connect
// sequence registers for the Wi-Fi interface (a lease lets the power-save
// task go on), and the switch between the DHCP client and the DHCP server
// that follows the network type (DhcpConfigTask, wf_connection_profile.h).
// The only part of the driver that calls the DHCP client.
#pragma once

#include "tcpip/services/dhcp.h"

// A DHCP_EVENT_HANDLER: a lease (DHCP_EVENT_BOUND) is signalled to the
// power-save task; every other event is ignored.
void DhcpEventHandler(TCPIP_NET_HANDLE hNet, DHCP_EVENT_TYPE evType, const void* param);
// Registers DhcpEventHandler, without a parameter, for the interface named
// "WRX700".
void RegisterDhcpEventHandler();
