// What the Wi-Fi driver reaches of the stack beyond its core, for the Wi-Fi
// fuzz targets (with the unit tests' no_stack_modules.cpp): ARP's
// resolution, which the driver's gratuitous ARP asks for. The unit tests'
// stack_doubles.cpp also fails an allocation on demand, which the fuzz
// targets cannot take: they wrap the heap calls for their own count.
#include "tcpip/ipv4/arp.h"

ARP_RESULT ARPResolve(TCPIP_NET_HANDLE, const IPV4_ADDR*) { return ARP_RES_ENTRY_NEW; }
