/*
 * Builds and releases the segment chain of a transmit packet. The chain begins with the segment
 * embedded in the packet record, which holds the IPv4 header, and goes on in ascending segment
 * type: the upper-layer header, then the payload. Payload is either attached by reference or
 * copied into dynamic segments reserved ahead of the puts. The packet's length fields move along
 * with the chain, because the room for payload, the checksums and the frame length are computed
 * from them. Records and segments come from the heap _TCPIP_IPV4_MemH answers, so nothing can be
 * allocated while IPv4 is stopped.
 */
#include "tcpip/ipv4/ipv4_packet.h"

#include <algorithm>
#include <cstring>

#include "tcpip/core/tcpip_mac.h"

namespace {

bool IsDynamic(const IPV4_DATA_SEGMENT_HEADER* s) {
  return s->memory == IPV4_SEGMENT_MEMORY_DYNAMIC;
}

// Relies on segmentLen never exceeding segmentSize: a difference below zero would wrap to nearly
// 65535 free bytes.
std::uint16_t Free(const IPV4_DATA_SEGMENT_HEADER* s) {
  return static_cast<std::uint16_t>(s->segmentSize - s->segmentLen);
}

IPV4_DATA_SEGMENT_HEADER* FirstPayload(IPV4_PACKET* pkt) {
  IPV4_DATA_SEGMENT_HEADER* s = &pkt->payload;
  while (s != nullptr && s->segmentType < TYPE_IPV4_UPPER_LAYER_PAYLOAD) s = s->nextSegment;
  return s;
}

// Finds where the next put continues. Bytes may only be added behind those already there, so a
// segment that is not dynamic ends the run before it. With segments filled 60 of 100 and 0 of 64
// the first is the answer (40 bytes left); once it holds 100, the second is.
IPV4_DATA_SEGMENT_HEADER* WritablePart(IPV4_PACKET* pkt) {
  // The run of dynamic segments that ends the chain.
  IPV4_DATA_SEGMENT_HEADER* run = nullptr;
  for (IPV4_DATA_SEGMENT_HEADER* s = FirstPayload(pkt); s != nullptr; s = s->nextSegment) {
    if (!IsDynamic(s)) {
      run = nullptr;
    } else if (run == nullptr) {
      run = s;
    }
  }
  if (run == nullptr) return nullptr;
  IPV4_DATA_SEGMENT_HEADER* last = run;
  // Stays at the start of the run while no segment holds bytes yet; empty reserved segments
  // further on do not move it.
  for (IPV4_DATA_SEGMENT_HEADER* s = run; s != nullptr; s = s->nextSegment) {
    if (s->segmentLen != 0) last = s;
  }
  // A full segment hands over to the space reserved behind it; only when
  // there is none is a new segment needed.
  if (Free(last) == 0 && last->nextSegment != nullptr) last = last->nextSegment;
  // FirstPayload also lets types above the payload through, and those are not offered for writing.
  return last->segmentType == TYPE_IPV4_UPPER_LAYER_PAYLOAD ? last : nullptr;
}

// Adds in 32 bits and saturates: two segments with 40000 free bytes each give 65535, where a
// 16-bit sum would wrap to 14464.
std::uint16_t FreeFrom(IPV4_DATA_SEGMENT_HEADER* s) {
  std::uint32_t free = 0;
  for (; s != nullptr; s = s->nextSegment) free += Free(s);
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(free, 0xFFFFu));
}

void FreeSegment(IPV4_DATA_SEGMENT_HEADER* s) {
  (void)_TCPIP_HEAP_FreeDebug(_TCPIP_IPV4_MemH(), s, TCPIP_MODULE_IPV4);
}

void FreeChain(IPV4_DATA_SEGMENT_HEADER* s) {
  while (s != nullptr) {
    // The link lies in the block about to be freed, so it is read first.
    IPV4_DATA_SEGMENT_HEADER* next = s->nextSegment;
    FreeSegment(s);
    s = next;
  }
}

