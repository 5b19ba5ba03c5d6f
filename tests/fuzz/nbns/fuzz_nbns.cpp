// NetBIOS name queries to the board's name service (tests/fuzz/support/
// net_harness.h): each record of an input is the payload of a datagram to
// port 137, which the scene sends from a station of the subnet (to the
// board or broadcast; from the service's port or a resolver's own), from
// beyond the subnet through the gateway, or to a board that has no
// address yet.
// A record that asks for fixed checksums gets the board's own name as its
// first question, so that the fuzzer's flags, counts, types and further
// questions meet a name the service knows.
//
// Besides what every frame the board sends must be (a positive answer to
// the asker, with its transaction, the board's name and address): no
// datagram draws more than one answer, and the scenes the service must
// ignore draw none.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_mac.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/ipv4/ipv4_wire.h"
#include "tcpip/services/nbns.h"
#include "tcpip/services/nbns_wire.h"
#include "tcpip/transport/udp_wire.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/net_harness.h"
#include "tests/fuzz/support/net_udp.h"

namespace {

using fuzznet::Bytes;

constexpr MAC_ADDR kBroadcastMac = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr MAC_ADDR kGatewayMac = {{0x52, 0x54, 0x00, 0x00, 0x00, 0x01}};
constexpr IPV4_ADDR kSubnetBroadcast = {.v = {192, 168, 77, 255}};
constexpr IPV4_ADDR kLimitedBroadcast = {.v = {255, 255, 255, 255}};
constexpr IPV4_ADDR kFarStation = {.v = {10, 20, 30, 40}};
constexpr std::uint32_t kMessageAt = eth_wire::kSize + ipv4_wire::kMinSize + udp_wire::kHeaderSize;

// Where the scene's datagrams come from and go to.
struct Sender {
  const char* what;
  MAC_ADDR mac;
  IPV4_ADDR ip;
  std::uint16_t port;
  IPV4_ADDR to;  // the board's address or a broadcast (in a broadcast frame)
  bool mayAnswer;
};

Sender sender;
std::size_t answers = 0;  // name service answers since the record's datagram was made

using fuzznet::ViewOf;

void Observe(const Bytes& sent) {
  const eth_wire::Header eth(ViewOf(sent));
  const ipv4_wire::Header ip(eth.Payload());
  const udp_wire::Header u(ip.Payload());
  if (eth.Type() == TCPIP_ETHER_TYPE_IPV4 && ip.Protocol() == IPV4_PROTOCOL_UDP && u.Complete() &&
      u.SourcePort() == fuzzudp::kNbnsPort) {
    ++answers;
  }
}

Bytes Wrap(const std::uint8_t* bytes, std::size_t len) {
  answers = 0;
  const bool unicast = sender.to.Val == fuzznet::kOurIp.Val;
  return fuzzudp::Datagram(sender.mac, unicast ? fuzznet::Interface()->netMACAddr : kBroadcastMac, sender.ip,
                           sender.to, sender.port, fuzzudp::kNbnsPort, bytes, len);
}

// The board's name, first-level encoded, as the first question's.
void FixUp(Bytes& frame) {
  if (frame.size() < kMessageAt + nbns_wire::kHeaderSize + nbns_wire::kEncodedNameSize) return;
  const tcpip_wire::MutView m(frame.data(), static_cast<std::uint32_t>(frame.size()));
  (void)nbns_wire::EmitName(fuzznet::Interface()->NetBIOSName, m.From(kMessageAt + nbns_wire::kHeaderSize));
}

void Check() {
  FUZZ_CHECK(answers <= (sender.mayAnswer ? 1u : 0u), "a datagram %s drew %zu answers", sender.what, answers);
  FUZZ_CHECK(NBNSState()->sm == NBNS_LISTEN, "the name service stopped listening (state %u)", NBNSState()->sm);
}

void From(const Sender& s) {
  sender = s;
  answers = 0;
}

void SetUpUnicast() { From({"from the subnet", fuzznet::kPeerMac, fuzznet::kPeerIp, fuzzudp::kNbnsPort, fuzznet::kOurIp, true}); }
void SetUpBroadcast() {
  From({"broadcast", fuzznet::kPeerMac, fuzznet::kPeerIp, fuzzudp::kNbnsPort, kSubnetBroadcast, true});
}
void SetUpFar() { From({"from beyond the subnet", kGatewayMac, kFarStation, fuzzudp::kNbnsPort, fuzznet::kOurIp, false}); }
// A resolver's query from a port of its own is answered to that port.
void SetUpClientPort() {
  From({"from a client's port", fuzznet::kPeerMac, fuzznet::kPeerIp, 40137, fuzznet::kOurIp, true});
}
void SetUpNoAddress() {
  From({"to a board without an address", fuzznet::kPeerMac, fuzznet::kPeerIp, fuzzudp::kNbnsPort, kLimitedBroadcast, false});
}

constexpr fuzznet::Scene kScenes[] = {
    {"NBNS from the subnet", fuzznet::kOurAddress, SetUpUnicast, FixUp, nullptr, Observe, Wrap, Check},
    {"NBNS broadcast", fuzznet::kOurAddress, SetUpBroadcast, FixUp, nullptr, Observe, Wrap, Check},
    {"NBNS from beyond the subnet", fuzznet::kOurAddress, SetUpFar, FixUp, nullptr, Observe, Wrap, Check},
    {"NBNS from a client's port", fuzznet::kOurAddress, SetUpClientPort, FixUp, nullptr, Observe, Wrap, Check},
    {"NBNS, no address yet", nullptr, SetUpNoAddress, FixUp, nullptr, Observe, Wrap, Check},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzznet::RunInput(data, size, kScenes, std::size(kScenes), 1000);
  return 0;
}
