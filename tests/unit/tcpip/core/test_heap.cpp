// The stack's private heap: creation limits, exact free sizes, the split
// threshold, merging of freed neighbours, refused frees, deletion, and a
// long random allocate/free run checked after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "tcpip/core/tcpip_heap.h"

namespace {

constexpr std::size_t kStackHeapSize = 18288;  // what the stack manager takes

// A buffer aligned for the heap, with room to offset the start.
struct Buffer {
  explicit Buffer(std::size_t n) : words((n + 16) / 8 + 1) {}
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }
  std::vector<std::uint64_t> words;
};

// The heap's own bytes, read as they lie. In the sanitizer builds the heap
// keeps its headers and free blocks poisoned (tcpip/core/tcpip_heap.cpp);
// these tests look at them on purpose, outside the sanitizer's checks and
// one byte at a time, so that no checked library copy stands in.
__attribute__((no_sanitize("address"))) void Peek(void* dst, const void* src, std::size_t n) {
  const volatile std::uint8_t* from = static_cast<const volatile std::uint8_t*>(src);
  auto* to = static_cast<std::uint8_t*>(dst);
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

std::vector<std::uint8_t> PeekAll(const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> b(n);
  Peek(b.data(), p, n);
  return b;
}

_headNode Head(const std::uint8_t* base, std::uint32_t off) {
  _headNode h;
  Peek(&h, base + off, sizeof h);
  return h;
}

// Walks the heap and checks every invariant: the free list ascends, its
// blocks never touch or overlap and lie inside the heap, the tail is its
// last block, the blocks (free and allocated) tile the heap exactly, and
// free + allocated units make up the heap. Answers the free blocks as
// {offset, units}.
std::vector<std::pair<std::uint32_t, std::uint32_t>> CheckHeap(TCPIP_HEAP_HANDLE h) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> free;
  const HEAP_DCPT* d = _TcpipHeapHandleToDcpt(h);
  EXPECT_NE(d, nullptr);
  if (d == nullptr) return free;
  const auto* base = static_cast<const std::uint8_t*>(h);
  std::uint32_t freeUnits = 0;
  std::uint32_t last = 0;
  for (std::uint32_t off = d->_heapHead; off != 0; off = Head(base, off).next) {
    const _headNode n = Head(base, off);
    EXPECT_GE(off, d->_heapStart);
    EXPECT_EQ((off - d->_heapStart) % 8, 0u);
    EXPECT_GT(n.units, 0u);
    EXPECT_LE(off + n.units * 8, d->_heapEnd);
    if (last != 0) {
      EXPECT_GT(off, last + Head(base, last).units * 8) << "free blocks touch or overlap";
    }
    free.emplace_back(off, n.units);
    freeUnits += n.units;
    last = off;
    if (free.size() > d->_heapUnits) {
      ADD_FAILURE() << "free list loops";
      return free;
    }
  }
  EXPECT_EQ(d->_heapTail, last);
  EXPECT_EQ(freeUnits + d->_heapAllocatedUnits, d->_heapUnits);
  // Step through every block from the start; each must end where the next
  // begins, and the last at the end.
  std::uint32_t off = d->_heapStart;
  std::size_t freeIx = 0;
  std::uint32_t allocated = 0;
  while (off < d->_heapEnd) {
    const _headNode n = Head(base, off);
    if (n.units == 0) {
      ADD_FAILURE() << "block of 0 units at " << off;
      return free;
    }
    if (freeIx < free.size() && free[freeIx].first == off) {
      freeIx++;
    } else {
      allocated += n.units;
    }
    off += n.units * 8;
  }
  EXPECT_EQ(off, d->_heapEnd);
  EXPECT_EQ(freeIx, free.size());
  EXPECT_EQ(allocated, d->_heapAllocatedUnits);
  return free;
}

