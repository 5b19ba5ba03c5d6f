/*
 * Simulates a network controller in static memory. Inject puts frames in a ring, GetHeader moves
 * the oldest into the current frame, and GetArray and the checksum slots read it through Window.
 * On the way out, PutHeader and PutArray fill one transmit buffer and Flush copies it to the
 * record that TakeSent empties. The slots share one State with the test's script and counters.
 * Reset comes first, as it picks the flavour and with it the slot table, module id and transmit
 * base; then Initialize, then Open.
 */
#include "tests/unit/support/testmac/testmac.h"

#include <algorithm>
#include <cstring>

#include "sim/core/sim.h"
#include "tcpip/core/eth_wire.h"
#include "tests/unit/support/inet_checksum.h"
#include "tests/unit/support/seed_recorder.h"

namespace testmac {
namespace {

struct Frame {
  std::uint16_t len;
  std::uint8_t bytes[kMaxFrame];
};

constexpr MAC_ADDR kConfiguredPlaceholder = {{0x02, 0x8A, 0x5C, 0x00, 0x00, 0x00}};

// Statics, not containers: a test may measure the general-purpose heap
// around calls into the driver.
struct State {
  Flavour flavour = Flavour::kEthernet;
  Script script;
  Stats stats;
  TraceFn trace = nullptr;
  bool initialised = false;
  bool open = false;
  int pendingAnswered = 0;
  TCPIP_NET_IF* netIf = nullptr;

  Frame queue[kQueueFrames];
  std::size_t qHead = 0;
  std::size_t qCount = 0;
  // A copy of the delivered frame, so its queue slot is free for Inject while the stack still
  // reads.
  Frame current;
  bool haveCurrent = false;

  std::uint8_t tx[kMaxFrame];
  std::uint16_t txLen = 0;
  Frame sent[kQueueFrames];
  std::size_t sentCount = 0;
  bool recordFullReported = false;

  // The pointers are absolute addresses in the driver's address space, which Window turns into
  // buffer positions. baseRd is only stored and handed back; no read uses it.
  TCPIP_MAC_PTR_TYPE rd = 0;
  TCPIP_MAC_PTR_TYPE wr = 0;
  TCPIP_MAC_PTR_TYPE baseRd = 0;

