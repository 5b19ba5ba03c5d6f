// A scripted DHCP server for the client's tests: it reads the messages the
// board sends and builds replies byte by byte (RFC 2131, RFC 2132), every
// field settable, so a case changes only what it is about.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tests/unit/tcpip/transport/udp_fixture.h"

namespace dhcptest {

using nettest::Bytes;
using nettest::Ip;

inline constexpr Ip kServer = {{192, 168, 77, 1}};
inline constexpr Ip kOffered = {{192, 168, 77, 50}};
inline constexpr Ip kMask = {{255, 255, 255, 0}};
inline constexpr Ip kDns1 = {{192, 168, 77, 1}};
inline constexpr Ip kDns2 = {{192, 168, 77, 3}};
inline constexpr MAC_ADDR kServerMac = {{0x52, 0x54, 0x00, 0x00, 0x00, 0x01}};

// A message the board sent.
struct Sent {
  udptest::SentUdp udp;
  std::uint8_t op = 0;
  std::uint8_t xid[4] = {};
  std::uint16_t flags = 0;
  Ip ciaddr{};
  MAC_ADDR chaddr{};
  bool cookieOk = false;
  std::vector<std::uint8_t> order;              // option codes in the order sent
  std::map<std::uint8_t, Bytes> options;
  bool ended = false;                           // an end option came
  [[nodiscard]] std::uint8_t Type() const;
  [[nodiscard]] bool Has(std::uint8_t code) const { return options.count(code) != 0; }
  [[nodiscard]] Ip Address(std::uint8_t code) const;
};
// The DHCP messages (UDP 68 -> 67) among the frames.
[[nodiscard]] std::vector<Sent> Messages(const std::vector<Bytes>& frames);

// Options as bytes.
[[nodiscard]] Bytes Opt(std::uint8_t code, const Bytes& value);
[[nodiscard]] Bytes OptIp(std::uint8_t code, const Ip& ip);
[[nodiscard]] Bytes OptU32(std::uint8_t code, std::uint32_t v);
[[nodiscard]] Bytes Type(std::uint8_t t);
[[nodiscard]] Bytes Join(std::initializer_list<Bytes> parts);

// A reply: the fixed part from the fields, the cookie, the options as
// given (nothing added, not even the end option), zeros up to `size`.
struct Reply {
  std::uint8_t op = 2;
  std::uint8_t xid[4] = {};
  Ip yiaddr = kOffered;
  MAC_ADDR chaddr = nettest::kOurMac;
  Bytes options;
  std::size_t size = 300;
  // Where it goes: broadcast, or unicast to yiaddr and our hardware address.
  bool unicast = false;
  MAC_ADDR dstMac = nettest::kBcastMac;  // used when not unicast
  std::uint16_t dstPort = 68;
};
[[nodiscard]] Bytes ReplyFrame(const Reply& r);

// The options of a good offer (type 2) or acknowledgement (type 5) from
// kServer: type, server identifier, lease, mask, router, both DNS servers,
// end.
[[nodiscard]] Bytes GoodOptions(std::uint8_t type, std::uint32_t lease = 3600);

}  // namespace dhcptest
