// dns_lab: a test-only build of the Ethernet image for the system tests,
// never part of an image. It is the image as it ships, plus what the tests
// need to see inside it: a console command that drives the DNS client
// ("dnslab NAME"; the result is printed when the resolution ends) and a
// line for every event of the DHCP client. The image's own
// code is unchanged: the link wraps its calls of TCPIP_STACK_Init (to
// register the commands and the handler once the stack runs) and of
// TCPIP_STACK_Task (to look at the resolution after every pass).
#include <cstdio>
#include <cstring>

#include "system/sys_command.h"
#include "system/sys_debug.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/services/dns.h"

extern "C" bool __real__Z16TCPIP_STACK_InitPK20TCPIP_NETWORK_CONFIGiPK25TCPIP_STACK_MODULE_CONFIGi(
    const TCPIP_NETWORK_CONFIG* pUsrConfig, int nNets, const TCPIP_STACK_MODULE_CONFIG* pModConfig,
    int nModules);
extern "C" void __real__Z16TCPIP_STACK_Taskv();

namespace {

// The name being resolved: the client keeps a pointer to the caller's text.
char labName[SYS_CMD_MAX_LENGTH + 1];
bool labResolving = false;

const char* EventName(DHCP_EVENT_TYPE ev) {
  switch (ev) {
    case DHCP_EVENT_DISCOVER:
      return "discover";
    case DHCP_EVENT_BOUND:
      return "bound";
    case DHCP_EVENT_LEASE_EXPIRED:
      return "lease expired";
    case DHCP_EVENT_CONN_LOST:
      return "connection lost";
    case DHCP_EVENT_SERVICE_DISABLED:
      return "service disabled";
  }
  return "?";
}

void OnDhcpEvent(TCPIP_NET_HANDLE, DHCP_EVENT_TYPE ev, const void*) {
  _SYS_CONSOLE_PRINT("lab: DHCP %s\r\n", EventName(ev));
}

int Resolve(_CMDIO_DEV_NODE* pCmdIO, int argc, char** argv) {
  const void* io = pCmdIO->cmdIoParam;
  if (argc != 2) {
    pCmdIO->pCmdApi->msg(io, "lab: dnslab NAME\r\n");
    return 0;
  }
  if (labResolving || DNSBeginUsage(TCPIP_STACK_GetDefaultNet()) != DNS_RES_OK) {
    pCmdIO->pCmdApi->msg(io, "lab: busy\r\n");
    return 0;
  }
  std::snprintf(labName, sizeof labName, "%s", argv[1]);
  (void)DNSResolve(labName, DNS_TYPE_A);
  labResolving = true;
  pCmdIO->pCmdApi->print(io, "lab: resolving %s\r\n", labName);
  return 0;
}

const _SYS_CMD_DCPT kLabCommands[] = {
    {"dnslab", Resolve, ": resolve a host name with the DNS client (test build)"},
};

void PollResolution() {
  if (!labResolving) return;
  IPV4_ADDR a{};
  const DNS_RESULT r = DNSIsResolved(labName, &a);
  if (r == DNS_RES_PENDING) return;
  if (r == DNS_RES_OK) {
    _SYS_CONSOLE_PRINT("lab: %s is %u.%u.%u.%u\r\n", labName, a.v[0], a.v[1], a.v[2], a.v[3]);
  } else {
    _SYS_CONSOLE_PRINT("lab: %s failed %d\r\n", labName, static_cast<int>(r));
  }
  (void)DNSEndUsage(TCPIP_STACK_GetDefaultNet());
  labResolving = false;
}

}  // namespace

extern "C" bool __wrap__Z16TCPIP_STACK_InitPK20TCPIP_NETWORK_CONFIGiPK25TCPIP_STACK_MODULE_CONFIGi(
    const TCPIP_NETWORK_CONFIG* pUsrConfig, int nNets, const TCPIP_STACK_MODULE_CONFIG* pModConfig,
    int nModules) {
  const bool up = __real__Z16TCPIP_STACK_InitPK20TCPIP_NETWORK_CONFIGiPK25TCPIP_STACK_MODULE_CONFIGi(
      pUsrConfig, nNets, pModConfig, nModules);
  if (up) {
    (void)_SYS_COMMAND_ADDGRP(kLabCommands, 1, "lab", ": test-only commands");
    (void)DHCPRegisterHandler(nullptr, OnDhcpEvent, nullptr);
  }
  return up;
}

extern "C" void __wrap__Z16TCPIP_STACK_Taskv() {
  __real__Z16TCPIP_STACK_Taskv();
  PollResolution();
}
