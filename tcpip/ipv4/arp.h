// ARP: per interface a small cache of IPv4 address -> hardware address
// mappings (an open-addressing table keyed by the address, its entries
// also threaded on age lists), the responder for the interface's own
// address, the learning of senders, and the resolution of next hops for
// the stack's client sockets. A 2-second tick drives retries, time-outs
// and purging. Nothing waits for a resolution: callers poll ARPIsResolved.
//
// Junk is never learned: a sender address of 0.0.0.0, a broadcast, a
// multicast address or our own, and a group (multicast or broadcast)
// sender hardware address are neither added nor used to update an entry.
// While the interface has no address (0.0.0.0, during DHCP) the board
// neither answers nor learns on behalf of 0.0.0.0.
//
// Main loop only, except ARPTmoHandler (tick interrupt).
#pragma once

#include <cstdint>

#include "system/sys_tick.h"
#include "tcpip/ipv4/arp_wire.h"
#include "tcpip/core/oahash.h"
#include "tcpip/core/tcpip_netif.h"
#include "tcpip/core/tcpip_notify.h"

// The module's configuration record (the application's row holds the
// same values as the built-in default).
struct ARP_MODULE_CONFIG {
  std::size_t cacheEntries;      // slots per interface cache (5)
  bool deleteOld;                // empty a cache when its interface comes up or goes down
  std::int32_t entrySolvedTmo;   // seconds until a complete entry is dropped (1200)
  std::int32_t entryPendingTmo;  // seconds until an unanswered entry is dropped (60)
  std::int32_t entryRetryTmo;    // seconds between requests for an unanswered entry (2)
  std::int32_t permQuota;        // percent; stored only (no permanent entries are made)
  std::int32_t purgeThres;       // percent of the slots at which the task purges (75)
  std::int32_t purgeQuanta;      // complete entries removed per purge (3)
};

extern const ARP_MODULE_CONFIG ARP_DEFAULT_CONFIG;

enum ARP_RESULT : std::int8_t {
  ARP_RES_OK = 0,
  ARP_RES_ENTRY_NEW = 1,     // a request went out; poll ARPIsResolved
  ARP_RES_ENTRY_SOLVED = 2,  // the address is known
  ARP_RES_ENTRY_QUEUED = 3,  // a request is outstanding; poll ARPIsResolved
  ARP_RES_ENTRY_EXIST = 4,
  ARP_RES_PERM_QUOTA_EXCEED = 5,
  ARP_RES_NO_ENTRY = -1,
  ARP_RES_CACHE_FULL = -2,
  ARP_RES_TX_FAILED = -3,
  ARP_RES_BAD_INDEX = -4,
  ARP_RES_BAD_ADDRESS = -5,
  ARP_RES_NO_INTERFACE = -6,
  ARP_RES_BAD_TYPE = -7,
};

enum ARP_ENTRY_TYPE : std::uint8_t {
  ARP_ENTRY_TYPE_INVALID = 0,
  ARP_ENTRY_TYPE_PERMANENT = 1,
  ARP_ENTRY_TYPE_COMPLETE = 2,
  ARP_ENTRY_TYPE_INCOMPLETE = 3,
  ARP_ENTRY_TYPE_ANY = 4,
  ARP_ENTRY_TYPE_TOTAL = 5,
};

enum ARP_OPERATION_TYPE : std::uint16_t {
  ARP_OPERATION_REQ = 1,
  ARP_OPERATION_RESP = 2,
};

// Entry flags, kept in the owner bits of the table entry's flags word.
inline constexpr std::uint16_t ARP_FLAG_ENTRY_BUSY = 0x01;  // the table's busy bit
inline constexpr std::uint16_t ARP_FLAG_ENTRY_PERM = 0x40;
inline constexpr std::uint16_t ARP_FLAG_ENTRY_COMPLETE = 0x80;
inline constexpr std::uint16_t ARP_FLAG_ENTRY_VALID_MASK = 0xC0;

// One cache entry. Neither PERM nor COMPLETE: a request went out and no
// answer came yet.
struct ARP_HASH_ENTRY {
  OA_HASH_ENTRY hEntry;
  SGL_LIST_NODE next;     // link on the age list of its kind
  IPV4_ADDR ipAddress;    // the key
  std::uint32_t tInsert;  // module seconds when last set or refreshed
  MAC_ADDR hwAdd;
  std::uint16_t nRetries;  // requests sent for it
};

