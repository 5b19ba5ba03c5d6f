#include "tests/unit/tcpip/services/dhcp_server.h"

#include <cstring>

namespace dhcptest {

using nettest::Append;
using nettest::Put16;

std::uint8_t Sent::Type() const {
  const auto it = options.find(53);
  return it != options.end() && it->second.size() == 1 ? it->second[0] : 0;
}

Ip Sent::Address(std::uint8_t code) const {
  const auto it = options.find(code);
  if (it == options.end() || it->second.size() != 4) return Ip{};
  return Ip{{it->second[0], it->second[1], it->second[2], it->second[3]}};
}

std::vector<Sent> Messages(const std::vector<Bytes>& frames) {
  std::vector<Sent> out;
  for (const Bytes& f : frames) {
    Sent m;
    if (!udptest::ParseUdp(f, &m.udp) || m.udp.srcPort != 68 || m.udp.dstPort != 67) continue;
    const Bytes& p = m.udp.payload;
    if (p.size() < 240) continue;
    m.op = p[0];
    std::memcpy(m.xid, p.data() + 4, 4);
    m.flags = nettest::Get16(p, 10);
    m.ciaddr = nettest::IpAt(p, 12);
    m.chaddr = nettest::MacAt(p, 28);
    m.cookieOk = p[236] == 99 && p[237] == 130 && p[238] == 83 && p[239] == 99;
    for (std::size_t i = 240; i < p.size();) {
      const std::uint8_t code = p[i];
      if (code == 255) {
        m.ended = true;
        break;
      }
      if (code == 0) {
        ++i;
        continue;
      }
      if (i + 1 >= p.size() || i + 2 + p[i + 1] > p.size()) break;
      m.order.push_back(code);
      m.options[code] = Bytes(p.begin() + static_cast<std::ptrdiff_t>(i + 2),
                              p.begin() + static_cast<std::ptrdiff_t>(i + 2 + p[i + 1]));
      i += 2u + p[i + 1];
    }
    out.push_back(m);
  }
  return out;
}

Bytes Opt(std::uint8_t code, const Bytes& value) {
  Bytes b = {code, static_cast<std::uint8_t>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

Bytes OptIp(std::uint8_t code, const Ip& ip) { return Opt(code, Bytes(ip.v, ip.v + 4)); }

Bytes OptU32(std::uint8_t code, std::uint32_t v) {
  return Opt(code, Bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

Bytes Type(std::uint8_t t) { return Opt(53, Bytes{t}); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes GoodOptions(std::uint8_t type, std::uint32_t lease) {
  return Join({Type(type), OptIp(54, kServer), OptU32(51, lease), OptIp(1, kMask), OptIp(3, kServer),
               Opt(6, Join({Bytes(kDns1.v, kDns1.v + 4), Bytes(kDns2.v, kDns2.v + 4)})), Bytes{255}});
}

Bytes ReplyFrame(const Reply& r) {
  Bytes m(236, 0);
  m[0] = r.op;
  m[1] = 1;
  m[2] = 6;
  std::memcpy(m.data() + 4, r.xid, 4);
  std::memcpy(m.data() + 16, r.yiaddr.v, 4);
  std::memcpy(m.data() + 20, kServer.v, 4);  // siaddr
  std::memcpy(m.data() + 28, r.chaddr.v, 6);
  m.insert(m.end(), {99, 130, 83, 99});
  m.insert(m.end(), r.options.begin(), r.options.end());
  if (m.size() < r.size) m.resize(r.size, 0);
  udptest::UdpFields u;
  u.src = kServer;
  u.srcMac = kServerMac;
  u.srcPort = 67;
  u.dstPort = r.dstPort;
  u.dst = r.unicast ? r.yiaddr : nettest::kBroadcast;
  u.dstMac = r.unicast ? nettest::kOurMac : r.dstMac;
  return udptest::UdpFrame(u, m);
}

}  // namespace dhcptest
