// IPv4 transmit packets: the record in which every datagram the board sends
// is built (the IPv4 header in place, the next hop's hardware address and a
// chain of data segments: the header, the upper-layer header, the payload),
// and the operations that place segments, reserve and fill payload space,
// copy a record that is still queued and reset one for reuse. The IPv4
// module (ipv4.h) completes the header, computes the checksums and copies
// the chain segment by segment into the controller's transmit buffer, so
// no frame is ever assembled in RAM.
//
// Payload is either copied into segments the packet owns (UDP, ICMP) or
// referenced where it lies (TCP sends from its FIFO). A packet's payload
// never grows past the MTU less the IPv4 and upper-layer headers: writes
// beyond that are cut short and a larger reference is refused.
//
// Ownership: the owner allocates and frees its packets. While `queued` is
// set the packet belongs to the IPv4 retry queue and the owner leaves it
// alone until its acknowledgement. Segments and records come from the stack
// heap (module TCPIP_MODULE_IPV4). Every operation accepts a none packet and
// then does nothing (answering none, 0 or false). Main loop only.
#pragma once

#include <cstdint>

#include "system/sys_tick.h"
#include "tcpip/core/tcpip_notify.h"
#include "tcpip/core/tcpip_stack.h"
#include "tcpip/ipv4/ipv4_wire.h"

// The largest IPv4 datagram the board sends: the Ethernet payload.
inline constexpr std::uint16_t IPV4_MTU = 1500;
inline constexpr std::uint16_t IPV4_HEADER_SIZE = ipv4_wire::kMinSize;  // the board never sends options
// Payload space grows in segments of at least this many bytes, so that
// byte-by-byte writers do not allocate per byte.
inline constexpr std::uint16_t IPV4_PAYLOAD_ALLOC_MIN = 64;
// upperLayerChecksumOffset: IPv4 computes no upper-layer checksum.
inline constexpr std::uint16_t IPV4_NO_UPPER_CHECKSUM = 0xFFFF;

enum IP_ADDRESS_TYPE : std::uint8_t {
  IP_ADDRESS_TYPE_ANY = 0,
  IP_ADDRESS_TYPE_IPV4 = 1,  // the only type the transmit operations accept
  IP_ADDRESS_TYPE_IPV6 = 2,
};

// What a segment's bytes are, and the data-source kinds of
// TCPIP_IPV4_PutArrayHelper.
enum IPV4_SEGMENT_MEMORY : std::uint8_t {
  IPV4_SEGMENT_MEMORY_NONE = 0,     // no bytes
  IPV4_SEGMENT_MEMORY_DYNAMIC = 1,  // an inline buffer allocated with the segment
  // Bytes in the controller's buffer. No operation makes such a segment and
  // the transmit path refuses one; as a data source it means the
  // controller's current receive position.
  IPV4_SEGMENT_MEMORY_MAC = 2,
  IPV4_SEGMENT_MEMORY_RAM = 3,  // bytes elsewhere in RAM, not owned by the segment
};

enum IPV4_SEGMENT_TYPE : std::uint8_t {
  TYPE_IPV4_HEADER = 1,
  TYPE_IPV4_EX_HEADER_HOP_BY_HOP_OPTIONS = 2,
  TYPE_IPV4_EX_HEADER_DESTINATION_OPTIONS_1 = 3,
  TYPE_IPV4_EX_HEADER_ROUTING = 4,
  TYPE_IPV4_EX_HEADER_FRAGMENT = 5,
  TYPE_IPV4_EX_HEADER_AUTHENTICATION_HEADER = 6,
  TYPE_IPV4_EX_HEADER_ENCAPSULATING_SECURITY_PAYLOAD = 7,
  TYPE_IPV4_EX_HEADER_DESTINATION_OPTIONS_2 = 8,
  TYPE_IPV4_UPPER_LAYER_HEADER = 9,
  TYPE_IPV4_UPPER_LAYER_PAYLOAD = 10,
  // Never stored in a segment: a lookup code (the segment the next payload
  // bytes go into) and a placement code (append as a payload segment).
  TYPE_IPV4_BEGINNING_OF_WRITABLE_PART = 11,
  TYPE_IPV4_END_OF_LIST = 12,
};