// One interface's cache: the table and the age lists, oldest at the head.
struct ARP_CACHE_DCPT {
  OA_HASH_DCPT hashDcpt;
  SINGLE_LIST permList;
  SINGLE_LIST completeList;
  SINGLE_LIST incompleteList;
  std::size_t purgeThres;  // in slots
  std::size_t purgeQuanta;
};

// The ARP packet on the wire (arp_wire.h): 28 bytes.
inline constexpr std::uint16_t ARP_PACKET_SIZE = arp_wire::kSize;
inline constexpr std::uint16_t ARP_HW_TYPE_ETHERNET = 1;
inline constexpr std::uint16_t ARP_PROTOCOL_IPV4 = 0x0800;

// Why a received ARP packet was dropped, one counter each (tests assert
// which one moved).
enum ARP_RX_DROP : std::uint8_t {
  ARP_DROP_SHORT = 0,          // fewer than 28 bytes in the frame
  ARP_DROP_HW_TYPE,            // hardware type not Ethernet
  ARP_DROP_PROTOCOL,           // protocol not IPv4
  ARP_DROP_ADDR_LEN,           // address lengths not 6 and 4
  ARP_DROP_NO_ADDRESS,         // the interface has no address yet
  ARP_DROP_BAD_SENDER_MAC,     // a group sender hardware address
  ARP_DROP_BAD_SENDER_IP,      // sender 255.255.255.255, a directed broadcast or multicast
  ARP_DROP_ADDRESS_CONFLICT,   // a sender claiming our own address
  ARP_DROP_COUNT,
};

// ---- Module entries ----------------------------------------------------------------
// False when the heap or the timer is missing; nothing stays allocated then.
[[nodiscard]] bool ARPInitialize(const TCPIP_STACK_MODULE_CTRL* stackCtrl,
                                 const ARP_MODULE_CONFIG* arpData);
void ARPDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackCtrl);
// The 2-second timer (tick interrupt): counts time and an expiry.
void ARPTmoHandler(SYS_TICK currSysTick);
[[nodiscard]] bool ARPTaskPending();
// Time-outs, retries and purging of every cache.
void ARPTask();
// A received ARP frame, the read pointer at the packet. The frame is
// released in every case.
ARP_RESULT ARPProcess(TCPIP_NET_IF* pIf);

// ---- Resolution ------------------------------------------------------------------------
// Starts resolving the next hop for the address (the address itself on the
// interface's subnet, the gateway otherwise): ENTRY_NEW (one request sent),
// ENTRY_QUEUED (a request is outstanding; nothing sent), ENTRY_SOLVED,
// CACHE_FULL, BAD_ADDRESS (0.0.0.0, or no gateway for an off-subnet
// address), NO_INTERFACE.
ARP_RESULT ARPResolve(TCPIP_NET_HANDLE hNet, const IPV4_ADDR* IPAddr);
// True with the next hop's hardware address in MACAddr (untouched
// otherwise). A complete entry checked here starts its age again.
[[nodiscard]] bool ARPIsResolved(TCPIP_NET_HANDLE hNet, const IPV4_ADDR* IPAddr, MAC_ADDR* MACAddr);
// Removes every entry of the type whose address matches ipAdd under mask.
ARP_RESULT ARPEntryRemoveNet(TCPIP_NET_HANDLE hNet, const IPV4_ADDR* ipAdd, const IPV4_ADDR* mask,
                             ARP_ENTRY_TYPE type);

// Sends one ARP packet from the interface: false when the controller
// cannot take a frame now.
bool ARP_SendIfPkt(TCPIP_NET_IF* pIf, std::uint16_t oper, std::uint32_t srcIP,
                   std::uint32_t dstIP, const MAC_ADDR* dstMAC);

// ---- For tests ------------------------------------------------------------------------------
// Received packets dropped for the reason since the module started.
[[nodiscard]] std::uint32_t ARPDropCount(ARP_RX_DROP reason);
// The interface's cache; none before the module started.
[[nodiscard]] ARP_CACHE_DCPT* ARPCacheOf(const TCPIP_NET_IF* pIf);