  bool eventsOn = false;
  TCPIP_EVENT pendingEv = TCPIP_EV_NONE;
  pMacEventF notify = nullptr;
  void* notifyParam = nullptr;
};

State s;
std::vector<const char*> misuseLog;

void Trace(const char* what, std::uint32_t arg = 0) {
  if (s.trace != nullptr) s.trace(what, arg);
}

// Compares the pointers, not the text, so a message from one call site is logged once however
// often it recurs.
void Misuse(const char* what) {
  if (std::find(misuseLog.begin(), misuseLog.end(), what) == misuseLog.end()) {
    misuseLog.push_back(what);
  }
}

// Only logs: the calling slot carries on, and the test finds the mistake in misuse() afterwards.
void RequireOpen(const char* what) {
  if (!s.open) Misuse(what);
}

TCPIP_STACK_MODULE FlavourId() {
  return s.flavour == Flavour::kWifi ? TCPIP_MODULE_MAC_WRX700 : TCPIP_MODULE_MAC_QEL9000;
}

// Traces only when a frame was really held. Once haveCurrent is false, Window refuses receive
// addresses, so the old bytes can't be read any more.
void Release() {
  if (s.haveCurrent) {
    s.haveCurrent = false;
    Trace("release");
  }
}

// The part of [addr, addr + len) that lies in one of the driver's areas:
// answers where the bytes are and how many of them there are.
std::uint8_t* Window(TCPIP_MAC_PTR_TYPE addr, std::size_t len, std::size_t* avail) {
  *avail = 0;
  // With a 60-byte frame, a request for 100 bytes at 0x8010 gives a pointer to byte 16 and 44
  // available bytes.
  if (s.haveCurrent && addr >= kRxBase && addr < kRxBase + s.current.len) {
    *avail = std::min<std::size_t>(len, kRxBase + s.current.len - addr);
    return s.current.bytes + (addr - kRxBase);
  }
  const TCPIP_MAC_PTR_TYPE base = txBase();
  // The transmit area is readable up to kMaxFrame, whatever length the frame in it has. Its
  // highest end, 0x316C + 1536 = 0x376C, lies below kRxBase, so an address belongs to one area at
  // most.
  if (addr >= base && addr < base + kMaxFrame) {
    *avail = std::min<std::size_t>(len, base + kMaxFrame - addr);
    return s.tx + (addr - base);
  }
  return nullptr;
}

// ---- Slots ------------------------------------------------------------------------------

TCPIP_MAC_RES Close(TCPIP_MAC_HANDLE) {
  ++s.stats.closeCalls;
  RequireOpen("MACClose of a driver that is not open");
  s.open = false;
  Trace("close");
  return TCPIP_MAC_RES_OK;
}

// Takes the next frame from the queue. A frame the stack did not discard is released here first,
// even if no new one is waiting; in that case remote and type stay as they were.
bool GetHeader(TCPIP_MAC_HANDLE, MAC_ADDR* remote, std::uint16_t* type) {
  ++s.stats.getHeaderCalls;
  RequireOpen("MACGetHeader on a closed driver");
  Release();
  if (s.qCount == 0) {
    Trace("getHeader", 0);
    return false;
  }
  s.current = s.queue[s.qHead];
  // The ring wraps: after slot 63 comes slot 0.
  s.qHead = (s.qHead + 1) % kQueueFrames;
  --s.qCount;
  s.haveCurrent = true;
  ++s.stats.framesDelivered;
  const eth_wire::Header eth(tcpip_wire::View(s.current.bytes, s.current.len));
  *remote = eth.Source();
  *type = TCPIP_MAC_ReportedType(eth.Type());
  // Reading starts behind the Ethernet header, where SetReadPtrInRx counts its offsets from too.
  s.rd = kRxBase + TCPIP_MAC_HEADER_SIZE;
  Trace("getHeader", *type);
  return true;
}

void SetReadPtrInRx(TCPIP_MAC_HANDLE, std::uint16_t offset) {
  RequireOpen("MACSetReadPtrInRx on a closed driver");
  s.rd = kRxBase + TCPIP_MAC_HEADER_SIZE + offset;
}

TCPIP_MAC_PTR_TYPE SetWritePtr(TCPIP_MAC_HANDLE, TCPIP_MAC_PTR_TYPE address) {
  RequireOpen("MACSetWritePtr on a closed driver");
  const TCPIP_MAC_PTR_TYPE prev = s.wr;
  s.wr = address;
  return prev;
}

TCPIP_MAC_PTR_TYPE GetReadPtrInRx(TCPIP_MAC_HANDLE) { return s.rd; }

TCPIP_MAC_PTR_TYPE SetBaseReadPtr(TCPIP_MAC_HANDLE, TCPIP_MAC_PTR_TYPE address) {
  const TCPIP_MAC_PTR_TYPE prev = s.baseRd;
  s.baseRd = address;
  return prev;
}

TCPIP_MAC_PTR_TYPE SetReadPtr(TCPIP_MAC_HANDLE, TCPIP_MAC_PTR_TYPE address) {
  RequireOpen("MACSetReadPtr on a closed driver");
  const TCPIP_MAC_PTR_TYPE prev = s.rd;
  s.rd = address;
  return prev;
}

// A read past the end of the area is cut short, and the pointer moves by the bytes available, not
// by len. A null buffer skips those bytes; an address outside both areas gives 0 and leaves the
// pointer alone.
std::uint16_t GetArray(TCPIP_MAC_HANDLE, std::uint8_t* buffer, std::uint16_t len) {
  RequireOpen("MACGetArray on a closed driver");
  std::size_t n = 0;
  const std::uint8_t* src = Window(s.rd, len, &n);
  if (src != nullptr && buffer != nullptr) std::memcpy(buffer, src, n);
  s.rd += static_cast<TCPIP_MAC_PTR_TYPE>(n);
  return static_cast<std::uint16_t>(n);
}

// Does no harm without a current frame: the call is counted, but no release is traced.
void DiscardRx(TCPIP_MAC_HANDLE) {
  ++s.stats.discardCalls;
  RequireOpen("MACDiscardRx on a closed driver");
  Release();
}

void PutHeader(TCPIP_MAC_HANDLE, const MAC_ADDR* remote, std::uint16_t type, std::uint16_t dataLen) {
  RequireOpen("MACPutHeader on a closed driver");
  // Before Initialize, and after Deinitialize, there is no interface to ask, so the fixed address
  // stands in.
  const MAC_ADDR own = s.netIf != nullptr ? s.netIf->netMACAddr : kOwnAddress;
  (void)eth_wire::Emit({*remote, own, type}, tcpip_wire::MutView(s.tx, sizeof s.tx));
  // The frame's length is settled here from dataLen; PutArray doesn't change it. A dataLen of 2000
  // is capped at 1536, which keeps the copy in Flush inside its buffers.
  s.txLen = static_cast<std::uint16_t>(
      std::min<std::size_t>(kMaxFrame, std::size_t{TCPIP_MAC_HEADER_SIZE} + dataLen));
  s.wr = txBase() + TCPIP_MAC_HEADER_SIZE;
}

bool IsTxReady(TCPIP_MAC_HANDLE) {
  // Scripted busy answers are used up first: with busyAsks at 2 and txReady set, the answers are
  // false, false, true while the record has room.
  if (s.script.busyAsks > 0) {
    --s.script.busyAsks;
    return false;
  }
  // A full record is reported (once) and then answers busy: a stack that
  // keeps sending fails the test instead of keeping it running for ever.
  if (s.script.txReady && s.sentCount == kQueueFrames) {
    if (!s.recordFullReported) Misuse("the record of sent frames is full");
    s.recordFullReported = true;
    return false;
  }
  return s.script.txReady;
}

void PutArray(TCPIP_MAC_HANDLE, const std::uint8_t* buffer, std::uint16_t len) {
  RequireOpen("MACPutArray on a closed driver");
  const TCPIP_MAC_PTR_TYPE base = txBase();
  // This check must come before the room is worked out below: a pointer past the end would make
  // that subtraction wrap to a huge count.
  if (s.wr < base || s.wr >= base + kMaxFrame) {
    Misuse("MACPutArray outside the transmit area");
    return;
  }
  // With the pointer at base + 1500, a write of 100 bytes stores 36, logs the misuse and leaves
  // the pointer at the end of the area, where a further write is refused.
  const std::size_t n = std::min<std::size_t>(len, base + kMaxFrame - s.wr);
  if (n < len) Misuse("MACPutArray past the transmit area");
  std::memcpy(s.tx + (s.wr - base), buffer, n);
  s.wr += static_cast<TCPIP_MAC_PTR_TYPE>(n);
}

void Flush(TCPIP_MAC_HANDLE) {
  ++s.stats.flushCalls;
  RequireOpen("MACFlush on a closed driver");
  // IsTxReady already answers busy at this point, but a caller may flush without asking, and the
  // copy would then run past the array.
  if (s.sentCount == kQueueFrames) {
    Misuse("more frames sent than the record holds");
    return;
  }
  // The transmit buffer and txLen stay as they are, so a second flush without a new header records
  // the same frame again.
  Frame& f = s.sent[s.sentCount++];
  f.len = s.txLen;
  std::memcpy(f.bytes, s.tx, s.txLen);
  Trace("flush", s.txLen);
}

bool CheckLink(TCPIP_MAC_HANDLE) {
  ++s.stats.checkLinkCalls;
  RequireOpen("MACCheckLink on a closed driver");
  return s.script.link;
}

TCPIP_MAC_PTR_TYPE GetTxBaseAddr(TCPIP_MAC_HANDLE) { return txBase(); }

// A controller sums the bytes in its own buffer, not with the stack's
// routine: the driver's checksums come from the tests' RFC 1071 reference,
// in the memory order the MAC object's contract asks for, so a fault in the
// stack's checksum cannot hide behind a driver that shares it.
std::uint16_t BufferChecksum(const std::uint8_t* p, std::size_t n) {
  return smtest::InMemoryOrder(smtest::InetChecksum(p, p != nullptr ? n : 0));
}

// Sums from an offset behind the Ethernet header and leaves the read pointer where it is. A range
// beyond the frame is summed up to the frame's end.
std::uint16_t CalcRxChecksum(TCPIP_MAC_HANDLE, std::uint16_t offset, std::uint16_t len) {
  RequireOpen("MACCalcRxChecksum on a closed driver");
  std::size_t n = 0;
  const std::uint8_t* p = Window(kRxBase + TCPIP_MAC_HEADER_SIZE + offset, len, &n);
  return BufferChecksum(p, n);
}

// Sums from the read pointer and moves it past the summed bytes, so a following GetArray continues
// behind them.
std::uint16_t CalcIPBufferChecksum(TCPIP_MAC_HANDLE, std::uint16_t len) {
  RequireOpen("MACCalcIPBufferChecksum on a closed driver");
  std::size_t n = 0;
  const std::uint8_t* p = Window(s.rd, len, &n);
  s.rd += static_cast<TCPIP_MAC_PTR_TYPE>(n);
  return BufferChecksum(p, n);
}

// Nothing to set: Inject queues a frame whatever its destination address.
void SetRXHashTableEntry(TCPIP_MAC_HANDLE, MAC_ADDR) {}

bool PowerMode(TCPIP_MAC_HANDLE, TCPIP_MAC_POWER_MODE mode) {
  return mode == TCPIP_MAC_POWER_FULL || mode == TCPIP_MAC_POWER_DOWN;
}

// The length includes the Ethernet header; 0 means that no frame is current.
std::uint16_t GetRxFrameLen(TCPIP_MAC_HANDLE) { return s.haveCurrent ? s.current.len : 0; }

bool GetRxDestAddr(TCPIP_MAC_HANDLE, MAC_ADDR* dest) {
  if (!s.haveCurrent) return false;
  std::memcpy(dest->v, s.current.bytes, 6);
  return true;
}

// A refused call leaves the event state as it was. The set is only noted for the tests: Interrupt
// raises its own fixed pair whatever was asked for here.
TCPIP_MAC_EVENT_RESULT EventSetNotifyEvents(TCPIP_MAC_HANDLE, TCPIP_MAC_EVENT_GROUP group,
                                            TCPIP_EVENT events) {
  if (group != TCPIP_MAC_EVGROUP_ALL) return TCPIP_MAC_EVRES_GROUP_ERR;
  if (s.script.notifyEventsResult != TCPIP_MAC_EVRES_OK) return s.script.notifyEventsResult;
  s.stats.notifyEvents = events;
  s.eventsOn = true;
  return TCPIP_MAC_EVRES_OK;
}

// Switches notification off as a whole, whichever events are named. Events already pending stay
// until they are acknowledged.
TCPIP_MAC_EVENT_RESULT EventClearNotifyEvents(TCPIP_MAC_HANDLE, TCPIP_MAC_EVENT_GROUP,
                                              TCPIP_EVENT) {
  s.eventsOn = false;
  return TCPIP_MAC_EVRES_OK;
}

// One acknowledgement clears everything pending, whichever events it names: after an interrupt the
// first call answers ACK_OK and a second one ACK_NONE.
TCPIP_MAC_EVENT_RESULT EventAck(TCPIP_MAC_HANDLE, TCPIP_MAC_EVENT_GROUP, TCPIP_EVENT events) {
  ++s.stats.ackCalls;
  s.stats.lastAck = events;
  TCPIP_MAC_EVENT_RESULT res = TCPIP_MAC_EVRES_ACK_NONE;
  if (s.pendingEv != TCPIP_EV_NONE) {
    s.pendingEv = TCPIP_EV_NONE;
    res = TCPIP_MAC_EVRES_ACK_OK;
  }
  s.stats.lastAckResult = res;
  Trace("ack", events);
  return res;
}

TCPIP_EVENT EventGetPending(TCPIP_MAC_HANDLE, TCPIP_MAC_EVENT_GROUP) {
  ++s.stats.getPendingCalls;
  Trace("getPending", s.pendingEv);
  return s.pendingEv;
}

// A null handler removes the present one; Interrupt then still sets the pending events but calls
// nobody.
TCPIP_MAC_EVENT_RESULT EventSetNotifyHandler(TCPIP_MAC_HANDLE, TCPIP_MAC_EVENT_GROUP group,
                                             pMacEventF handler, void* hParam) {
  if (group != TCPIP_MAC_EVGROUP_ALL) return TCPIP_MAC_EVRES_GROUP_ERR;
  if (s.script.notifyHandlerResult != TCPIP_MAC_EVRES_OK) return s.script.notifyHandlerResult;
  s.notify = handler;
  s.notifyParam = hParam;
  return TCPIP_MAC_EVRES_OK;
}

// The entries are positional and must follow the member order of TCPIP_MAC_OBJECT. SetWritePtr and
// SetReadPtr have the same signature, so swapping them would still compile.
constexpr TCPIP_MAC_OBJECT kEthObject = {
    Close,       GetHeader,      SetReadPtrInRx,    SetWritePtr,
    GetReadPtrInRx, nullptr,     SetReadPtr,        GetArray,
    DiscardRx,   PutHeader,      IsTxReady,         PutArray,
    Flush,       CheckLink,      GetTxBaseAddr,     CalcRxChecksum,
    CalcIPBufferChecksum, SetRXHashTableEntry, PowerMode,
    nullptr,     nullptr,        nullptr,           nullptr,
    nullptr,     GetRxFrameLen,  GetRxDestAddr,
};

constexpr TCPIP_MAC_OBJECT kWifiObject = {
    Close,       GetHeader,      SetReadPtrInRx,    SetWritePtr,
    GetReadPtrInRx, SetBaseReadPtr, SetReadPtr,     GetArray,
    DiscardRx,   PutHeader,      IsTxReady,         PutArray,
    Flush,       CheckLink,      GetTxBaseAddr,     CalcRxChecksum,
    CalcIPBufferChecksum, SetRXHashTableEntry, PowerMode,
    EventSetNotifyEvents, EventClearNotifyEvents, EventAck, EventGetPending,
    EventSetNotifyHandler, GetRxFrameLen, GetRxDestAddr,
};

// Its address is the handle in both flavours; Reset only changes the object it points to.
TCPIP_MAC_DCPT dcpt = {&kEthObject};

}  // namespace

// The frame buffers keep their old bytes; the zero counts and haveCurrent are what mark them
// empty.
void Reset(Flavour flavour) {
  s.flavour = flavour;
  s.script = Script{};
  s.stats = Stats{};
  s.trace = nullptr;
  s.initialised = false;
  s.open = false;
  s.pendingAnswered = 0;
  s.netIf = nullptr;
  s.qHead = 0;
  s.qCount = 0;
  s.haveCurrent = false;
  s.txLen = 0;
  s.sentCount = 0;
  s.recordFullReported = false;
  s.rd = s.wr = s.baseRd = 0;
  s.eventsOn = false;
  s.pendingEv = TCPIP_EV_NONE;
  s.notify = nullptr;
  s.notifyParam = nullptr;
  dcpt.pObj = flavour == Flavour::kWifi ? &kWifiObject : &kEthObject;
  misuseLog.clear();
}

Flavour flavour() { return s.flavour; }
Script& script() { return s.script; }
const Stats& stats() { return s.stats; }
const std::vector<const char*>& misuse() { return misuseLog; }
void SetTrace(TraceFn fn) { s.trace = fn; }

bool Inject(const std::uint8_t* frame, std::size_t len) {
  if (s.qCount == kQueueFrames || len < TCPIP_MAC_HEADER_SIZE || len > kMaxFrame) return false;
  // Comes after the checks, so a frame the queue refuses doesn't become a seed.
  smtest::seeds::Frame(frame, len, sim::Now());
  // The first free slot behind the waiting frames: with the head at 60 and 10 waiting, it is slot
  // 6.
  Frame& f = s.queue[(s.qHead + s.qCount) % kQueueFrames];
  f.len = static_cast<std::uint16_t>(len);
  std::memcpy(f.bytes, frame, len);
  ++s.qCount;
  return true;
}

bool Inject(const std::vector<std::uint8_t>& frame) { return Inject(frame.data(), frame.size()); }

std::size_t Waiting() { return s.qCount; }

std::vector<std::vector<std::uint8_t>> TakeSent() {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < s.sentCount; ++i) {
    out.emplace_back(s.sent[i].bytes, s.sent[i].bytes + s.sent[i].len);
  }
  // Emptying the record also lets IsTxReady answer ready again after it was full.
  s.sentCount = 0;
  s.recordFullReported = false;
  return out;
}

