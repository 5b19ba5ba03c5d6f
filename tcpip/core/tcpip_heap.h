// The stack's private heap: a first-fit allocator laid over one buffer that
// the stack manager takes from the general-purpose heap at start. Every
// run-time allocation of the stack (interface records, sockets and their
// buffers, packets, caches, handler nodes) comes from here.
//
// The buffer begins with the descriptor; the rest is cut into 8-byte units.
// Free blocks form a singly linked list ordered by address, and touching
// free blocks are always merged. Each block starts with a one-unit header.
//
// The descriptor and the block headers are made of 32-bit words, and the
// links in them are byte offsets from the start of the buffer rather than
// host pointers, so a heap of a given size has the same number of units on
// the board and on a 64-bit host (18288 bytes give 2282 units, 18256 free
// bytes).
#pragma once

#include <cstddef>
#include <cstdint>

// The address of a heap's descriptor, which is the start of its buffer.
using TCPIP_HEAP_HANDLE = const void*;

enum TCPIP_HEAP_RES : std::int32_t {
  TCPIP_HEAP_RES_OK = 0,
  TCPIP_HEAP_RES_BUFF_ERR = 1,        // no buffer
  TCPIP_HEAP_RES_BUFF_ALIGN_ERR = 2,  // buffer not aligned to TCPIP_HEAP_BUFFER_ALIGN
  TCPIP_HEAP_RES_BUFF_SIZE_ERR = 3,   // fewer than TCPIP_HEAP_MIN_UNITS units
  TCPIP_HEAP_RES_NO_MEM = 4,          // no free block large enough
  TCPIP_HEAP_RES_IN_USE = 5,          // deletion with blocks still allocated
  TCPIP_HEAP_RES_PTR_ERR = 6,         // a free of something that is not an allocated block
};

enum TCPIP_HEAP_FLAGS : std::uint32_t {
  TCPIP_HEAP_FLAG_NONE = 0,
};

// The handler a failed debug allocation would call. Nothing in this system
// installs one; the descriptor keeps its word (always 0) so the layout stays
// the documented eight words.
using TCPIP_HEAP_NO_MEM_HANDLER = void (*)(TCPIP_HEAP_HANDLE heapH, std::size_t nBytes, int moduleId,
                                           int lineNo);

// Bytes per allocation unit; every block is a whole number of units, the
// header's unit included.
inline constexpr std::size_t TCPIP_HEAP_UNIT_SIZE = 8;
// A heap needs at least this many units after its descriptor.
inline constexpr std::uint32_t TCPIP_HEAP_MIN_UNITS = 64;
// Required alignment of the buffer: 4 on the board. On a 64-bit host the
// heap hands out memory that holds pointers, so the buffer must be aligned
// for them as well (blocks are then 8-byte aligned, as on the board).
inline constexpr std::size_t TCPIP_HEAP_BUFFER_ALIGN = alignof(void*) > 4 ? alignof(void*) : 4;
// A free block is split only when at least this many units would remain;
// smaller remainders go to the caller with the block.
inline constexpr std::uint32_t TCPIP_HEAP_MIN_SPLIT_UNITS = 3;

// Header of a block, one unit. `next` is a byte offset from the buffer
// start (0: none) and means something only while the block is free; while
// it is allocated the word holds a check value that the free path tests.
struct _headNode {
  std::uint32_t next;
  std::uint32_t units;  // size of the block in units, header included
};
static_assert(sizeof(_headNode) == TCPIP_HEAP_UNIT_SIZE, "a block header is one unit");

// The descriptor at the start of the buffer. Block positions are byte
// offsets from the buffer start; 0 means none (offset 0 is the descriptor).
struct HEAP_DCPT {
  std::uint32_t _heapHead;            // first free block
  std::uint32_t _heapTail;            // last (highest) free block
  std::uint32_t _heapUnits;           // units of the heap; 0 once deleted
  std::uint32_t _heapAllocatedUnits;  // units handed out, headers included
  std::int32_t _lastHeapErr;          // TCPIP_HEAP_RES of the last failure
  std::uint32_t _noMemHandler;        // no handler installed: always 0
  std::uint32_t _heapStart;           // first unit (just after the descriptor)
  std::uint32_t _heapEnd;             // just past the last unit
};
static_assert(sizeof(HEAP_DCPT) == 32, "the descriptor is eight 32-bit words");

