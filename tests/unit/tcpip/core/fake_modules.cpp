// Fake protocol modules that record their calls, and module tables made of
// them in place of the shipped ones.
#include <cstring>

#include "tcpip/core/tcpip_netif.h"
#include "tests/unit/tcpip/core/stack_fakes.h"

namespace fakes {
namespace {

// The module tables hold plain function pointers with no context argument, so the state lives here
// at file scope, and each template instance finds its own record through K.
ModuleState modules[kModules];
RxState rxState;

// The call is counted, its arguments are copied and the trace is written before anything can fail,
// so a failed initialization still shows in the record. It fails on request, or when the heap
// refuses the block.
template <int K>
bool FakeInit(const TCPIP_STACK_MODULE_CTRL* ctrl, const void* configData) {
  ModuleState& m = modules[K];
  ++m.inits;
  m.lastInit = *ctrl;
  m.lastConfig = configData;
  // Rows are traced from 1 because Trace prints no number for an argument of 0: row 0 logs as
  // init:1.
  Trace("init", K + 1);
  if (m.failInit) return false;
  if (m.allocBytes != 0) {
    // Blocks are kept per interface, so the same module can be up on several interfaces at once.
    m.block[ctrl->netIx] = _TCPIP_HEAP_Malloc(ctrl->memH, m.allocBytes);
    if (m.block[ctrl->netIx] == nullptr) return false;
  }
  return true;
}

// Frees a block only if one is held, so it can follow an initialization that failed or allocated
// nothing. Clearing the slot keeps a second call from freeing the block twice.
template <int K>
void FakeDeinit(const TCPIP_STACK_MODULE_CTRL* ctrl) {
  ModuleState& m = modules[K];
  ++m.deinits;
  m.lastDeinit = *ctrl;
  Trace("deinit", K + 1);
  if (m.block[ctrl->netIx] != nullptr) {
    (void)_TCPIP_HEAP_Free(ctrl->memH, m.block[ctrl->netIx]);
    m.block[ctrl->netIx] = nullptr;
  }
}

// The flag is the test's to set; running the task does not clear it.
template <int K>
bool FakeAsyncPending() {
  return rxState.asyncPending[K];
}

template <int K>
void FakeAsyncTask() {
  Trace("async", K + 1);
}

template <int K>
bool FakeSync(TCPIP_NET_IF*) {
  Trace("sync", K + 1);
  return true;
}

void FakeDhcpTask(TCPIP_NET_IF*) { Trace("dhcpTask", 0); }
void FakeUdpTask(TCPIP_NET_IF*) { Trace("udpTask", 0); }

// Trace writes these events as four hex digits, so 0x20 logs as conn:0020.
void FakeConn(TCPIP_NET_IF*, TCPIP_EVENT events) {
  ++rxState.connCalls;
  rxState.lastConn = events;
  Trace("conn", events);
}

void FakeUdpDiscardNet(TCPIP_NET_IF*) { Trace("udpDiscard", 0); }

// Reads the 20-byte header at the read pointer, bounded by what the frame
// holds, as IPv4 does.
bool FakeIpv4GetHeader(TCPIP_NET_IF* pNetIf, IPV4_ADDR* localIP, NODE_INFO* remote,
                       std::uint8_t* protocol, std::uint16_t* len) {
  std::uint8_t h[20] = {};
  const std::uint16_t got = MACGetArray(pNetIf->hIfMac, h, sizeof h);
  // 0x45 means version 4 and a header of five 32-bit words, 20 bytes, so headers with options are
  // refused. A refusal does not discard the frame; that is left to the caller.
  if (got != sizeof h || h[0] != 0x45 || rxState.ipv4Rejects) {
    Trace("ipv4:bad", 0);
    return false;
  }
  // The header's length claim is held against what the frame really holds.
  const auto total = static_cast<std::uint16_t>((h[2] << 8) | h[3]);
  const std::uint16_t frameLen = MACGetRxFrameLen(pNetIf->hIfMac);
  // The total length is big-endian: bytes 0x00 0x28 claim 40, which leaves a len of 20. A longer
  // frame passes, since short packets are padded on Ethernet.
  if (total < sizeof h || frameLen < TCPIP_MAC_HEADER_SIZE + total) {
    Trace("ipv4:bad", 0);
    return false;
  }
  *protocol = h[9];
  *len = static_cast<std::uint16_t>(total - 20);
  std::memcpy(remote->IPAddr.v, h + 12, 4);
  std::memcpy(localIP->v, h + 16, 4);
  rxState.lastLocalIP = *localIP;
  Trace("ipv4", *protocol);
  return true;
}

void FakeIcmp(TCPIP_NET_IF* pNetIf, NODE_INFO*, std::uint16_t) {
  Trace("icmp", 0);
  MACDiscardRx(pNetIf->hIfMac);
}

// Returns true with the frame already discarded, whereas true from FakeUdp means that the frame is
// still held.
bool FakeTcp(TCPIP_NET_IF* pNetIf, NODE_INFO*, IPV4_ADDR*, std::uint16_t) {
  Trace("tcp", 0);
  MACDiscardRx(pNetIf->hIfMac);
  return true;
}

bool FakeUdp(TCPIP_NET_IF* pNetIf, NODE_INFO*, IPV4_ADDR*, std::uint16_t) {
  Trace(rxState.udpKeeps ? "udp:kept" : "udp:dropped", 0);
  if (!rxState.udpKeeps) MACDiscardRx(pNetIf->hIfMac);
  return rxState.udpKeeps;
}

// The hook runs before the discard, so a test can act while the frame is still being handled.
void FakeArp(TCPIP_NET_IF* pNetIf) {
  Trace("arp", 0);
  if (rxState.duringArp != nullptr) rxState.duringArp();
  MACDiscardRx(pNetIf->hIfMac);
}

bool FakeZcllEnable(TCPIP_NET_HANDLE) {
  Trace("zcll", 0);
  return rxState.zcllAnswer;
}

// The number must be the same across a row, or a module would report into another's record.
constexpr TCPIP_STACK_MODULE_ENTRY kEntries[kModules] = {
    {kModuleIds[0], FakeInit<0>, FakeDeinit<0>}, {kModuleIds[1], FakeInit<1>, FakeDeinit<1>},
    {kModuleIds[2], FakeInit<2>, FakeDeinit<2>}, {kModuleIds[3], FakeInit<3>, FakeDeinit<3>},
    {kModuleIds[4], FakeInit<4>, FakeDeinit<4>}, {kModuleIds[5], FakeInit<5>, FakeDeinit<5>},
    {kModuleIds[6], FakeInit<6>, FakeDeinit<6>}, {kModuleIds[7], FakeInit<7>, FakeDeinit<7>},
    {kModuleIds[8], FakeInit<8>, FakeDeinit<8>}, {kModuleIds[9], FakeInit<9>, FakeDeinit<9>},
};
constexpr TCPIP_STACK_ASYNC_MODULE_ENTRY kAsync[] = {
    {FakeAsyncPending<0>, FakeAsyncTask<0>},
    {FakeAsyncPending<1>, FakeAsyncTask<1>},
    {FakeAsyncPending<2>, FakeAsyncTask<2>},
    {FakeAsyncPending<3>, FakeAsyncTask<3>},
};
constexpr TCPIP_STACK_SYNC_MODULE_ENTRY kSync[] = {{FakeSync<0>}, {FakeSync<1>}, {FakeSync<2>},
                                                   {FakeSync<3>}};
constexpr TCPIP_STACK_GENERIC_MODULE_ENTRY kGeneric[] = {{FakeDhcpTask}, {FakeUdpTask}};
constexpr TCPIP_STACK_CONN_EVENT_ENTRY kConn[] = {{FakeConn}};

}  // namespace

ModuleState& module(int row) { return modules[row]; }
RxState& rx() { return rxState; }

// Forgets the blocks without freeing them, so FakeDeinit can no longer return them afterwards.
void ResetModules() {
  for (ModuleState& m : modules) m = ModuleState{};
  rxState = RxState{};
}

}  // namespace fakes

