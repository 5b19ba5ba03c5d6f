// The board's network stack under the frame fuzz targets: the stack with
// the Ethernet image's module tables on the test MAC (tests/unit/support/testmac),
// started afresh for every input, which is a scene byte and records of
// frames with the time between them (tests/unit/support/frame_records.h).
//
// For every input the harness
//   - starts the stack for the scene (its address, or the shipped
//     configuration with the DHCP client on and no address yet), takes the
//     stack heap's free size as the baseline and lets the link come up;
//   - runs the scene's set-up (the sockets and connections it needs);
//   - per record: lets the time pass (the stack running), makes the frame
//     (the record's bytes, or the scene's wrapping of a service's message
//     in them), drops what the controller's receive filter would, writes
//     what the scene knows (a connection's numbers) and fixes the
//     checksums if the record asks, makes the controller busy if asked,
//     hands the frame to the receive entry, runs the stack and the scene's
//     check of its module;
//   - checks every frame the board sends, whether it answers a frame or
//     goes out on a timer (tests/fuzz/support/net_answers.h), and that no
//     frame draws more than one answer to its sender (two for a TCP
//     segment that acknowledges);
//   - checks that the board still answers a request for its address;
//   - runs the scene's tear-down, stops the DHCP client, lets the queued
//     packets expire and checks the stack heap back at its baseline, then
//     stops the stack and checks the general-purpose heap back where it
//     was, the test MAC and the board's models free of misuse.
//
// Joining a module: a scene row in the target (tests/fuzz/frames, or a
// target of its own) for each state its sockets can be in (opened by the
// set-up, the connection's numbers followed by the observer and written
// into the frames by the fix-up), and the answer check of its protocol in
// net_answers.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/core/tcpip_netif.h"
#include "tcpip/core/tcpip_wire.h"

namespace fuzznet {

using Bytes = std::vector<std::uint8_t>;

// The wire views over a frame's bytes.
[[nodiscard]] inline tcpip_wire::View ViewOf(const Bytes& b) {
  return tcpip_wire::View(b.data(), static_cast<std::uint32_t>(b.size()));
}
[[nodiscard]] inline tcpip_wire::MutView MutViewOf(Bytes& b) {
  return tcpip_wire::MutView(b.data(), static_cast<std::uint32_t>(b.size()));
}

// The scene's network: the board at .2 of 192.168.77.0/24 (as the unit
// tests' network fixture and the system tests have it), the peer at .10.
inline constexpr char kOurAddress[] = "192.168.77.2/24";
inline constexpr char kGatewayAddress[] = "192.168.77.1";
inline constexpr IPV4_ADDR kOurIp = {.v = {192, 168, 77, 2}};
inline constexpr IPV4_ADDR kPeerIp = {.v = {192, 168, 77, 10}};
inline constexpr MAC_ADDR kPeerMac = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};

// Where the board stands when an input's frames arrive.
struct Scene {
  const char* name;
  // The interface's static address (A.B.C.D/N, through the application's
  // settings as the image takes it), or null for the image's own
  // configuration: DHCP client on, no address until a lease.
  const char* address;
  // Runs once the stack is up, before the first record: opens what the
  // scene needs and may exchange frames to get there (null: nothing).
  void (*setUp)();
  // Writes into the frame of a record that asks for fixed checksums what
  // only the board and its peer know (a connection's addresses, ports and
  // sequence numbers), before the checksums are fixed (null: nothing).
  void (*fixUp)(Bytes& frame);
  // Closes what set-up opened and the frames left open, so that the stack
  // heap can come back to its baseline (null: nothing).
  void (*tearDown)();
  // Sees every frame the board sends, once it is checked: where a
  // connection's sequence numbers stand, for the fix-up (null: nothing).
  void (*observe)(const Bytes& sent) = nullptr;
  // Makes a record's frame from its bytes, for a target whose records
  // carry one service's messages (a DHCP or DNS reply) rather than whole
  // frames (null: the record is the frame).
  Bytes (*wrap)(const std::uint8_t* bytes, std::size_t len) = nullptr;
  // What the scene's module must hold after every record (null: nothing).
  void (*check)() = nullptr;
  // How many answers a TCP segment that acknowledges may draw (0: two). A
  // server's answer to a request on a live connection goes in as many
  // segments as its transmit buffer holds.
  std::size_t answersPerAck = 0;
};

// Runs one input against the scene table. A wait longer than `maxGapMs`
// is cut to it: the frame target keeps to short waits, which cost little
// to simulate, and its timed twin takes them as they come.
void RunInput(const std::uint8_t* data, std::size_t size, const Scene* scenes, std::size_t nScenes,
              std::uint64_t maxGapMs);

// ---- For scenes ---------------------------------------------------------------------------------
// The interface, and whether it has its address.
[[nodiscard]] TCPIP_NET_IF* Interface();
// Hands the frame to the receive entry, runs the stack until the frame is
// taken and answers what the board sent, each frame checked as an answer
// to it.
std::vector<Bytes> Exchange(const Bytes& frame);
// Lets `ms` of virtual time pass with the stack running; what the board
// sends meanwhile is checked and answered.
std::vector<Bytes> RunFor(std::uint64_t ms);

// Frames as a peer builds them (checksums from the tests' RFC 1071
// reference).
[[nodiscard]] Bytes EthFrame(const MAC_ADDR& dst, const MAC_ADDR& src, std::uint16_t type,
                             const Bytes& payload);
// An IPv4 datagram of 20 header bytes from the peer to the board.
[[nodiscard]] Bytes Ipv4Packet(std::uint8_t protocol, const Bytes& payload,
                               const IPV4_ADDR& src = kPeerIp, const IPV4_ADDR& dst = kOurIp);
// Recomputes the IPv4 header checksum and the upper layer's (ICMP, UDP,
// TCP) over what the frame's lengths claim, bounded by the bytes there.
void FixChecksums(Bytes& frame);

}  // namespace fuzznet