// Appends a dynamic payload segment of `size` bytes; none on exhaustion.
IPV4_DATA_SEGMENT_HEADER* AppendDynamic(IPV4_PACKET* pkt, std::uint16_t size) {
  IPV4_DATA_SEGMENT_HEADER* s = TCPIP_IPV4_AllocateDataSegmentHeader(size);
  if (s == nullptr) return nullptr;
  TCPIP_IPV4_InsertIPPacketSegment(s, pkt, TYPE_IPV4_END_OF_LIST);
  return s;
}

// Copies n bytes into the segment from the source; answers the bytes that
// were really there (the received frame may end first).
std::uint16_t CopyIn(IPV4_DATA_SEGMENT_HEADER* s, const void* src, std::uint8_t kind,
                     std::uint16_t offset, std::uint16_t n) {
  // The caller keeps n within the segment's free space and advances segmentLen itself, by the
  // answered count.
  std::uint8_t* dst = s->dataLocation + s->segmentLen;
  if (kind == IPV4_SEGMENT_MEMORY_RAM) {
    std::memcpy(dst, static_cast<const std::uint8_t*>(src) + offset, n);
    return n;
  }
  // Here the source is a controller handle, not an address: the bytes come from the controller's
  // own read position, so the offset plays no part.
  return MACGetArray(static_cast<TCPIP_MAC_HANDLE>(src), dst, n);
}

}  // namespace

// Payload bytes that still fit one frame: with an 8-byte upper-layer header and 100 bytes of
// payload, IPV4_MTU - 128. A packet at or over the limit gets 0 instead of a wrapped difference.
std::uint16_t _TCPIP_IPV4_PayloadRoom(const IPV4_PACKET* pkt) {
  const std::uint32_t used = std::uint32_t{IPV4_HEADER_SIZE} + pkt->upperLayerHeaderLen + pkt->payloadLen;
  return used >= IPV4_MTU ? 0 : static_cast<std::uint16_t>(IPV4_MTU - used);
}

bool _TCPIP_IPV4_HasMacSegment(const IPV4_PACKET* pkt) {
  for (const IPV4_DATA_SEGMENT_HEADER* s = &pkt->payload; s != nullptr; s = s->nextSegment) {
    if (s->memory == IPV4_SEGMENT_MEMORY_MAC) return true;
  }
  return false;
}

// ---- Records and segments ----------------------------------------------------------------

IPV4_PACKET* TCPIP_IPV4_AllocateTxPacket(TCPIP_NET_HANDLE netH, IPV4_PACKET_ACK_FNC ackFnc,
                                         void* ackParam) {
  TCPIP_HEAP_HANDLE memH = _TCPIP_IPV4_MemH();
  if (memH == nullptr) return nullptr;
  auto* pkt = static_cast<IPV4_PACKET*>(
      _TCPIP_HEAP_MallocDebug(memH, sizeof(IPV4_PACKET), TCPIP_MODULE_IPV4, __LINE__));
  if (pkt == nullptr) return nullptr;
  // Zero means not queued, no source address chosen and no bytes counted; only what differs is set
  // below.
  std::memset(pkt, 0, sizeof(*pkt));
  pkt->netIfH = netH;
  // Until an upper-layer header brings its own offset, the flush has no checksum field to fill in.
  pkt->upperLayerChecksumOffset = IPV4_NO_UPPER_CHECKSUM;
  // The first segment points into the record itself, so a bytewise copy of the record would still
  // send the original's header.
  pkt->payload.dataLocation = pkt->ipv4HeaderWire;
  pkt->payload.segmentSize = IPV4_HEADER_SIZE;
  pkt->payload.segmentLen = IPV4_HEADER_SIZE;
  pkt->payload.memory = IPV4_SEGMENT_MEMORY_RAM;
  pkt->payload.segmentType = TYPE_IPV4_HEADER;
  pkt->payload.nextSegment = nullptr;
  TCPIP_IPV4_SetPacketIPProtocol(pkt);
  pkt->ackFnc = ackFnc;
  pkt->ackParam = ackParam;
  return pkt;
}

