// IPv4: turns a transmit packet (ipv4_packet.h) into a frame (the header,
// its checksum, the upper-layer checksum over the pseudo header and the
// segment chain, the Ethernet header, each segment written straight into
// the controller's transmit buffer), keeps packets that cannot go out at
// once in a small retry queue served every second, and reads and checks
// the header of every received IPv4 frame for the receive dispatch.
//
// There is no routing, fragmentation or reassembly: the owner of a packet
// supplies the next hop's hardware address, and received fragments are
// dropped.
//
// The acknowledge contract: a packet's ackFnc is called once for every
// flush that passed its validation (an IPv4 packet without a segment in
// the controller's memory): with sent = true inside the flush when the
// frame went out at once, or later from the queue task (sent = true when it
// finally went, false after 10 seconds or when a newer packet pushed it out
// of a full queue). A flush refused for its destination (0.0.0.0 or an
// all-zero hardware address) or its length acknowledges with sent = false
// at once. Before each call the packet has left the queue. Packets still
// queued when IPv4 stops are freed without a call.
//
// Main loop only, except TCPIP_IPV4_TmoHandler (tick interrupt).
#pragma once

#include <cstdint>

#include "tcpip/ipv4/ipv4_packet.h"
#include "tcpip/core/tcpip_netif.h"

inline constexpr std::uint8_t IPV4_PROTOCOL_ICMP = 1;
inline constexpr std::uint8_t IPV4_PROTOCOL_TCP = 6;
inline constexpr std::uint8_t IPV4_PROTOCOL_UDP = 17;
inline constexpr std::uint8_t IPV4_DEFAULT_TTL = 100;
// The retry queue.
inline constexpr int IPV4_QUEUE_LIMIT = 4;
inline constexpr int IPV4_QUEUE_TMO_SECONDS = 10;
inline constexpr std::uint32_t IPV4_TASK_PERIOD_MS = 1000;

// The configuration record: no fields; the configuration table passes none.
struct IPV4_MODULE_CONFIG {
  std::uint8_t unused;
};

// The 12-byte pseudo header of the UDP and TCP checksums.
inline constexpr std::uint16_t IPV4_PSEUDO_HEADER_SIZE = ipv4_wire::kPseudoSize;

// Why a received header was rejected, one counter each, in the order the
// checks are made.
enum IPV4_RX_DROP : std::uint8_t {
  IPV4_DROP_SHORT = 0,           // the frame holds fewer than 20 bytes of IPv4 header
  IPV4_DROP_VERSION,             // not version 4
  IPV4_DROP_HEADER_LENGTH,       // IHL below 5, or a header longer than the frame
  IPV4_DROP_TOTAL_LENGTH_SHORT,  // TotalLength below the header length
  IPV4_DROP_TOTAL_LENGTH_LONG,   // TotalLength beyond what the frame holds
  IPV4_DROP_CHECKSUM,
  IPV4_DROP_FRAGMENT,            // more fragments, or an offset: nothing is reassembled
  IPV4_DROP_SOURCE,              // from a broadcast or multicast address, or the interface's own
  IPV4_DROP_DESTINATION,         // not for this interface
  IPV4_DROP_SENDER_HARDWARE,     // the frame's source is a group (multicast or broadcast) address
  IPV4_DROP_COUNT,
};

// ---- Module entries ----------------------------------------------------------------------
// False when the tick timer cannot be created (the module stays stopped).
[[nodiscard]] bool TCPIP_IPV4_Initialize(const TCPIP_STACK_MODULE_CTRL* stackInit,
                                         const IPV4_MODULE_CONFIG* pIpInit);
void TCPIP_IPV4_DeInitialize(const TCPIP_STACK_MODULE_CTRL* stackInit);
void TCPIP_IPV4_TmoHandler(SYS_TICK curSysTick);  // tick interrupt: counts an expiry
[[nodiscard]] bool TCPIP_IPV4_TaskPending();
// Serves the retry queue once per expiry.
void TCPIP_IPV4_Task();