std::uint32_t OffsetOf(TCPIP_HEAP_HANDLE h, const void* p) {
  return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) -
                                    static_cast<const std::uint8_t*>(h) - 8);
}

// A heap over a buffer of `size` bytes; at the end of every test the heap
// must be whole again (all blocks returned) and deletable.
class HeapTest : public ::testing::Test {
 protected:
  void Make(std::size_t size) {
    buf_ = std::make_unique<Buffer>(size);
    TCPIP_HEAP_RES res = TCPIP_HEAP_RES_BUFF_ERR;
    h_ = TCPIP_HEAP_Create(buf_->bytes(), size, TCPIP_HEAP_FLAG_NONE, &res);
    ASSERT_EQ(res, TCPIP_HEAP_RES_OK);
    ASSERT_NE(h_, nullptr);
    baseline_ = TCPIP_HEAP_FreeSize(h_);
  }
  void SetUp() override { Make(kStackHeapSize); }
  void TearDown() override {
    if (h_ == nullptr || _TcpipHeapHandleToDcpt(h_) == nullptr) return;
    EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), baseline_) << "blocks left allocated";
    CheckHeap(h_);
    EXPECT_TRUE(TCPIP_HEAP_Delete(h_));
  }
  HEAP_DCPT* Dcpt() { return _TcpipHeapHandleToDcpt(h_); }

  std::unique_ptr<Buffer> buf_;
  TCPIP_HEAP_HANDLE h_ = nullptr;
  std::size_t baseline_ = 0;
};

// ---- Creation ------------------------------------------------------------------

struct CreateCase {
  const char* what;
  std::size_t offset;  // from an 8-aligned address; SIZE_MAX: no buffer
  std::size_t size;
  TCPIP_HEAP_RES res;
  std::uint32_t units;
};

constexpr bool kAlign4 = TCPIP_HEAP_BUFFER_ALIGN == 4;

const CreateCase kCreateCases[] = {
    {"no buffer", SIZE_MAX, kStackHeapSize, TCPIP_HEAP_RES_BUFF_ERR, 0},
    {"odd address", 1, kStackHeapSize, TCPIP_HEAP_RES_BUFF_ALIGN_ERR, 0},
    {"address 2 mod 4", 2, kStackHeapSize, TCPIP_HEAP_RES_BUFF_ALIGN_ERR, 0},
    {"address 4 mod 8", 4, kStackHeapSize,
     kAlign4 ? TCPIP_HEAP_RES_OK : TCPIP_HEAP_RES_BUFF_ALIGN_ERR, kAlign4 ? 2282u : 0u},
    {"empty", 0, 0, TCPIP_HEAP_RES_BUFF_SIZE_ERR, 0},
    {"smaller than the descriptor", 0, 31, TCPIP_HEAP_RES_BUFF_SIZE_ERR, 0},
    {"descriptor only", 0, 32, TCPIP_HEAP_RES_BUFF_SIZE_ERR, 0},
    {"63 units", 0, 543, TCPIP_HEAP_RES_BUFF_SIZE_ERR, 0},
    {"64 units", 0, 544, TCPIP_HEAP_RES_OK, 64},
    {"64 units and 7 bytes", 0, 551, TCPIP_HEAP_RES_OK, 64},
    {"the stack's heap", 0, kStackHeapSize, TCPIP_HEAP_RES_OK, 2282},
};