// Lays a heap over `heapBuffer` and answers its handle, or null with the
// reason in *pRes (when pRes is given): no buffer, a misaligned buffer, or
// fewer than TCPIP_HEAP_MIN_UNITS units (also for a buffer smaller than the
// descriptor). A buffer beyond the reach of 32-bit offsets is used only as
// far as they reach.
[[nodiscard]] TCPIP_HEAP_HANDLE TCPIP_HEAP_Create(std::uint8_t* heapBuffer, std::size_t buffSize,
                                                  TCPIP_HEAP_FLAGS flags, TCPIP_HEAP_RES* pRes);
// Invalidates the heap when nothing is allocated (every later call with the
// handle then fails quietly); false with TCPIP_HEAP_RES_IN_USE otherwise.
// The buffer stays the caller's.
int TCPIP_HEAP_Delete(TCPIP_HEAP_HANDLE heapH);

// First-fit allocation of nBytes rounded up to whole units, plus a header
// unit. Null for an invalid handle or 0 bytes (no error recorded), and null
// with TCPIP_HEAP_RES_NO_MEM when no block is large enough (a request above
// the heap's size included).
[[nodiscard]] void* _TCPIP_HEAP_Malloc(TCPIP_HEAP_HANDLE heapH, std::size_t nBytes);
// nElems x elemSize bytes, zero-filled; a product that does not fit the
// heap is refused like any other oversized request.
[[nodiscard]] void* _TCPIP_HEAP_Calloc(TCPIP_HEAP_HANDLE heapH, std::size_t nElems,
                                       std::size_t elemSize);
// Returns the block to the free list, merging it with touching free blocks,
// and answers the units freed (header included). 0 for an invalid handle or
// a null pointer, and 0 with TCPIP_HEAP_RES_PTR_ERR for anything that is not
// an allocated block of this heap (a second free, a foreign or an interior
// pointer); a refused free changes nothing.
int _TCPIP_HEAP_Free(TCPIP_HEAP_HANDLE heapH, const void* pBuff);

// As the plain forms; a failed allocation is reported at level
// SYS_ERROR_WARN as "Heap allocation of %d bytes failed in module %d line
// %d\r\n" (nothing is reported for an invalid handle).
[[nodiscard]] void* _TCPIP_HEAP_MallocDebug(TCPIP_HEAP_HANDLE heapH, std::size_t nBytes,
                                            int moduleId, int lineNo);
[[nodiscard]] void* _TCPIP_HEAP_CallocDebug(TCPIP_HEAP_HANDLE heapH, std::size_t nElems,
                                            std::size_t elemSize, int moduleId, int lineNo);
// The module identifier is not used.
int _TCPIP_HEAP_FreeDebug(TCPIP_HEAP_HANDLE heapH, const void* pBuff, int moduleId);

// Free bytes, (units - allocated units) x 8; 0 for an invalid handle.
[[nodiscard]] std::size_t TCPIP_HEAP_FreeSize(TCPIP_HEAP_HANDLE heapH);

// The fewest free bytes the heap has had since it was created or since its
// mark was last started again: how close the loads it served came to
// running it out. The mark is kept for the heap created last (the firmware
// has one at a time, the stack's); for another heap this answers its free
// bytes now, and 0 for an invalid handle.
[[nodiscard]] std::size_t TCPIP_HEAP_LowestFreeSize(TCPIP_HEAP_HANDLE heapH);
// Starts the heap's mark again from its free bytes now (a measurement of
// one load, after the start-up's own).
void TCPIP_HEAP_RestartLowestFreeSize(TCPIP_HEAP_HANDLE heapH);

// The descriptor of a live heap; null for a null handle or a deleted heap.
[[nodiscard]] HEAP_DCPT* _TcpipHeapHandleToDcpt(TCPIP_HEAP_HANDLE heapH);
