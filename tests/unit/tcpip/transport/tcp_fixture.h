// The fixture of the TCP tests: the stack of the IPv4 tests (the board in
// virtual time, the test MAC, the shipped module tables) with a segment
// injector. Segments are built from their fields through the TCP header's
// wire view, their checksums made with the tests' RFC 1071 reference, and
// injected as frames from a peer; what the board sends is read back through
// the same view, its checksum checked the same way.
//
// A Peer holds one end of a connection as the test plays it: its address,
// its port and the sequence numbers it has sent and received, so that a
// test says only what differs from the next in-order segment.
//
// Every test ends with the sockets it left open aborted and the IPv4 retry
// queue drained, and the stack heap back at its baseline.
#pragma once

#include <cstdint>
#include <vector>

#include "tcpip/transport/tcp_private.h"
#include "tcpip/transport/tcp_wire.h"
#include "tests/unit/support/net/net_fixture.h"

namespace tcptest {

using nettest::Bytes;
using nettest::Ip;

// A segment's fields, as built or as read back.
struct Seg {
  std::uint16_t sport = 0;
  std::uint16_t dport = 0;
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::uint8_t flags = 0;
  std::uint16_t window = 8192;
  std::uint16_t urgent = 0;
  Bytes options;   // a multiple of 4 bytes unless dataOffset says otherwise
  Bytes payload;
  int dataOffset = -1;  // words; -1: 5 plus the options
  bool badChecksum = false;
  // The IPv4 payload length claimed (-1: the segment's own length); a
  // shorter segment is cut to it.
  int ipPayloadLength = -1;
};

// Where a segment comes from and goes to.
struct Addressing {
  Ip src = nettest::kPeerIp;
  Ip dst = nettest::kOurIp;
  MAC_ADDR srcMac = nettest::kPeerMac;
  MAC_ADDR dstMac = nettest::kOurMac;
};

// The TCP bytes of a segment, checksum included.
[[nodiscard]] Bytes SegmentBytes(const Seg& s, const Addressing& a = {});
[[nodiscard]] Bytes SegmentFrame(const Seg& s, const Addressing& a = {});

// A segment the board sent.
struct Sent {
  Seg seg;
  Ip src;
  Ip dst;
  MAC_ADDR dstMac;
  bool checksumOk = false;
  std::uint64_t atMs = 0;  // virtual time when it was taken
};
// The TCP segment in a frame the board sent; false for any other frame.
[[nodiscard]] bool ParseSent(const Bytes& frame, Sent* out);

// The MSS option of a SYN: kind 2, length 4, the value.
[[nodiscard]] Bytes MssOption(std::uint16_t mss);

struct Peer {
  Ip ip = nettest::kPeerIp;
  MAC_ADDR mac = nettest::kPeerMac;
  std::uint16_t port = 40000;
  std::uint16_t boardPort = 80;
  std::uint32_t seq = 1000;  // the next sequence number the peer sends
  std::uint32_t ack = 0;     // the next one it expects from the board
  std::uint16_t window = 8192;

  // The next in-order segment with these flags and this payload.
  [[nodiscard]] Seg Next(std::uint8_t flags, const Bytes& payload = {}) const;
  [[nodiscard]] Addressing From() const { return {ip, nettest::kOurIp, mac, nettest::kOurMac}; }
};

class TcpTest : public nettest::NetTest {
 protected:
  // Starts the stack with the IPv4, ICMP, ARP and TCP rows, TCP's from
  // tcpConfig_ (a test changes it in its constructor).
  void SetUp() override;
  void TearDown() override;

  // Injects the frame, runs a stack pass and answers the TCP segments the
  // board sent (every frame sent must be one).
  std::vector<Sent> Deliver(const Bytes& frame);
  // From the peer: the segment goes, the peer's sequence number moves on
  // by its length, and the board's answers come back (the peer's ack
  // follows the last one that carries data, SYN or FIN).
  std::vector<Sent> Send(Peer& p, const Seg& s);
  std::vector<Sent> SendNext(Peer& p, std::uint8_t flags, const Bytes& payload = {}) {
    return Send(p, p.Next(flags, payload));
  }
  // The TCP segments sent since the last call.
  std::vector<Sent> TakeTcp();
  // Lets `ms` of virtual time pass in steps of `stepMs`, a stack pass after
  // each, and answers what was sent meanwhile, each with its time.
  std::vector<Sent> RunCollect(std::uint64_t ms, std::uint64_t stepMs = 2);
  // Virtual milliseconds since the test's clock started.
  [[nodiscard]] std::uint64_t NowMs() const;

  // A listener on the port.
  TCP_SOCKET Listen(std::uint16_t port = 80, IP_ADDRESS_TYPE type = IP_ADDRESS_TYPE_ANY);
  // The three-way handshake from the peer to a listener on p.boardPort;
  // answers the socket that took it (established), the peer's ack set to
  // the board's next sequence number.
  TCP_SOCKET Connect(Peer& p, std::uint16_t peerMss = 1460);
  // A client socket to the peer: the board's ARP request is answered and
  // its SYN taken (into `syn` when given); p.boardPort becomes the board's
  // ephemeral port and p.ack the SYN's sequence number + 1.
  TCP_SOCKET OpenClient(Peer& p, Sent* syn = nullptr);
  // A client connection through to ESTABLISHED (the peer's SYN-ACK offers
  // `peerMss`).
  TCP_SOCKET ConnectClient(Peer& p, std::uint16_t peerMss = 1460);
  // Writes into the socket and lets the board send it (in as many segments
  // as it takes, each acknowledged by the peer at once). Answers the bytes
  // the peer received, in order.
  Bytes PutAndCollect(TCP_SOCKET h, Peer& p, const Bytes& data);

  TCP_MODULE_CONFIG tcpConfig_ = {6, 512, 512};

  [[nodiscard]] static TCB_STUB* Rec(TCP_SOCKET h) { return _TcpSocketChk(h); }
  [[nodiscard]] static std::uint16_t State(TCP_SOCKET h) {
    const TCB_STUB* s = _TcpSocketChk(h);
    return s != nullptr ? s->smState : 0xFFFF;
  }
  // Reads everything unread.
  static Bytes ReadAll(TCP_SOCKET h);

 private:
  TCPIP_STACK_MODULE_CONFIG modules_[5] = {};
};

}  // namespace tcptest
