// What the driver reaches of the stack beyond its core, standing in for
// the protocol modules (with no_stack_modules.cpp, the module tables
// without a protocol module): ARP's resolution, which the
// gratuitous ARP asks for and these tests count; and an allocation that
// fails.
#include "tests/unit/tcpip/wifi/stack_doubles.h"

#include <cstdint>

#include "system/sys_tick.h"
#include "tcpip/ipv4/arp.h"

namespace wifitest {
std::vector<IPV4_ADDR> arpResolves;
bool failTimerAlloc = false;
}  // namespace wifitest

// malloc, wrapped by the linker: the tick timers' allocation can be made to
// fail. It is told from every other allocation (the models' and the C++
// library's too, in a static build) by its caller: the timer's creation,
// whose body calls malloc near its start.
extern "C" void* __real_malloc(std::size_t n);
extern "C" void* __wrap_malloc(std::size_t n) {
  constexpr std::uintptr_t kCallerReach = 512;
  const auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const auto create = reinterpret_cast<std::uintptr_t>(&SYS_TICK_TimerCreate);
  if (wifitest::failTimerAlloc && caller >= create && caller - create < kCallerReach) {
    wifitest::failTimerAlloc = false;
    return nullptr;
  }
  return __real_malloc(n);
}

ARP_RESULT ARPResolve(TCPIP_NET_HANDLE, const IPV4_ADDR* IPAddr) {
  wifitest::arpResolves.push_back(*IPAddr);
  return ARP_RES_ENTRY_NEW;
}
