// The fixture of the UDP, DHCP and DNS tests: the network fixture (the
// stack with its shipped module tables on the test MAC, virtual time) with
// UDP datagrams built and read byte by byte here, their checksums computed
// with the tests' RFC 1071 reference (never the stack's routine), and
// neighbours that answer the board's ARP requests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/unit/support/net/net_fixture.h"

namespace udptest {

using nettest::Bytes;
using nettest::Ip;

// The 1's complement sum of the bytes (paired in wire order) continuing
// `start`, not complemented: the tests' RFC 1071 reference.
[[nodiscard]] std::uint16_t OnesSum(const Bytes& b, std::uint16_t start = 0);

// How a built datagram's checksum field is filled.
enum class Checksum : std::uint8_t {
  kRight,   // over the pseudo header, header and data as far as Length says
  kNone,    // 0: none computed
  kWrong,   // the right one with a bit flipped
  kOverAll, // over every byte that is sent, whatever Length says
};

struct UdpFields {
  Ip src = nettest::kPeerIp;
  Ip dst = nettest::kOurIp;
  std::uint16_t srcPort = 5000;
  std::uint16_t dstPort = 7;
  int length = -1;  // -1: header and payload
  Checksum checksum = Checksum::kRight;
  MAC_ADDR srcMac = nettest::kPeerMac;
  MAC_ADDR dstMac = nettest::kOurMac;
};

// The UDP header and the payload.
[[nodiscard]] Bytes UdpDatagram(const UdpFields& f, const Bytes& payload);
// The datagram in an IPv4 packet in an Ethernet frame.
[[nodiscard]] Bytes UdpFrame(const UdpFields& f, const Bytes& payload);

// A UDP datagram the board sent, as read from its frame.
struct SentUdp {
  MAC_ADDR dstMac;
  Ip src;
  Ip dst;
  std::uint8_t ttl;
  std::uint16_t srcPort;
  std::uint16_t dstPort;
  std::uint16_t length;
  std::uint16_t checksum;
  bool checksumOk;  // the reference sum over pseudo header and datagram is all ones
  Bytes payload;
};
// False for a frame that is not IPv4/UDP.
[[nodiscard]] bool ParseUdp(const Bytes& frame, SentUdp* out);
[[nodiscard]] bool IsArp(const Bytes& frame);

class UdpTest : public nettest::NetTest {
 protected:
  void SetUp() override;

  // A neighbour that answers the board's ARP requests for its address.
  void AddNeighbour(const Ip& ip, const MAC_ADDR& mac);
  // The frames the board sent since the last call, its ARP requests for
  // neighbours answered (the answers injected) and left out.
  std::vector<Bytes> TakeAnswering();
  // Passes of `ms` in 10 ms steps, answering ARP; the frames sent stay for
  // TakeAnswering.
  void RunAnswering(std::uint64_t ms);
  // The UDP datagrams among the frames.
  static std::vector<SentUdp> Datagrams(const std::vector<Bytes>& frames);
  // Passes (10 ms apart) answering ARP, until `done` or `maxMs`; the frames
  // sent stay for TakeAnswering.
  bool RunUntilTrue(const std::function<bool()>& done, std::uint64_t maxMs);

 private:
  void Collect();
  struct Neighbour {
    Ip ip;
    MAC_ADDR mac;
  };
  std::vector<Neighbour> neighbours_;
  std::vector<Bytes> kept_;
};

}  // namespace udptest
