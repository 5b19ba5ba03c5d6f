// Single lists and notification lists. See tcpip_notify.h.
//
// The records linked here are of many types (ARP entries, IPv4 packets,
// handler nodes), each beginning with its own `next` pointer. The link is
// read and written with memcpy so that it is always an access to the bytes
// of whatever record the node really is, never through a type it is not.
#include "tcpip/core/tcpip_notify.h"

#include <cstring>

#include "system/sys_debug.h"

namespace {

SGL_LIST_NODE* NextOf(const SGL_LIST_NODE* n) {
  SGL_LIST_NODE* next;
  std::memcpy(&next, n, sizeof next);
  return next;
}

void SetNext(SGL_LIST_NODE* n, SGL_LIST_NODE* next) { std::memcpy(static_cast<void*>(n), &next, sizeof next); }

[[maybe_unused]] bool InList(const SINGLE_LIST* pL, const SGL_LIST_NODE* pN) {
  for (const SGL_LIST_NODE* n = pL->head; n != nullptr; n = NextOf(n))
    if (n == pN) return true;
  return false;
}

}  // namespace

void SingleListInit(SINGLE_LIST* pL) {
  pL->head = nullptr;
  pL->tail = nullptr;
  pL->nNodes = 0;
}

void SingleListAddTail(SINGLE_LIST* pL, SGL_LIST_NODE* pN) {
#ifndef NDEBUG
  // Clearing the `next` of a node already linked would drop every node
  // behind it, and appending it again would make a loop.
  SYS_ASSERT(!InList(pL, pN), "SingleListAddTail: node already in the list\r\n");
#endif
  SetNext(pN, nullptr);
  if (pL->tail == nullptr) {
    pL->head = pN;
  } else {
    SetNext(pL->tail, pN);
  }
  pL->tail = pN;
  pL->nNodes++;
}

SGL_LIST_NODE* SingleListRemoveHead(SINGLE_LIST* pL) {
  SGL_LIST_NODE* n = pL->head;
  if (n == nullptr) return nullptr;
  pL->head = NextOf(n);
  if (pL->head == nullptr) pL->tail = nullptr;
  pL->nNodes--;
  return n;
}

SGL_LIST_NODE* SingleListRemoveNode(SINGLE_LIST* pL, SGL_LIST_NODE* pN) {
  if (pN == nullptr || pL->head == nullptr) return nullptr;
  if (pN == pL->head) return SingleListRemoveHead(pL);
  for (SGL_LIST_NODE* prev = pL->head; NextOf(prev) != nullptr; prev = NextOf(prev)) {
    if (NextOf(prev) != pN) continue;
    SetNext(prev, NextOf(pN));
    if (pL->tail == pN) pL->tail = prev;
    pL->nNodes--;
    return pN;
  }
  return nullptr;
}

SGL_LIST_NODE* TCPIP_NotificationAdd(SINGLE_LIST* notifyList, TCPIP_HEAP_HANDLE heapH,
                                     std::size_t nBytes) {
  void* block = _TCPIP_HEAP_Malloc(heapH, nBytes);
  if (block == nullptr) return nullptr;
  auto* node = static_cast<SGL_LIST_NODE*>(block);
  SingleListAddTail(notifyList, node);
  return node;
}

bool TCPIP_NotificationRemove(SGL_LIST_NODE* node, SINGLE_LIST* notifyList,
                              TCPIP_HEAP_HANDLE heapH) {
  if (SingleListRemoveNode(notifyList, node) == nullptr) return false;
  (void)_TCPIP_HEAP_Free(heapH, node);
  return true;
}

void TCPIP_NotificationRemoveAll(SINGLE_LIST* notifyList, TCPIP_HEAP_HANDLE heapH) {
  SGL_LIST_NODE* n;
  while ((n = SingleListRemoveHead(notifyList)) != nullptr) (void)_TCPIP_HEAP_Free(heapH, n);
}
