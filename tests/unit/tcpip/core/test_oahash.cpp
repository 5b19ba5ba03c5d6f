// The open-addressing table with a table of five slots and a hash the test
// chooses per key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "tcpip/core/oahash.h"

namespace {

struct Entry {
  OA_HASH_ENTRY h;
  std::uint32_t key;
  int data;
};

constexpr std::size_t kSlots = 5;

class OaHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = OA_HASH_DCPT{};
    d_.memBlk = slots_;
    d_.hParam = this;
    d_.hEntrySize = sizeof(Entry);
    d_.hEntries = kSlots;
    d_.probeStep = 1;
    d_.hashF = Hash;
    d_.delF = Victim;
    d_.cmpF = Compare;
    d_.cpyF = Copy;
    for (Entry& e : slots_) e.h.flags = 0xFFFF;  // garbage before the init
    d_.fullSlots = 99;
    OAHashInit(&d_);
  }

  static OaHashTest* Self(OA_HASH_DCPT* d) {
    return static_cast<OaHashTest*>(const_cast<void*>(d->hParam));
  }
  static std::size_t Hash(OA_HASH_DCPT* d, const void* key) {
    const std::uint32_t k = *static_cast<const std::uint32_t*>(key);
    auto& b = Self(d)->bucket_;
    return b.count(k) != 0 ? b[k] : k;
  }
  static OA_HASH_ENTRY* Victim(OA_HASH_DCPT* d) {
    OaHashTest* t = Self(d);
    ++t->victimCalls_;
    return t->victim_;
  }
  static int Compare(OA_HASH_DCPT*, OA_HASH_ENTRY* e, const void* key) {
    return reinterpret_cast<Entry*>(e)->key == *static_cast<const std::uint32_t*>(key) ? 0 : 1;
  }
  static void Copy(OA_HASH_DCPT*, OA_HASH_ENTRY* e, const void* key) {
    reinterpret_cast<Entry*>(e)->key = *static_cast<const std::uint32_t*>(key);
  }

  Entry* Insert(std::uint32_t key) {
    return reinterpret_cast<Entry*>(OAHashLookUpInsert(&d_, &key));
  }
  Entry* Find(std::uint32_t key) { return reinterpret_cast<Entry*>(OAHashLookUp(&d_, &key)); }
  std::size_t SlotOf(const Entry* e) const { return static_cast<std::size_t>(e - slots_); }
  std::size_t Busy() const {
    std::size_t n = 0;
    for (const Entry& e : slots_) n += (e.h.flags & OA_HASH_FLAG_BUSY) != 0;
    return n;
  }
  static bool IsNew(const Entry* e) { return (e->h.flags & OA_HASH_FLAG_NEW) != 0; }

  Entry slots_[kSlots];
  OA_HASH_DCPT d_;
  std::map<std::uint32_t, std::size_t> bucket_;
  OA_HASH_ENTRY* victim_ = nullptr;
  int victimCalls_ = 0;
};

TEST_F(OaHashTest, InitFreesEverySlotAndClearsTheOwnersBits) {
  EXPECT_EQ(d_.fullSlots, 0u);
  for (const Entry& e : slots_) EXPECT_EQ(e.h.flags, 0);
  EXPECT_EQ(Find(1), nullptr);
}

TEST_F(OaHashTest, AnExistingKeyIsFoundNotPlacedAgain) {
  Entry* a = Insert(2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SlotOf(a), 2u);
  EXPECT_TRUE(IsNew(a));
  EXPECT_EQ(a->h.probeCount, 0);
  EXPECT_EQ(d_.fullSlots, 1u);
  a->data = 7;

  Entry* again = Insert(2);
  EXPECT_EQ(again, a);
  EXPECT_FALSE(IsNew(again));
  EXPECT_EQ(again->data, 7);
  EXPECT_EQ(d_.fullSlots, 1u);
  EXPECT_EQ(Find(2), a);
}

