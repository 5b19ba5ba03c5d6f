// DNS replies to the board's client (tests/fuzz/support/net_harness.h):
// the board, at its static address with the gateway 192.168.77.1 as its
// DNS server, resolves a name (an A query, or an MX one), and each record
// of an input is a message from the server's port 53 to the port the query
// went from. A record that asks for fixed checksums also gets the query's
// identifier, so that the fuzzer's sections, names and records meet a
// client that is waiting.
//
// Besides what every frame the board sends must be: whatever the replies,
// the client's state is one it has, and an address it resolves is one a
// reply carried.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_mac.h"
#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/arp_wire.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/ipv4/ipv4_wire.h"
#include "tcpip/services/dns.h"
#include "tcpip/services/dns_wire.h"
#include "tcpip/transport/udp_wire.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/net_harness.h"
#include "tests/fuzz/support/net_udp.h"

namespace {

using fuzznet::Bytes;

constexpr char kName[] = "board.example";
constexpr IPV4_ADDR kServer = {.v = {192, 168, 77, 1}};
constexpr MAC_ADDR kServerMac = {{0x52, 0x54, 0x00, 0x00, 0x00, 0x01}};
constexpr std::uint32_t kMessageAt = eth_wire::kSize + ipv4_wire::kMinSize + udp_wire::kHeaderSize;

// The query under way, as the board sent it.
std::uint16_t queryId = 0;
std::uint16_t queryPort = 0;
bool queried = false;
// What the replies carried, for the resolved address.
std::vector<std::uint8_t> carried;

using fuzznet::ViewOf;

void Observe(const Bytes& sent) {
  const eth_wire::Header eth(ViewOf(sent));
  const ipv4_wire::Header ip(eth.Payload());
  const udp_wire::Header u(ip.Payload());
  if (eth.Type() != TCPIP_ETHER_TYPE_IPV4 || ip.Protocol() != IPV4_PROTOCOL_UDP || !u.Complete() ||
      u.DestinationPort() != fuzzudp::kDnsPort) {
    return;
  }
  queryId = dns_wire::Header(ip.Payload().From(udp_wire::kHeaderSize)).Id();
  queryPort = u.SourcePort();
  queried = true;
}

Bytes Wrap(const std::uint8_t* bytes, std::size_t len) {
  carried.insert(carried.end(), bytes, bytes + len);
  return fuzzudp::Datagram(kServerMac, fuzznet::Interface()->netMACAddr, kServer, fuzznet::Interface()->netIPAddr,
                           fuzzudp::kDnsPort, queryPort, bytes, len);
}

void FixUp(Bytes& frame) {
  if (frame.size() < kMessageAt + dns_wire::kHeaderSize) return;
  dns_wire::HeaderMut(tcpip_wire::MutView(frame.data(), static_cast<std::uint32_t>(frame.size())).From(kMessageAt))
      .SetId(queryId);
}

// The name asked for, the gateway's address answered to the board's ARP,
// and the query out.
void Resolve(DNS_RESOLVE_TYPE type) {
  queried = false;
  carried.clear();
  FUZZ_CHECK(DNSBeginUsage(TCPIP_STACK_IxToNet(0)) == DNS_RES_OK, "the DNS client is busy");
  (void)DNSResolve(kName, type);
  bool asked = false;
  for (int i = 0; i < 20 && !asked; ++i) {
    for (const Bytes& f : fuzznet::RunFor(10)) asked = asked || eth_wire::Header(ViewOf(f)).Type() == TCPIP_ETHER_TYPE_ARP;
  }
  FUZZ_CHECK(asked, "the DNS client never asked for its server's address");
  Bytes arp(ARP_PACKET_SIZE);
  const arp_wire::Fields reply = {ARP_HW_TYPE_ETHERNET, ARP_PROTOCOL_IPV4, 6, 4, ARP_OPERATION_RESP, kServerMac,
                                  kServer, fuzznet::Interface()->netMACAddr, fuzznet::Interface()->netIPAddr};
  (void)arp_wire::Emit(reply, tcpip_wire::MutView(arp.data(), static_cast<std::uint32_t>(arp.size())));
  (void)fuzznet::Exchange(fuzznet::EthFrame(fuzznet::Interface()->netMACAddr, kServerMac, TCPIP_ETHER_TYPE_ARP, arp));
  for (int i = 0; i < 20 && !queried; ++i) (void)fuzznet::RunFor(10);
  FUZZ_CHECK(queried, "the DNS client never sent its query");
}

void SetUpA() { Resolve(DNS_TYPE_A); }
void SetUpMx() { Resolve(DNS_TYPE_MX); }

void TearDown() { (void)DNSEndUsage(TCPIP_STACK_IxToNet(0)); }

void Check() {
  FUZZ_CHECK(DNSState() <= DNS_FAIL_SERVER_TMO, "the DNS client in state %u", DNSState());
  IPV4_ADDR got{};
  if (DNSIsResolved(kName, &got) != DNS_RES_OK) return;
  bool found = false;
  for (std::size_t i = 0; i + 4 <= carried.size() && !found; ++i)
    found = std::memcmp(carried.data() + i, got.v, 4) == 0;
  FUZZ_CHECK(found, "resolved to %u.%u.%u.%u, which no reply carried", got.v[0], got.v[1], got.v[2], got.v[3]);
}

constexpr fuzznet::Scene kScenes[] = {
    {"DNS A", fuzznet::kOurAddress, SetUpA, FixUp, TearDown, Observe, Wrap, Check},
    {"DNS MX", fuzznet::kOurAddress, SetUpMx, FixUp, TearDown, Observe, Wrap, Check},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzznet::RunInput(data, size, kScenes, std::size(kScenes), 1000);
  return 0;
}
