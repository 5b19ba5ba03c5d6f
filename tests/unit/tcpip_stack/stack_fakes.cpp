#include "tests/unit/tcpip_stack/stack_fakes.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "system/sys_random.h"
#include "tcpip/tcpip_netif.h"

// ---- The system tick (in place of the system services' timers) -----------------------

vrx::Polled<SYS_TICK> _SystemTickCount;
std::uint32_t _SystemTickResolution = 500;

struct _tag_TickNode {
  SYS_TICK_TIMER_FUNC fn;
  std::uint32_t rate;
  bool live;
};

namespace fakes {
namespace {

constexpr std::size_t kTraceEntries = 4096;
struct Entry {
  char text[40];
};
Entry traceLog[kTraceEntries];
std::size_t traceCount = 0;

TickState tickState;
_tag_TickNode timers[8];

std::size_t failMallocBytes = 0;

ModuleState modules[kModules];
RxState rxState;

template <int K>
bool FakeInit(const TCPIP_STACK_MODULE_CTRL* ctrl, const void* configData) {
  ModuleState& m = modules[K];
  ++m.inits;
  m.lastInit = *ctrl;
  m.lastConfig = configData;
  Trace("init", K + 1);
  if (m.failInit) return false;
  if (m.allocBytes != 0) {
    m.block[ctrl->netIx] = _TCPIP_HEAP_Malloc(ctrl->memH, m.allocBytes);
    if (m.block[ctrl->netIx] == nullptr) return false;
  }
  return true;
}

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
  if (got != sizeof h || h[0] != 0x45 || rxState.ipv4Rejects) {
    Trace("ipv4:bad", 0);
    return false;
  }
  // The header's length claim is held against what the frame really holds.
  const auto total = static_cast<std::uint16_t>((h[2] << 8) | h[3]);
  const std::uint16_t frameLen = MACGetRxFrameLen(pNetIf->hIfMac);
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

void FakeArp(TCPIP_NET_IF* pNetIf) {
  Trace("arp", 0);
  if (rxState.duringArp != nullptr) rxState.duringArp();
  MACDiscardRx(pNetIf->hIfMac);
}

bool FakeZcllEnable(TCPIP_NET_HANDLE) {
  Trace("zcll", 0);
  return rxState.zcllAnswer;
}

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

void TraceReset() { traceCount = 0; }

void Trace(const char* what, std::uint32_t arg) {
  if (traceCount == kTraceEntries) return;
  char* t = traceLog[traceCount++].text;
  if (arg == 0) {
    std::snprintf(t, sizeof traceLog[0].text, "%s", what);
  } else if (std::strcmp(what, "conn") == 0 || std::strcmp(what, "ack") == 0 ||
             std::strcmp(what, "getPending") == 0 || std::strcmp(what, "handler") == 0) {
    std::snprintf(t, sizeof traceLog[0].text, "%s:%04X", what, static_cast<unsigned>(arg));
  } else {
    std::snprintf(t, sizeof traceLog[0].text, "%s:%u", what, static_cast<unsigned>(arg));
  }
}

std::vector<std::string> TraceList() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < traceCount; ++i) out.emplace_back(traceLog[i].text);
  return out;
}

std::vector<std::string> TraceOf(const std::string& prefix) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < traceCount; ++i) {
    if (std::strncmp(traceLog[i].text, prefix.c_str(), prefix.size()) == 0) {
      out.emplace_back(traceLog[i].text);
    }
  }
  return out;
}

TickState& tick() { return tickState; }

void FireTick() {
  for (const _tag_TickNode& t : timers) {
    if (t.live && t.rate != 0) t.fn(_SystemTickCount);
  }
}

void FailNextMalloc(std::size_t bytes) { failMallocBytes = bytes; }

std::size_t GeneralHeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

ModuleState& module(int row) { return modules[row]; }
RxState& rx() { return rxState; }

void Reset() {
  TraceReset();
  tickState = TickState{};
  for (_tag_TickNode& t : timers) t = _tag_TickNode{};
  failMallocBytes = 0;
  for (ModuleState& m : modules) m = ModuleState{};
  rxState = RxState{};
  _SystemTickResolution = 500;
}

}  // namespace fakes

// ---- Tick timer calls --------------------------------------------------------------------

SystemTickHandle SYS_TICK_TimerCreate(SYS_TICK_TIMER_FUNC tFunc) {
  fakes::TickState& t = fakes::tick();
  ++t.creates;
  if (t.failCreate || tFunc == nullptr) return nullptr;
  for (_tag_TickNode& n : fakes::timers) {
    if (!n.live) {
      n = _tag_TickNode{tFunc, 0, true};
      ++t.live;
      t.fn = tFunc;
      return &n;
    }
  }
  return nullptr;
}

bool SYS_TICK_TimerSetRate(SystemTickHandle h, std::uint32_t rate) {
  auto* n = const_cast<_tag_TickNode*>(h);
  if (n == nullptr || !n->live) return false;
  n->rate = rate;
  fakes::tick().rate = rate;
  return true;
}

bool SYS_TICK_TimerDelete(SystemTickHandle h) {
  fakes::TickState& t = fakes::tick();
  ++t.deletes;
  auto* n = const_cast<_tag_TickNode*>(h);
  if (n == nullptr || !n->live) return false;
  n->live = false;
  --t.live;
  return true;
}

// ---- The random service ------------------------------------------------------------------

std::uint32_t SYS_GENERATE_RANDOM_DWORD() { return 0x5EED1234u; }

// ---- malloc, wrapped by the linker ---------------------------------------------------------

extern "C" void* __real_malloc(std::size_t n);

extern "C" void* __wrap_malloc(std::size_t n) {
  if (n != 0 && n == fakes::failMallocBytes) {
    fakes::failMallocBytes = 0;
    return nullptr;
  }
  return __real_malloc(n);
}

// ---- The module tables, in place of the shipped ones -------------------------------------------

constinit const std::span<const TCPIP_STACK_MODULE_ENTRY> TCPIP_STACK_MODULE_ENTRY_TBL{
    fakes::kEntries};
constinit const std::span<const TCPIP_STACK_ASYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_ASYNC_TBL{
    fakes::kAsync};
constinit const std::span<const TCPIP_STACK_SYNC_MODULE_ENTRY> TCPIP_STACK_MODULE_SYNC_TBL{
    fakes::kSync};
constinit const std::span<const TCPIP_STACK_GENERIC_MODULE_ENTRY> TCPIP_STACK_MODULE_GENERIC_TBL{
    fakes::kGeneric};
constinit const std::span<const TCPIP_STACK_CONN_EVENT_ENTRY> TCPIP_STACK_CONN_EVENT_TBL{
    fakes::kConn};
constinit const TCPIP_STACK_RX_MODULES TCPIP_STACK_MODULE_RX_TBL = {
    fakes::FakeUdpDiscardNet, fakes::FakeIpv4GetHeader, fakes::FakeIcmp, fakes::FakeTcp,
    fakes::FakeUdp,           fakes::FakeArp,
};
bool (*const _TCPIPStackZcllEnable)(TCPIP_NET_HANDLE hNet) = fakes::FakeZcllEnable;