TEST(HeapCreate, SizeAndAlignmentLimits) {
  for (const CreateCase& c : kCreateCases) {
    SCOPED_TRACE(c.what);
    Buffer b(c.size + 8);
    std::uint8_t* p = c.offset == SIZE_MAX ? nullptr : b.bytes() + c.offset;
    TCPIP_HEAP_RES res = TCPIP_HEAP_RES_IN_USE;
    TCPIP_HEAP_HANDLE h = TCPIP_HEAP_Create(p, c.size, TCPIP_HEAP_FLAG_NONE, &res);
    EXPECT_EQ(res, c.res);
    if (c.res != TCPIP_HEAP_RES_OK) {
      EXPECT_EQ(h, nullptr);
      // Without a result pointer the outcome is the same.
      EXPECT_EQ(TCPIP_HEAP_Create(p, c.size, TCPIP_HEAP_FLAG_NONE, nullptr), nullptr);
      continue;
    }
    ASSERT_EQ(h, p);
    const HEAP_DCPT* d = _TcpipHeapHandleToDcpt(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->_heapUnits, c.units);
    EXPECT_EQ(d->_heapStart, 32u);
    EXPECT_EQ(d->_heapEnd, 32u + c.units * 8);
    EXPECT_EQ(d->_heapHead, 32u);
    EXPECT_EQ(d->_heapTail, 32u);
    EXPECT_EQ(d->_heapAllocatedUnits, 0u);
    EXPECT_EQ(d->_lastHeapErr, TCPIP_HEAP_RES_OK);
    EXPECT_EQ(TCPIP_HEAP_FreeSize(h), c.units * 8u);
    EXPECT_TRUE(TCPIP_HEAP_Delete(h));
  }
}

TEST_F(HeapTest, FreeSizesAreExactOnEveryBuild) {
  EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), 18256u);
  void* p = _TCPIP_HEAP_Malloc(h_, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), 18240u);  // 1 byte takes a unit and a header
  // Carved from the top: the block ends at the end of the buffer.
  EXPECT_EQ(static_cast<std::uint8_t*>(p) + 8, buf_->bytes() + kStackHeapSize);
  EXPECT_EQ(_TCPIP_HEAP_Free(h_, p), 2);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), 18256u);
}

TEST_F(HeapTest, RequestsRoundUpToUnitsPlusAHeader) {
  const struct {
    std::size_t bytes;
    int units;
  } cases[] = {{1, 2}, {7, 2}, {8, 2}, {9, 3}, {16, 3}, {17, 4}, {600, 76}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    void* p = _TCPIP_HEAP_Malloc(h_, c.bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), baseline_ - c.units * 8u);
    EXPECT_EQ(_TCPIP_HEAP_Free(h_, p), c.units);
  }
}

// ---- Split threshold -------------------------------------------------------------

// A 64-unit heap has one free block of 64 units; a request leaving fewer
// than 3 units takes all of it.
TEST_F(HeapTest, SplitThreshold) {
  Make(544);
  const struct {
    std::uint32_t left;  // units the request would leave
    int taken;
    std::size_t freeAfter;
  } cases[] = {{0, 64, 0}, {1, 64, 0}, {2, 64, 0}, {3, 61, 24}, {4, 60, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    const std::size_t bytes = (64 - c.left - 1) * 8;
    void* p = _TCPIP_HEAP_Malloc(h_, bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), c.freeAfter);
    const auto freeBlocks = CheckHeap(h_);
    if (c.freeAfter == 0) {
      EXPECT_TRUE(freeBlocks.empty());
      EXPECT_EQ(Dcpt()->_heapHead, 0u);
      EXPECT_EQ(Dcpt()->_heapTail, 0u);
    } else {
      // The remainder stays at the bottom, in place.
      ASSERT_EQ(freeBlocks.size(), 1u);
      EXPECT_EQ(freeBlocks[0].first, 32u);
      EXPECT_EQ(OffsetOf(h_, p), 32u + c.left * 8);
    }
    EXPECT_EQ(_TCPIP_HEAP_Free(h_, p), c.taken);
  }
}

