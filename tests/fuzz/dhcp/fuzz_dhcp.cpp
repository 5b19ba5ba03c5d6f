// DHCP replies to the board's client (tests/fuzz/support/net_harness.h):
// each record of an input is the server's message (the BOOTP fixed part,
// the cookie and the options), sent from the server at 192.168.77.1, port
// 67, to the limited broadcast, port 68. A record that asks for fixed
// checksums also gets the client's transaction, its hardware address, the
// reply's op, hardware type and length and the cookie, so that the
// fuzzer's options meet a client that listens. The scenes are the client's
// waits: for an offer, for the acknowledgement of its request, bound, and
// renewing.
//
// Besides what every frame the board sends must be: whatever the replies,
// a bound interface holds an address a station can have on its subnet, a
// prefix mask and a gateway that is one station or none.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_mac.h"
#include "tcpip/ipv4/ipv4_wire.h"
#include "tcpip/services/dhcp.h"
#include "tcpip/services/dhcp_wire.h"
#include "tcpip/transport/udp_wire.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/net_harness.h"
#include "tests/fuzz/support/net_udp.h"

namespace {

using fuzznet::Bytes;

constexpr IPV4_ADDR kServer = {.v = {192, 168, 77, 1}};
constexpr IPV4_ADDR kOffered = {.v = {192, 168, 77, 50}};
constexpr IPV4_ADDR kMask = {.v = {255, 255, 255, 0}};
constexpr IPV4_ADDR kBroadcastIp = {.v = {255, 255, 255, 255}};
constexpr MAC_ADDR kServerMac = {{0x52, 0x54, 0x00, 0x00, 0x00, 0x01}};
constexpr MAC_ADDR kBroadcastMac = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr std::uint32_t kLease = 3600;
constexpr std::uint32_t kShortLease = 3;
// Where the DHCP message lies in the frames the target sends.
constexpr std::uint32_t kMessageAt = eth_wire::kSize + ipv4_wire::kMinSize + udp_wire::kHeaderSize;

// The client's last message: its transaction and its type.
std::uint8_t xid[4] = {};
std::uint8_t lastType = 0;
std::uint32_t lastCiaddr = 0;

using fuzznet::ViewOf;

std::uint8_t TypeOf(tcpip_wire::View m) {
  for (std::uint32_t at = dhcp_wire::kOptions; m.Has(at, 1);) {
    const std::uint8_t code = m.U8(at);
    if (code == dhcp_wire::kOptEnd) break;
    if (code == dhcp_wire::kOptPad) {
      ++at;
      continue;
    }
    if (code == dhcp_wire::kOptMessageType) return m.U8(at + 2);
    at += 2u + m.U8(at + 1);
  }
  return 0;
}

void Observe(const Bytes& sent) {
  const eth_wire::Header eth(ViewOf(sent));
  const ipv4_wire::Header ip(eth.Payload());
  if (eth.Type() != TCPIP_ETHER_TYPE_IPV4 || !fuzzudp::IsDhcpClientMessage(ip.Payload(), ip.Protocol())) return;
  const tcpip_wire::View m = ip.Payload().From(udp_wire::kHeaderSize);
  (void)m.Copy(dhcp_wire::kXid, xid, sizeof xid);
  lastType = TypeOf(m);
  lastCiaddr = m.U32(dhcp_wire::kCiaddr);
}

// The server's frame around a DHCP message.
Bytes Wrap(const std::uint8_t* bytes, std::size_t len) {
  return fuzzudp::Datagram(kServerMac, kBroadcastMac, kServer, kBroadcastIp, fuzzudp::kDhcpServerPort,
                           fuzzudp::kDhcpClientPort, bytes, len);
}

void FixUp(Bytes& frame) {
  if (frame.size() < kMessageAt + dhcp_wire::kOptions) return;
  const tcpip_wire::MutView m =
      tcpip_wire::MutView(frame.data(), static_cast<std::uint32_t>(frame.size())).From(kMessageAt);
  const dhcp_wire::HeadMut h(m);
  h.SetOp(dhcp_wire::kOpReply);
  h.SetHtype(dhcp_wire::kHtypeEthernet);
  h.SetHlen(6);
  h.SetXid(xid);
  h.SetChaddr(fuzznet::Interface()->netMACAddr);
  (void)m.Put(dhcp_wire::kCookie, dhcp_wire::kMagicCookie, sizeof dhcp_wire::kMagicCookie);
}

// A reply of the type with the options a good server gives.
Bytes Reply(std::uint8_t type, std::uint32_t lease) {
  Bytes m(dhcp_wire::kOptions, 0);
  const tcpip_wire::MutView v(m.data(), static_cast<std::uint32_t>(m.size()));
  const dhcp_wire::HeadMut h(v);
  h.SetYiaddr(kOffered);
  auto opt = [&m](std::uint8_t code, const Bytes& value) {
    m.push_back(code);
    m.push_back(static_cast<std::uint8_t>(value.size()));
    m.insert(m.end(), value.begin(), value.end());
  };
  auto ip = [](const IPV4_ADDR& a) { return Bytes{a.v[0], a.v[1], a.v[2], a.v[3]}; };
  opt(dhcp_wire::kOptMessageType, {type});
  opt(dhcp_wire::kOptServerId, ip(kServer));
  opt(dhcp_wire::kOptLeaseTime, {static_cast<std::uint8_t>(lease >> 24), static_cast<std::uint8_t>(lease >> 16),
                                 static_cast<std::uint8_t>(lease >> 8), static_cast<std::uint8_t>(lease)});
  opt(dhcp_wire::kOptSubnetMask, ip(kMask));
  opt(dhcp_wire::kOptRouter, ip(kServer));
  opt(dhcp_wire::kOptDnsServer, ip(kServer));
  m.push_back(dhcp_wire::kOptEnd);
  Bytes f = Wrap(m.data(), m.size());
  FixUp(f);
  fuzznet::FixChecksums(f);
  return f;
}

// Lets the client go on until it sends a message of the type.
void AwaitClient(std::uint8_t type, const char* what) {
  lastType = 0;
  for (int i = 0; i < 40 && lastType != type; ++i) (void)fuzznet::RunFor(100);
  FUZZ_CHECK(lastType == type, "scene: the client never sent its %s", what);
}

void SetUpSelecting() {
  std::memset(xid, 0, sizeof xid);
  lastType = 0;
  lastCiaddr = 0;
  for (int i = 0; i < 40 && lastType != dhcp_wire::kDiscover; ++i) (void)fuzznet::RunFor(100);
  FUZZ_CHECK(lastType == dhcp_wire::kDiscover, "scene: the client never sent its discover");
}

// The lease is the offer's.
void Request(std::uint32_t lease) {
  SetUpSelecting();
  (void)fuzznet::Exchange(Reply(dhcp_wire::kOffer, lease));
  if (lastType != dhcp_wire::kRequest) AwaitClient(dhcp_wire::kRequest, "request");
}

void SetUpRequesting() { Request(kLease); }

void Bind(std::uint32_t lease) {
  Request(lease);
  (void)fuzznet::Exchange(Reply(dhcp_wire::kAck, lease));
  for (int i = 0; i < 10 && !DHCPIsBound(TCPIP_STACK_IxToNet(0)); ++i) (void)fuzznet::RunFor(10);
  FUZZ_CHECK(DHCPIsBound(TCPIP_STACK_IxToNet(0)), "scene: the client did not bind");
}

void SetUpBound() { Bind(kLease); }

void SetUpRenewing() {
  Bind(kShortLease);
  // The lease is counted from v - v/32 seconds; then the client asks again.
  lastType = 0;
  for (int i = 0; i < 40 && !(lastType == dhcp_wire::kRequest && lastCiaddr != 0); ++i)
    (void)fuzznet::RunFor(1000);
  FUZZ_CHECK(lastType == dhcp_wire::kRequest && lastCiaddr != 0, "scene: the client never renewed");
}

std::uint32_t HostOrder(const IPV4_ADDR& a) {
  return static_cast<std::uint32_t>(a.v[0]) << 24 | static_cast<std::uint32_t>(a.v[1]) << 16 |
         static_cast<std::uint32_t>(a.v[2]) << 8 | a.v[3];
}

bool Unicast(const IPV4_ADDR& a) { return a.v[0] != 0 && a.v[0] != 127 && a.v[0] < 224; }

void CheckLease() {
  const TCPIP_NET_IF* pIf = fuzznet::Interface();
  if (!DHCPIsBound(TCPIP_STACK_IxToNet(0))) return;
  const IPV4_ADDR a = pIf->netIPAddr;
  const std::uint32_t mask = HostOrder(pIf->netMask);
  FUZZ_CHECK(mask != 0 && (~mask & (~mask + 1)) == 0, "bound with the mask %08x", mask);
  FUZZ_CHECK(Unicast(a), "bound to %u.%u.%u.%u", a.v[0], a.v[1], a.v[2], a.v[3]);
  const std::uint32_t host = HostOrder(a) & ~mask;
  FUZZ_CHECK(~mask <= 1u || (host != 0 && host != ~mask), "bound to %u.%u.%u.%u, its subnet's %s", a.v[0], a.v[1],
             a.v[2], a.v[3], host == 0 ? "own address" : "broadcast");
  const IPV4_ADDR g = pIf->netGateway;
  FUZZ_CHECK(g.Val == 0 || Unicast(g), "the gateway %u.%u.%u.%u", g.v[0], g.v[1], g.v[2], g.v[3]);
}

constexpr fuzznet::Scene kScenes[] = {
    {"DHCP selecting", nullptr, SetUpSelecting, FixUp, nullptr, Observe, Wrap, CheckLease},
    {"DHCP requesting", nullptr, SetUpRequesting, FixUp, nullptr, Observe, Wrap, CheckLease},
    {"DHCP bound", nullptr, SetUpBound, FixUp, nullptr, Observe, Wrap, CheckLease},
    {"DHCP renewing", nullptr, SetUpRenewing, FixUp, nullptr, Observe, Wrap, CheckLease},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzznet::RunInput(data, size, kScenes, std::size(kScenes), 1000);
  return 0;
}
