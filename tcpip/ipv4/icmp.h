// The ICMP echo responder: every echo request for the board is answered
// with an echo reply built from it, on the interface it came in on. No
// other ICMP message is handled or sent.
//
// The reply's payload goes from the controller's receive buffer straight
// into the reply packet, and its checksum is derived from the request's.
// A request with options in its IP header is answered without them.
//
// Not answered (RFC 1122): a request from 0.0.0.0, a broadcast or a
// multicast source, and, as Linux does by default, a request sent to a
// broadcast or multicast address, so the board is no traffic amplifier.
//
// Main loop only.
#pragma once

#include <cstdint>

#include "tcpip/core/tcpip_netif.h"
#include "tcpip/ipv4/icmp_wire.h"

// The ICMP header on the wire (icmp_wire.h): 8 bytes.
inline constexpr std::uint16_t ICMP_HEADER_SIZE = icmp_wire::kHeaderSize;
inline constexpr std::uint8_t ICMP_TYPE_ECHO_REPLY = 0;
inline constexpr std::uint8_t ICMP_TYPE_ECHO_REQUEST = 8;

// The module's configuration record (name spelled so): no fields; the
// configuration table passes none.
struct ICMP_MODULE_GONFIG {
  std::uint8_t unused;
};

// Why a received message got no reply, one counter each.
enum ICMP_RX_DROP : std::uint8_t {
  ICMP_DROP_SHORT = 0,       // fewer than 8 bytes
  ICMP_DROP_NOT_ECHO,        // not an echo request with code 0 (left alone, not an error)
  ICMP_DROP_SOURCE,          // from 0.0.0.0, a broadcast or a multicast address
  ICMP_DROP_DESTINATION,     // sent to a broadcast or multicast address
  ICMP_DROP_CHECKSUM,
  ICMP_DROP_TX_BUSY,         // the controller could not take a frame
  ICMP_DROP_NO_MEMORY,       // no reply packet or no payload space
  ICMP_DROP_COUNT,
};

// Always true.
[[nodiscard]] bool ICMPInitialize(const TCPIP_STACK_MODULE_CTRL* stackCtrl,
                                  const ICMP_MODULE_GONFIG* pIcmpInit);
void ICMPDeinitialize(const TCPIP_STACK_MODULE_CTRL* stackCtrl);
// An IPv4 datagram of protocol 1 with `len` bytes of message, the read
// pointer at its start (the receive dispatch).
void ICMPProcess(TCPIP_NET_IF* pNetIf, NODE_INFO* remote, std::uint16_t len);

// ---- For tests ------------------------------------------------------------------------------
[[nodiscard]] std::uint32_t ICMPDropCount(ICMP_RX_DROP reason);
[[nodiscard]] std::uint32_t ICMPEchoReplies();  // replies handed to IPv4
// The reply's checksum from the request's: the type goes from 8 to 0, so
// 0x0800 is added in one's-complement arithmetic, byte by byte.
[[nodiscard]] std::uint16_t ICMPReplyChecksum(std::uint16_t requestChecksum);