TEST_F(HeapTest, FirstFitTakesTheLowestBlockThatIsLargeEnough) {
  // From the top down: a (4 units), gap1 (4), b (3), gap2 (10), c (3), rest.
  void* a = _TCPIP_HEAP_Malloc(h_, 24);
  void* gap1 = _TCPIP_HEAP_Malloc(h_, 24);
  void* b = _TCPIP_HEAP_Malloc(h_, 16);
  void* gap2 = _TCPIP_HEAP_Malloc(h_, 72);
  void* c = _TCPIP_HEAP_Malloc(h_, 16);
  void* rest = _TCPIP_HEAP_Malloc(h_, TCPIP_HEAP_FreeSize(h_) - 8);
  ASSERT_TRUE(a && gap1 && b && gap2 && c && rest);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), 0u);
  EXPECT_EQ(_TCPIP_HEAP_Free(h_, gap1), 4);
  EXPECT_EQ(_TCPIP_HEAP_Free(h_, gap2), 10);
  // 3 units fit both gaps; the lower one (gap2) is taken, from its top.
  void* p = _TCPIP_HEAP_Malloc(h_, 16);
  EXPECT_EQ(OffsetOf(h_, p), OffsetOf(h_, gap2) + 7 * 8);
  // 8 units fit neither gap.
  EXPECT_EQ(_TCPIP_HEAP_Malloc(h_, 56), nullptr);
  EXPECT_EQ(Dcpt()->_lastHeapErr, TCPIP_HEAP_RES_NO_MEM);
  CheckHeap(h_);
  for (void* q : {p, a, b, c, rest}) EXPECT_GT(_TCPIP_HEAP_Free(h_, q), 0);
}

// ---- Merging -----------------------------------------------------------------------

struct MergeLayout {
  const char* what;
  bool fillHeap;  // the three blocks are the whole heap (the list starts empty)
};

void PrintTo(const MergeLayout& l, std::ostream* os) { *os << l.what; }

class HeapMerge : public HeapTest, public ::testing::WithParamInterface<MergeLayout> {};