TEST_F(OaHashTest, CollidingKeysAndTheDuplicateBehindAFreedSlot) {
  bucket_ = {{10, 1}, {20, 1}};
  Entry* a = Insert(10);
  Entry* b = Insert(20);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SlotOf(a), 1u);
  EXPECT_EQ(SlotOf(b), 2u);
  EXPECT_EQ(b->h.probeCount, 1);

  OAHashRemoveEntry(&d_, &a->h);
  EXPECT_EQ(d_.fullSlots, 1u);
  // A lookup passes the free slot and still finds B.
  EXPECT_EQ(Find(20), b);
  // A lookup-insert stops at the first free slot: a second entry for B.
  Entry* dup = Insert(20);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(SlotOf(dup), 1u);
  EXPECT_TRUE(IsNew(dup));
  EXPECT_EQ(d_.fullSlots, 2u);
  EXPECT_EQ(Find(20), dup);  // the new one comes first now
}

TEST_F(OaHashTest, ProbesWrapAroundAndAnyHashIsReducedToTheTable) {
  bucket_ = {{1, 4}, {2, 4}, {3, 4 + 5 * 1000}};
  EXPECT_EQ(SlotOf(Insert(1)), 4u);
  Entry* e2 = Insert(2);
  EXPECT_EQ(SlotOf(e2), 0u);
  EXPECT_EQ(e2->h.probeCount, 1);
  Entry* e3 = Insert(3);
  EXPECT_EQ(SlotOf(e3), 1u);
  EXPECT_EQ(e3->h.probeCount, 2);
  EXPECT_EQ(Find(3), e3);
}

TEST_F(OaHashTest, AFullTableEvictsTheOwnersVictimIntoItsSlot) {
  for (std::uint32_t k = 0; k < kSlots; ++k) ASSERT_NE(Insert(k), nullptr);
  EXPECT_EQ(d_.fullSlots, kSlots);
  victim_ = &slots_[3].h;
  bucket_[42] = 1;  // its probe sequence reaches slot 3 on the third probe
  Entry* e = Insert(42);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(victimCalls_, 1);
  EXPECT_EQ(SlotOf(e), 3u);
  EXPECT_TRUE(IsNew(e));
  EXPECT_EQ(e->h.probeCount, 2);
  EXPECT_EQ(d_.fullSlots, kSlots);
  EXPECT_EQ(Find(3), nullptr);
  EXPECT_EQ(Find(42), e);
}

TEST_F(OaHashTest, AFullTableWithNothingToEvictRefuses) {
  for (std::uint32_t k = 0; k < kSlots; ++k) ASSERT_NE(Insert(k), nullptr);
  victim_ = nullptr;
  EXPECT_EQ(Insert(9), nullptr);
  EXPECT_EQ(victimCalls_, 1);
  d_.delF = nullptr;
  EXPECT_EQ(Insert(9), nullptr);
  EXPECT_EQ(d_.fullSlots, kSlots);
  EXPECT_EQ(Busy(), kSlots);
  // A key that is there is still found in a full table.
  EXPECT_NE(Insert(4), nullptr);
}

TEST_F(OaHashTest, RemovingAFreeEntryLeavesTheCountAlone) {
  Entry* a = Insert(1);
  OAHashRemoveEntry(&d_, &a->h);
  OAHashRemoveEntry(&d_, &a->h);      // twice
  OAHashRemoveEntry(&d_, &slots_[4].h);  // never used
  EXPECT_EQ(d_.fullSlots, 0u);
  // Had the count wrapped, the table would never look full again: fill it
  // and the owner is asked for a victim as usual.
  for (std::uint32_t k = 10; k < 10 + kSlots; ++k) ASSERT_NE(Insert(k), nullptr);
  EXPECT_EQ(d_.fullSlots, kSlots);
  victim_ = &slots_[0].h;
  EXPECT_NE(Insert(99), nullptr);
  EXPECT_EQ(victimCalls_, 1);
}