// One segment of a packet's chain. A dynamic segment's bytes follow the
// header in the same heap block.
struct IPV4_DATA_SEGMENT_HEADER {
  std::uint8_t* dataLocation;
  std::uint16_t segmentSize;  // capacity
  std::uint16_t segmentLen;   // bytes in use
  std::uint8_t memory;        // IPV4_SEGMENT_MEMORY
  std::uint8_t segmentType;   // IPV4_SEGMENT_TYPE
  IPV4_DATA_SEGMENT_HEADER* nextSegment;
};

struct IPV4_PACKET_FLAGS {
  std::uint32_t reserved : 3;
  std::uint32_t useUnspecAddr : 1;    // kept clear; copied with the packet
  std::uint32_t sourceSpecified : 1;  // the owner set the source for the next datagram
  std::uint32_t queued : 1;           // in the IPv4 retry queue: the owner keeps off
  std::uint32_t addressType : 2;      // IP_ADDRESS_TYPE
  std::uint32_t unused : 24;
};

struct IPV4_PACKET;

// Called by IPv4 when the packet leaves the stack's hands (sent, or given
// up): the owner may then reset, reuse or free it.
using IPV4_PACKET_ACK_FNC = void (*)(IPV4_PACKET* pkt, bool sent, void* ackParam);

struct IPV4_PACKET {
  // The retry queue's link; first, so the record is a list node.
  SGL_LIST_NODE next;
  std::uint16_t payloadLen;                // bytes in the payload segments
  std::uint16_t headerLen;                 // 0; nothing reads it
  std::uint16_t upperLayerHeaderLen;
  std::uint16_t upperLayerChecksumOffset;  // IPV4_NO_UPPER_CHECKSUM: none
  std::uint8_t upperLayerHeaderType;       // IP protocol: 17 UDP, 6 TCP, 1 ICMP
  IPV4_PACKET_FLAGS flags;
  MAC_ADDR remoteMACAddr;                  // the frame's destination
  IPV4_PACKET_ACK_FNC ackFnc;
  void* ackParam;
  SYS_TICK queuedPacketTimeout;            // tick count at which a queued packet is given up
  IPV4_DATA_SEGMENT_HEADER payload;        // the chain's first segment: the header
  TCPIP_NET_HANDLE netIfH;                 // the interface the packet leaves through
  // The header's fields (ipv4_wire.h) while the packet is built; the flush
  // writes the wire image from them.
  IPV4_HEADER ipv4Header;
  // The header as it goes on the wire, written by the flush; the header
  // segment points here.
  std::uint8_t ipv4HeaderWire[IPV4_HEADER_SIZE];
};

// ---- Records and segments ----------------------------------------------------------
// A packet for the interface with an empty chain but its header segment,
// IPv4 address type, no upper-layer checksum; none when the heap is
// exhausted or IPv4 is not running.
[[nodiscard]] IPV4_PACKET* TCPIP_IPV4_AllocateTxPacket(TCPIP_NET_HANDLE netH,
                                                       IPV4_PACKET_ACK_FNC ackFnc, void* ackParam);
// A segment with `len` inline bytes (kind dynamic; 0: kind none, no bytes).
[[nodiscard]] IPV4_DATA_SEGMENT_HEADER* TCPIP_IPV4_AllocateDataSegmentHeader(std::uint16_t len);
// Links the segment into the chain by type: END_OF_LIST appends it as a
// payload segment; any other type goes in front of the segments of the
// same or a higher type.
void TCPIP_IPV4_InsertIPPacketSegment(IPV4_DATA_SEGMENT_HEADER* ptrSegment, IPV4_PACKET* pkt,
                                      IPV4_SEGMENT_TYPE type);
// The first segment of the type. For BEGINNING_OF_WRITABLE_PART: where the
// next payload bytes go, inside the run of dynamic segments that ends the
// chain (bytes that RAM segments reference are never written into): the
// last of them holding bytes while it has room, else the empty reserved
// one behind it; none when the chain does not end with dynamic payload.
[[nodiscard]] IPV4_DATA_SEGMENT_HEADER* TCPIP_IPV4_GetDataSegmentByType(IPV4_PACKET* pkt,
                                                                       IPV4_SEGMENT_TYPE type);
[[nodiscard]] std::uint8_t* TCPIP_IPV4_GetDataSegmentContentsByType(IPV4_PACKET* pkt,
                                                                    IPV4_SEGMENT_TYPE type);

