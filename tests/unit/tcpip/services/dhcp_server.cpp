/*
 * Turns captured frames into decoded DHCP client messages, and builds server replies as complete
 * Ethernet frames. On the way in, frames pass the UDP parser, a port filter and the fixed-header
 * parser before their options are walked. On the way out, the option helpers produce byte strings
 * that are joined and appended behind a fixed part and cookie. No state is kept between calls.
 */
#include "tests/unit/tcpip/services/dhcp_server.h"

#include <cstring>

#include "tcpip/services/dhcp_wire.h"

namespace dhcptest {


// Gives 0 when option 53 is absent or not exactly one byte long, so a malformed type matches no
// real message type.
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
    const tcpip_wire::View v = nettest::ViewOf(m.udp.payload);
    dhcp_wire::HeadFields h{};
    // The whole fixed part must be present before the cookie is compared. A wrong cookie is only
    // recorded, and the message is still returned.
    if (!v.Has(0, dhcp_wire::kOptions) || !dhcp_wire::Parse(v, &h)) continue;
    m.op = h.op;
    std::memcpy(m.xid, h.xid, 4);
    m.flags = h.flags;
    m.ciaddr = nettest::IpOf(h.ciaddr);
    m.chaddr = h.chaddr;
    m.cookieOk = std::memcmp(v.Data() + dhcp_wire::kCookie, dhcp_wire::kMagicCookie, 4) == 0;
    const tcpip_wire::View opts = v.From(dhcp_wire::kOptions);
    for (std::uint32_t i = 0; i < opts.Length();) {
      const std::uint8_t code = opts.U8(i);
      if (code == dhcp_wire::kOptEnd) {
        m.ended = true;
        break;
      }
      if (code == dhcp_wire::kOptPad) {
        ++i;
        continue;
      }
      const std::uint8_t len = opts.U8(i + 1);
      if (!opts.Has(i + 2, len)) break;
      // A repeated option appears twice in the order list, while the map keeps its last value.
      m.order.push_back(code);
      m.options[code] = nettest::BytesOf(opts.From(i + 2).Prefix(len));
      // Skips code, length and value: a one-byte option 53 at offset 0 puts the next code at 3.
      i += 2u + len;
    }
    out.push_back(m);
  }
  return out;
}

// The length field is one byte, so a value may hold at most 255 bytes.
Bytes Opt(std::uint8_t code, const Bytes& value) {
  Bytes b = {code, static_cast<std::uint8_t>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

Bytes OptIp(std::uint8_t code, const Ip& ip) { return Opt(code, Bytes(ip.v, ip.v + 4)); }

// Network byte order: code 51 with 3600 (0x0E10) gives 51, 4, 0, 0, 14, 16.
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
  dhcp_wire::HeadFields h{};
  h.op = r.op;
  h.htype = dhcp_wire::kHtypeEthernet;
  h.hlen = 6;
  std::memcpy(h.xid, r.xid, 4);
  h.yiaddr = r.yiaddr.addr();
  h.siaddr = kServer.addr();
  h.chaddr = r.chaddr;
  Bytes m(dhcp_wire::kOptions, 0);
  EXPECT_TRUE(dhcp_wire::Emit(h, nettest::MutViewOf(m)));
  std::memcpy(m.data() + dhcp_wire::kCookie, dhcp_wire::kMagicCookie, 4);
  m.insert(m.end(), r.options.begin(), r.options.end());
  // Padding only lengthens the message; options that already reach past the requested size are
  // kept whole.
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
