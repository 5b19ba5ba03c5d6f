// The slot lookup behind the MAC dispatch functions (tcpip_mac.cpp, and the
// event slots in the Wi-Fi variant of the stack).
#pragma once

#include "system/sys_debug.h"
#include "tcpip/core/tcpip_mac.h"

#ifdef NDEBUG
inline constexpr bool kTcpipMacCheckSlots = false;
#else
inline constexpr bool kTcpipMacCheckSlots = true;
#endif

// The slot's operation. The stack calls only slots that its drivers fill,
// so an empty one is a driver that breaks the contract: debug builds stop
// with an assertion there instead of jumping to address 0.
template <typename F>
[[nodiscard]] inline F _TCPIPMacSlot(TCPIP_MAC_HANDLE hMac, F TCPIP_MAC_OBJECT::*slot) {
  F fn = hMac->pObj->*slot;
  if constexpr (kTcpipMacCheckSlots) {
    if (fn == nullptr) {
      _SYS_ASSERT(__LINE__, __FILE__, "MAC dispatch through an empty slot\r\n");
    }
  }
  return fn;
}