// Answers a segment that is in no chain yet; the caller owns it until it is inserted. The data
// area shares one block with the segment header, so a single free releases both.
IPV4_DATA_SEGMENT_HEADER* TCPIP_IPV4_AllocateDataSegmentHeader(std::uint16_t len) {
  TCPIP_HEAP_HANDLE memH = _TCPIP_IPV4_MemH();
  if (memH == nullptr) return nullptr;
  auto* s = static_cast<IPV4_DATA_SEGMENT_HEADER*>(_TCPIP_HEAP_MallocDebug(
      memH, sizeof(IPV4_DATA_SEGMENT_HEADER) + len, TCPIP_MODULE_IPV4, __LINE__));
  if (s == nullptr) return nullptr;
  s->segmentLen = 0;
  s->segmentType = 0;
  s->nextSegment = nullptr;
  // Without a data area the caller points the segment at memory of its own and sets its size and
  // kind.
  if (len == 0) {
    s->dataLocation = nullptr;
    s->segmentSize = 0;
    s->memory = IPV4_SEGMENT_MEMORY_NONE;
  } else {
    s->dataLocation = reinterpret_cast<std::uint8_t*>(s + 1);
    s->segmentSize = len;
    s->memory = IPV4_SEGMENT_MEMORY_DYNAMIC;
  }
  return s;
}

void TCPIP_IPV4_InsertIPPacketSegment(IPV4_DATA_SEGMENT_HEADER* ptrSegment, IPV4_PACKET* pkt,
                                      IPV4_SEGMENT_TYPE type) {
  if (ptrSegment == nullptr || pkt == nullptr) return;
  ptrSegment->segmentType = type;
  IPV4_DATA_SEGMENT_HEADER* at = &pkt->payload;
  // END_OF_LIST asks for a place rather than naming a kind: the segment is stored as payload,
  // behind everything else.
  if (type == TYPE_IPV4_END_OF_LIST) {
    while (at->nextSegment != nullptr) at = at->nextSegment;
    ptrSegment->segmentType = TYPE_IPV4_UPPER_LAYER_PAYLOAD;
  } else {
    // The search starts behind the embedded segment, so nothing gets in front of the IPv4 header.
    // Among segments of equal type the new one comes first.
    while (at->nextSegment != nullptr && at->nextSegment->segmentType < type) {
      at = at->nextSegment;
    }
  }
  ptrSegment->nextSegment = at->nextSegment;
  at->nextSegment = ptrSegment;
}

// The ascending order lets the search stop at the first segment of the wanted type or above. The
// writable part is no stored type and is worked out from the chain's end.
IPV4_DATA_SEGMENT_HEADER* TCPIP_IPV4_GetDataSegmentByType(IPV4_PACKET* pkt,
                                                         IPV4_SEGMENT_TYPE type) {
  if (pkt == nullptr) return nullptr;
  if (type == TYPE_IPV4_BEGINNING_OF_WRITABLE_PART) return WritablePart(pkt);
  IPV4_DATA_SEGMENT_HEADER* s = &pkt->payload;
  while (s != nullptr && s->segmentType < type) s = s->nextSegment;
  return (s != nullptr && s->segmentType == type) ? s : nullptr;
}

std::uint8_t* TCPIP_IPV4_GetDataSegmentContentsByType(IPV4_PACKET* pkt, IPV4_SEGMENT_TYPE type) {
  IPV4_DATA_SEGMENT_HEADER* s = TCPIP_IPV4_GetDataSegmentByType(pkt, type);
  return s != nullptr ? s->dataLocation : nullptr;
}

// ---- Upper-layer header and payload -------------------------------------------------------

