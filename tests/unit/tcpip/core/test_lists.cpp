// Single lists and the notification lists on the stack heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tcpip/core/tcpip_heap.h"
#include "tcpip/core/tcpip_notify.h"

namespace {

// A record of its own type whose first member is its link, as the ARP
// entries and IPv4 packets are.
struct Rec {
  Rec* next;
  int id;
};

// Both casts work only while the link is the first member of Rec, so that a record and its node
// share one address.
SGL_LIST_NODE* N(Rec& r) { return reinterpret_cast<SGL_LIST_NODE*>(&r); }
int Id(const SGL_LIST_NODE* n) { return reinterpret_cast<const Rec*>(n)->id; }

// The ids in list order, after checking the list's invariants.
std::vector<int> Ids(const SINGLE_LIST& l) {
  std::vector<int> ids;
  const SGL_LIST_NODE* last = nullptr;
  for (const SGL_LIST_NODE* n = l.head; n != nullptr; n = n->next) {
    ids.push_back(Id(n));
    last = n;
    // A cycle would keep this walk going forever, so it gives up at the 101st id. The tests link
    // at most four records.
    if (ids.size() > 100) {
      ADD_FAILURE() << "list loops";
      break;
    }
  }
  // On an empty list the loop never runs and last stays null, so the tail must be null too.
  EXPECT_EQ(l.tail, last);
  EXPECT_EQ(l.nNodes, static_cast<int>(ids.size()));
  if (l.tail != nullptr) {
    EXPECT_EQ(l.tail->next, nullptr);
  }
  return ids;
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SingleListInit(&list_);
    // Ids run one ahead of the index: an expected {2, 3} means rec_[1] and rec_[2].
    for (int i = 0; i < 4; i++) rec_[i] = Rec{nullptr, i + 1};
  }
  // Appends the first n records, n at most 4. The rest stay outside the list and can serve as
  // strangers.
  void Fill(int n) {
    for (int i = 0; i < n; i++) SingleListAddTail(&list_, N(rec_[i]));
  }
  SINGLE_LIST list_;
  Rec rec_[4];
};

TEST_F(ListTest, InitEmptiesWithoutTouchingNodes) {
  Fill(2);
  SingleListInit(&list_);
  EXPECT_EQ(list_.head, nullptr);
  EXPECT_EQ(list_.tail, nullptr);
  EXPECT_EQ(list_.nNodes, 0);
  EXPECT_EQ(rec_[0].next, &rec_[1]);  // the nodes keep their links
}

TEST_F(ListTest, AddTailAndRemoveHeadKeepOrder) {
  rec_[0].next = &rec_[3];  // a stale link is cleared on append
  Fill(3);
  EXPECT_EQ(Ids(list_), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Id(SingleListRemoveHead(&list_)), 1);
  EXPECT_EQ(rec_[0].next, &rec_[1]);  // left as it was
  EXPECT_EQ(Ids(list_), (std::vector<int>{2, 3}));
  // rec_[0] still points at rec_[1], which is now the head. If the append kept that link, the walk
  // would go 2, 3, 1, 2 and so on without end.
  SingleListAddTail(&list_, N(rec_[0]));
  EXPECT_EQ(Ids(list_), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(Id(SingleListRemoveHead(&list_)), 2);
  EXPECT_EQ(Id(SingleListRemoveHead(&list_)), 3);
  EXPECT_EQ(Id(SingleListRemoveHead(&list_)), 1);
  EXPECT_EQ(SingleListRemoveHead(&list_), nullptr);
  EXPECT_EQ(Ids(list_), std::vector<int>{});
  EXPECT_EQ(list_.head, nullptr);
}

TEST_F(ListTest, RemoveNodeByPosition) {
  const struct {
    const char* what;
    int fill;
    int remove;  // index into rec_
    std::vector<int> left;
  } cases[] = {
      {"the only node", 1, 0, {}},
      {"the head of three", 3, 0, {2, 3}},
      {"the middle of three", 3, 1, {1, 3}},
      {"the tail of three", 3, 2, {1, 2}},
      {"the tail of four", 4, 3, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one fixture, so the list, links and ids are reset before each.
    SetUp();
    Fill(c.fill);
    // Removing the tail must also move the tail pointer back: with three filled and index 2
    // removed, Ids expects {1, 2} and a tail at rec_[1].
    EXPECT_EQ(SingleListRemoveNode(&list_, N(rec_[c.remove])), N(rec_[c.remove]));
    EXPECT_EQ(Ids(list_), c.left);
  }
}

TEST_F(ListTest, RemovingAStrangerChangesNothing) {
  Fill(3);
  Rec stranger{nullptr, 9};
  const SINGLE_LIST before = list_;
  EXPECT_EQ(SingleListRemoveNode(&list_, N(stranger)), nullptr);
  // rec_[3] has a null link just like the real tail rec_[2], so membership can't be told from the
  // link alone.
  EXPECT_EQ(SingleListRemoveNode(&list_, N(rec_[3])), nullptr);
  EXPECT_EQ(SingleListRemoveNode(&list_, nullptr), nullptr);
  EXPECT_EQ(list_.head, before.head);
  EXPECT_EQ(list_.tail, before.tail);
  EXPECT_EQ(list_.nNodes, 3);
  SINGLE_LIST empty;
  SingleListInit(&empty);
  EXPECT_EQ(SingleListRemoveNode(&empty, N(rec_[0])), nullptr);
  EXPECT_EQ(empty.nNodes, 0);
}

// ---- Notification lists --------------------------------------------------------------

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = TCPIP_HEAP_Create(reinterpret_cast<std::uint8_t*>(buf_), sizeof buf_,
                           TCPIP_HEAP_FLAG_NONE, nullptr);
    ASSERT_NE(h_, nullptr);
    // Measured before any node exists. TearDown compares against it, so a test must give back
    // whatever else it allocates from this heap.
    baseline_ = TCPIP_HEAP_FreeSize(h_);
    SingleListInit(&list_);
  }
  void TearDown() override {
    // The nodes go back first, otherwise those a test left in the list would count as leaks.
    TCPIP_NotificationRemoveAll(&list_, h_);
    EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), baseline_) << "nodes leaked";
    EXPECT_TRUE(TCPIP_HEAP_Delete(h_));
  }
  std::uint64_t buf_[1024 / 8];
  TCPIP_HEAP_HANDLE h_ = nullptr;
  std::size_t baseline_ = 0;
  SINGLE_LIST list_;
};

