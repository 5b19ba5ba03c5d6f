// dns_lab: a test-only build of the Ethernet image for the system tests,
// never part of an image. It is the image as it ships but for the
// application tasks (below), plus what the tests
// need to see inside it: a console command that drives the DNS client
// ("dnslab NAME"; the result is printed when the resolution ends) and a
// line for every event of the DHCP client. The image's own code is
// unchanged: the lab is one more stack module, which the lab's module
// tables (dns_lab_tables.cpp, linked in place of the image's) start last,
// once the DHCP client runs, and whose per-interface task looks at the
// resolution after the DNS client's step in every pass.
#include "tests/system/dns_lab/dns_lab.h"

#include <cstdio>
#include <cstring>

#include "system/sys_command.h"
#include "system/sys_debug.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/services/dns.h"

// The lab runs no application tasks: they would hold the DNS client, which
// serves one user at a time, while the lab's command drives it. (Their
// production version is linked for its record only, which the settings
// are checked against.)
void rondelk_tasks(TCPIP_NET_HANDLE) {}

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

bool commandsAdded = false;  // the command group outlives a restart of the stack
int labInitCount = 0;
DHCP_HANDLE labDhcpHandler = nullptr;

}  // namespace

bool LabModuleInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl, const void* /*configData*/) {
  if (stackCtrl == nullptr || stackCtrl->stackAction == TCPIP_STACK_ACTION_IF_UP) return true;
  if (labInitCount++ == 0) {
    if (!commandsAdded) commandsAdded = _SYS_COMMAND_ADDGRP(kLabCommands, 1, "lab", ": test-only commands");
    labDhcpHandler = DHCPRegisterHandler(nullptr, OnDhcpEvent, nullptr);
  }
  return true;
}

void LabModuleDeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl) {
  if (stackCtrl == nullptr || stackCtrl->stackAction != TCPIP_STACK_ACTION_DEINIT || labInitCount <= 0) return;
  if (--labInitCount == 0) {
    if (labResolving) {
      (void)DNSEndUsage(TCPIP_STACK_GetDefaultNet());
      labResolving = false;
    }
    (void)DHCPDeRegisterHandler(labDhcpHandler);
    labDhcpHandler = nullptr;
  }
}

bool LabModuleTask(TCPIP_NET_IF* /*pNetIf*/) {
  PollResolution();
  return true;
}