IPV4_DATA_SEGMENT_HEADER* TCPIP_IPV4_PutUpperLayerHeader(IPV4_PACKET* pkt, const void* header,
                                                         std::uint16_t len, std::uint8_t type,
                                                         std::uint16_t checksumOffset) {
  if (pkt == nullptr) return nullptr;
  IPV4_DATA_SEGMENT_HEADER* s = TCPIP_IPV4_AllocateDataSegmentHeader(len);
  if (s == nullptr) return nullptr;
  // Counts as filled even when no header is given, so the owner can write the bytes in place
  // through TCPIP_IPV4_GetUpperLayerHeaderPtr before the flush.
  s->segmentLen = len;
  if (header != nullptr && len != 0) std::memcpy(s->dataLocation, header, len);
  // Changed only after the allocation succeeded: on failure the packet keeps its former header
  // description.
  pkt->upperLayerHeaderLen = len;
  pkt->upperLayerHeaderType = type;
  pkt->upperLayerChecksumOffset = checksumOffset;
  TCPIP_IPV4_InsertIPPacketSegment(s, pkt, TYPE_IPV4_UPPER_LAYER_HEADER);
  return s;
}

std::uint8_t* TCPIP_IPV4_GetUpperLayerHeaderPtr(IPV4_PACKET* pkt) {
  return TCPIP_IPV4_GetDataSegmentContentsByType(pkt, TYPE_IPV4_UPPER_LAYER_HEADER);
}

// Attaches the caller's bytes without copying them, all or none. A queued packet reads them again
// at each attempt, so they must stay unchanged until the acknowledgement or a withdrawal.
std::uint16_t TCPIP_IPV4_SetPayload(IPV4_PACKET* pkt, std::uint8_t* payload, std::uint16_t len) {
  if (pkt == nullptr || len > _TCPIP_IPV4_PayloadRoom(pkt)) return 0;
  IPV4_DATA_SEGMENT_HEADER* s = TCPIP_IPV4_AllocateDataSegmentHeader(0);
  if (s == nullptr) return 0;
  s->dataLocation = payload;
  s->segmentSize = len;
  s->segmentLen = len;
  s->memory = IPV4_SEGMENT_MEMORY_RAM;
  TCPIP_IPV4_InsertIPPacketSegment(s, pkt, TYPE_IPV4_END_OF_LIST);
  pkt->payloadLen = static_cast<std::uint16_t>(pkt->payloadLen + len);
  return len;
}

// Reserves space for a coming put and answers how many bytes can be put now, which is less than
// `count` when the frame has no more room. 0 means no room or no memory.
std::uint16_t TCPIP_IPV4_IsTxPutReady(IPV4_PACKET* pkt, std::uint16_t count) {
  if (pkt == nullptr) return 0;
  const std::uint16_t room = _TCPIP_IPV4_PayloadRoom(pkt);
  if (FirstPayload(pkt) == nullptr) {
    const std::uint16_t size = std::min(std::max(count, IPV4_PAYLOAD_ALLOC_MIN), room);
    if (size == 0 || AppendDynamic(pkt, size) == nullptr) return 0;
    return size;
  }
  IPV4_DATA_SEGMENT_HEADER* w = WritablePart(pkt);
  const std::uint16_t free = w != nullptr ? FreeFrom(w) : 0;
  if (w != nullptr && count <= free) return std::min(free, room);
  // The reserved space already covers all the frame can take. Past this point room - free is above
  // zero.
  if (free >= room) return room;
  // Only the shortfall is reserved: for 100 bytes with 40 free, 60 are wanted, raised to the
  // minimum allocation and then cut to what the frame can still hold.
  const std::uint16_t want = static_cast<std::uint16_t>(count - free);
  const std::uint16_t size =
      std::min(std::max(want, IPV4_PAYLOAD_ALLOC_MIN), static_cast<std::uint16_t>(room - free));
  if (AppendDynamic(pkt, size) == nullptr) return 0;
  return static_cast<std::uint16_t>(free + size);
}

