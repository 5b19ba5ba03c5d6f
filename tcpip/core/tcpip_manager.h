// The stack manager's insides, shared by its start and tear-down
// (tcpip_stack.cpp), its task loop (tcpip_task.cpp), its interface services
// (tcpip_netif.cpp) and the two image variants (tcpip_variant_eth.cpp,
// tcpip_variant_wifi.cpp). Nothing outside the manager includes this.
#pragma once

#include <cstdint>

#include "system/sys_tick.h"
#include "tcpip/core/tcpip_modules.h"
#include "tcpip/core/tcpip_netif.h"

// ---- Manager state (tcpip_stack.cpp) ---------------------------------------------------
extern TCPIP_STACK_MODULE_CTRL tcpip_stack_ctrl_data;
extern SystemTickHandle tcpip_stack_tickH;
// Stack ticks not yet processed; the tick interrupt adds to it.
extern volatile std::uint32_t newTcpipTickAvlbl;
// Events recorded by the MAC event callback (from interrupt context too).
extern volatile std::uint32_t totTcpipEventsCnt;
extern std::uint32_t newTcpipErrorEventCnt;  // passes that saw error events
extern std::uint32_t newTcpipStackEventCnt;  // receive dispatches run

inline constexpr std::size_t TCPIP_STACK_HEAP_SIZE = 18288;
// Below this many free heap bytes after the start the stack warns.
inline constexpr std::size_t TCPIP_STACK_HEAP_LOW_WATERMARK = 2048;
// The stack tick's period.
inline constexpr std::uint32_t TCPIP_STACK_TICK_PERIOD_MS = 100;
// At most this many frames are read per interface in one pass, so that a
// flood cannot starve the rest of the loop; the next pass reads on.
inline constexpr unsigned TCPIP_STACK_RX_FRAMES_PER_PASS = 32;
// The MAC events the Wi-Fi image enables at bring-up: receive pending,
// overflow, no buffer and bus error, transmit done, abort and bus error,
// and both connection events.
inline constexpr TCPIP_EVENT TCPIP_STACK_MAC_NOTIFY_EVENTS = static_cast<TCPIP_EVENT>(0x1F87);

// The stack tick's rate in ticks: 100 ms rounded up to whole ticks.
[[nodiscard]] constexpr std::uint32_t TCPIP_STACK_TickRate(std::uint32_t ticksPerSecond) {
  return static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(ticksPerSecond) * TCPIP_STACK_TICK_PERIOD_MS + 999u) / 1000u);
}

// The stack tick timer's callback (tick interrupt).
void TCPIP_STACK_TickHandler(SYS_TICK currSysTick);

[[nodiscard]] bool TCPIP_STACK_BringNetUp(TCPIP_STACK_MODULE_CTRL* stackCtrlData,
                                          const TCPIP_NETWORK_CONFIG* pNetConf,
                                          const TCPIP_STACK_MODULE_CONFIG* pModConfig,
                                          int nModules);
void TCPIP_STACK_BringNetDown(TCPIP_STACK_MODULE_CTRL* stackCtrlData);
// The first row of the application's table for the module, or none.
[[nodiscard]] const TCPIP_STACK_MODULE_CONFIG* TcpipStackFindModuleData(
    TCPIP_STACK_MODULE moduleId, const TCPIP_STACK_MODULE_CONFIG* pModConfig, int nModules);
// The MAC table row of the driver, or none.
[[nodiscard]] const TCPIP_STACK_MODULE_MAC_ENTRY* TcpipStackFindMacModule(
    TCPIP_STACK_MODULE moduleId);

// ---- Task loop (tcpip_task.cpp) ---------------------------------------------------------
// The MAC event callback: records the events for the task loop. Called from
// the link poll and, in the Wi-Fi image, by the driver from its interrupt
// routine and from the main loop; `hParam` is the interface record.
void TCPIPMacEventCB(void* hParam, TCPIP_EVENT event);
void ProcessTCPIPTickEvent();
void ProcessTCPIPMacGeneric(TCPIP_NET_IF* pNetIf);
void ProcessTCPIPMacEvents(TCPIP_NET_IF* pNetIf, TCPIP_EVENT activeEvent);
// Counts a pass whose events include transmit or receive errors.
void ProcessTCPIPMacErrorEvents(TCPIP_NET_IF* pNetIf, TCPIP_EVENT activeEvent);
// True when the frame's source hardware address is the interface's own.
[[nodiscard]] bool TCPIP_STACK_FilterRxPkt(const TCPIP_NET_IF* pNetIf, const NODE_INFO* pPkt);

// ---- What differs between the images (tcpip_variant_*.cpp) ------------------------------
// The one-interface configuration used when TCPIP_STACK_Init gets no table.
extern const TCPIP_NETWORK_CONFIG tcpip_def_config;
// After the modules have started on an interface: the Wi-Fi image registers
// the MAC event callback, enables the events and starts the connection.
// False (after its report) fails the bring-up.
[[nodiscard]] bool _TCPIPStackVariantNetUp(TCPIP_STACK_MODULE_CTRL* stackCtrlData,
                                           const TCPIP_NETWORK_CONFIG* pNetConf);
// After the interface came down (or was never up): the Wi-Fi image frees
// the interface's registered event handlers.
void _TCPIPStackVariantNetRelease(TCPIP_NET_IF* pNetIf);
// The events of this pass besides the recorded ones: the driver's pending
// events or the ones the loop assumes (receive pending, transmit done).
[[nodiscard]] TCPIP_EVENT _TCPIPStackVariantGatherEvents(TCPIP_NET_IF* pNetIf);
// The driver's own per-pass processing, before the DHCP client and UDP.
void _TCPIPStackVariantMacProcess(TCPIP_NET_IF* pNetIf);
// Acknowledges the pass's events (connection events taken out) to the driver.
void _TCPIPStackVariantAckEvents(TCPIP_NET_IF* pNetIf, TCPIP_EVENT events);
// True when a received frame is to be skipped for its source address.
[[nodiscard]] bool _TCPIPStackVariantRejectSource(TCPIP_NET_IF* pNetIf, const NODE_INFO* pPkt);
// True when an IPv4 packet with this destination is for the interface.
[[nodiscard]] bool _TCPIPStackVariantAcceptDest(TCPIP_NET_IF* pNetIf, const IPV4_ADDR* pDestIP);
// Hands the events just recorded to the handlers registered on the
// interface. May run in interrupt context.
void _TCPIPStackVariantNotifyClients(TCPIP_NET_IF* pNetIf, TCPIP_EVENT event);
