#include "tcpip/ipv4/arp.h"

#include <cstddef>
#include <cstring>

#include "tcpip/core/hash_fnv.h"
#include "tcpip/core/tcpip_atomic.h"
#include "tcpip/core/tcpip_helpers.h"

constinit const ARP_MODULE_CONFIG ARP_DEFAULT_CONFIG = {
    5,     // cacheEntries
    true,  // deleteOld
    1200,  // entrySolvedTmo
    60,    // entryPendingTmo
    2,     // entryRetryTmo
    50,    // permQuota
    75,    // purgeThres
    3,     // purgeQuanta
};

namespace {

// The module (one for all interfaces).
struct ARP_MODULE_DCPT {
  int nIfs;
  ARP_CACHE_DCPT** arpCacheDcpt;  // one per interface index; none before the start
  TCPIP_HEAP_HANDLE memH;
  int initCount;
  bool deleteOld;
  // Written by the tick interrupt: the task takes the expiries atomically.
  volatile std::uint32_t tickPending;
  volatile std::uint32_t timeSeconds;
  SystemTickHandle timerHandle;
  SINGLE_LIST registeredUsers;  // nothing registers: stays empty
  std::uint32_t entrySolvedTmo;
  std::uint32_t entryPendingTmo;
  std::uint32_t entryRetryTmo;
  std::uint32_t permQuota;
};

ARP_MODULE_DCPT arpMod = {};
std::uint32_t arpDrops[ARP_DROP_COUNT] = {};

constexpr MAC_ADDR arpBcastAdd = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr std::uint32_t kTimerPeriodSeconds = 2;

// A cache's entries follow its descriptor in one heap block (SetUpCaches).
// The heap's blocks are aligned for an entry, and so is the offset behind
// the descriptor, so the table's memory is an array of entries.
static_assert(sizeof(ARP_CACHE_DCPT) % alignof(ARP_HASH_ENTRY) == 0,
              "the entries behind the descriptor are aligned");
static_assert(alignof(ARP_HASH_ENTRY) <= TCPIP_HEAP_UNIT_SIZE,
              "a stack heap block is aligned for an entry");

ARP_HASH_ENTRY* Entries(const OA_HASH_DCPT* pOH) {
  return static_cast<ARP_HASH_ENTRY*>(pOH->memBlk);
}

// The entry that a table header or an age-list link belongs to, found among
// the table's slots by address rather than by casting the pointer: on the
// board a pointer cast from the two-byte header to the entry may land on a
// misaligned word, and only a slot of this table is ever taken for an
// entry. The tables have a handful of slots.
ARP_HASH_ENTRY* EntryOf(const OA_HASH_DCPT* pOH, const OA_HASH_ENTRY* h) {
  ARP_HASH_ENTRY* e = Entries(pOH);
  for (std::size_t i = 0; i < pOH->hEntries; ++i)
    if (&e[i].hEntry == h) return &e[i];
  return nullptr;
}

ARP_HASH_ENTRY* EntryOfNode(const ARP_CACHE_DCPT* c, const SGL_LIST_NODE* n) {
  ARP_HASH_ENTRY* e = Entries(&c->hashDcpt);
  for (std::size_t i = 0; i < c->hashDcpt.hEntries; ++i)
    if (&e[i].next == n) return &e[i];
  return nullptr;
}

bool IsPerm(const ARP_HASH_ENTRY* e) { return (e->hEntry.flags & ARP_FLAG_ENTRY_PERM) != 0; }
bool IsComplete(const ARP_HASH_ENTRY* e) {
  return (e->hEntry.flags & ARP_FLAG_ENTRY_COMPLETE) != 0;
}

SINGLE_LIST* ListOf(ARP_CACHE_DCPT* c, const ARP_HASH_ENTRY* e) {
  if (IsPerm(e)) return &c->permList;
  if (IsComplete(e)) return &c->completeList;
  return &c->incompleteList;
}

ARP_CACHE_DCPT* CacheOf(const TCPIP_NET_IF* pIf) {
  if (pIf == nullptr || arpMod.arpCacheDcpt == nullptr) return nullptr;
  const int ix = _TCPIPStackNetIx(pIf);
  if (ix < 0 || ix >= arpMod.nIfs) return nullptr;
  return arpMod.arpCacheDcpt[ix];
}

std::uint32_t Now() { return arpMod.timeSeconds; }

// ---- Hash callbacks --------------------------------------------------------------------

std::size_t ARPHashKeyHash(OA_HASH_DCPT* pOH, const void* key) {
  return fnv_32_hash(key, sizeof(IPV4_ADDR)) % pOH->hEntries;
}

int ARPHashKeyCompare(OA_HASH_DCPT* pOH, OA_HASH_ENTRY* hEntry, const void* key) {
  return std::memcmp(EntryOf(pOH, hEntry)->ipAddress.v, key, sizeof(IPV4_ADDR));
}

void ARPHashKeyCopy(OA_HASH_DCPT* pOH, OA_HASH_ENTRY* dstEntry, const void* key) {
  std::memcpy(EntryOf(pOH, dstEntry)->ipAddress.v, key, sizeof(IPV4_ADDR));
}

// The victim of a full table: the oldest unanswered entry once it is due
// to go anyway, else the oldest complete one. Permanent entries never go.
OA_HASH_ENTRY* ARPHashDeleteEntry(OA_HASH_DCPT* pOH) {
  auto* c = static_cast<ARP_CACHE_DCPT*>(const_cast<void*>(pOH->hParam));
  SINGLE_LIST* list = &c->completeList;
  if (c->incompleteList.head != nullptr) {
    const ARP_HASH_ENTRY* oldest = EntryOfNode(c, c->incompleteList.head);
    if (Now() - oldest->tInsert >= arpMod.entryPendingTmo) {
      list = &c->incompleteList;
    }
  }
  SGL_LIST_NODE* n = SingleListRemoveHead(list);
  return n == nullptr ? nullptr : &EntryOfNode(c, n)->hEntry;
}

// ---- Entries ----------------------------------------------------------------------------

void _ARPSetEntry(ARP_HASH_ENTRY* e, std::uint16_t newFlags, const MAC_ADDR* hwAdd,
                  SINGLE_LIST* list) {
  e->hEntry.flags = static_cast<std::uint16_t>((e->hEntry.flags & ~ARP_FLAG_ENTRY_VALID_MASK) |
                                               (newFlags & ARP_FLAG_ENTRY_VALID_MASK));
  if (hwAdd != nullptr) e->hwAdd = *hwAdd;
  e->tInsert = Now();
  e->nRetries = 1;
  if (list != nullptr) SingleListAddTail(list, &e->next);
}

void _ARPUpdateEntry(ARP_CACHE_DCPT* c, ARP_HASH_ENTRY* e, const MAC_ADDR* hwAdd) {
  if (IsPerm(e)) return;
  (void)SingleListRemoveNode(ListOf(c, e), &e->next);
  _ARPSetEntry(e, ARP_FLAG_ENTRY_COMPLETE, hwAdd, &c->completeList);
}

void _ARPRemoveEntry(ARP_CACHE_DCPT* c, ARP_HASH_ENTRY* e) {
  (void)SingleListRemoveNode(ListOf(c, e), &e->next);
  OAHashRemoveEntry(&c->hashDcpt, &e->hEntry);
}

void _ARPRemoveCacheEntries(ARP_CACHE_DCPT* c) {
  OAHashRemoveAll(&c->hashDcpt);
  SingleListInit(&c->incompleteList);
  SingleListInit(&c->completeList);
  SingleListInit(&c->permList);
}

// The address's entry, or a new one. The insert's own search stops at the
// first free slot of the probe sequence, so an entry that sits behind a
// slot freed since would get a twin; the lookup passes over free slots.
OA_HASH_ENTRY* FindOrInsert(ARP_CACHE_DCPT* c, const IPV4_ADDR* ip) {
  OA_HASH_ENTRY* h = OAHashLookUp(&c->hashDcpt, ip);
  return h != nullptr ? h : OAHashLookUpInsert(&c->hashDcpt, ip);
}

// A new sender as complete; an existing one updated. Its caller has looked
// the address up already and found none, so the insert makes no twin.
ARP_RESULT _ARPAddCompleteEntry(ARP_CACHE_DCPT* c, const IPV4_ADDR* ip, const MAC_ADDR* hwAdd) {
  OA_HASH_ENTRY* h = OAHashLookUpInsert(&c->hashDcpt, ip);
  if (h == nullptr) return ARP_RES_CACHE_FULL;
  ARP_HASH_ENTRY* e = EntryOf(&c->hashDcpt, h);
  if ((h->flags & OA_HASH_FLAG_NEW) == 0) {
    _ARPUpdateEntry(c, e, hwAdd);
  } else {
    _ARPSetEntry(e, ARP_FLAG_ENTRY_COMPLETE, hwAdd, &c->completeList);
  }
  return ARP_RES_OK;
}

// The address looked up for a destination: itself on the interface's
// subnet, the gateway otherwise.
IPV4_ADDR NextHop(const TCPIP_NET_IF* pIf, const IPV4_ADDR* ip) {
  if (((pIf->netIPAddr.Val ^ ip->Val) & pIf->netMask.Val) == 0) return *ip;
  return pIf->netGateway;
}

ARP_RESULT _ARPProbeAddress(TCPIP_NET_IF* pIf, ARP_CACHE_DCPT* c, const IPV4_ADDR* ip,
                            std::uint32_t srcIP) {
  if (ip->Val == 0) return ARP_RES_BAD_ADDRESS;
  OA_HASH_ENTRY* h = FindOrInsert(c, ip);
  if (h == nullptr) return ARP_RES_CACHE_FULL;
  ARP_HASH_ENTRY* e = EntryOf(&c->hashDcpt, h);
  if ((h->flags & OA_HASH_FLAG_NEW) == 0) {
    return (IsPerm(e) || IsComplete(e)) ? ARP_RES_ENTRY_SOLVED : ARP_RES_ENTRY_QUEUED;
  }
  _ARPSetEntry(e, 0, nullptr, &c->incompleteList);
  // A request lost to a busy controller is repeated by the task.
  (void)ARP_SendIfPkt(pIf, ARP_OPERATION_REQ, srcIP, ip->Val, &arpBcastAdd);
  return ARP_RES_ENTRY_NEW;
}

// ---- Receiving -----------------------------------------------------------------------

bool IsGroupMac(const MAC_ADDR& m) { return (m.v[0] & 0x01u) != 0; }  // multicast and broadcast
bool IsMulticastIp(const IPV4_ADDR& a) { return (a.v[0] & 0xF0u) == 0xE0u; }

ARP_RESULT Drop(ARP_RX_DROP reason) {
  ++arpDrops[reason];
  return ARP_RES_OK;
}

void ReleaseMemory() {
  if (arpMod.arpCacheDcpt != nullptr) {
    for (int ix = 0; ix < arpMod.nIfs; ++ix) {
      if (arpMod.arpCacheDcpt[ix] != nullptr) {
        (void)_TCPIP_HEAP_FreeDebug(arpMod.memH, arpMod.arpCacheDcpt[ix], TCPIP_MODULE_ARP);
      }
    }
    (void)_TCPIP_HEAP_FreeDebug(arpMod.memH, arpMod.arpCacheDcpt, TCPIP_MODULE_ARP);
  }
  arpMod.arpCacheDcpt = nullptr;
}

bool SetUpCaches(const ARP_MODULE_CONFIG* cfg) {
  arpMod.arpCacheDcpt = static_cast<ARP_CACHE_DCPT**>(_TCPIP_HEAP_CallocDebug(
      arpMod.memH, static_cast<std::size_t>(arpMod.nIfs), sizeof(ARP_CACHE_DCPT*),
      TCPIP_MODULE_ARP, __LINE__));
  if (arpMod.arpCacheDcpt == nullptr) return false;
  const std::size_t slots = cfg->cacheEntries;
  for (int ix = 0; ix < arpMod.nIfs; ++ix) {
    void* blk = _TCPIP_HEAP_MallocDebug(
        arpMod.memH, sizeof(ARP_CACHE_DCPT) + slots * sizeof(ARP_HASH_ENTRY), TCPIP_MODULE_ARP,
        __LINE__);
    if (blk == nullptr) return false;
    auto* c = static_cast<ARP_CACHE_DCPT*>(blk);
    arpMod.arpCacheDcpt[ix] = c;
    OA_HASH_DCPT& h = c->hashDcpt;
    h.memBlk = c + 1;
    h.hParam = c;
    h.hEntrySize = sizeof(ARP_HASH_ENTRY);
    h.hEntries = slots;
    h.probeStep = 1;
    h.hashF = ARPHashKeyHash;
    h.delF = ARPHashDeleteEntry;
    h.cmpF = ARPHashKeyCompare;
    h.cpyF = ARPHashKeyCopy;
    OAHashInit(&h);
    SingleListInit(&c->permList);
    SingleListInit(&c->completeList);
    SingleListInit(&c->incompleteList);
    c->purgeThres = static_cast<std::size_t>(cfg->purgeThres) * slots / 100u;
    c->purgeQuanta = static_cast<std::size_t>(cfg->purgeQuanta);
  }
  return true;
}

void ServeCache(TCPIP_NET_IF* pIf, ARP_CACHE_DCPT* c) {
  const std::uint32_t now = Now();
  // Unanswered entries whose time is up.
  while (c->incompleteList.head != nullptr) {
    ARP_HASH_ENTRY* e = EntryOfNode(c, c->incompleteList.head);
    if (now - e->tInsert < arpMod.entryPendingTmo) break;
    _ARPRemoveEntry(c, e);
  }
  // The rest are asked for again, each once its retry time is reached.
  if (pIf != nullptr) {
    for (SGL_LIST_NODE* n = c->incompleteList.head; n != nullptr; n = n->next) {
      ARP_HASH_ENTRY* e = EntryOfNode(c, n);
      if (now - e->tInsert >= static_cast<std::uint32_t>(e->nRetries) * arpMod.entryRetryTmo) {
        (void)ARP_SendIfPkt(pIf, ARP_OPERATION_REQ, pIf->netIPAddr.Val, e->ipAddress.Val,
                            &arpBcastAdd);
        ++e->nRetries;
      }
    }
  }
  while (c->completeList.head != nullptr) {
    ARP_HASH_ENTRY* e = EntryOfNode(c, c->completeList.head);
    if (now - e->tInsert < arpMod.entrySolvedTmo) break;
    _ARPRemoveEntry(c, e);
  }
  if (c->hashDcpt.fullSlots >= c->purgeThres) {
    for (std::size_t n = 0; n < c->purgeQuanta && c->completeList.head != nullptr; ++n) {
      _ARPRemoveEntry(c, EntryOfNode(c, c->completeList.head));
    }
  }
}

}  // namespace