struct Handler {
  Handler* next;
  void (*fn)();
  std::uint32_t mask;
};

TEST_F(NotifyTest, AddTakesANodeFromTheHeapAndAppendsIt) {
  SGL_LIST_NODE* a = TCPIP_NotificationAdd(&list_, h_, sizeof(Handler));
  SGL_LIST_NODE* b = TCPIP_NotificationAdd(&list_, h_, sizeof(Handler));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(list_.head, a);
  EXPECT_EQ(list_.tail, b);
  EXPECT_EQ(list_.nNodes, 2);
  EXPECT_EQ(a->next, b);
  // The size is rounded up to 8-byte units, plus one unit of overhead: a 12-byte Handler takes 2 +
  // 1 units, 24 bytes, and a 24-byte one takes 32.
  const std::size_t perNode = ((sizeof(Handler) + 7) / 8 + 1) * 8;
  EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), baseline_ - 2 * perNode);
}

TEST_F(NotifyTest, AddOnAFullHeapLeavesTheListAlone) {
  ASSERT_NE(TCPIP_NotificationAdd(&list_, h_, 16), nullptr);
  // The 8 bytes held back pay for this block's own overhead unit, so the request uses up the heap
  // exactly.
  void* rest = _TCPIP_HEAP_Malloc(h_, TCPIP_HEAP_FreeSize(h_) - 8);
  ASSERT_NE(rest, nullptr);
  const SINGLE_LIST before = list_;
  EXPECT_EQ(TCPIP_NotificationAdd(&list_, h_, 16), nullptr);
  EXPECT_EQ(TCPIP_NotificationAdd(&list_, nullptr, 16), nullptr);
  EXPECT_EQ(list_.head, before.head);
  EXPECT_EQ(list_.tail, before.tail);
  EXPECT_EQ(list_.nNodes, 1);
  EXPECT_GT(_TCPIP_HEAP_Free(h_, rest), 0);
}

TEST_F(NotifyTest, RemoveFreesOnlyANodeOfTheList) {
  SGL_LIST_NODE* a = TCPIP_NotificationAdd(&list_, h_, 24);
  SGL_LIST_NODE* b = TCPIP_NotificationAdd(&list_, h_, 24);
  SGL_LIST_NODE* c = TCPIP_NotificationAdd(&list_, h_, 24);
  ASSERT_TRUE(a && b && c);
  const std::size_t withThree = TCPIP_HEAP_FreeSize(h_);
  EXPECT_TRUE(TCPIP_NotificationRemove(b, &list_, h_));
  // 24 bytes are 3 units, plus one of overhead: 32 bytes return.
  EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), withThree + 32);
  EXPECT_EQ(list_.nNodes, 2);
  EXPECT_EQ(a->next, c);
  // b is gone: a second removal answers false and frees nothing.
  EXPECT_FALSE(TCPIP_NotificationRemove(b, &list_, h_));
  SINGLE_LIST other;
  SingleListInit(&other);
  // The node is live but belongs to list_. Freeing it here would leave list_ with a dangling head.
  EXPECT_FALSE(TCPIP_NotificationRemove(a, &other, h_));
  EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), withThree + 32);
  EXPECT_EQ(list_.nNodes, 2);
}

TEST_F(NotifyTest, RemoveAllEmptiesTheListAndReturnsEveryNode) {
  TCPIP_NotificationRemoveAll(&list_, h_);  // nothing to do
  EXPECT_EQ(list_.nNodes, 0);
  // Sizes of 8, 16, 24, 32 and 40 bytes take 2 to 6 units, 160 bytes in all. RemoveAll is given no
  // sizes, yet must return the full amount.
  for (int i = 0; i < 5; i++) ASSERT_NE(TCPIP_NotificationAdd(&list_, h_, 8 + 8 * i), nullptr);
  TCPIP_NotificationRemoveAll(&list_, h_);
  EXPECT_EQ(list_.head, nullptr);
  EXPECT_EQ(list_.tail, nullptr);
  EXPECT_EQ(list_.nNodes, 0);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), baseline_);
}

}  // namespace
