// The fixture of the ARP, IPv4 and ICMP tests: the board in virtual time
// with the system tick running (the modules' timers are real tick timers),
// the test MAC in the Ethernet flavour with the link up, and the stack
// started from a static configuration with the module tables the images
// ship. Frames are built here through the formats' own wire views and
// injected; what the board sends is taken from the test MAC and read back
// through the same views. Checksums are built and checked with the tests'
// RFC 1071 reference (tests/unit/support/inet_checksum.h), never with the
// stack's own routine. The stack heap's free size after the start is the
// baseline every test must return to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_netif.h"
#include "tcpip/ipv4/arp_wire.h"
#include "tcpip/ipv4/icmp_wire.h"
#include "tcpip/ipv4/ipv4_wire.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/inet_checksum.h"
#include "tests/unit/support/testmac/testmac.h"

namespace nettest {

using Bytes = std::vector<std::uint8_t>;

struct Ip {
  std::uint8_t v[4];
  [[nodiscard]] IPV4_ADDR addr() const {
    IPV4_ADDR a;
    for (int i = 0; i < 4; ++i) a.v[i] = v[i];
    return a;
  }
  bool operator==(const Ip&) const = default;
};
[[nodiscard]] Ip IpOf(const IPV4_ADDR& a);

// The board: 192.168.77.2/24, gateway .1, the test MAC's own address.
inline constexpr Ip kOurIp = {{192, 168, 77, 2}};
inline constexpr Ip kGateway = {{192, 168, 77, 1}};
inline constexpr Ip kPeerIp = {{192, 168, 77, 10}};
inline constexpr Ip kBroadcast = {{255, 255, 255, 255}};
inline constexpr Ip kSubnetBroadcast = {{192, 168, 77, 255}};
inline constexpr MAC_ADDR kOurMac = testmac::kOwnAddress;
inline constexpr MAC_ADDR kPeerMac = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};
inline constexpr MAC_ADDR kBcastMac = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
inline constexpr MAC_ADDR kZeroMac = {};

// ---- Wire builders and readers ---------------------------------------------------------------
void Put16(Bytes& b, std::uint16_t v);
void Append(Bytes& b, const MAC_ADDR& m);
void Append(Bytes& b, const Ip& ip);
[[nodiscard]] bool SameMac(const MAC_ADDR& a, const MAC_ADDR& b);
[[nodiscard]] tcpip_wire::View ViewOf(const Bytes& b);
[[nodiscard]] tcpip_wire::MutView MutViewOf(Bytes& b);
[[nodiscard]] Bytes BytesOf(tcpip_wire::View v);

// A frame's layers through the formats' views, as the board reads them.
// The views point into the frame, which must outlive them.
[[nodiscard]] eth_wire::Header EthOf(const Bytes& frame);
[[nodiscard]] arp_wire::Packet ArpOf(const Bytes& frame);    // behind the Ethernet header
[[nodiscard]] ipv4_wire::Header Ipv4Of(const Bytes& frame);  // behind the Ethernet header
// The IPv4 datagram's upper-layer bytes (header length to total length).
[[nodiscard]] tcpip_wire::View Ipv4PayloadOf(const Bytes& frame);
[[nodiscard]] icmp_wire::Message IcmpOf(const Bytes& frame);  // the IPv4 payload
// The IPv4 header of the frame, options included, holds its own checksum.
[[nodiscard]] bool Ipv4HeaderChecksumVerifies(const Bytes& frame);

// An Ethernet frame; short ones are padded to the 60-byte minimum unless
// `pad` is false.
[[nodiscard]] Bytes EthFrame(const MAC_ADDR& dst, const MAC_ADDR& src, std::uint16_t type,
                             const Bytes& payload, bool pad = true);

struct ArpFields {
  std::uint16_t op = 1;
  MAC_ADDR sha = kPeerMac;
  Ip spa = kPeerIp;
  MAC_ADDR tha = kZeroMac;
  Ip tpa = kOurIp;
  std::uint16_t htype = 1;
  std::uint16_t ptype = 0x0800;
  std::uint8_t hlen = 6;
  std::uint8_t plen = 4;
};
[[nodiscard]] Bytes ArpPacket(const ArpFields& f);
// The ARP packet in a broadcast frame from the sender's hardware address.
[[nodiscard]] Bytes ArpFrame(const ArpFields& f);

struct Ipv4Fields {
  Ip src = kPeerIp;
  Ip dst = kOurIp;
  std::uint8_t protocol = 1;
  std::uint8_t ttl = 64;
  std::uint16_t id = 0x1234;
  std::uint16_t fragment = 0;  // flags and offset
  Bytes options;               // a multiple of 4 bytes
  int versionIhl = -1;         // -1: 4 and the length of header and options
  int totalLength = -1;        // -1: header, options and payload
  bool badChecksum = false;
};
[[nodiscard]] Bytes Ipv4Packet(const Ipv4Fields& f, const Bytes& payload);

// An ICMP message with its checksum.
[[nodiscard]] Bytes IcmpMessage(std::uint8_t type, std::uint8_t code, std::uint16_t id,
                                std::uint16_t seq, const Bytes& data);
// `n` bytes of a recognisable pattern.
[[nodiscard]] Bytes Pattern(std::size_t n, std::uint8_t seed = 0);

// ---- The fixture ---------------------------------------------------------------------------------
class NetTest : public smtest::BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the stack (the fixture's configuration), lets the first link
  // poll see the link up and runs one more pass, whose frames are kept in
  // startFrames_.
  void Start();
  // One stack pass.
  void Pass(int n = 1);
  // Lets `ms` of virtual time pass in steps of `stepMs` with a pass after
  // each.
  void RunFor(std::uint64_t ms, std::uint64_t stepMs = 10);
  void Inject(const Bytes& frame);
  // Injects the frame, runs a pass and answers what the board sent.
  std::vector<Bytes> Exchange(const Bytes& frame);
  std::vector<Bytes> TakeSent() { return testmac::TakeSent(); }

  [[nodiscard]] TCPIP_NET_IF* If0() const;
  [[nodiscard]] TCPIP_HEAP_HANDLE Heap() const;

  TCPIP_NETWORK_CONFIG netConfig_{};
  // The module configuration table Start passes (none: every module's
  // built-in default).
  const TCPIP_STACK_MODULE_CONFIG* moduleConfig_ = nullptr;
  int moduleConfigCount_ = 0;
  // When false, TearDown does not compare the heap with its baseline (a
  // test that leaves the stack down).
  bool checkHeap_ = true;
  // What the board sent in the pass after the link came up.
  std::vector<Bytes> startFrames_;

 private:
  std::size_t heapBaseline_ = 0;
};

}  // namespace nettest