// ---- Module entries -------------------------------------------------------------------------

bool ARPInitialize(const TCPIP_STACK_MODULE_CTRL* stackCtrl, const ARP_MODULE_CONFIG* arpData) {
  if (stackCtrl == nullptr) return false;
  if (stackCtrl->stackAction == TCPIP_STACK_ACTION_IF_UP) {
    ARP_CACHE_DCPT* c = CacheOf(stackCtrl->pNetIf);
    if (arpMod.deleteOld && c != nullptr) _ARPRemoveCacheEntries(c);
    return true;
  }
  const ARP_MODULE_CONFIG* cfg = arpData != nullptr ? arpData : &ARP_DEFAULT_CONFIG;
  arpMod.deleteOld = cfg->deleteOld;

  if (arpMod.initCount == 0) {
    if (stackCtrl->memH == nullptr || stackCtrl->nIfs <= 0 || cfg->cacheEntries == 0) return false;
    arpMod.memH = stackCtrl->memH;
    arpMod.nIfs = stackCtrl->nIfs;
    arpMod.entrySolvedTmo = static_cast<std::uint32_t>(cfg->entrySolvedTmo);
    arpMod.entryPendingTmo = static_cast<std::uint32_t>(cfg->entryPendingTmo);
    arpMod.entryRetryTmo = static_cast<std::uint32_t>(cfg->entryRetryTmo);
    arpMod.permQuota = static_cast<std::uint32_t>(cfg->permQuota);
    if (!SetUpCaches(cfg)) {
      ReleaseMemory();
      arpMod.memH = nullptr;
      return false;
    }
    arpMod.timerHandle = SYS_TICK_TimerCreate(ARPTmoHandler);
    if (arpMod.timerHandle == nullptr) {
      ReleaseMemory();
      arpMod.memH = nullptr;
      return false;
    }
    arpMod.timeSeconds = 0;
    (void)_TCPIPStackTake(arpMod.tickPending);
    (void)SYS_TICK_TimerSetRate(arpMod.timerHandle, _SystemTickResolution * kTimerPeriodSeconds);
    SingleListInit(&arpMod.registeredUsers);
    for (std::uint32_t& d : arpDrops) d = 0;
  }

  ARP_CACHE_DCPT* c = CacheOf(stackCtrl->pNetIf);
  if (c == nullptr) {
    // An interface index the caches were not made for.
    if (arpMod.initCount == 0) ARPDeinitialize(stackCtrl);
    return false;
  }
  if (arpMod.deleteOld) _ARPRemoveCacheEntries(c);
  ++arpMod.initCount;
  return true;
}

void ARPDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackCtrl) {
  if (stackCtrl == nullptr) return;
  if (stackCtrl->stackAction == TCPIP_STACK_ACTION_IF_DOWN) {
    ARP_CACHE_DCPT* c = CacheOf(stackCtrl->pNetIf);
    if (arpMod.deleteOld && c != nullptr) _ARPRemoveCacheEntries(c);
    return;
  }
  if (arpMod.initCount > 0) --arpMod.initCount;
  if (arpMod.initCount > 0) return;
  if (arpMod.timerHandle != nullptr) {
    (void)SYS_TICK_TimerDelete(arpMod.timerHandle);
    arpMod.timerHandle = nullptr;
  }
  (void)_TCPIPStackTake(arpMod.tickPending);
  ReleaseMemory();
  SingleListInit(&arpMod.registeredUsers);
  arpMod.memH = nullptr;
  arpMod.nIfs = 0;
}

void ARPTmoHandler(SYS_TICK /*currSysTick*/) {
  // Tick interrupt: nothing else runs between these two updates.
  arpMod.timeSeconds = arpMod.timeSeconds + kTimerPeriodSeconds;
  arpMod.tickPending = arpMod.tickPending + 1;
}

bool ARPTaskPending() { return arpMod.tickPending != 0; }

void ARPTask() {
  // Taken before the pass: an expiry during the pass is served next time.
  (void)_TCPIPStackTake(arpMod.tickPending);
  if (arpMod.arpCacheDcpt == nullptr) return;
  for (int ix = 0; ix < arpMod.nIfs; ++ix) {
    ARP_CACHE_DCPT* c = arpMod.arpCacheDcpt[ix];
    if (c == nullptr) continue;
    TCPIP_NET_IF* pIf = _TCPIPStackHandleToNet(TCPIP_STACK_IxToNet(ix));
    ServeCache(_TCPIPStackIsNetUp(pIf) ? pIf : nullptr, c);
  }
}

