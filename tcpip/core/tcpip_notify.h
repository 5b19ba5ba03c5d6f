// Singly linked lists with head, tail and count, and the notification lists
// built on them (handler nodes taken from the stack heap).
//
// A node is any record whose first member is its `next` pointer (the ARP
// entries, the IPv4 packets, the event handler nodes); the list reaches the
// link only through that first pointer-sized word, so such a record is
// passed here as an SGL_LIST_NODE* and its own data follows the link.
// Nodes belong to whoever put them in a list: the plain list operations
// never allocate or free, only the notification helpers do.
//
// Nothing here locks. A list that an interrupt routine walks is appended to
// only from the main loop, with a node whose fields are already filled.
#pragma once

#include <cstddef>

#include "tcpip/core/tcpip_heap.h"

struct SGL_LIST_NODE {
  SGL_LIST_NODE* next;  // none at the end; the user's data follows
};

struct SINGLE_LIST {
  SGL_LIST_NODE* head;  // first node, none when empty
  SGL_LIST_NODE* tail;  // last node, none when empty
  int nNodes;
};

// Empties the list without touching any node.
void SingleListInit(SINGLE_LIST* pL);
// Sets the node's `next` to none and appends it. Appending a node that is
// already in the list would cut the list behind it: debug builds assert.
void SingleListAddTail(SINGLE_LIST* pL, SGL_LIST_NODE* pN);
// Unlinks and answers the first node (its `next` left as it was), or none
// for an empty list.
SGL_LIST_NODE* SingleListRemoveHead(SINGLE_LIST* pL);
// Unlinks the node and answers it, or none (list unchanged) when it is not
// in the list. Walks from the head unless the node is the head.
SGL_LIST_NODE* SingleListRemoveNode(SINGLE_LIST* pL, SGL_LIST_NODE* pN);

// Takes nBytes (room for the link and the caller's fields) from the stack
// heap, not zeroed and without a failure report, and appends the block;
// none (list unchanged) when the heap has no room. The caller fills the
// node's own fields afterwards, so a list that an interrupt routine walks
// must not get its nodes this way.
SGL_LIST_NODE* TCPIP_NotificationAdd(SINGLE_LIST* notifyList, TCPIP_HEAP_HANDLE heapH,
                                     std::size_t nBytes);
// Unlinks the node and, when it was in the list, frees it to the heap; true
// when it was removed.
bool TCPIP_NotificationRemove(SGL_LIST_NODE* node, SINGLE_LIST* notifyList,
                              TCPIP_HEAP_HANDLE heapH);
// Frees every node of the list to the heap, head first; the list ends empty.
void TCPIP_NotificationRemoveAll(SINGLE_LIST* notifyList, TCPIP_HEAP_HANDLE heapH);