bool initialised() { return s.initialised; }
bool isOpen() { return s.open; }
TCPIP_MAC_HANDLE handle() { return &dcpt; }
TCPIP_MAC_PTR_TYPE txBase() { return s.flavour == Flavour::kWifi ? kWifiTxBase : kEthTxBase; }
TCPIP_NET_IF* netIf() { return s.netIf; }

void Interrupt() {
  if (!s.eventsOn) return;
  // Set before the handler runs, so a handler that asks EventGetPending already sees them.
  s.pendingEv = TCPIP_EV_RX_PKTPEND | TCPIP_EV_TX_DONE;
  if (s.notify != nullptr) s.notify(s.notifyParam, s.pendingEv);
}

// Unlike Interrupt, this calls the handler even while events are off, and it adds nothing to the
// pending set.
void StoreUserEvent() {
  if (s.notify != nullptr) s.notify(s.notifyParam, s.pendingEv);
}

TCPIP_EVENT pending() { return s.pendingEv; }
bool eventsEnabled() { return s.eventsOn; }
bool hasNotifyHandler() { return s.notify != nullptr; }

// A wrong module or an open driver is turned away before the pending count is touched. With
// pendingInits at 2 the answers are PENDING, PENDING, then initResult, and the count starts again
// for the next initialisation. A failing initResult leaves initialised and netIf unchanged.
TCPIP_MAC_RES Initialize(const TCPIP_STACK_MODULE_CTRL* stackData, const void*) {
  ++s.stats.initCalls;
  if (stackData == nullptr || stackData->pNetIf == nullptr ||
      stackData->pNetIf->macId != FlavourId()) {
    return TCPIP_MAC_RES_TYPE_ERR;
  }
  if (s.open) return TCPIP_MAC_RES_IS_BUSY;
  if (s.pendingAnswered < s.script.pendingInits) {
    ++s.pendingAnswered;
    Trace("macInit", TCPIP_MAC_RES_PENDING);
    return TCPIP_MAC_RES_PENDING;
  }
  s.pendingAnswered = 0;
  Trace("macInit", static_cast<std::uint32_t>(s.script.initResult));
  if (s.script.initResult != TCPIP_MAC_RES_OK) return s.script.initResult;

  s.initialised = true;
  s.netIf = stackData->pNetIf;
  MAC_ADDR& addr = s.netIf->netMACAddr;
  const MAC_ADDR zero = {};
  // The address is written back to the interface, so the stack and PutHeader use the same one. Any
  // other configured address is kept.
  if (std::memcmp(addr.v, zero.v, 6) == 0 || std::memcmp(addr.v, kConfiguredPlaceholder.v, 6) == 0) {
    addr = kOwnAddress;
  }
  return TCPIP_MAC_RES_OK;
}