ARP_RESULT ARPProcess(TCPIP_NET_IF* pIf) {
  if (pIf == nullptr || pIf->hIfMac == nullptr) return ARP_RES_NO_INTERFACE;
  std::uint8_t wire[ARP_PACKET_SIZE];
  const std::uint16_t got = MACGetArray(pIf->hIfMac, wire, ARP_PACKET_SIZE);
  MACDiscardRx(pIf->hIfMac);
  // The view is over what the driver really gave, never past the buffer.
  arp_wire::Fields f;
  if (!arp_wire::Parse(tcpip_wire::View(wire, got).Prefix(sizeof wire), &f)) {
    return Drop(ARP_DROP_SHORT);
  }

  if (f.hardwareType != ARP_HW_TYPE_ETHERNET) return Drop(ARP_DROP_HW_TYPE);
  if (f.protocol != ARP_PROTOCOL_IPV4) return Drop(ARP_DROP_PROTOCOL);
  if (f.macAddrLen != 6 || f.protocolLen != 4) return Drop(ARP_DROP_ADDR_LEN);
  ARP_CACHE_DCPT* c = CacheOf(pIf);
  if (c == nullptr) return ARP_RES_NO_INTERFACE;
  // While DHCP runs the interface has no address: nothing is answered or
  // learned on behalf of 0.0.0.0 (a probe's target would match it).
  if (pIf->netIPAddr.Val == 0) return Drop(ARP_DROP_NO_ADDRESS);
  // A group address is never a station's own: whatever the packet says,
  // nothing is learned from it or sent back to it (a reply would go to
  // every station). RFC 1812 (3.3.2) asks the same of routers: "A router
  // MUST not believe any ARP reply that claims that the Link Layer address
  // of another host or router is a broadcast or multicast address."
  if (IsGroupMac(f.senderMAC)) return Drop(ARP_DROP_BAD_SENDER_MAC);
  // No station holds a broadcast or a group address, so no mapping for one
  // is true.
  if (IsMulticastIp(f.senderIP) || _TCPIPStackIsBcastAddress(pIf, &f.senderIP)) {
    return Drop(ARP_DROP_BAD_SENDER_IP);
  }
  // Another station claiming our address (a gratuitous ARP or an answer to
  // our own announcement) is not stored, and not asking us anything: our
  // address stays ours and no entry for it points elsewhere.
  if (f.senderIP.Val == pIf->netIPAddr.Val) return Drop(ARP_DROP_ADDRESS_CONFLICT);

  // A probe teaches nothing. RFC 5227 (2.1.1): its "'sender IP address'
  // field MUST be set to all zeroes; this is to avoid polluting ARP caches
  // in other hosts". It is answered all the same: the prober takes "any ARP
  // packet ... where the packet's 'sender IP address' is the address being
  // probed for" as the sign that the address is in use.
  const bool learn = f.senderIP.Val != 0;
  OA_HASH_ENTRY* h = learn ? OAHashLookUp(&c->hashDcpt, &f.senderIP) : nullptr;
  if (h != nullptr) _ARPUpdateEntry(c, EntryOf(&c->hashDcpt, h), &f.senderMAC);

  if (f.targetIP.Val != pIf->netIPAddr.Val) return ARP_RES_OK;
  ARP_RESULT res = ARP_RES_OK;
  if (h == nullptr && learn) res = _ARPAddCompleteEntry(c, &f.senderIP, &f.senderMAC);
  if (f.operation == ARP_OPERATION_REQ) {
    // The reply does not depend on the cache: a full one still answers.
    if (!ARP_SendIfPkt(pIf, ARP_OPERATION_RESP, pIf->netIPAddr.Val, f.senderIP.Val,
                       &f.senderMAC)) {
      res = ARP_RES_TX_FAILED;
    }
  }
  return res;
}