std::uint16_t TCPIP_IPV4_PutArrayHelper(IPV4_PACKET* pkt, const void* dataSource,
                                        std::uint8_t dataType, std::uint16_t len) {
  if (pkt == nullptr || dataSource == nullptr || len == 0) return 0;
  // Either source is copied into dynamic memory, so received bytes taken this way do not make the
  // packet one with a controller segment, which transmission refuses.
  if (dataType != IPV4_SEGMENT_MEMORY_RAM && dataType != IPV4_SEGMENT_MEMORY_MAC) return 0;
  IPV4_DATA_SEGMENT_HEADER* s = WritablePart(pkt);
  // A put needs a writable segment at the end of the chain, so TCPIP_IPV4_IsTxPutReady has to come
  // first.
  if (s == nullptr) return 0;
  len = std::min(len, _TCPIP_IPV4_PayloadRoom(pkt));
  std::uint16_t copied = 0;
  // Fills segment after segment: 100 bytes into 40 free and then 64 free go in as 40 and 60.
  while (copied < len) {
    const std::uint16_t n = std::min(Free(s), static_cast<std::uint16_t>(len - copied));
    if (n != 0) {
      const std::uint16_t got = CopyIn(s, dataSource, dataType, copied, n);
      s->segmentLen = static_cast<std::uint16_t>(s->segmentLen + got);
      // Counted piece by piece, so that the room computed for a further segment below is what is
      // really left.
      pkt->payloadLen = static_cast<std::uint16_t>(pkt->payloadLen + got);
      copied = static_cast<std::uint16_t>(copied + got);
      if (got < n) break;  // the received frame ended
      // Leaves before the search for more space, which would otherwise reserve a segment nobody
      // asked for.
      if (copied == len) break;
    }
    // Reserved space behind this segment first, then a new segment.
    if (s->nextSegment != nullptr) {
      s = s->nextSegment;
      continue;
    }
    const std::uint16_t remaining = static_cast<std::uint16_t>(len - copied);
    // Room is left for them: the length was cut to the payload bound.
    const std::uint16_t size =
        std::min(std::max(remaining, IPV4_PAYLOAD_ALLOC_MIN), _TCPIP_IPV4_PayloadRoom(pkt));
    s = AppendDynamic(pkt, size);
    // What was copied so far stays in the packet, and the shorter count tells the caller.
    if (s == nullptr) break;
  }
  return copied;
}

// Includes the upper-layer header: 8 bytes of header and 100 of payload give 108, the length the
// pseudo header carries.
std::uint16_t TCPIP_IPV4_GetPayloadLength(IPV4_PACKET* pkt) {
  if (pkt == nullptr) return 0;
  return static_cast<std::uint16_t>(pkt->upperLayerHeaderLen + pkt->payloadLen);
}

// ---- Addresses ---------------------------------------------------------------------------------

void TCPIP_IPV4_SetDestAddress(IPV4_PACKET* pkt, std::uint32_t addValue) {
  if (pkt != nullptr) pkt->ipv4Header.DestAddress.Val = addValue;
}

IPV4_ADDR TCPIP_IPV4_GetDestAddress(IPV4_PACKET* pkt) {
  return pkt != nullptr ? pkt->ipv4Header.DestAddress : IPV4_ADDR{};
}

void TCPIP_IPV4_SetSourceAddress(IPV4_PACKET* pkt, std::uint32_t addValue) {
  if (pkt == nullptr) return;
  pkt->ipv4Header.SourceAddress.Val = addValue;
  // Makes the next TCPIP_IPV4_PutHeader keep this address. That call clears the flag, so the
  // choice holds for one datagram and must be made before it.
  pkt->flags.sourceSpecified = 1;
}

IPV4_ADDR TCPIP_IPV4_GetSourceAddress(IPV4_PACKET* pkt) {
  return pkt != nullptr ? pkt->ipv4Header.SourceAddress : IPV4_ADDR{};
}

void TCPIP_IPV4_SetPacketIPProtocol(IPV4_PACKET* pkt) {
  if (pkt == nullptr) return;
  pkt->payload.segmentLen = IPV4_HEADER_SIZE;
  // PutHeader, Flush and TransmitPacket do nothing for a packet without this mark.
  pkt->flags.addressType = IP_ADDRESS_TYPE_IPV4;
}

// ---- Reuse and release ----------------------------------------------------------------------------

