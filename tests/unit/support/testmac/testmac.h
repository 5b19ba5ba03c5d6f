// A scripted network controller driver for the stack's tests: frames are
// injected into a receive queue and sent frames are recorded, the entry
// functions can be told to answer pending or to fail, and the link and
// transmit readiness are set by the test. It serves both images: the
// Ethernet flavour offers the 19 plain slots (MACSetBaseReadPtr empty, as
// in the Ethernet controller's object), the Wi-Fi flavour also the event
// slots, an interrupt and a user-event hook.
//
// testmac_eth and testmac_wifi bind it to the image's driver names (the
// Ethernet controller's QEL90_MAC* entries, the Wi-Fi module's WRX700_*
// entries and hooks), so the stack's MAC table reaches it unchanged.
//
// Address space: the transmit frame at the flavour's transmit base (0 for
// Ethernet, 0x316C for Wi-Fi) and up to kMaxFrame bytes from there; the
// current received frame from kRxBase. Every read stays inside the current
// frame (or the transmit area for an absolute address in it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tcpip/core/tcpip_netif.h"

namespace testmac {

enum class Flavour : std::uint8_t { kEthernet, kWifi };

inline constexpr std::size_t kMaxFrame = 1536;
inline constexpr std::size_t kQueueFrames = 64;
inline constexpr TCPIP_MAC_PTR_TYPE kRxBase = 0x8000;
inline constexpr TCPIP_MAC_PTR_TYPE kEthTxBase = 0x0000;
inline constexpr TCPIP_MAC_PTR_TYPE kWifiTxBase = 0x316C;
// The controller's own address, used when the interface's configured
// address is all zero or 02:8a:5c:00:00:00.
inline constexpr MAC_ADDR kOwnAddress = {{0x02, 0x54, 0x4D, 0x41, 0x43, 0x01}};

// How the driver answers; the test changes it at will.
struct Script {
  int pendingInits = 0;  // each start of initialisation answers PENDING this often first
  TCPIP_MAC_RES initResult = TCPIP_MAC_RES_OK;
  bool openFails = false;
  bool link = false;
  bool txReady = true;
  // The next this many readiness questions answer busy, whatever txReady
  // says: a transmitter that is busy for a moment.
  unsigned busyAsks = 0;
  // Wi-Fi flavour: the answers of the two event set-up slots.
  TCPIP_MAC_EVENT_RESULT notifyHandlerResult = TCPIP_MAC_EVRES_OK;
  TCPIP_MAC_EVENT_RESULT notifyEventsResult = TCPIP_MAC_EVRES_OK;
  // Wi-Fi flavour: what the driver's asynchronous pending test answers.
  bool asyncPending = false;
};

struct Stats {
  unsigned initCalls = 0;
  unsigned deinitCalls = 0;
  unsigned openCalls = 0;
  unsigned closeCalls = 0;
  unsigned getHeaderCalls = 0;
  unsigned framesDelivered = 0;  // MACGetHeader answered true
  unsigned discardCalls = 0;
  unsigned checkLinkCalls = 0;
  unsigned flushCalls = 0;
  // Wi-Fi flavour
  unsigned connectCalls = 0;
  unsigned processCalls = 0;
  unsigned asyncPendingCalls = 0;
  unsigned asyncTaskCalls = 0;
  unsigned ackCalls = 0;
  unsigned getPendingCalls = 0;
  TCPIP_EVENT lastAck = TCPIP_EV_NONE;
  TCPIP_MAC_EVENT_RESULT lastAckResult = TCPIP_MAC_EVRES_OK;
  TCPIP_EVENT notifyEvents = TCPIP_EV_NONE;  // the set MACEventSetNotifyEvents was given
};

// Back to power-on: closed, not initialised, nothing queued or sent, the
// default script, no trace.
void Reset(Flavour flavour);
Flavour flavour();
Script& script();
const Stats& stats();

// What the driver reports as going wrong in the stack's use of it (an
// operation on a closed driver, a second open, a de-initialisation while
// open); empty when nothing did.
const std::vector<const char*>& misuse();

// An optional observer of the driver's calls, for tests that check the
// order of calls across the stack and its modules.
using TraceFn = void (*)(const char* what, std::uint32_t arg);
void SetTrace(TraceFn fn);

// ---- The wire side ----------------------------------------------------------------------
// A frame arrives (Ethernet header included). False when the queue is full
// or the frame is shorter than the header or longer than kMaxFrame.
bool Inject(const std::uint8_t* frame, std::size_t len);
bool Inject(const std::vector<std::uint8_t>& frame);
std::size_t Waiting();
// The frames sent since the last call, oldest first.
std::vector<std::vector<std::uint8_t>> TakeSent();

// ---- State --------------------------------------------------------------------------------
bool initialised();
bool isOpen();
TCPIP_MAC_HANDLE handle();
TCPIP_MAC_PTR_TYPE txBase();
// The interface the driver was initialised for.
TCPIP_NET_IF* netIf();

// ---- Wi-Fi flavour hooks -------------------------------------------------------------------
// The module's interrupt: with events on, the pending events become
// receive pending and transmit done and the stack's handler is called with
// them (as the interrupt routine does).
void Interrupt();
// A user event is stored: the handler is called with the current pending
// events, which may be none.
void StoreUserEvent();
TCPIP_EVENT pending();
bool eventsEnabled();
bool hasNotifyHandler();

// ---- Entries (the name-binding files forward to these) --------------------------------------
TCPIP_MAC_RES Initialize(const TCPIP_STACK_MODULE_CTRL* stackData, const void* initData);
TCPIP_MAC_RES Deinitialize(const TCPIP_STACK_MODULE_CTRL* stackData);
TCPIP_MAC_HANDLE Open(TCPIP_STACK_MODULE macId);
void Connect(TCPIP_MAC_HANDLE hMac);
void Process(TCPIP_MAC_HANDLE hMac);
bool AsyncPending();
void AsyncTask();

}  // namespace testmac