// Misuse is logged, but the tear-down goes on. Frames still in the queue are kept and can be
// delivered after the next start; only the current one is dropped.
TCPIP_MAC_RES Deinitialize(const TCPIP_STACK_MODULE_CTRL* stackData) {
  ++s.stats.deinitCalls;
  if (stackData == nullptr || stackData->pNetIf == nullptr ||
      stackData->pNetIf->macId != FlavourId()) {
    return TCPIP_MAC_RES_TYPE_ERR;
  }
  if (s.open) Misuse("de-initialised while open");
  if (!s.initialised) Misuse("de-initialised without an initialisation");
  Trace("macDeinit");
  s.initialised = false;
  s.netIf = nullptr;
  s.eventsOn = false;
  s.pendingEv = TCPIP_EV_NONE;
  s.notify = nullptr;
  s.notifyParam = nullptr;
  s.haveCurrent = false;
  return TCPIP_MAC_RES_OK;
}

// A wrong module id, a driver already open or a scripted failure gives a null handle and changes
// only the call count. A missing initialisation is logged, and the open still succeeds.
TCPIP_MAC_HANDLE Open(TCPIP_STACK_MODULE macId) {
  ++s.stats.openCalls;
  if (macId != FlavourId() || s.open || s.script.openFails) return nullptr;
  if (!s.initialised) Misuse("opened without an initialisation");
  s.open = true;
  Trace("open");
  return &dcpt;
}

void Connect(TCPIP_MAC_HANDLE) {
  ++s.stats.connectCalls;
  RequireOpen("connect on a closed driver");
  Trace("connect");
}

void Process(TCPIP_MAC_HANDLE) {
  ++s.stats.processCalls;
  Trace("macProcess");
}

bool AsyncPending() {
  ++s.stats.asyncPendingCalls;
  return s.script.asyncPending;
}

// Leaves asyncPending set: AsyncPending keeps answering true until the test changes the script.
void AsyncTask() {
  ++s.stats.asyncTaskCalls;
  Trace("wifiAsync");
}

}  // namespace testmac
