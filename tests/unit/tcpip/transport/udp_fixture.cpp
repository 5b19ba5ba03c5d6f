/*
 * Builds UDP frames for tests to inject, reads back the frames the stack sends, and plays the
 * neighbours that answer its ARP requests. Building and reading share one pseudo header and one
 * reference sum. Sent frames pass through Collect, which answers requests for known neighbours and
 * keeps the rest in kept_ until TakeAnswering hands them over. The timed loops alternate a 10 ms
 * run with Collect, so an answer injected in one round is there for the next round's run. A test
 * that calls TakeSent directly gets the frames before Collect sees them, and their ARP requests
 * stay unanswered.
 */
#include "tests/unit/tcpip/transport/udp_fixture.h"

#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/transport/udp_wire.h"
#include "tests/unit/support/inet_checksum.h"
#include "tests/unit/support/testmac/testmac.h"

namespace udptest {


// InetChecksum returns the complemented sum; complementing it again gives the plain sum, which can
// be passed as `start` to a further call, as the pseudo header's is before the datagram's.
std::uint16_t OnesSum(const Bytes& b, std::uint16_t start) {
  return static_cast<std::uint16_t>(~smtest::InetChecksum(b.data(), b.size(), start));
}

namespace {

Bytes Pseudo(const Ip& src, const Ip& dst, std::uint16_t length) {
  Bytes p(ipv4_wire::kPseudoSize);
  EXPECT_TRUE(ipv4_wire::EmitPseudo({src.addr(), dst.addr(), IPV4_PROTOCOL_UDP, length},
                                    nettest::MutViewOf(p)));
  return p;
}

}  // namespace

Bytes UdpDatagram(const UdpFields& f, const Bytes& payload) {
  const auto whole = static_cast<std::uint16_t>(udp_wire::kHeaderSize + payload.size());
  // Only a negative length means the real size; 0 is written as it stands, so a test can send a
  // Length of 0.
  const std::uint16_t length = f.length >= 0 ? static_cast<std::uint16_t>(f.length) : whole;
  Bytes d(udp_wire::kHeaderSize);
  // The checksum field starts as 0 and so adds nothing to the sum taken below; kNone leaves it
  // that way.
  EXPECT_TRUE(udp_wire::Emit({f.srcPort, f.dstPort, length, 0}, nettest::MutViewOf(d)));
  d.insert(d.end(), payload.begin(), payload.end());
  if (f.checksum == Checksum::kNone) return d;
  // The checksum covers what Length claims (as far as it was sent), or
  // every byte sent.
  const std::size_t covered = f.checksum == Checksum::kOverAll ? d.size() : std::min<std::size_t>(length, d.size());
  // With 28 bytes sent and a Length of 25, kRight sums 25 bytes and kOverAll 28. A Length of 65535
  // is capped at the 28 there are, though the pseudo header still carries 65535.
  const Bytes part(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(covered));
  const std::uint16_t pseudoLen = f.checksum == Checksum::kOverAll ? whole : length;
  std::uint16_t cs = static_cast<std::uint16_t>(~OnesSum(part, OnesSum(Pseudo(f.src, f.dst, pseudoLen))));
  // RFC 768: a computed 0 is sent as all ones (0 means none computed).
  if (cs == 0) cs = 0xFFFF;
  if (f.checksum == Checksum::kWrong) cs = static_cast<std::uint16_t>(cs ^ 0x0100);
  udp_wire::HeaderMut(nettest::MutViewOf(d)).SetChecksum(cs);
  return d;
}

Bytes UdpFrame(const UdpFields& f, const Bytes& payload) {
  nettest::Ipv4Fields ip;
  ip.src = f.src;
  ip.dst = f.dst;
  ip.protocol = IPV4_PROTOCOL_UDP;
  return nettest::EthFrame(f.dstMac, f.srcMac, TCPIP_ETHER_TYPE_IPV4,
                           nettest::Ipv4Packet(ip, UdpDatagram(f, payload)));
}

bool IsArp(const Bytes& frame) {
  const eth_wire::Header eth = nettest::EthOf(frame);
  return eth.Complete() && eth.Type() == TCPIP_ETHER_TYPE_ARP;
}

bool ParseUdp(const Bytes& frame, SentUdp* out) {
  const eth_wire::Header eth = nettest::EthOf(frame);
  const ipv4_wire::Header ip = nettest::Ipv4Of(frame);
  const tcpip_wire::View datagram = nettest::Ipv4PayloadOf(frame);
  const udp_wire::Header udp(datagram);
  if (!eth.Complete() || eth.Type() != TCPIP_ETHER_TYPE_IPV4 || !ip.Complete() ||
      ip.Protocol() != IPV4_PROTOCOL_UDP || !udp.Complete()) {
    return false;
  }
  out->dstMac = eth.Destination();
  out->src = nettest::IpOf(ip.Source());
  out->dst = nettest::IpOf(ip.Destination());
  out->ttl = ip.TimeToLive();
  out->srcPort = udp.SourcePort();
  out->dstPort = udp.DestinationPort();
  out->length = udp.Length();
  out->checksum = udp.Checksum();
  const Bytes d = nettest::BytesOf(datagram);
  // A sum that includes a correct checksum comes to 0xFFFF. The pseudo header takes the size of
  // the IPv4 payload, not the Length field, and a checksum of 0 counts as not ok.
  out->checksumOk = out->checksum != 0 &&
                    OnesSum(d, OnesSum(Pseudo(out->src, out->dst, static_cast<std::uint16_t>(d.size())))) == 0xFFFF;
  out->payload = nettest::BytesOf(datagram.From(udp_wire::kData));
  return true;
}

void UdpTest::SetUp() {
  NetTest::SetUp();
  neighbours_.clear();
  kept_.clear();
}

void UdpTest::AddNeighbour(const Ip& ip, const MAC_ADDR& mac) { neighbours_.push_back({ip, mac}); }

void UdpTest::Collect() {
  for (Bytes& f : TakeSent()) {
    const arp_wire::Packet arp = nettest::ArpOf(f);
    if (IsArp(f) && arp.Complete() && arp.Operation() == ARP_OPERATION_REQ) {
      const Ip target = nettest::IpOf(arp.TargetIp());
      bool answered = false;
      for (const Neighbour& n : neighbours_) {
        // No break after a match: an address added twice is answered once for each entry.
        if (!(n.ip == target)) continue;
        nettest::ArpFields a;
        a.op = ARP_OPERATION_RESP;
        a.sha = n.mac;
        a.spa = n.ip;
        // The request's sender becomes the reply's target, so the answer goes back to whoever
        // asked.
        a.tha = arp.SenderMac();
        a.tpa = nettest::IpOf(arp.SenderIp());
        Inject(nettest::EthFrame(a.tha, n.mac, TCPIP_ETHER_TYPE_ARP, nettest::ArpPacket(a)));
        answered = true;
      }
      if (answered) continue;
    }
    kept_.push_back(std::move(f));
  }
}

std::vector<Bytes> UdpTest::TakeAnswering() {
  Collect();
  std::vector<Bytes> out;
  // The swap empties kept_, so a frame is handed out once.
  out.swap(kept_);
  return out;
}

std::vector<SentUdp> UdpTest::Datagrams(const std::vector<Bytes>& frames) {
  std::vector<SentUdp> out;
  for (const Bytes& f : frames) {
    SentUdp d;
    if (ParseUdp(f, &d)) out.push_back(d);
  }
  return out;
}

bool UdpTest::RunUntilTrue(const std::function<bool()>& done, std::uint64_t maxMs) {
  // The condition is tested before time moves, so one that already holds costs no pass. With maxMs
  // 1000 the loop runs up to 101 steps, and the last one is followed by a final test.
  for (std::uint64_t t = 0; t <= maxMs; t += 10) {
    if (done()) return true;
    RunFor(10);
    Collect();
  }
  return done();
}

}  // namespace udptest

namespace udptest {

void UdpTest::RunAnswering(std::uint64_t ms) {
  // Time moves in whole steps: 25 ms runs as three, 30 ms in all.
  for (std::uint64_t t = 0; t < ms; t += 10) {
    RunFor(10);
    Collect();
  }
}

}  // namespace udptest