// ---- Resolution --------------------------------------------------------------------------

ARP_RESULT ARPResolve(TCPIP_NET_HANDLE hNet, const IPV4_ADDR* IPAddr) {
  if (IPAddr == nullptr || IPAddr->Val == 0) return ARP_RES_BAD_ADDRESS;
  TCPIP_NET_IF* pIf = _TCPIPStackHandleToNet(hNet);
  ARP_CACHE_DCPT* c = CacheOf(pIf);
  if (c == nullptr) return ARP_RES_NO_INTERFACE;
  const IPV4_ADDR hop = NextHop(pIf, IPAddr);
  return _ARPProbeAddress(pIf, c, &hop, pIf->netIPAddr.Val);
}

bool ARPIsResolved(TCPIP_NET_HANDLE hNet, const IPV4_ADDR* IPAddr, MAC_ADDR* MACAddr) {
  TCPIP_NET_IF* pIf = _TCPIPStackHandleToNet(hNet);
  ARP_CACHE_DCPT* c = CacheOf(pIf);
  if (c == nullptr || IPAddr == nullptr || MACAddr == nullptr) return false;
  const IPV4_ADDR hop = NextHop(pIf, IPAddr);
  OA_HASH_ENTRY* h = OAHashLookUp(&c->hashDcpt, &hop);
  if (h == nullptr) return false;
  ARP_HASH_ENTRY* e = EntryOf(&c->hashDcpt, h);
  if (!IsPerm(e) && !IsComplete(e)) return false;
  *MACAddr = e->hwAdd;
  if (!IsPerm(e)) {
    // In steady use: moves to the young end of the list, age 0.
    (void)SingleListRemoveNode(&c->completeList, &e->next);
    e->tInsert = Now();
    SingleListAddTail(&c->completeList, &e->next);
  }
  return true;
}

