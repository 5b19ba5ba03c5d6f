#include "tests/unit/tcpip/transport/udp_fixture.h"

#include "tests/unit/testmac/testmac.h"

namespace udptest {

using nettest::Append;
using nettest::Get16;
using nettest::Put16;

std::uint16_t OnesSum(const Bytes& b, std::uint32_t start) {
  std::uint32_t sum = start;
  for (std::size_t i = 0; i < b.size(); i += 2) {
    const std::uint32_t hi = b[i];
    const std::uint32_t lo = i + 1 < b.size() ? b[i + 1] : 0;
    sum += (hi << 8) | lo;
  }
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

namespace {

Bytes Pseudo(const Ip& src, const Ip& dst, std::uint16_t length) {
  Bytes p;
  Append(p, src);
  Append(p, dst);
  p.push_back(0);
  p.push_back(17);
  Put16(p, length);
  return p;
}

}  // namespace

Bytes UdpDatagram(const UdpFields& f, const Bytes& payload) {
  const auto whole = static_cast<std::uint16_t>(8 + payload.size());
  const std::uint16_t length = f.length >= 0 ? static_cast<std::uint16_t>(f.length) : whole;
  Bytes d;
  Put16(d, f.srcPort);
  Put16(d, f.dstPort);
  Put16(d, length);
  Put16(d, 0);
  d.insert(d.end(), payload.begin(), payload.end());
  if (f.checksum == Checksum::kNone) return d;
  // The checksum covers what Length claims (as far as it was sent), or
  // every byte sent.
  const std::size_t covered = f.checksum == Checksum::kOverAll ? d.size() : std::min<std::size_t>(length, d.size());
  const Bytes part(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(covered));
  const std::uint16_t pseudoLen = f.checksum == Checksum::kOverAll ? whole : length;
  std::uint16_t cs = static_cast<std::uint16_t>(~OnesSum(part, OnesSum(Pseudo(f.src, f.dst, pseudoLen))));
  if (cs == 0) cs = 0xFFFF;
  if (f.checksum == Checksum::kWrong) cs = static_cast<std::uint16_t>(cs ^ 0x0100);
  d[6] = static_cast<std::uint8_t>(cs >> 8);
  d[7] = static_cast<std::uint8_t>(cs);
  return d;
}

Bytes UdpFrame(const UdpFields& f, const Bytes& payload) {
  nettest::Ipv4Fields ip;
  ip.src = f.src;
  ip.dst = f.dst;
  ip.protocol = 17;
  return nettest::EthFrame(f.dstMac, f.srcMac, 0x0800, nettest::Ipv4Packet(ip, UdpDatagram(f, payload)));
}

bool IsArp(const Bytes& frame) { return frame.size() >= 14 && Get16(frame, 12) == 0x0806; }

bool ParseUdp(const Bytes& frame, SentUdp* out) {
  if (frame.size() < 14 + 20 + 8 || Get16(frame, 12) != 0x0800 || frame[14 + 9] != 17) return false;
  const std::size_t ihl = (frame[14] & 0x0Fu) * 4u;
  const std::size_t total = Get16(frame, 16);
  const std::size_t u = 14 + ihl;
  if (14 + total > frame.size() || total < ihl + 8) return false;
  out->dstMac = nettest::MacAt(frame, 0);
  out->src = nettest::IpAt(frame, 14 + 12);
  out->dst = nettest::IpAt(frame, 14 + 16);
  out->ttl = frame[14 + 8];
  out->srcPort = Get16(frame, u);
  out->dstPort = Get16(frame, u + 2);
  out->length = Get16(frame, u + 4);
  out->checksum = Get16(frame, u + 6);
  const Bytes datagram(frame.begin() + static_cast<std::ptrdiff_t>(u),
                       frame.begin() + static_cast<std::ptrdiff_t>(14 + total));
  out->checksumOk = out->checksum != 0 &&
                    OnesSum(datagram, OnesSum(Pseudo(out->src, out->dst,
                                                     static_cast<std::uint16_t>(datagram.size())))) == 0xFFFF;
  out->payload.assign(datagram.begin() + 8, datagram.end());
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
    if (IsArp(f) && f.size() >= 14 + 28 && Get16(f, 14 + 6) == 1) {
      const Ip target = nettest::IpAt(f, 14 + 24);
      bool answered = false;
      for (const Neighbour& n : neighbours_) {
        if (!(n.ip == target)) continue;
        nettest::ArpFields a;
        a.op = 2;
        a.sha = n.mac;
        a.spa = n.ip;
        a.tha = nettest::MacAt(f, 14 + 8);
        a.tpa = nettest::IpAt(f, 14 + 14);
        Inject(nettest::EthFrame(a.tha, n.mac, 0x0806, nettest::ArpPacket(a)));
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
  for (std::uint64_t t = 0; t < ms; t += 10) {
    RunFor(10);
    Collect();
  }
}

}  // namespace udptest