// ---- Transmission -------------------------------------------------------------------------
// Fills the header (version, a new identification, TTL, the protocol, the
// interface's address as source unless the owner set one for this
// datagram) before each flush.
void TCPIP_IPV4_PutHeader(IPV4_PACKET* pkt, std::uint8_t protocol);
// Completes and sends the datagram to `remoteMACAddr` (none: the packet's
// own). True when it went out now (acknowledged already); false when it
// was queued, refused (see the contract above) or is not an IPv4 packet.
bool TCPIP_IPV4_Flush(IPV4_PACKET* pkt, const MAC_ADDR* remoteMACAddr);
[[nodiscard]] std::uint16_t TCPIP_IPV4_GetPseudoHeaderChecksum(IPV4_PACKET* pkt);
[[nodiscard]] std::uint16_t TCPIP_IPV4_CalculatePayloadChecksum(IPV4_PACKET* pkt);
// Writes the frame into the controller and sends it: false when the
// interface is not linked or the controller cannot take a frame now.
[[nodiscard]] bool TCPIP_IPV4_TransmitPacket(IPV4_PACKET* pkt);
void TCPIP_IPV4_FlushDataSegments(TCPIP_MAC_HANDLE hMac, IPV4_PACKET* pkt);
void TCPIP_IPV4_QueuePacket(IPV4_PACKET* pkt, SINGLE_LIST* pList, int queueLimit,
                            int tmoSeconds);
void TCPIP_IPV4_QueuedPacketTransmitTask(SINGLE_LIST* pList);
void TCPIP_IPV4_SingleListFree(SINGLE_LIST* pList);
// Takes out of the retry queue, and frees without acknowledging, every
// packet of one owner (its ackFnc and ackParam) with a payload segment that
// refers to bytes in [data, data + len): for an owner about to free or
// reuse those bytes, whose queued segments would otherwise go out with
// whatever they hold by then. Answers how many were withdrawn.
int TCPIP_IPV4_WithdrawQueuedPackets(IPV4_PACKET_ACK_FNC ackFnc, const void* ackParam,
                                     const std::uint8_t* data, std::uint32_t len);

// ---- Reception ------------------------------------------------------------------------------
// Reads and checks the header at the read pointer (every read bounded by
// the frame's real length) and leaves the read pointer behind it, options
// skipped. True for an acceptable header: `localIP` (if given) the
// destination, the sender's address in `remote`, the protocol and the
// upper-layer length.
[[nodiscard]] bool TCPIP_IPV4_GetHeader(TCPIP_NET_IF* pNet, IPV4_ADDR* localIP, NODE_INFO* remote,
                                        std::uint8_t* protocol, std::uint16_t* len);
// A datagram for an address the interface does not have yet: the DHCP
// client's replies before its lease ("If the broadcast bit is not set and
// 'giaddr' is zero and 'ciaddr' is zero, then the server unicasts
// DHCPOFFER and DHCPACK messages to the client's hardware address and
// 'yiaddr' address", RFC 2131 4.1). While a filter is set for the
// interface, a datagram that the destination filter refuses, in a frame
// sent to the interface's own hardware address, is offered to it (the read
// pointer at its upper-layer header, `len` the upper-layer length): it
// passes when the filter answers true. Nothing else gets through without
// the address. None clears the filter.
using TCPIP_IPV4_UNICAST_FILTER = bool (*)(TCPIP_NET_IF* pNet, std::uint8_t protocol, std::uint16_t len);
void TCPIP_IPV4_SetUnicastFilter(const TCPIP_NET_IF* pNet, TCPIP_IPV4_UNICAST_FILTER filter);
// Read pointer := `Offset` bytes into the current datagram's upper layer
// (behind the header as received, options included).
void TCPIP_IPV4_SetRxBuffer(TCPIP_NET_IF* pNet, std::uint16_t Offset);
// Write pointer := `offset` bytes behind the 20-byte IPv4 header.
void TCPIP_IPV4_SetTxBuffer(TCPIP_NET_IF* pNet, std::uint16_t offset);
// Of the interface's last accepted datagram: the header length as received
// and the destination address (0 before any).
[[nodiscard]] std::uint16_t TCPIP_IPV4_GetRxHeaderLen(const TCPIP_NET_IF* pNet);
[[nodiscard]] IPV4_ADDR TCPIP_IPV4_GetRxDestAddress(const TCPIP_NET_IF* pNet);

// ---- For tests ------------------------------------------------------------------------------
[[nodiscard]] std::uint32_t TCPIP_IPV4_DropCount(IPV4_RX_DROP reason);
// The identification of the last datagram.
[[nodiscard]] std::uint16_t TCPIP_IPV4_LastIdentifier();
[[nodiscard]] int TCPIP_IPV4_QueuedCount();
