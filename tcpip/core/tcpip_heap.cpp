// The stack's private heap. See tcpip_heap.h for the layout.
//
// Block headers are read and written byte by byte: a header lies in memory
// that callers reuse for their own records once the block is theirs, and a
// pointer handed to the free path may point anywhere, so the header words
// are treated as plain bytes of the buffer rather than as live objects.
//
// Built with AddressSanitizer (the sanitizer and fuzz builds), the heap
// tells it which of its bytes belong to a caller: the bytes a block was
// asked for, from its allocation to its release. Headers, the rounding
// behind a request and free blocks stay poisoned, so a module that runs
// past its block, or uses one it gave back, is caught where it does so
// rather than by a corrupted header much later. The heap's own header
// accesses are the only ones exempt from the check.
#include "tcpip/core/tcpip_heap.h"

#include <climits>
#include <cstring>
#include <new>

#include "system/sys_debug.h"

#if defined(__SANITIZE_ADDRESS__)
#define TCPIP_HEAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TCPIP_HEAP_SANITIZED 1
#endif
#endif

#ifdef TCPIP_HEAP_SANITIZED
extern "C" void __asan_poison_memory_region(void const volatile* addr, std::size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, std::size_t size);
#endif

namespace {

// The bytes [p, p + n) are the caller's (Lend) or the heap's (Reclaim).
void Lend([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t n) {
#ifdef TCPIP_HEAP_SANITIZED
  __asan_unpoison_memory_region(p, n);
#endif
}
void Reclaim([[maybe_unused]] const void* p, [[maybe_unused]] std::size_t n) {
#ifdef TCPIP_HEAP_SANITIZED
  __asan_poison_memory_region(p, n);
#endif
}

constexpr std::uint32_t kUnit = TCPIP_HEAP_UNIT_SIZE;
constexpr std::uint32_t kDcptSize = sizeof(HEAP_DCPT);

// While a block is allocated its `next` word holds its own offset mixed
// with this value. No free-list link can look like it (links are multiples
// of 8, this has low bits set), and a pointer into the middle of a block,
// or into memory that never was a block, is unlikely to find it in the
// word before it, so such frees are refused instead of corrupting the list.
constexpr std::uint32_t kAllocatedMark = 0xA110CA7Eu;

// The low-water mark of the heap created last: its fewest free units.
struct LowWater {
  const HEAP_DCPT* heap;
  std::uint32_t freeUnits;
};
LowWater lowWater = {nullptr, 0};

std::uint8_t* Base(HEAP_DCPT* d) { return reinterpret_cast<std::uint8_t*>(d); }

// The header bytes are copied one at a time through volatile pointers, so
// that no library copy (which the sanitizer would check) stands in for
// them.
__attribute__((no_sanitize("address"))) _headNode LoadHead(HEAP_DCPT* d, std::uint32_t off) {
  std::uint8_t b[sizeof(_headNode)];
  const volatile std::uint8_t* from = Base(d) + off;
  for (std::size_t i = 0; i < sizeof b; ++i) b[i] = from[i];
  _headNode h;
  std::memcpy(&h, b, sizeof h);
  return h;
}

__attribute__((no_sanitize("address"))) void StoreHead(HEAP_DCPT* d, std::uint32_t off, _headNode h) {
  std::uint8_t b[sizeof(_headNode)];
  std::memcpy(b, &h, sizeof h);
  volatile std::uint8_t* to = Base(d) + off;
  for (std::size_t i = 0; i < sizeof b; ++i) to[i] = b[i];
}

std::uint32_t EndOf(std::uint32_t off, const _headNode& h) { return off + h.units * kUnit; }

void* Allocate(HEAP_DCPT* d, std::size_t nBytes) {
  // A request above the heap's size can never be met; refusing it here
  // also keeps the unit count below from wrapping around.
  if (nBytes > std::size_t{d->_heapUnits} * kUnit) {
    d->_lastHeapErr = TCPIP_HEAP_RES_NO_MEM;
    return nullptr;
  }
  std::uint32_t need = static_cast<std::uint32_t>((nBytes + kUnit - 1) / kUnit + 1);

  std::uint32_t prev = 0;
  std::uint32_t cur = d->_heapHead;
  _headNode h{};
  while (cur != 0) {
    h = LoadHead(d, cur);
    if (h.units >= need) break;
    prev = cur;
    cur = h.next;
  }
  if (cur == 0) {
    d->_lastHeapErr = TCPIP_HEAP_RES_NO_MEM;
    return nullptr;
  }

  std::uint32_t blk;
  if (h.units - need < TCPIP_HEAP_MIN_SPLIT_UNITS) {
    // Too little would remain to be worth a free block: hand out all of it.
    need = h.units;
    if (prev == 0) {
      d->_heapHead = h.next;
    } else {
      _headNode p = LoadHead(d, prev);
      p.next = h.next;
      StoreHead(d, prev, p);
    }
    if (d->_heapTail == cur) d->_heapTail = prev;
    blk = cur;
  } else {
    // Carve from the high end, so the free block keeps its place in the
    // list and only its size changes.
    h.units -= need;
    StoreHead(d, cur, h);
    blk = EndOf(cur, h);
  }
  StoreHead(d, blk, _headNode{blk ^ kAllocatedMark, need});
  d->_heapAllocatedUnits += need;
  if (d == lowWater.heap && d->_heapUnits - d->_heapAllocatedUnits < lowWater.freeUnits)
    lowWater.freeUnits = d->_heapUnits - d->_heapAllocatedUnits;
  Lend(Base(d) + blk + kUnit, nBytes);
  return Base(d) + blk + kUnit;
}

// The header offset of pBuff when it may be an allocated block of this
// heap, 0 otherwise. Compares addresses as integers: pBuff may belong to
// another object altogether.
std::uint32_t CheckedBlock(HEAP_DCPT* d, const void* pBuff, _headNode* hOut) {
  const auto p = reinterpret_cast<std::uintptr_t>(pBuff);
  const auto base = reinterpret_cast<std::uintptr_t>(Base(d));
  if (p < base + d->_heapStart + kUnit || p > base + d->_heapEnd - kUnit) return 0;
  const auto blk = static_cast<std::uint32_t>(p - base - kUnit);
  if ((blk - d->_heapStart) % kUnit != 0) return 0;
  const _headNode h = LoadHead(d, blk);
  if (h.units == 0 || h.units > (d->_heapEnd - blk) / kUnit) return 0;
  if (h.next != (blk ^ kAllocatedMark)) return 0;
  *hOut = h;
  return blk;
}

int Release(HEAP_DCPT* d, const void* pBuff) {
  _headNode h{};
  const std::uint32_t blk = CheckedBlock(d, pBuff, &h);
  if (blk == 0) {
    d->_lastHeapErr = TCPIP_HEAP_RES_PTR_ERR;
    return 0;
  }
  const std::uint32_t end = EndOf(blk, h);

  // Find the free neighbours: prev is the highest free block below the
  // block, next the lowest one at or above it.
  std::uint32_t prev = 0;
  std::uint32_t next = d->_heapHead;
  _headNode ph{};
  _headNode nh{};
  while (next != 0) {
    nh = LoadHead(d, next);
    if (next >= blk) break;
    prev = next;
    ph = nh;
    next = nh.next;
  }
  // Every test is made before anything is linked, so a refused free leaves
  // the heap as it was: a block that overlaps a free one was freed already
  // or is not a block of this heap.
  if ((next != 0 && end > next) || (prev != 0 && EndOf(prev, ph) > blk)) {
    d->_lastHeapErr = TCPIP_HEAP_RES_PTR_ERR;
    return 0;
  }

  const std::uint32_t freed = h.units;
  Reclaim(Base(d) + blk, std::size_t{freed} * kUnit);
  if (next != 0 && end == next) {
    h.units += nh.units;
    h.next = nh.next;
    if (d->_heapTail == next) d->_heapTail = blk;
  } else {
    h.next = next;
    if (next == 0) d->_heapTail = blk;
  }
  if (prev == 0) {
    d->_heapHead = blk;
    StoreHead(d, blk, h);
  } else if (EndOf(prev, ph) == blk) {
    ph.units += h.units;
    ph.next = h.next;
    if (d->_heapTail == blk) d->_heapTail = prev;
    StoreHead(d, prev, ph);
    // The absorbed header is now free memory inside prev; clear its mark
    // so the same pointer cannot pass as an allocated block again.
    StoreHead(d, blk, _headNode{0, 0});
  } else {
    ph.next = blk;
    StoreHead(d, prev, ph);
    StoreHead(d, blk, h);
  }
  d->_heapAllocatedUnits -= freed;
  return static_cast<int>(freed);
}

void ReportNoMem(std::size_t nBytes, int moduleId, int lineNo) {
  const int shown = nBytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(nBytes);
  _SYS_ERROR_PRINT(SYS_ERROR_WARN, "Heap allocation of %d bytes failed in module %d line %d\r\n",
                   shown, moduleId, lineNo);
}

// nElems x elemSize, or SIZE_MAX when the product does not fit.
std::size_t Product(std::size_t nElems, std::size_t elemSize) {
  std::size_t n;
  if (__builtin_mul_overflow(nElems, elemSize, &n)) return SIZE_MAX;
  return n;
}

}  // namespace

HEAP_DCPT* _TcpipHeapHandleToDcpt(TCPIP_HEAP_HANDLE heapH) {
  if (heapH == nullptr) return nullptr;
  auto* d = std::launder(reinterpret_cast<HEAP_DCPT*>(const_cast<void*>(heapH)));
  return d->_heapUnits == 0 ? nullptr : d;
}

TCPIP_HEAP_HANDLE TCPIP_HEAP_Create(std::uint8_t* heapBuffer, std::size_t buffSize,
                                    TCPIP_HEAP_FLAGS flags, TCPIP_HEAP_RES* pRes) {
  (void)flags;
  TCPIP_HEAP_RES res = TCPIP_HEAP_RES_OK;
  std::size_t units = 0;
  if (heapBuffer == nullptr) {
    res = TCPIP_HEAP_RES_BUFF_ERR;
  } else if (reinterpret_cast<std::uintptr_t>(heapBuffer) % TCPIP_HEAP_BUFFER_ALIGN != 0) {
    res = TCPIP_HEAP_RES_BUFF_ALIGN_ERR;
  } else {
    // A buffer smaller than the descriptor has no units at all; one beyond
    // the reach of 32-bit offsets is cut to what they can address.
    units = buffSize < kDcptSize ? 0 : (buffSize - kDcptSize) / kUnit;
    constexpr std::size_t kMaxUnits = (UINT32_MAX - kDcptSize) / kUnit;
    if (units > kMaxUnits) units = kMaxUnits;
    if (units < TCPIP_HEAP_MIN_UNITS) res = TCPIP_HEAP_RES_BUFF_SIZE_ERR;
  }
  if (pRes != nullptr) *pRes = res;
  if (res != TCPIP_HEAP_RES_OK) return nullptr;

  auto* d = new (heapBuffer) HEAP_DCPT{};
  d->_heapUnits = static_cast<std::uint32_t>(units);
  d->_heapStart = kDcptSize;
  d->_heapEnd = kDcptSize + d->_heapUnits * kUnit;
  d->_heapHead = d->_heapStart;
  d->_heapTail = d->_heapStart;
  StoreHead(d, d->_heapStart, _headNode{0, d->_heapUnits});
  lowWater = {d, d->_heapUnits};
  Reclaim(Base(d) + d->_heapStart, std::size_t{d->_heapUnits} * kUnit);
  return heapBuffer;
}

int TCPIP_HEAP_Delete(TCPIP_HEAP_HANDLE heapH) {
  HEAP_DCPT* d = _TcpipHeapHandleToDcpt(heapH);
  if (d == nullptr) return false;
  if (d->_heapHead == 0 || d->_heapAllocatedUnits != 0 || d->_heapHead != d->_heapStart ||
      LoadHead(d, d->_heapHead).units != d->_heapUnits) {
    d->_lastHeapErr = TCPIP_HEAP_RES_IN_USE;
    return false;
  }
  // The buffer goes back to its owner whole.
  Lend(Base(d) + d->_heapStart, std::size_t{d->_heapUnits} * kUnit);
  d->_heapUnits = 0;
  if (lowWater.heap == d) lowWater = {nullptr, 0};
  return true;
}

void* _TCPIP_HEAP_Malloc(TCPIP_HEAP_HANDLE heapH, std::size_t nBytes) {
  HEAP_DCPT* d = _TcpipHeapHandleToDcpt(heapH);
  if (d == nullptr || nBytes == 0) return nullptr;
  return Allocate(d, nBytes);
}

void* _TCPIP_HEAP_Calloc(TCPIP_HEAP_HANDLE heapH, std::size_t nElems, std::size_t elemSize) {
  const std::size_t nBytes = Product(nElems, elemSize);
  void* p = _TCPIP_HEAP_Malloc(heapH, nBytes);
  if (p != nullptr) std::memset(p, 0, nBytes);
  return p;
}

int _TCPIP_HEAP_Free(TCPIP_HEAP_HANDLE heapH, const void* pBuff) {
  HEAP_DCPT* d = _TcpipHeapHandleToDcpt(heapH);
  if (d == nullptr || pBuff == nullptr) return 0;
  return Release(d, pBuff);
}

void* _TCPIP_HEAP_MallocDebug(TCPIP_HEAP_HANDLE heapH, std::size_t nBytes, int moduleId,
                              int lineNo) {
  if (_TcpipHeapHandleToDcpt(heapH) == nullptr) return nullptr;
  void* p = _TCPIP_HEAP_Malloc(heapH, nBytes);
  if (p == nullptr) ReportNoMem(nBytes, moduleId, lineNo);
  return p;
}

void* _TCPIP_HEAP_CallocDebug(TCPIP_HEAP_HANDLE heapH, std::size_t nElems, std::size_t elemSize,
                              int moduleId, int lineNo) {
  if (_TcpipHeapHandleToDcpt(heapH) == nullptr) return nullptr;
  void* p = _TCPIP_HEAP_Calloc(heapH, nElems, elemSize);
  if (p == nullptr) ReportNoMem(Product(nElems, elemSize), moduleId, lineNo);
  return p;
}

int _TCPIP_HEAP_FreeDebug(TCPIP_HEAP_HANDLE heapH, const void* pBuff, int moduleId) {
  (void)moduleId;
  return _TCPIP_HEAP_Free(heapH, pBuff);
}

std::size_t TCPIP_HEAP_FreeSize(TCPIP_HEAP_HANDLE heapH) {
  HEAP_DCPT* d = _TcpipHeapHandleToDcpt(heapH);
  if (d == nullptr) return 0;
  return std::size_t{d->_heapUnits - d->_heapAllocatedUnits} * kUnit;
}

std::size_t TCPIP_HEAP_LowestFreeSize(TCPIP_HEAP_HANDLE heapH) {
  HEAP_DCPT* d = _TcpipHeapHandleToDcpt(heapH);
  if (d == nullptr) return 0;
  if (d != lowWater.heap) return TCPIP_HEAP_FreeSize(heapH);
  return std::size_t{lowWater.freeUnits} * kUnit;
}

void TCPIP_HEAP_RestartLowestFreeSize(TCPIP_HEAP_HANDLE heapH) {
  HEAP_DCPT* d = _TcpipHeapHandleToDcpt(heapH);
  if (d != nullptr && d == lowWater.heap) lowWater.freeUnits = d->_heapUnits - d->_heapAllocatedUnits;
}