// ---- The module tables, in place of the shipped ones -------------------------------------------

constinit const std::span<const TCPIP_STACK_MODULE_ENTRY> TCPIP_STACK_MODULE_ENTRY_TBL{
    fakes::kEntries};
// Constant initialization fills these spans before any dynamic initializer runs, whatever the link
// order.
constinit const std::span<const TCPIP_STACK_ASYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_ASYNC_TBL{
    fakes::kAsync};
constinit const std::span<const TCPIP_STACK_SYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_SYNC_TBL{
    fakes::kSync};
constinit const std::span<const TCPIP_STACK_GENERIC_MODULE_ENTRY> TCPIP_STACK_MODULE_GENERIC_TBL{
    fakes::kGeneric};
constinit const std::span<const TCPIP_STACK_CONN_EVENT_ENTRY> TCPIP_STACK_CONN_EVENT_TBL{
    fakes::kConn};
// Filled by position: FakeTcp and FakeUdp have the same signature, so swapping them would still
// compile.
constinit const TCPIP_STACK_RX_MODULES TCPIP_STACK_MODULE_RX_TBL = {
    fakes::FakeUdpDiscardNet, fakes::FakeIpv4GetHeader, fakes::FakeIcmp, fakes::FakeTcp,
    fakes::FakeUdp,           fakes::FakeArp,
};
// A const at namespace scope has internal linkage unless declared extern first, so the header's
// declaration must be visible here.
bool (*const _TCPIPStackZcllEnable)(TCPIP_NET_HANDLE hNet) = fakes::FakeZcllEnable;