TEST_F(OaHashTest, RemoveKeepsTheOwnersBitsAndData) {
  Entry* a = Insert(1);
  a->h.flags = static_cast<std::uint16_t>(a->h.flags | 0x80);
  a->data = 5;
  OAHashRemoveEntry(&d_, &a->h);
  EXPECT_EQ(a->h.flags & OA_HASH_FLAG_BUSY, 0);
  EXPECT_EQ(a->h.flags & 0x80, 0x80);
  EXPECT_EQ(a->data, 5);
}

TEST_F(OaHashTest, RemoveAllAndGetEntry) {
  for (std::uint32_t k = 0; k < 3; ++k) ASSERT_NE(Insert(k), nullptr);
  EXPECT_EQ(OAHashGetEntry(&d_, 0), &slots_[0].h);
  EXPECT_EQ(OAHashGetEntry(&d_, kSlots - 1), &slots_[kSlots - 1].h);
  EXPECT_EQ(OAHashGetEntry(&d_, kSlots), nullptr);
  OAHashRemoveAll(&d_);
  EXPECT_EQ(d_.fullSlots, 0u);
  EXPECT_EQ(Busy(), 0u);
}

// On the board a header at an odd address cannot be read: a layout that
// would put one there is refused at init and never touched.
TEST_F(OaHashTest, ALayoutThatWouldMisalignASlotHasNoSlots) {
  struct Case {
    std::size_t memOffset;
    std::size_t entrySize;
  } const cases[] = {
      {1, sizeof(Entry)},      // memory at an odd address
      {0, sizeof(Entry) + 1},  // an odd entry size puts every other slot at one
      {0, 1},                  // an entry smaller than its header
  };
  for (const Case& c : cases) {
    alignas(Entry) std::uint8_t mem[sizeof(Entry) * (kSlots + 1) + 1];
    std::fill(std::begin(mem), std::end(mem), std::uint8_t{0xA5});
    d_.memBlk = mem + c.memOffset;
    d_.hEntrySize = c.entrySize;
    d_.hEntries = kSlots;
    OAHashInit(&d_);
    EXPECT_EQ(d_.hEntries, 0u) << c.memOffset << "/" << c.entrySize;
    EXPECT_EQ(d_.fullSlots, 0u);
    EXPECT_TRUE(
        std::all_of(std::begin(mem), std::end(mem), [](std::uint8_t b) { return b == 0xA5; }))
        << "the refused memory is not written";
    const std::uint32_t key = 7;
    EXPECT_EQ(OAHashLookUpInsert(&d_, &key), nullptr);
    EXPECT_EQ(OAHashLookUp(&d_, &key), nullptr);
    EXPECT_EQ(OAHashGetEntry(&d_, 0), nullptr);
  }
}

TEST_F(OaHashTest, FullSlotsEqualsTheBusyEntriesAfterAnySequence) {
  std::mt19937 rng(7);
  std::vector<std::uint32_t> keys = {1, 2, 3, 4, 5, 6, 7, 8};
  for (std::uint32_t k : keys) bucket_[k] = k % 3;  // plenty of collisions
  for (int step = 0; step < 5000; ++step) {
    const std::uint32_t k = keys[rng() % keys.size()];
    switch (rng() % 6) {
      case 0:
      case 1:
        victim_ = &slots_[rng() % kSlots].h;
        (void)Insert(k);
        break;
      case 2:
        (void)Find(k);
        break;
      case 3:
        // Any slot, busy or free.
        OAHashRemoveEntry(&d_, &slots_[rng() % kSlots].h);
        break;
      case 4:
        if (Entry* e = Find(k)) OAHashRemoveEntry(&d_, &e->h);
        break;
      default:
        if (rng() % 50 == 0) OAHashRemoveAll(&d_);
        break;
    }
    ASSERT_EQ(d_.fullSlots, Busy()) << "after step " << step;
  }
}

}  // namespace
