// A small open-addressing hash table over an array of fixed-size entries
// that the owner supplies. It never allocates: inserting into a full table
// asks the owner which entry to give up. The owner puts an OA_HASH_ENTRY at
// the start of each of its entries and provides the hash, the key compare,
// the key copy and the eviction choice.
//
// Every operation is bounded by the number of slots. Main loop only.
#pragma once

#include <cstddef>
#include <cstdint>

// Bits of an entry's flags word. Bits 2 to 15 belong to the owner.
inline constexpr std::uint16_t OA_HASH_FLAG_BUSY = 0x0001;  // the slot is in use
// The entry was created by the lookup-insert that last found it.
inline constexpr std::uint16_t OA_HASH_FLAG_NEW = 0x0002;
inline constexpr std::uint16_t OA_HASH_FLAG_USER_MASK = 0xFFFC;

// The header at the start of every entry; the owner's data follows it.
struct OA_HASH_ENTRY {
  std::uint16_t flags;
  // Probes made before the slot when the entry was placed (0: its own
  // bucket). Recorded, not used by the table.
  std::uint16_t probeCount;
};

struct OA_HASH_DCPT;

// The key's bucket (reduced modulo the slot count by the table).
using OA_HASH_F = std::size_t (*)(OA_HASH_DCPT* pOH, const void* key);
// The busy entry to evict from a full table, or none.
using OA_HASH_DEL_ENTRY_F = OA_HASH_ENTRY* (*)(OA_HASH_DCPT* pOH);
// 0 when the entry holds the key.
using OA_HASH_KEY_COMPARE_F = int (*)(OA_HASH_DCPT* pOH, OA_HASH_ENTRY* hEntry, const void* key);
// Stores the key into the entry.
using OA_HASH_KEY_COPY_F = void (*)(OA_HASH_DCPT* pOH, OA_HASH_ENTRY* dstEntry, const void* key);

// The table. The owner sets every field but fullSlots, then calls
// OAHashInit.
struct OA_HASH_DCPT {
  void* memBlk;              // hEntries entries of hEntrySize bytes, back to back
  const void* hParam;        // the owner's, for its callbacks
  std::size_t hEntrySize;    // bytes of one entry, header included
  std::size_t hEntries;      // number of slots
  std::size_t probeStep;     // distance between successive probes
  OA_HASH_F hashF;
  OA_HASH_DEL_ENTRY_F delF;  // may be none: a full table then refuses inserts
  OA_HASH_KEY_COMPARE_F cmpF;
  OA_HASH_KEY_COPY_F cpyF;
  // Busy slots. Equals the number of entries with the busy bit set as long
  // as entries leave the table only through the calls below.
  std::size_t fullSlots;
};

// Every slot free (all flags 0, owner bits too), fullSlots 0. A layout
// that would misalign a slot's header (memBlk or hEntrySize not a multiple
// of the header's alignment, or an entry smaller than the header) leaves
// the table without slots (hEntries 0): it then finds and places nothing.
void OAHashInit(OA_HASH_DCPT* pOH);
// The busy entry holding the key, or none. Free slots on the way are
// passed over, so an entry placed behind a slot freed later is found.
[[nodiscard]] OA_HASH_ENTRY* OAHashLookUp(OA_HASH_DCPT* pOH, const void* key);
// The entry holding the key, found (OA_HASH_FLAG_NEW clear) or newly placed
// in the first free slot of the key's probe sequence (OA_HASH_FLAG_NEW set,
// the owner fills its data). A full table evicts the owner's victim first;
// none when nothing can be evicted. The search for the key stops at the
// first free slot, so a key placed behind a slot freed later gets a second
// entry there, which later lookups find first.
[[nodiscard]] OA_HASH_ENTRY* OAHashLookUpInsert(OA_HASH_DCPT* pOH, const void* key);
// Frees the entry's slot; its other flag bits and its data stay. An entry
// that is already free changes nothing.
void OAHashRemoveEntry(OA_HASH_DCPT* pOH, OA_HASH_ENTRY* pOE);
// Frees every busy slot.
void OAHashRemoveAll(OA_HASH_DCPT* pOH);
// The entry in slot `entryIx`, busy or not; none past the last slot.
[[nodiscard]] OA_HASH_ENTRY* OAHashGetEntry(OA_HASH_DCPT* pOH, std::size_t entryIx);