// Three touching blocks freed in each of the six orders: after every free
// the free list holds one block per run of freed neighbours (plus the
// heap's remainder, kept apart from them by a guard block), and at the end
// the three are one block.
TEST_P(HeapMerge, ThreeNeighboursInEveryOrder) {
  const bool fill = GetParam().fillHeap;
  std::array<int, 3> order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
    Make(544);
    // Carved from the top: blk[0] highest, blk[2] lowest.
    std::array<void*, 3> blk{};
    void* guard = nullptr;
    if (fill) {
      blk[0] = _TCPIP_HEAP_Malloc(h_, 20 * 8);
      blk[1] = _TCPIP_HEAP_Malloc(h_, 20 * 8);
      blk[2] = _TCPIP_HEAP_Malloc(h_, 21 * 8);  // the last 22 units
    } else {
      for (void*& p : blk) p = _TCPIP_HEAP_Malloc(h_, 10 * 8);
      guard = _TCPIP_HEAP_Malloc(h_, 8);
    }
    for (void* p : blk) ASSERT_NE(p, nullptr);
    ASSERT_EQ(TCPIP_HEAP_FreeSize(h_) == 0, fill);
    const std::size_t others = fill ? 0 : 1;
    std::array<bool, 3> freed{};
    for (int k : order) {
      EXPECT_GT(_TCPIP_HEAP_Free(h_, blk[k]), 0);
      freed[k] = true;
      std::size_t runs = 0;
      for (int i = 0; i < 3; i++)
        if (freed[i] && (i == 0 || !freed[i - 1])) runs++;
      EXPECT_EQ(CheckHeap(h_).size(), others + runs);
    }
    const auto freeBlocks = CheckHeap(h_);
    ASSERT_EQ(freeBlocks.size(), others + 1);
    EXPECT_EQ(freeBlocks.back().first, OffsetOf(h_, blk[2]));
    EXPECT_EQ(freeBlocks.back().second, fill ? 64u : 33u);
    if (guard != nullptr) {
      EXPECT_EQ(_TCPIP_HEAP_Free(h_, guard), 2);
    }
    EXPECT_EQ(CheckHeap(h_).size(), 1u);
    EXPECT_TRUE(TCPIP_HEAP_Delete(h_));
  } while (std::next_permutation(order.begin(), order.end()));
  h_ = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Layouts, HeapMerge,
                         ::testing::Values(MergeLayout{"FreeBlockBelow", false},
                                           MergeLayout{"HeapFull", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- Refused frees -----------------------------------------------------------------

// Each case frees something that is not an allocated block; the heap's
// bytes must be exactly as before, bar the recorded error.
TEST_F(HeapTest, RefusedFreesLeaveTheHeapUnchanged) {
  // Carved from the top: a, b, c, d (calloc'd, so its data is zeros), e
  // (its data made to look like headers), then the free remainder.
  void* a = _TCPIP_HEAP_Malloc(h_, 40);
  void* b = _TCPIP_HEAP_Malloc(h_, 40);
  void* c = _TCPIP_HEAP_Malloc(h_, 40);
  void* d = _TCPIP_HEAP_Calloc(h_, 8, 8);
  auto* e = static_cast<std::uint8_t*>(_TCPIP_HEAP_Malloc(h_, 64));
  ASSERT_TRUE(a && b && c && d && e);
  const _headNode oneUnit{0, 1};
  const _headNode tooLong{0, 100000};
  std::memcpy(e, &oneUnit, 8);
  std::memcpy(e + 16, &tooLong, 8);
  // b becomes a free block of its own; a, above it, then joins it.
  ASSERT_EQ(_TCPIP_HEAP_Free(h_, b), 6);
  ASSERT_EQ(_TCPIP_HEAP_Free(h_, a), 6);
  ASSERT_EQ(CheckHeap(h_).size(), 2u);

  std::uint8_t outside[64] = {};
  const struct {
    const char* what;
    const void* p;
  } cases[] = {
      {"second free of a block now heading a free block", b},
      {"second free of a block merged into its lower neighbour", a},
      {"a block that was never allocated (inside the free remainder)",
       buf_->bytes() + 32 + 8 * 8},
      {"a foreign pointer", outside + 8},
      {"the descriptor", buf_->bytes() + 8},
      {"the heap's first unit", buf_->bytes() + 32},
      {"just past the heap", buf_->bytes() + kStackHeapSize + 8},
      {"an interior pointer not on a unit boundary", static_cast<std::uint8_t*>(c) + 4},
      {"an interior pointer whose header word holds 0 units",
       static_cast<std::uint8_t*>(d) + 16},
      {"an interior pointer over a one-unit look-alike header", e + 8},
      {"an interior pointer over a header reaching past the heap", e + 24},
  };
  const std::vector<std::uint8_t> before = PeekAll(buf_->bytes(), kStackHeapSize);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Dcpt()->_lastHeapErr = TCPIP_HEAP_RES_OK;
    EXPECT_EQ(_TCPIP_HEAP_Free(h_, k.p), 0);
    EXPECT_EQ(Dcpt()->_lastHeapErr, TCPIP_HEAP_RES_PTR_ERR);
    Dcpt()->_lastHeapErr = TCPIP_HEAP_RES_OK;
    EXPECT_EQ(PeekAll(buf_->bytes(), kStackHeapSize), before);
  }
  EXPECT_EQ(_TCPIP_HEAP_Free(h_, nullptr), 0);
  EXPECT_EQ(Dcpt()->_lastHeapErr, TCPIP_HEAP_RES_OK);  // a null pointer is no error
  CheckHeap(h_);
  for (void* q : {static_cast<void*>(c), d, static_cast<void*>(e)})
    EXPECT_GT(_TCPIP_HEAP_Free(h_, q), 0);
}

// ---- Allocation failures, zeroing, deletion -----------------------------------------

TEST_F(HeapTest, ZeroBytesAnswerNoneWithoutAnError) {
  EXPECT_EQ(_TCPIP_HEAP_Malloc(h_, 0), nullptr);
  EXPECT_EQ(_TCPIP_HEAP_Calloc(h_, 0, 16), nullptr);
  EXPECT_EQ(_TCPIP_HEAP_Calloc(h_, 16, 0), nullptr);
  EXPECT_EQ(Dcpt()->_lastHeapErr, TCPIP_HEAP_RES_OK);
}

TEST_F(HeapTest, OversizedRequestsAreRefusedWithoutWrapping) {
  const struct {
    const char* what;
    std::size_t nElems;
    std::size_t elemSize;
  } cases[] = {
      {"one byte more than the heap", 1, 18256 + 1},
      {"exactly the heap (no room for the header)", 1, 18256},
      {"the largest size", 1, SIZE_MAX},
      {"a size whose unit count would wrap 32 bits", 1, std::size_t{UINT32_MAX} * 8 + 1},
      {"a product that wraps", SIZE_MAX / 2 + 1, 2},
      {"a product that wraps to a small size", SIZE_MAX / 16 + 1, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dcpt()->_lastHeapErr = TCPIP_HEAP_RES_OK;
    if (c.nElems == 1) {
      EXPECT_EQ(_TCPIP_HEAP_Malloc(h_, c.elemSize), nullptr);
      EXPECT_EQ(Dcpt()->_lastHeapErr, TCPIP_HEAP_RES_NO_MEM);
      Dcpt()->_lastHeapErr = TCPIP_HEAP_RES_OK;
    }
    EXPECT_EQ(_TCPIP_HEAP_Calloc(h_, c.nElems, c.elemSize), nullptr);
    EXPECT_EQ(Dcpt()->_lastHeapErr, TCPIP_HEAP_RES_NO_MEM);
    EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), baseline_);
  }
  // The whole heap less its header does fit.
  void* p = _TCPIP_HEAP_Malloc(h_, 18256 - 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), 0u);
  EXPECT_EQ(_TCPIP_HEAP_Malloc(h_, 1), nullptr);
  EXPECT_EQ(_TCPIP_HEAP_Free(h_, p), 2282);
}