bool TCPIP_IPV4_CopyTxPacketStruct(IPV4_PACKET* ptrPktDst, IPV4_PACKET* ptrPktSrc) {
  // The interface, the acknowledge function and the payload remain the destination's own.
  if (ptrPktDst == nullptr || ptrPktSrc == nullptr) return false;
  ptrPktDst->remoteMACAddr = ptrPktSrc->remoteMACAddr;
  ptrPktDst->flags.useUnspecAddr = ptrPktSrc->flags.useUnspecAddr;
  ptrPktDst->flags.sourceSpecified = ptrPktSrc->flags.sourceSpecified;
  ptrPktDst->flags.addressType = ptrPktSrc->flags.addressType;
  ptrPktDst->ipv4Header = ptrPktSrc->ipv4Header;
  // Both depend on the destination's own content, and the flush computes them anew.
  ptrPktDst->ipv4Header.TotalLength = 0;
  ptrPktDst->ipv4Header.HeaderChecksum = 0;

  IPV4_DATA_SEGMENT_HEADER* src =
      TCPIP_IPV4_GetDataSegmentByType(ptrPktSrc, TYPE_IPV4_UPPER_LAYER_HEADER);
  if (src != nullptr) {
    IPV4_DATA_SEGMENT_HEADER* dst =
        TCPIP_IPV4_GetDataSegmentByType(ptrPktDst, TYPE_IPV4_UPPER_LAYER_HEADER);
    if (dst == nullptr) {
      dst = TCPIP_IPV4_AllocateDataSegmentHeader(src->segmentSize);
      // The addresses and flags have been taken over by now, so after a failure the destination is
      // partly changed.
      if (dst == nullptr) return false;
      TCPIP_IPV4_InsertIPPacketSegment(dst, ptrPktDst, TYPE_IPV4_UPPER_LAYER_HEADER);
    }
    const std::uint16_t n = std::min(src->segmentLen, dst->segmentSize);
    // A segment of size 0 has no data pointer to copy to or from.
    if (n != 0) std::memcpy(dst->dataLocation, src->dataLocation, n);
    dst->segmentLen = n;
    // The length the checksum and the frame take is what the segment holds:
    // a source header longer than the destination's segment is cut to it.
    ptrPktDst->upperLayerHeaderLen = n;
    ptrPktDst->upperLayerChecksumOffset = ptrPktSrc->upperLayerChecksumOffset;
    ptrPktDst->upperLayerHeaderType = ptrPktSrc->upperLayerHeaderType;
  }
  return true;
}

// Readies a packet for another datagram with the same upper-layer header. The queued flag is
// cleared without unlinking anything, so the packet must have left the queue before. Memory
// attached by reference stays with its owner.
void TCPIP_IPV4_ResetTransmitPacketState(IPV4_PACKET* pkt) {
  if (pkt == nullptr) return;
  IPV4_DATA_SEGMENT_HEADER* keep = &pkt->payload;
  while (keep->nextSegment != nullptr &&
         keep->nextSegment->segmentType < TYPE_IPV4_UPPER_LAYER_PAYLOAD) {
    keep = keep->nextSegment;
  }
  FreeChain(keep->nextSegment);
  keep->nextSegment = nullptr;
  pkt->flags.queued = 0;
  pkt->payloadLen = 0;
}

void TCPIP_IPV4_FreePacketData(IPV4_PACKET* pkt) {
  // The first segment is part of the record, so the release starts behind it.
  if (pkt != nullptr) FreeChain(pkt->payload.nextSegment);
}

// Does not call the acknowledge function, and expects the packet to be out of any list.
void TCPIP_IPV4_FreePacket(IPV4_PACKET* pkt) {
  if (pkt == nullptr) return;
  // The way to the chain is in the record, so the segments go first.
  TCPIP_IPV4_FreePacketData(pkt);
  (void)_TCPIP_HEAP_FreeDebug(_TCPIP_IPV4_MemH(), pkt, TCPIP_MODULE_IPV4);
}