ARP_RESULT ARPEntryRemoveNet(TCPIP_NET_HANDLE hNet, const IPV4_ADDR* ipAdd, const IPV4_ADDR* mask,
                             ARP_ENTRY_TYPE type) {
  ARP_CACHE_DCPT* c = CacheOf(_TCPIPStackHandleToNet(hNet));
  if (c == nullptr) return ARP_RES_NO_INTERFACE;
  if (type != ARP_ENTRY_TYPE_PERMANENT && type != ARP_ENTRY_TYPE_COMPLETE &&
      type != ARP_ENTRY_TYPE_INCOMPLETE && type != ARP_ENTRY_TYPE_ANY) {
    return ARP_RES_BAD_TYPE;
  }
  const std::uint32_t m = mask != nullptr ? mask->Val : 0;
  const std::uint32_t want = (ipAdd != nullptr ? ipAdd->Val : 0) & m;
  for (std::size_t ix = 0; ix < c->hashDcpt.hEntries; ++ix) {
    OA_HASH_ENTRY* h = OAHashGetEntry(&c->hashDcpt, ix);
    if ((h->flags & OA_HASH_FLAG_BUSY) == 0) continue;
    ARP_HASH_ENTRY* e = EntryOf(&c->hashDcpt, h);
    bool match = false;
    switch (type) {
      case ARP_ENTRY_TYPE_PERMANENT: match = IsPerm(e); break;
      case ARP_ENTRY_TYPE_COMPLETE: match = IsComplete(e); break;
      case ARP_ENTRY_TYPE_INCOMPLETE: match = !IsPerm(e) && !IsComplete(e); break;
      default: match = true; break;
    }
    if (match && (e->ipAddress.Val & m) == want) _ARPRemoveEntry(c, e);
  }
  return ARP_RES_OK;
}