TEST_F(HeapTest, CallocZeroesReusedMemory) {
  auto* p = static_cast<std::uint8_t*>(_TCPIP_HEAP_Malloc(h_, 100));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xA5, 100);
  ASSERT_GT(_TCPIP_HEAP_Free(h_, p), 0);
  auto* q = static_cast<std::uint8_t*>(_TCPIP_HEAP_Calloc(h_, 25, 4));
  ASSERT_EQ(q, p);
  EXPECT_TRUE(std::all_of(q, q + 100, [](std::uint8_t v) { return v == 0; }));
  EXPECT_GT(_TCPIP_HEAP_Free(h_, q), 0);
}

TEST_F(HeapTest, DeleteOnlyWhenEverythingIsFree) {
  void* a = _TCPIP_HEAP_Malloc(h_, 10);
  void* b = _TCPIP_HEAP_Malloc(h_, 10);
  EXPECT_FALSE(TCPIP_HEAP_Delete(h_));
  EXPECT_EQ(Dcpt()->_lastHeapErr, TCPIP_HEAP_RES_IN_USE);
  EXPECT_GT(_TCPIP_HEAP_Free(h_, b), 0);
  EXPECT_FALSE(TCPIP_HEAP_Delete(h_));
  EXPECT_GT(_TCPIP_HEAP_Free(h_, a), 0);
  ASSERT_TRUE(TCPIP_HEAP_Delete(h_));

  // A deleted heap fails every call quietly.
  EXPECT_EQ(_TcpipHeapHandleToDcpt(h_), nullptr);
  EXPECT_EQ(_TCPIP_HEAP_Malloc(h_, 10), nullptr);
  EXPECT_EQ(_TCPIP_HEAP_Calloc(h_, 1, 10), nullptr);
  EXPECT_EQ(_TCPIP_HEAP_MallocDebug(h_, 10, 8, 1), nullptr);
  EXPECT_EQ(_TCPIP_HEAP_Free(h_, a), 0);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), 0u);
  EXPECT_FALSE(TCPIP_HEAP_Delete(h_));
  h_ = nullptr;
}