// ---- Upper-layer header and payload ----------------------------------------------------
// A `len`-byte upper-layer header (copied from `header` if given, else left
// for the owner to fill) with its protocol and checksum offset; none when
// the heap is exhausted.
IPV4_DATA_SEGMENT_HEADER* TCPIP_IPV4_PutUpperLayerHeader(IPV4_PACKET* pkt, const void* header,
                                                         std::uint16_t len, std::uint8_t type,
                                                         std::uint16_t checksumOffset);
[[nodiscard]] std::uint8_t* TCPIP_IPV4_GetUpperLayerHeaderPtr(IPV4_PACKET* pkt);
// References `len` bytes that stay valid and unchanged until the packet is
// acknowledged or reset; answers `len`, or 0 when the segment header cannot
// be allocated or the bytes would take the payload past its bound.
std::uint16_t TCPIP_IPV4_SetPayload(IPV4_PACKET* pkt, std::uint8_t* payload, std::uint16_t len);
// Makes room for `count` payload bytes and answers how many can now be
// written without a further allocation (at most what the payload bound
// leaves); 0 on failure.
[[nodiscard]] std::uint16_t TCPIP_IPV4_IsTxPutReady(IPV4_PACKET* pkt, std::uint16_t count);
// Appends `len` bytes from RAM at `dataSource` (kind RAM) or from the
// controller's receive position (kind MAC, `dataSource` the MAC handle),
// filling reserved space before allocating more; answers the bytes
// appended, short when the heap, the payload bound or the received frame
// runs out. Needs a writable part (reserve first); 0 for any other kind.
std::uint16_t TCPIP_IPV4_PutArrayHelper(IPV4_PACKET* pkt, const void* dataSource,
                                        std::uint8_t dataType, std::uint16_t len);
// Upper-layer header plus payload bytes.
[[nodiscard]] std::uint16_t TCPIP_IPV4_GetPayloadLength(IPV4_PACKET* pkt);

// ---- Addresses ------------------------------------------------------------------------------
// Addresses are 32-bit words holding the bytes in network order.
void TCPIP_IPV4_SetDestAddress(IPV4_PACKET* pkt, std::uint32_t addValue);
[[nodiscard]] IPV4_ADDR TCPIP_IPV4_GetDestAddress(IPV4_PACKET* pkt);
// For the next datagram only: the header fill keeps it once.
void TCPIP_IPV4_SetSourceAddress(IPV4_PACKET* pkt, std::uint32_t addValue);
[[nodiscard]] IPV4_ADDR TCPIP_IPV4_GetSourceAddress(IPV4_PACKET* pkt);
void TCPIP_IPV4_SetPacketIPProtocol(IPV4_PACKET* pkt);

// ---- Reuse and release -------------------------------------------------------------------------
// Into a fresh packet of the owner's (with its own upper-layer header
// segment): the addressing, the header (total length and checksum 0) and
// the upper-layer header's bytes (as many as the destination's segment
// holds), no payload. False when either is none or a segment cannot be
// allocated (the owner frees the half-built copy).
[[nodiscard]] bool TCPIP_IPV4_CopyTxPacketStruct(IPV4_PACKET* ptrPktDst, IPV4_PACKET* ptrPktSrc);
// Frees the payload segments; header and upper-layer header stay.
void TCPIP_IPV4_ResetTransmitPacketState(IPV4_PACKET* pkt);
// Frees every segment behind the header segment (only before the record goes).
void TCPIP_IPV4_FreePacketData(IPV4_PACKET* pkt);
void TCPIP_IPV4_FreePacket(IPV4_PACKET* pkt);

// ---- Shared with the IPv4 module ----------------------------------------------------------------
// The heap packets come from; none while IPv4 is not running.
[[nodiscard]] TCPIP_HEAP_HANDLE _TCPIP_IPV4_MemH();
// Payload bytes still allowed before the packet reaches the MTU.
[[nodiscard]] std::uint16_t _TCPIP_IPV4_PayloadRoom(const IPV4_PACKET* pkt);
// True when a segment of the MAC kind is in the chain.
[[nodiscard]] bool _TCPIP_IPV4_HasMacSegment(const IPV4_PACKET* pkt);
