/*
 * Plays the remote end of TCP connections against the board's stack in virtual time. Segment
 * fields become bytes, then an IPv4 packet in an Ethernet frame, which is injected before a stack
 * pass runs; the frames the board sends are parsed back into the same field structure. The
 * handshake and transfer helpers are built on that exchange and keep their place in a Peer, whose
 * seq and ack must follow the traffic for its next segment to be in order. Taking sent frames
 * empties a shared queue, so each frame reaches just one collector.
 */
#include "tests/unit/tcpip/transport/tcp_fixture.h"

#include "sim/core/sim.h"
#include "tcpip/ipv4/arp.h"
#include "tcpip/services/http.h"
#include "tcpip/ipv4/ipv4.h"
#include "tests/unit/support/inet_checksum.h"

namespace tcptest {

namespace {
// The web server is in the shipped tables; these tests want all the sockets.
constexpr HTTP_MODULE_CONFIG kNoHttp = {0, 100, 0, 0, 0};
}  // namespace

using nettest::MutViewOf;
using nettest::ViewOf;

Bytes SegmentBytes(const Seg& s, const Addressing& a) {
  const std::uint32_t headerLen = static_cast<std::uint32_t>(tcp_wire::kMinSize + s.options.size());
  TCP_HEADER h{};
  h.SourcePort = s.sport;
  h.DestPort = s.dport;
  h.SeqNumber = s.seq;
  h.AckNumber = s.ack;
  // The offset sits in the high four bits of its byte, so 5 words becomes 0x50. An explicit value
  // need not match the options, which lets a test build a header that contradicts itself.
  h.DataOffset = s.dataOffset >= 0 ? static_cast<std::uint8_t>(s.dataOffset << 4)
                                   : tcp_wire::DataOffsetFor(headerLen);
  h.Flags = s.flags;
  h.Window = s.window;
  h.UrgentPointer = s.urgent;
  Bytes b(tcp_wire::kMinSize);
  EXPECT_TRUE(tcp_wire::Emit(h, MutViewOf(b)));
  b.insert(b.end(), s.options.begin(), s.options.end());
  b.insert(b.end(), s.payload.begin(), s.payload.end());
  // The cut comes before the checksum, so a shortened segment still has a correct sum over the
  // bytes that remain. A claimed length at or above the real size changes nothing.
  if (s.ipPayloadLength >= 0 && static_cast<std::size_t>(s.ipPayloadLength) < b.size()) {
    b.resize(static_cast<std::size_t>(s.ipPayloadLength));
  }
  // The checksum over the pseudo header and the segment (RFC 9293 3.1).
  Bytes sum(ipv4_wire::kPseudoSize);
  EXPECT_TRUE(ipv4_wire::EmitPseudo(
      {a.src.addr(), a.dst.addr(), IPV4_PROTOCOL_TCP, static_cast<std::uint16_t>(b.size())},
      MutViewOf(sum)));
  const std::size_t at = sum.size();
  sum.insert(sum.end(), b.begin(), b.end());
  // A segment cut before the end of its checksum field has nowhere to store one and goes out as it
  // is.
  if (b.size() >= tcp_wire::kChecksum + 2) {
    smtest::StoreInetChecksum(sum.data(), sum.size(), at + tcp_wire::kChecksum);
    b[tcp_wire::kChecksum] = sum[at + tcp_wire::kChecksum];
    b[tcp_wire::kChecksum + 1] = sum[at + tcp_wire::kChecksum + 1];
    // Flipping one bit after the sum is stored guarantees a mismatch.
    if (s.badChecksum) b[tcp_wire::kChecksum] ^= 0x10;
  }
  return b;
}

Bytes SegmentFrame(const Seg& s, const Addressing& a) {
  nettest::Ipv4Fields f;
  f.src = a.src;
  f.dst = a.dst;
  f.protocol = IPV4_PROTOCOL_TCP;
  return nettest::EthFrame(a.dstMac, a.srcMac, TCPIP_ETHER_TYPE_IPV4,
                           nettest::Ipv4Packet(f, SegmentBytes(s, a)));
}

// Writes to out only on success. A wrong checksum does not make it fail; it is recorded in
// checksumOk for the test to judge.
bool ParseSent(const Bytes& frame, Sent* out) {
  const ipv4_wire::Header ip = nettest::Ipv4Of(frame);
  if (nettest::EthOf(frame).Type() != TCPIP_ETHER_TYPE_IPV4 || !ip.Complete() ||
      ip.Protocol() != IPV4_PROTOCOL_TCP) {
    return false;
  }
  const tcpip_wire::View tcp = ip.Payload();
  const tcp_wire::Header h(tcp);
  // Both bounds must hold before the options and payload are sliced by the header length.
  if (!h.Complete() || h.HeaderLength() < tcp_wire::kMinSize || h.HeaderLength() > tcp.Length()) {
    return false;
  }
  Sent s;
  s.seg.sport = h.SourcePort();
  s.seg.dport = h.DestPort();
  s.seg.seq = h.SeqNumber();
  s.seg.ack = h.AckNumber();
  s.seg.flags = h.Flags();
  s.seg.window = h.Window();
  s.seg.urgent = h.UrgentPointer();
  // Back to words: 0x60 gives 6, a header of 24 bytes. A parsed segment therefore carries an
  // explicit offset, not the -1 default.
  s.seg.dataOffset = static_cast<int>(h.DataOffset() >> 4);
  s.seg.options = nettest::BytesOf(h.Options());
  s.seg.payload = nettest::BytesOf(tcp.From(h.HeaderLength()));
  s.src = nettest::IpOf(ip.Source());
  s.dst = nettest::IpOf(ip.Destination());
  s.dstMac = nettest::EthOf(frame).Destination();
  Bytes sum(ipv4_wire::kPseudoSize);
  (void)ipv4_wire::EmitPseudo(
      {ip.Source(), ip.Destination(), IPV4_PROTOCOL_TCP, static_cast<std::uint16_t>(tcp.Length())},
      MutViewOf(sum));
  sum.insert(sum.end(), tcp.Data(), tcp.Data() + tcp.Length());
  s.checksumOk = smtest::InetChecksumVerifies(sum.data(), sum.size());
  *out = s;
  return true;
}

Bytes MssOption(std::uint16_t mss) {
  return {tcp_wire::kOptionMss, tcp_wire::kOptionMssLength, static_cast<std::uint8_t>(mss >> 8),
          static_cast<std::uint8_t>(mss)};
}

// Leaves the peer unchanged; Send moves seq on, so calling this twice without sending gives the
// same sequence number. Without the ACK flag the ack field is zero.
Seg Peer::Next(std::uint8_t flags, const Bytes& payload) const {
  Seg s;
  s.sport = port;
  s.dport = boardPort;
  s.seq = seq;
  s.ack = (flags & TCP_ACK) != 0 ? ack : 0;
  s.flags = flags;
  s.window = window;
  s.payload = payload;
  return s;
}

void TcpTest::SetUp() {
  NetTest::SetUp();
  modules_[0] = {TCPIP_MODULE_IPV4, nullptr};
  modules_[1] = {TCPIP_MODULE_ICMP, nullptr};
  modules_[2] = {TCPIP_MODULE_ARP, nullptr};
  modules_[3] = {TCPIP_MODULE_TCP, &tcpConfig_};
  modules_[4] = {TCPIP_MODULE_HTTP_SERVER, &kNoHttp};
  moduleConfig_ = modules_;
  moduleConfigCount_ = 5;
  Start();
}

void TcpTest::TearDown() {
  // Whatever a test left open goes now, and whatever IPv4 still holds is
  // sent or given up, so the heap can be compared with its baseline.
  testmac::script().txReady = true;
  testmac::script().link = true;
  // The table pointer is null-checked because a test may have taken the stack down itself.
  for (std::uint32_t i = 0; i < TcpSockets && TCBStubs != nullptr; ++i) {
    if (TCBStubs[i] != nullptr) _TcpAbort(TCBStubs[i], true);
  }
  RunUntil([] { return TCPIP_IPV4_QueuedCount() == 0; }, [this] { RunFor(100, 10); }, 200);
  (void)testmac::TakeSent();
  NetTest::TearDown();
}

std::vector<Sent> TcpTest::TakeTcp() {
  std::vector<Sent> out;
  for (const Bytes& f : testmac::TakeSent()) {
    Sent s;
    if (ParseSent(f, &s)) {
      // This is the time of collection, so all frames taken in one call share it; the precision is
      // the caller's step.
      s.atMs = NowMs();
      out.push_back(s);
    } else {
      ADD_FAILURE() << "the board sent a frame that is not a TCP segment";
    }
  }
  return out;
}

std::vector<Sent> TcpTest::Deliver(const Bytes& frame) {
  Inject(frame);
  Pass();
  EXPECT_EQ(testmac::Waiting(), 0u);
  return TakeTcp();
}

std::vector<Sent> TcpTest::Send(Peer& p, const Seg& s) {
  std::vector<Sent> out = Deliver(SegmentFrame(s, p.From()));
  const std::uint32_t len = static_cast<std::uint32_t>(s.payload.size()) +
                            ((s.flags & TCP_SYN) ? 1u : 0u) + ((s.flags & TCP_FIN) ? 1u : 0u);
  // SYN and FIN each take one sequence number, so a SYN at 1000 moves the peer to 1001. A segment
  // sent with any other seq, such as a repeat or one beyond a gap, leaves the peer where it was.
  if (s.seq == p.seq) p.seq += len;
  for (const Sent& r : out) {
    const std::uint32_t rlen = static_cast<std::uint32_t>(r.seg.payload.size()) +
                               ((r.seg.flags & TCP_SYN) ? 1u : 0u) + ((r.seg.flags & TCP_FIN) ? 1u : 0u);
    // A pure ACK has length zero and must not move the peer's ack, nor may a reset.
    if (rlen != 0 && (r.seg.flags & TCP_RST) == 0) p.ack = r.seg.seq + rlen;
  }
  return out;
}

std::vector<Sent> TcpTest::RunCollect(std::uint64_t ms, std::uint64_t stepMs) {
  std::vector<Sent> out;
  // The step must not be zero, or t never grows. Time is rounded up to whole steps: 5 ms in steps
  // of 2 runs for 6.
  for (std::uint64_t t = 0; t < ms; t += stepMs) {
    AdvanceMs(stepMs);
    TCPIP_STACK_Task();
    for (Sent& s : TakeTcp()) out.push_back(s);
  }
  return out;
}

std::uint64_t TcpTest::NowMs() const { return sim::Now() / 1000000u; }

TCP_SOCKET TcpTest::Listen(std::uint16_t port, IP_ADDRESS_TYPE type) {
  const TCP_SOCKET h = TCPOpenServer(type, port, nullptr);
  EXPECT_NE(h, TCP_SOCKET_INVALID);
  (void)TCPWasReset(h);
  return h;
}

TCP_SOCKET TcpTest::Connect(Peer& p, std::uint16_t peerMss) {
  Seg syn = p.Next(TCP_SYN);
  syn.options = MssOption(peerMss);
  const std::vector<Sent> synAck = Send(p, syn);
  EXPECT_EQ(synAck.size(), 1u);
  // Stops here because the checks below index the first answer.
  if (synAck.size() != 1) return TCP_SOCKET_INVALID;
  EXPECT_EQ(synAck[0].seg.flags, TCP_SYN | TCP_ACK);
  EXPECT_EQ(synAck[0].seg.ack, p.seq);
  p.ack = synAck[0].seg.seq + 1;
  EXPECT_TRUE(SendNext(p, TCP_ACK).empty());
  for (std::uint32_t i = 0; i < TcpSockets; ++i) {
    const TCB_STUB* s = TCBStubs[i];
    // The address is not compared, so peers connected at the same time need different ports to be
    // told apart.
    if (s != nullptr && s->smState == TCP_ESTABLISHED && s->remotePort == p.port &&
        s->localPort == p.boardPort) {
      return static_cast<TCP_SOCKET>(i);
    }
  }
  ADD_FAILURE() << "no socket took the connection";
  return TCP_SOCKET_INVALID;
}

TCP_SOCKET TcpTest::OpenClient(Peer& p, Sent* syn) {
  IP_MULTI_ADDRESS to{};
  to.v4Add = p.ip.addr();
  const TCP_SOCKET h = TCPOpenClient(IP_ADDRESS_TYPE_IPV4, p.port, &to);
  EXPECT_NE(h, TCP_SOCKET_INVALID);
  if (h == TCP_SOCKET_INVALID) return h;
  p.boardPort = Rec(h)->localPort;
  (void)TCPWasReset(h);
  bool asked = false;
  for (int i = 0; i < 50 && !asked; ++i) {
    AdvanceMs(2);
    Pass();
    // Frames are taken raw here because TakeTcp would report the ARP request as a failure. The
    // wait is at most 50 steps of 2 ms.
    for (const Bytes& f : testmac::TakeSent()) {
      asked = asked || (nettest::EthOf(f).Type() == TCPIP_ETHER_TYPE_ARP &&
                        nettest::ArpOf(f).Operation() == ARP_OPERATION_REQ);
    }
  }
  EXPECT_TRUE(asked) << "no ARP request for the peer";
  nettest::ArpFields reply;
  reply.op = ARP_OPERATION_RESP;
  reply.sha = p.mac;
  reply.spa = p.ip;
  reply.tha = nettest::kOurMac;
  reply.tpa = nettest::kOurIp;
  Inject(nettest::EthFrame(nettest::kOurMac, p.mac, TCPIP_ETHER_TYPE_ARP, nettest::ArpPacket(reply)));
  Pass();
  std::vector<Sent> out;
  for (int i = 0; i < 50 && out.empty(); ++i) out = RunCollect(2);
  EXPECT_EQ(out.size(), 1u);
  if (out.empty()) return h;
  EXPECT_EQ(out[0].seg.flags, TCP_SYN);
  p.ack = out[0].seg.seq + 1;
  if (syn != nullptr) *syn = out[0];
  return h;
}

TCP_SOCKET TcpTest::ConnectClient(Peer& p, std::uint16_t peerMss) {
  const TCP_SOCKET h = OpenClient(p);
  // Built after OpenClient, which has set the board's port and the ack that covers its SYN.
  Seg synAck = p.Next(TCP_SYN | TCP_ACK);
  synAck.options = MssOption(peerMss);
  const std::vector<Sent> ack = Send(p, synAck);
  EXPECT_EQ(ack.size(), 1u);
  EXPECT_EQ(State(h), TCP_ESTABLISHED);
  return h;
}

Bytes TcpTest::PutAndCollect(TCP_SOCKET h, Peer& p, const Bytes& data) {
  Bytes got;
  std::size_t written = 0;
  // Ends once everything is written, sent and acknowledged, or after 2000 rounds of 10 ms;
  // reaching that limit returns what arrived without failing, so the caller must compare the
  // result.
  for (int round = 0; round < 2000 && (written < data.size() || TcpTxUnsent(Rec(h)) != 0 ||
                                       TcpTxInFlight(Rec(h)) != 0);
       ++round) {
    if (written < data.size()) {
      const std::size_t n = data.size() - written;
      // The socket may accept only part of the offer, which is capped at 65535 bytes to fit the
      // length argument; the rest is offered again next round.
      written += TCPPutArray(h, data.data() + written,
                             static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n));
    }
    for (const Sent& s : RunCollect(10)) {
      // Only the segment that starts at the expected byte is kept, so a retransmission is not
      // appended twice.
      if (s.seg.seq == p.ack && !s.seg.payload.empty()) {
        got.insert(got.end(), s.seg.payload.begin(), s.seg.payload.end());
        p.ack += static_cast<std::uint32_t>(s.seg.payload.size());
      }
    }
    (void)SendNext(p, TCP_ACK);
  }
  return got;
}

Bytes TcpTest::ReadAll(TCP_SOCKET h) {
  Bytes b(TCPIsGetReady(h));
  // Trimmed to the count really read; with nothing waiting the result is empty.
  b.resize(TCPGetArray(h, b.data(), static_cast<std::uint16_t>(b.size())));
  return b;
}

}  // namespace tcptest