bool ARP_SendIfPkt(TCPIP_NET_IF* pIf, std::uint16_t oper, std::uint32_t srcIP,
                   std::uint32_t dstIP, const MAC_ADDR* dstMAC) {
  if (pIf == nullptr || pIf->hIfMac == nullptr || dstMAC == nullptr) return false;
  arp_wire::Fields f;
  f.hardwareType = ARP_HW_TYPE_ETHERNET;
  f.protocol = ARP_PROTOCOL_IPV4;
  f.macAddrLen = sizeof(MAC_ADDR);
  f.protocolLen = sizeof(IPV4_ADDR);
  f.operation = oper;
  f.senderMAC = pIf->netMACAddr;
  f.senderIP.Val = srcIP;  // addresses are kept in network order
  f.targetMAC = *dstMAC;
  f.targetIP.Val = dstIP;
  std::uint8_t wire[ARP_PACKET_SIZE];
  if (!arp_wire::Emit(f, tcpip_wire::MutView(wire, sizeof wire))) return false;

  const TCPIP_MAC_HANDLE hMac = pIf->hIfMac;
  if (!MACIsTxReady(hMac)) return false;
  (void)MACSetWritePtr(hMac, MACGetTxBaseAddr(hMac));
  MACPutHeader(hMac, dstMAC, TCPIP_ETHER_TYPE_ARP, ARP_PACKET_SIZE);
  MACPutArray(hMac, wire, ARP_PACKET_SIZE);
  MACFlush(hMac);
  return true;
}

std::uint32_t ARPDropCount(ARP_RX_DROP reason) {
  return reason < ARP_DROP_COUNT ? arpDrops[reason] : 0;
}

ARP_CACHE_DCPT* ARPCacheOf(const TCPIP_NET_IF* pIf) { return CacheOf(pIf); }
