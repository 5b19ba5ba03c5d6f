#include "tests/fuzz/support/net_tcp.h"

#include <cstring>

#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_mac.h"
#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/arp_wire.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/ipv4/ipv4_wire.h"
#include "tcpip/transport/tcp.h"
#include "tcpip/transport/tcp_private.h"
#include "tcpip/transport/tcp_wire.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/unit/support/inet_checksum.h"

namespace fuzztcp {
namespace {

using fuzznet::Bytes;

constexpr std::uint16_t kPeerPort = 40000;
constexpr std::uint16_t kServerPort = 80;
constexpr std::uint16_t kPeerServerPort = 7;  // what the board's client connects to
constexpr std::uint32_t kPeerIsn = 0x70000000u;
constexpr std::uint16_t kPeerWindow = 8192;
constexpr std::uint16_t kPeerMss = 1460;

// The connection the scene plays the peer of.
struct Connection {
  TCP_SOCKET socket = TCP_SOCKET_INVALID;
  std::uint16_t peerPort = kPeerPort;
  std::uint16_t boardPort = kServerPort;
  std::uint32_t peerNext = kPeerIsn;  // the peer's next sequence number
  std::uint32_t boardNext = 0;        // the board's next, as far as it has sent
  bool boardSeen = false;
};

Connection conn;

using fuzznet::MutViewOf;
using fuzznet::ViewOf;

bool After(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

// A segment from the peer to the board, its checksums made.
Bytes Segment(std::uint8_t flags, std::uint32_t seq, std::uint32_t ack, bool mss = false) {
  Bytes tcp(tcp_wire::kMinSize);
  TCP_HEADER h{};
  h.SourcePort = conn.peerPort;
  h.DestPort = conn.boardPort;
  h.SeqNumber = seq;
  h.AckNumber = ack;
  h.DataOffset = tcp_wire::DataOffsetFor(tcp_wire::kMinSize + (mss ? tcp_wire::kOptionMssLength : 0));
  h.Flags = flags;
  h.Window = kPeerWindow;
  (void)tcp_wire::Emit(h, MutViewOf(tcp));
  if (mss) {
    tcp.insert(tcp.end(), {tcp_wire::kOptionMss, tcp_wire::kOptionMssLength,
                           static_cast<std::uint8_t>(kPeerMss >> 8), static_cast<std::uint8_t>(kPeerMss)});
  }
  Bytes f = fuzznet::EthFrame(fuzznet::Interface()->netMACAddr, fuzznet::kPeerMac, TCPIP_ETHER_TYPE_IPV4,
                              fuzznet::Ipv4Packet(IPV4_PROTOCOL_TCP, tcp));
  fuzznet::FixChecksums(f);
  return f;
}

std::uint16_t StateOf(TCP_SOCKET h) {
  const TCB_STUB* s = _TcpSocketChk(h);
  return s != nullptr ? s->smState : 0xFFFF;
}

void Expect(std::uint16_t state, const char* scene) {
  FUZZ_CHECK(StateOf(conn.socket) == state, "scene %s: the socket is in state %u, not %u", scene,
             StateOf(conn.socket), state);
}

// The segments among the board's answers.
std::size_t SegmentsIn(const std::vector<Bytes>& frames, std::uint8_t flags) {
  std::size_t n = 0;
  for (const Bytes& f : frames) {
    const ipv4_wire::Header ip(eth_wire::Header(ViewOf(f)).Payload());
    if (eth_wire::Header(ViewOf(f)).Type() != TCPIP_ETHER_TYPE_IPV4 || ip.Protocol() != IPV4_PROTOCOL_TCP)
      continue;
    if ((tcp_wire::Header(ip.Payload()).Flags() & flags) == flags) ++n;
  }
  return n;
}

void Listen() {
  conn = Connection{};
  conn.socket = TCPOpenServer(IP_ADDRESS_TYPE_ANY, kServerPort, nullptr);
  FUZZ_CHECK(conn.socket != TCP_SOCKET_INVALID, "no listening socket");
  (void)TCPWasReset(conn.socket);
}

void PeerSyn() {
  const std::vector<Bytes> a = fuzznet::Exchange(Segment(TCP_SYN, conn.peerNext, 0, true));
  FUZZ_CHECK(SegmentsIn(a, TCP_SYN | TCP_ACK) == 1, "the peer's SYN drew no SYN-ACK");
  conn.peerNext += 1;
}

void PeerAck() { (void)fuzznet::Exchange(Segment(TCP_ACK, conn.peerNext, conn.boardNext)); }

void PeerFin(std::uint32_t ack) {
  (void)fuzznet::Exchange(Segment(TCP_FIN | TCP_ACK, conn.peerNext, ack));
  conn.peerNext += 1;
}

// The board's FIN, once the socket was told to close.
void BoardCloses() {
  FUZZ_CHECK(TCPDisconnect(conn.socket), "the disconnect failed");
  (void)fuzznet::RunFor(10);
}

bool IsTcp(const Bytes& f, tcpip_wire::View* seg, IPV4_HEADER* ip) {
  const eth_wire::Header eth(ViewOf(f));
  if (eth.Type() != TCPIP_ETHER_TYPE_IPV4 || !ipv4_wire::Parse(eth.Payload(), ip) ||
      ip->Protocol != IPV4_PROTOCOL_TCP) {
    return false;
  }
  *seg = ipv4_wire::Header(eth.Payload()).Payload();
  return tcp_wire::Header(*seg).Complete();
}

// The length a segment takes in the sequence space: its data, SYN, FIN.
std::uint32_t SeqLength(tcpip_wire::View seg) {
  const tcp_wire::Header h(seg);
  const std::uint32_t hl = h.HeaderLength();
  const std::uint32_t data = hl <= seg.Length() ? seg.Length() - hl : 0;
  return data + ((h.Flags() & TCP_SYN) != 0) + ((h.Flags() & TCP_FIN) != 0);
}

// A socket of the board connected from `local` to the peer's `remote`.
bool HoldsConnection(std::uint16_t local, std::uint16_t remote) {
  for (std::uint32_t i = 0; i < TcpSockets && TCBStubs != nullptr; ++i) {
    const TCB_STUB* t = TCBStubs[i];
    if (t != nullptr && t->smState > TCP_LISTEN && t->localPort == local && t->remotePort == remote) return true;
  }
  return false;
}

}  // namespace

void CheckSegment(const fuzznet::Sent& s) {
  const tcp_wire::Header h(s.payload);
  FUZZ_CHECK(h.Complete(), "a TCP segment of %u bytes", s.payload.Length());
  const std::uint32_t hl = h.HeaderLength();
  FUZZ_CHECK(hl >= tcp_wire::kMinSize && hl <= s.payload.Length(), "a TCP header of %u bytes in %u", hl,
             s.payload.Length());
  // RFC 9293 (3.1): the checksum covers the pseudo header, the header and
  // the data.
  const ipv4_wire::Header ip(s.ip);
  std::uint8_t ph[ipv4_wire::kPseudoSize];
  (void)ipv4_wire::EmitPseudo({ip.Source(), ip.Destination(), IPV4_PROTOCOL_TCP,
                               static_cast<std::uint16_t>(s.payload.Length())},
                              tcpip_wire::MutView(ph, sizeof ph));
  const auto partial = static_cast<std::uint16_t>(~smtest::InetChecksum(ph, sizeof ph));
  FUZZ_CHECK(smtest::InetChecksum(s.payload.Data(), s.payload.Length(), partial) == 0,
             "a TCP checksum that does not verify");
  FUZZ_CHECK(h.SourcePort() != 0 && h.DestPort() != 0, "TCP ports %u and %u", h.SourcePort(), h.DestPort());
  const std::uint8_t f = h.Flags();
  FUZZ_CHECK((f & (TCP_SYN | TCP_FIN)) != (TCP_SYN | TCP_FIN) && ((f & TCP_RST) == 0 || (f & (TCP_SYN | TCP_FIN)) == 0),
             "the control bits %02x", f);
  // The options lie within the header, each as long as it says.
  const tcpip_wire::View opts = h.Options();
  for (std::uint32_t at = 0; at < opts.Length();) {
    const std::uint8_t kind = opts.U8(at);
    if (kind == tcp_wire::kOptionEnd) break;
    if (kind == tcp_wire::kOptionNop) {
      ++at;
      continue;
    }
    const std::uint8_t len = opts.U8(at + 1);
    FUZZ_CHECK(len >= 2 && opts.Has(at, len), "an option of kind %u and length %u at %u of %u", kind, len, at,
               opts.Length());
    at += len;
  }

  tcpip_wire::View cause;
  IPV4_HEADER causeIp{};
  if (s.cause == nullptr || !IsTcp(*s.cause, &cause, &causeIp)) return;
  // An answer to a segment goes back to where it came from. A segment of
  // another connection the board holds may go out in the same pass (the
  // web server closing one it has answered): it answers nothing.
  const tcp_wire::Header c(cause);
  if (!(h.DestPort() == c.SourcePort() && h.SourcePort() == c.DestPort()) &&
      HoldsConnection(h.SourcePort(), h.DestPort())) {
    return;
  }
  FUZZ_CHECK(h.DestPort() == c.SourcePort() && h.SourcePort() == c.DestPort(),
             "an answer from port %u to %u to a segment from %u to %u", h.SourcePort(), h.DestPort(),
             c.SourcePort(), c.DestPort());
  // (The station it goes to is the connection's: a segment from the same
  // address through another station's hardware address is answered to
  // the one the connection knows.)
  FUZZ_CHECK(ip.Destination().Val == causeIp.SourceAddress.Val, "a TCP answer to another address");
  if ((f & TCP_RST) == 0) return;
  // RFC 9293 (3.10.7.1): "An incoming segment containing a RST is
  // discarded"; a reset never answers one. And "If the ACK bit is on,
  // <SEQ=SEG.ACK><CTL=RST>", else "<SEQ=0><ACK=SEG.SEQ+SEG.LEN><CTL=RST,ACK>".
  FUZZ_CHECK((c.Flags() & TCP_RST) == 0, "a reset answered a reset");
  if ((c.Flags() & TCP_ACK) != 0) {
    FUZZ_CHECK(h.SeqNumber() == c.AckNumber() && (f & TCP_ACK) == 0,
               "a reset with sequence number %08x and bits %02x to a segment acknowledging %08x",
               h.SeqNumber(), f, c.AckNumber());
  } else {
    FUZZ_CHECK((f & TCP_ACK) != 0 && h.AckNumber() == c.SeqNumber() + SeqLength(cause),
               "a reset acknowledging %08x (bits %02x) to a segment of %u at %08x", h.AckNumber(), f,
               SeqLength(cause), c.SeqNumber());
  }
}

void SetUpListen() {
  Listen();
  Expect(TCP_LISTEN, "listen");
}

void SetUpSynReceived() {
  Listen();
  PeerSyn();
  Expect(TCP_SYN_RECEIVED, "SYN-RECEIVED");
}

void SetUpEstablished() {
  Listen();
  PeerSyn();
  PeerAck();
  Expect(TCP_ESTABLISHED, "ESTABLISHED");
}

void SetUpSynSent() {
  conn = Connection{};
  conn.peerPort = kPeerServerPort;
  IP_MULTI_ADDRESS to{};
  to.v4Add = fuzznet::kPeerIp;
  conn.socket = TCPOpenClient(IP_ADDRESS_TYPE_IPV4, kPeerServerPort, &to);
  FUZZ_CHECK(conn.socket != TCP_SOCKET_INVALID, "no client socket");
  conn.boardPort = _TcpSocketChk(conn.socket)->localPort;
  (void)TCPWasReset(conn.socket);
  // The board asks for the peer's address; the peer answers.
  bool asked = false;
  for (int i = 0; i < 20 && !asked; ++i) {
    for (const Bytes& f : fuzznet::RunFor(10)) {
      asked = asked || eth_wire::Header(ViewOf(f)).Type() == TCPIP_ETHER_TYPE_ARP;
    }
  }
  FUZZ_CHECK(asked, "the client never asked for the peer's address");
  Bytes arp(ARP_PACKET_SIZE);
  const arp_wire::Fields reply = {ARP_HW_TYPE_ETHERNET, ARP_PROTOCOL_IPV4, 6, 4, ARP_OPERATION_RESP,
                                  fuzznet::kPeerMac, fuzznet::kPeerIp, fuzznet::Interface()->netMACAddr,
                                  fuzznet::Interface()->netIPAddr};
  (void)arp_wire::Emit(reply, MutViewOf(arp));
  (void)fuzznet::Exchange(fuzznet::EthFrame(fuzznet::Interface()->netMACAddr, fuzznet::kPeerMac, TCPIP_ETHER_TYPE_ARP, arp));
  for (int i = 0; i < 20 && !conn.boardSeen; ++i) (void)fuzznet::RunFor(10);
  Expect(TCP_SYN_SENT, "SYN-SENT");
}

void SetUpEstablishedClient() {
  SetUpSynSent();
  const std::vector<Bytes> a =
      fuzznet::Exchange(Segment(TCP_SYN | TCP_ACK, conn.peerNext, conn.boardNext, true));
  conn.peerNext += 1;
  FUZZ_CHECK(SegmentsIn(a, TCP_ACK) == 1, "the SYN-ACK was not acknowledged");
  Expect(TCP_ESTABLISHED, "ESTABLISHED (client)");
}

void SetUpFinWait1() {
  SetUpEstablished();
  BoardCloses();
  Expect(TCP_FIN_WAIT_1, "FIN-WAIT-1");
}

void SetUpFinWait2() {
  SetUpFinWait1();
  PeerAck();
  Expect(TCP_FIN_WAIT_2, "FIN-WAIT-2");
}

void SetUpCloseWait() {
  SetUpEstablished();
  PeerFin(conn.boardNext);
  Expect(TCP_CLOSE_WAIT, "CLOSE-WAIT");
}

void SetUpLastAck() {
  SetUpCloseWait();
  // The socket sends its FIN by itself 200 ms after the peer's.
  for (int i = 0; i < 10 && StateOf(conn.socket) == TCP_CLOSE_WAIT; ++i) (void)fuzznet::RunFor(50);
  Expect(TCP_LAST_ACK, "LAST-ACK");
}

void SetUpClosing() {
  SetUpFinWait1();
  // The peer's FIN acknowledges nothing of the board's FIN.
  PeerFin(conn.boardNext - 1);
  Expect(TCP_CLOSING, "CLOSING");
}

void Observe(const Bytes& sent) {
  const eth_wire::Header eth(ViewOf(sent));
  const ipv4_wire::Header ip(eth.Payload());
  if (eth.Type() != TCPIP_ETHER_TYPE_IPV4 || ip.Protocol() != IPV4_PROTOCOL_TCP) return;
  const tcpip_wire::View seg = ip.Payload();
  const tcp_wire::Header h(seg);
  if (h.DestPort() != conn.peerPort || h.SourcePort() != conn.boardPort) return;
  const std::uint8_t f = h.Flags();
  const std::uint32_t len = seg.Length() - h.HeaderLength() + ((f & TCP_SYN) != 0) + ((f & TCP_FIN) != 0);
  const std::uint32_t end = h.SeqNumber() + len;
  if (!conn.boardSeen || After(end, conn.boardNext)) conn.boardNext = end;
  conn.boardSeen = true;
}

void FixUp(Bytes& frame) {
  const eth_wire::Header eth(ViewOf(frame));
  const ipv4_wire::Header ip(eth.Payload());
  if (eth.Type() != TCPIP_ETHER_TYPE_IPV4 || !ip.Complete() || ip.Protocol() != IPV4_PROTOCOL_TCP) return;
  const std::uint32_t hl = ip.HeaderLength();
  if (hl < ipv4_wire::kMinSize || frame.size() < eth_wire::kSize + hl + tcp_wire::kMinSize) return;
  eth_wire::HeaderMut(MutViewOf(frame)).SetSource(fuzznet::kPeerMac);
  ipv4_wire::HeaderMut m(MutViewOf(frame).From(eth_wire::kSize));
  m.SetSource(fuzznet::kPeerIp);
  m.SetDestination(fuzznet::Interface()->netIPAddr);
  const tcp_wire::HeaderMut t(MutViewOf(frame).From(eth_wire::kSize + hl));
  t.SetSourcePort(conn.peerPort);
  t.SetDestPort(conn.boardPort);
  const TCB_STUB* s = _TcpSocketChk(conn.socket);
  // What the board expects next; a listener and a SYN-SENT client expect
  // no number yet.
  if (s != nullptr && s->smState >= TCP_SYN_RECEIVED) t.SetSeqNumber(s->RemoteSEQ);
  if (conn.boardSeen) t.SetAckNumber(conn.boardNext);
}

void TearDown() {
  if (_TcpSocketChk(conn.socket) != nullptr) {
    // Aborted, not closed gracefully: nothing waits for the peer.
    TCP_OPTION_LINGER_DATA abort = {false, false, 0};
    (void)TCPSetOptions(conn.socket, TCP_OPTION_LINGER, &abort);
    TCPClose(conn.socket);
    (void)fuzznet::RunFor(10);
  }
  FUZZ_CHECK(_TcpSocketChk(conn.socket) == nullptr, "the socket outlived its close");
  conn = Connection{};
}

}  // namespace fuzztcp