// The low-water mark follows the fewest free bytes through allocations and
// frees, a failed allocation does not move it, a restart takes the free
// bytes of the moment, and it belongs to the heap created last.
TEST_F(HeapTest, LowestFreeSizeIsTheLowWaterMarkOfTheLastHeap) {
  EXPECT_EQ(TCPIP_HEAP_LowestFreeSize(h_), 18256u);
  void* a = _TCPIP_HEAP_Malloc(h_, 1000);  // 126 units
  void* b = _TCPIP_HEAP_Malloc(h_, 8);     // 2 units
  EXPECT_EQ(TCPIP_HEAP_LowestFreeSize(h_), 18256u - 128 * 8);
  EXPECT_GT(_TCPIP_HEAP_Free(h_, a), 0);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), 18256u - 2 * 8);
  EXPECT_EQ(TCPIP_HEAP_LowestFreeSize(h_), 18256u - 128 * 8) << "a free leaves the mark";
  EXPECT_EQ(_TCPIP_HEAP_Malloc(h_, 20000), nullptr);
  EXPECT_EQ(TCPIP_HEAP_LowestFreeSize(h_), 18256u - 128 * 8) << "a refused request leaves it too";

  TCPIP_HEAP_RestartLowestFreeSize(h_);
  EXPECT_EQ(TCPIP_HEAP_LowestFreeSize(h_), 18256u - 2 * 8);
  void* c = _TCPIP_HEAP_Malloc(h_, 16);  // 3 units
  EXPECT_EQ(TCPIP_HEAP_LowestFreeSize(h_), 18256u - 5 * 8);

  // A second heap takes the mark; the first answers its free bytes now.
  Buffer other(kStackHeapSize);
  TCPIP_HEAP_HANDLE h2 = TCPIP_HEAP_Create(other.bytes(), kStackHeapSize, TCPIP_HEAP_FLAG_NONE, nullptr);
  ASSERT_NE(h2, nullptr);
  void* d = _TCPIP_HEAP_Malloc(h2, 100);
  EXPECT_EQ(TCPIP_HEAP_LowestFreeSize(h2), 18256u - 14 * 8);
  EXPECT_EQ(TCPIP_HEAP_LowestFreeSize(h_), TCPIP_HEAP_FreeSize(h_));
  EXPECT_GT(_TCPIP_HEAP_Free(h2, d), 0);
  EXPECT_TRUE(TCPIP_HEAP_Delete(h2));
  EXPECT_EQ(TCPIP_HEAP_LowestFreeSize(h2), 0u) << "a deleted heap";
  EXPECT_EQ(TCPIP_HEAP_LowestFreeSize(nullptr), 0u);

  EXPECT_GT(_TCPIP_HEAP_Free(h_, b), 0);
  EXPECT_GT(_TCPIP_HEAP_Free(h_, c), 0);
}

TEST(HeapHandle, NullHandleFailsQuietly) {
  EXPECT_EQ(_TcpipHeapHandleToDcpt(nullptr), nullptr);
  EXPECT_EQ(_TCPIP_HEAP_Malloc(nullptr, 10), nullptr);
  EXPECT_EQ(_TCPIP_HEAP_Calloc(nullptr, 1, 10), nullptr);
  EXPECT_EQ(_TCPIP_HEAP_CallocDebug(nullptr, 1, 10, 8, 1), nullptr);
  int x = 0;
  EXPECT_EQ(_TCPIP_HEAP_Free(nullptr, &x), 0);
  EXPECT_EQ(_TCPIP_HEAP_FreeDebug(nullptr, &x, 8), 0);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(nullptr), 0u);
  EXPECT_FALSE(TCPIP_HEAP_Delete(nullptr));
}

