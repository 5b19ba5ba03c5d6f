// What every frame the board sends must be, read through the formats' own
// wire views and checked with the tests' RFC 1071 reference: from the
// board's own addresses, every length and checksum right, and, when it
// answers a frame, an answer to that frame (an ARP reply to the asker, an
// echo reply carrying the request's identifier, sequence and data).
#pragma once

#include <cstdint>
#include <string>

#include "tcpip/core/tcpip_netif.h"
#include "tcpip/core/tcpip_wire.h"
#include "tests/fuzz/support/net_harness.h"

namespace fuzznet {

// A frame the board sent, with its layers found; `cause` is the frame it
// answers, or null for one sent on a timer.
struct Sent {
  const Bytes& frame;
  const Bytes* cause;
  const TCPIP_NET_IF* pIf;
  tcpip_wire::View ip;       // the IPv4 datagram (IPv4 frames)
  tcpip_wire::View payload;  // its upper-layer bytes
};

// The checks of one upper-layer protocol in IPv4.
struct UpperCheck {
  std::uint8_t protocol;
  const char* name;
  void (*check)(const Sent& s);
};

// Fails the input unless the frame is well formed as described above.
void CheckSent(const Bytes& frame, const Bytes* cause, const TCPIP_NET_IF* pIf);

// One line naming the frame: its type and, for TCP, ports, numbers, bits
// and length (for the reports of broken invariants).
[[nodiscard]] std::string Describe(const Bytes& frame);

}  // namespace fuzznet
