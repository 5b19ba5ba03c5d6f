// What the stack manager's tests put around it: the system tick's timers,
// the random word and the general-purpose heap's malloc (so they can fail
// on demand), fake protocol modules that record their calls, and module
// tables made of them in place of the shipped ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "system/sys_tick.h"
#include "tcpip/core/tcpip_modules.h"

namespace fakes {

// ---- A trace of calls, shared by the fake modules and the test MAC -------------------
void TraceReset();
void Trace(const char* what, std::uint32_t arg);
// "what" for calls traced with argument 0, else "what:arg" (arg in hex for
// event sets, decimal otherwise: see the callers).
std::vector<std::string> TraceList();
// The entries whose name starts with `prefix`.
std::vector<std::string> TraceOf(const std::string& prefix);

// ---- The tick timers (the system services' own, watched) ---------------------------------
struct TickState {
  bool failCreate = false;
  unsigned creates = 0;
  unsigned deletes = 0;
  unsigned live = 0;                 // timers created and not deleted
  SYS_TICK_TIMER_FUNC fn = nullptr;  // the last timer created
  std::uint32_t rate = 0;            // the last rate set
};
TickState& tick();
// The tick interrupt, as far as the timers go: calls the callback of every
// running timer once. (The core timer itself is never started.)
void FireTick();

// ---- The general-purpose heap ----------------------------------------------------------
// The next malloc of this many bytes answers none.
void FailNextMalloc(std::size_t bytes);
// Bytes in use in the general-purpose heap.
std::size_t GeneralHeapInUse();

// ---- The fake protocol modules and their tables (fake_modules.cpp) ------------------------
inline constexpr int kModules = 10;
inline constexpr TCPIP_STACK_MODULE kModuleIds[kModules] = {
    TCPIP_MODULE_IPV4,        TCPIP_MODULE_ICMP,     TCPIP_MODULE_ARP,
    TCPIP_MODULE_UDP,         TCPIP_MODULE_TCP,      TCPIP_MODULE_DHCP_CLIENT,
    TCPIP_MODULE_ANNOUNCE,    TCPIP_MODULE_DNS_CLIENT, TCPIP_MODULE_NBNS,
    TCPIP_MODULE_HTTP_SERVER,
};

struct ModuleState {
  bool failInit = false;
  std::size_t allocBytes = 0;  // taken from the stack heap at each init
  unsigned inits = 0;
  unsigned deinits = 0;
  TCPIP_STACK_MODULE_CTRL lastInit{};
  TCPIP_STACK_MODULE_CTRL lastDeinit{};
  const void* lastConfig = nullptr;
  void* block[4] = {};  // per interface index
};
ModuleState& module(int row);  // row 0..9 of the table

struct RxState {
  bool udpKeeps = false;     // UDP takes the datagram for a socket
  bool ipv4Rejects = false;  // the IPv4 header check fails
  bool asyncPending[4] = {};
  bool zcllAnswer = false;
  TCPIP_EVENT lastConn = TCPIP_EV_NONE;
  unsigned connCalls = 0;
  IPV4_ADDR lastLocalIP{};
  // Called from the ARP module's processing, for tests that need
  // something to happen in the middle of a pass.
  void (*duringArp)() = nullptr;
};
RxState& rx();

// The modules back to their defaults (fake_modules.cpp).
void ResetModules();

// The tick, the heap's failure and the trace back to their defaults, tick
// resolution 500.
void Reset();

}  // namespace fakes
