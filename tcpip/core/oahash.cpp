#include "tcpip/core/oahash.h"

namespace {

// Whether every slot of the owner's layout starts on a boundary its header
// may be read at: the board's core traps on a misaligned halfword, so a
// table whose memory or entry size would misalign a slot is never used.
bool Aligned(const OA_HASH_DCPT* pOH) {
  constexpr std::size_t a = alignof(OA_HASH_ENTRY);
  return pOH->memBlk != nullptr && reinterpret_cast<std::uintptr_t>(pOH->memBlk) % a == 0 &&
         pOH->hEntrySize >= sizeof(OA_HASH_ENTRY) && pOH->hEntrySize % a == 0;
}

// The header of slot `ix`. Only tables that OAHashInit found aligned have
// slots, so the address is a header's.
OA_HASH_ENTRY* Slot(OA_HASH_DCPT* pOH, std::size_t ix) {
  void* slot = static_cast<std::uint8_t*>(pOH->memBlk) + ix * pOH->hEntrySize;
  return static_cast<OA_HASH_ENTRY*>(slot);
}

std::size_t _OAHashProbeStep(OA_HASH_DCPT* pOH, const void* /*key*/) { return pOH->probeStep; }

// The bucket and step of the key's probe sequence, both inside the table
// whatever the owner's hash answers.
std::size_t FirstBucket(OA_HASH_DCPT* pOH, const void* key) {
  return pOH->hashF(pOH, key) % pOH->hEntries;
}
std::size_t Step(OA_HASH_DCPT* pOH, const void* key) {
  return _OAHashProbeStep(pOH, key) % pOH->hEntries;
}

bool Busy(const OA_HASH_ENTRY* e) { return (e->flags & OA_HASH_FLAG_BUSY) != 0; }

// Along the probe sequence: the busy entry holding the key, or the first
// free slot, claimed for the key (key stored, counted in fullSlots, the
// busy bit left for the caller), or none after hEntries probes.
OA_HASH_ENTRY* _OAHashFindBkt(OA_HASH_DCPT* pOH, const void* key) {
  std::size_t ix = FirstBucket(pOH, key);
  const std::size_t step = Step(pOH, key);
  for (std::size_t probes = 0; probes < pOH->hEntries; ++probes) {
    OA_HASH_ENTRY* e = Slot(pOH, ix);
    if (!Busy(e)) {
      pOH->cpyF(pOH, e, key);
      e->probeCount = static_cast<std::uint16_t>(probes);
      ++pOH->fullSlots;
      return e;
    }
    if (pOH->cmpF(pOH, e, key) == 0) {
      return e;
    }
    ix = (ix + step) % pOH->hEntries;
  }
  return nullptr;
}

bool Usable(const OA_HASH_DCPT* pOH) { return pOH != nullptr && pOH->hEntries != 0; }

}  // namespace

void OAHashInit(OA_HASH_DCPT* pOH) {
  if (pOH == nullptr) {
    return;
  }
  if (!Aligned(pOH)) {
    // An owner's fault; no slot is touched, and with none the table finds
    // and places nothing (the owner sees a full table).
    pOH->hEntries = 0;
  }
  for (std::size_t ix = 0; ix < pOH->hEntries; ++ix) {
    Slot(pOH, ix)->flags = 0;
  }
  pOH->fullSlots = 0;
}

OA_HASH_ENTRY* OAHashLookUp(OA_HASH_DCPT* pOH, const void* key) {
  if (!Usable(pOH)) {
    return nullptr;
  }
  std::size_t ix = FirstBucket(pOH, key);
  const std::size_t step = Step(pOH, key);
  for (std::size_t probes = 0; probes < pOH->hEntries; ++probes) {
    OA_HASH_ENTRY* e = Slot(pOH, ix);
    if (Busy(e) && pOH->cmpF(pOH, e, key) == 0) {
      e->flags = static_cast<std::uint16_t>(e->flags & ~OA_HASH_FLAG_NEW);
      return e;
    }
    ix = (ix + step) % pOH->hEntries;
  }
  return nullptr;
}

OA_HASH_ENTRY* OAHashLookUpInsert(OA_HASH_DCPT* pOH, const void* key) {
  if (!Usable(pOH)) {
    return nullptr;
  }
  OA_HASH_ENTRY* e = _OAHashFindBkt(pOH, key);
  if (e == nullptr) {
    if (pOH->fullSlots != pOH->hEntries || pOH->delF == nullptr) {
      return nullptr;
    }
    OA_HASH_ENTRY* victim = pOH->delF(pOH);
    if (victim == nullptr) {
      return nullptr;
    }
    OAHashRemoveEntry(pOH, victim);
    e = _OAHashFindBkt(pOH, key);
    if (e == nullptr) {
      return nullptr;
    }
  }
  if (Busy(e)) {
    e->flags = static_cast<std::uint16_t>(e->flags & ~OA_HASH_FLAG_NEW);
  } else {
    e->flags = static_cast<std::uint16_t>(e->flags | OA_HASH_FLAG_BUSY | OA_HASH_FLAG_NEW);
  }
  return e;
}

void OAHashRemoveEntry(OA_HASH_DCPT* pOH, OA_HASH_ENTRY* pOE) {
  // Only a busy entry counts: removing a free one (twice, or an owner's
  // victim that is already free) must not drive fullSlots below the real
  // count, where it would wrap and the table would never look full again.
  if (pOH == nullptr || pOE == nullptr || !Busy(pOE)) {
    return;
  }
  pOE->flags = static_cast<std::uint16_t>(pOE->flags & ~OA_HASH_FLAG_BUSY);
  if (pOH->fullSlots > 0) {
    --pOH->fullSlots;
  }
}

void OAHashRemoveAll(OA_HASH_DCPT* pOH) {
  if (pOH == nullptr) {
    return;
  }
  for (std::size_t ix = 0; ix < pOH->hEntries; ++ix) {
    OAHashRemoveEntry(pOH, Slot(pOH, ix));
  }
}

OA_HASH_ENTRY* OAHashGetEntry(OA_HASH_DCPT* pOH, std::size_t entryIx) {
  if (pOH == nullptr || entryIx >= pOH->hEntries) {
    return nullptr;
  }
  return Slot(pOH, entryIx);
}