// ---- Random run -----------------------------------------------------------------------

// Thousands of random allocations and frees; after every step the heap's
// invariants hold, the free size matches the live blocks, and every live
// block still holds the pattern written into it (no block overlaps another
// or the heap's own bookkeeping).
TEST_F(HeapTest, RandomSequenceKeepsEveryInvariant) {
  std::mt19937 rng(20240611);
  struct Live {
    std::size_t bytes;
    std::uint8_t fill;
    int units;
  };
  std::map<std::uint8_t*, Live> live;
  std::size_t usedUnits = 0;
  int failures = 0;
  for (int step = 0; step < 4000; step++) {
    SCOPED_TRACE(step);
    const bool doAlloc = live.empty() || (rng() % 100) < 55;
    if (doAlloc) {
      const std::size_t bytes = 1 + rng() % (rng() % 8 == 0 ? 2000 : 120);
      const bool zeroed = rng() % 4 == 0;
      auto* p = static_cast<std::uint8_t*>(zeroed ? _TCPIP_HEAP_Calloc(h_, 1, bytes)
                                                  : _TCPIP_HEAP_Malloc(h_, bytes));
      if (p == nullptr) {
        failures++;
        EXPECT_EQ(Dcpt()->_lastHeapErr, TCPIP_HEAP_RES_NO_MEM);
      } else {
        if (zeroed) {
          EXPECT_TRUE(std::all_of(p, p + bytes, [](std::uint8_t v) { return v == 0; }));
        }
        const auto fill = static_cast<std::uint8_t>(rng());
        std::memset(p, fill, bytes);
        _headNode hn;
        Peek(&hn, p - 8, sizeof hn);
        const int units = static_cast<int>(hn.units);
        EXPECT_GE(units, static_cast<int>((bytes + 7) / 8 + 1));
        EXPECT_LE(units, static_cast<int>((bytes + 7) / 8 + 1 + 2));
        live[p] = Live{bytes, fill, units};
        usedUnits += units;
      }
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      const Live l = it->second;
      EXPECT_TRUE(std::all_of(it->first, it->first + l.bytes,
                              [&](std::uint8_t v) { return v == l.fill; }));
      EXPECT_EQ(_TCPIP_HEAP_Free(h_, it->first), l.units);
      usedUnits -= l.units;
      live.erase(it);
    }
    EXPECT_EQ(TCPIP_HEAP_FreeSize(h_), baseline_ - usedUnits * 8);
    CheckHeap(h_);
    if (HasFailure()) break;
  }
  EXPECT_GT(failures, 0) << "the run never filled the heap";
  for (auto& [p, l] : live) EXPECT_EQ(_TCPIP_HEAP_Free(h_, p), l.units);
}

// ---- Under AddressSanitizer ------------------------------------------------------
// The sanitizer builds (asan, fuzz) know a block's bounds: one byte past
// what was asked for, or a block given back, is caught at the access.
#if defined(__SANITIZE_ADDRESS__)
#define SM_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SM_TEST_SANITIZED 1
#endif
#endif

#ifdef SM_TEST_SANITIZED
TEST_F(HeapTest, TheSanitizerKnowsEachBlocksBounds) {
  auto* p = static_cast<volatile std::uint8_t*>(_TCPIP_HEAP_Malloc(h_, 13));
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  p[12] = 1;
  EXPECT_DEATH(p[13] = 1, "AddressSanitizer");
  EXPECT_DEATH((void)p[-1], "AddressSanitizer") << "the block's header";
  ASSERT_EQ(_TCPIP_HEAP_Free(h_, const_cast<std::uint8_t*>(p)), 3);
  EXPECT_DEATH(p[0] = 1, "AddressSanitizer") << "a block given back";
}
#endif

}  // namespace
