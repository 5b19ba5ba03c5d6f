// The protocol modules built into the images, in the order the manager
// starts them (it stops them in reverse), their per-pass tasks and the
// receive path. Each protocol module adds its rows here as it joins the
// stack; until then its frames are skipped and it has no work.
#include "tcpip/tcpip_modules.h"

constinit const std::span<const TCPIP_STACK_MODULE_ENTRY> TCPIP_STACK_MODULE_ENTRY_TBL{};
constinit const std::span<const TCPIP_STACK_ASYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_ASYNC_TBL{};
constinit const std::span<const TCPIP_STACK_SYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_SYNC_TBL{};
constinit const std::span<const TCPIP_STACK_GENERIC_MODULE_ENTRY> TCPIP_STACK_MODULE_GENERIC_TBL{};
constinit const std::span<const TCPIP_STACK_CONN_EVENT_ENTRY> TCPIP_STACK_CONN_EVENT_TBL{};
constinit const TCPIP_STACK_RX_MODULES TCPIP_STACK_MODULE_RX_TBL = {};
bool (*const _TCPIPStackZcllEnable)(TCPIP_NET_HANDLE hNet) = nullptr;
