// Discovery requests to the board's announcement (tests/fuzz/support/
// net_harness.h): each record of an input is the payload of a datagram to
// port 30303, which the scene sends from a discovery tool's port on the
// subnet (to the board, to the subnet's broadcast or the limited one),
// from another port, or to a board that has no address yet. A record that
// asks for fixed checksums starts with the request's 'D'.
//
// Besides what every frame the board sends must be (the interface's own
// record, to the subnet's broadcast): every record answers a request (one
// may wait for the controller's room; requests meanwhile share it), no
// datagram draws more than one, those from another port or to a board
// without an address none, and the listener stays open.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_mac.h"
#include "tcpip/ipv4/ipv4.h"
#include "tcpip/ipv4/ipv4_wire.h"
#include "tcpip/services/announce.h"
#include "tcpip/services/announce_wire.h"
#include "tcpip/transport/udp_wire.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/net_harness.h"
#include "tests/fuzz/support/net_udp.h"

namespace {

using fuzznet::Bytes;

constexpr MAC_ADDR kBroadcastMac = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr IPV4_ADDR kSubnetBroadcast = {.v = {192, 168, 77, 255}};
constexpr IPV4_ADDR kLimitedBroadcast = {.v = {255, 255, 255, 255}};
constexpr std::uint32_t kMessageAt = eth_wire::kSize + ipv4_wire::kMinSize + udp_wire::kHeaderSize;

struct Sender {
  std::uint16_t port;
  IPV4_ADDR to;  // the board's address or a broadcast (in a broadcast frame)
  bool mayAnswer;
};

Sender sender;
std::size_t records = 0;  // records sent since the record's datagram was made
// A request went to the board that no record has answered yet: the record
// may wait for the controller's room, and requests meanwhile share it.
bool requested = false;
// From the scene's set-up to its tear-down: the record of the start-up
// (the DHCP client off for a static address) is not the input's.
bool following = false;

using fuzznet::ViewOf;

void Observe(const Bytes& sent) {
  const eth_wire::Header eth(ViewOf(sent));
  const ipv4_wire::Header ip(eth.Payload());
  if (eth.Type() != TCPIP_ETHER_TYPE_IPV4 || !fuzzudp::IsAnnouncement(ip.Payload(), ip.Protocol())) return;
  if (!following) return;
  FUZZ_CHECK(requested, "a record no request asked for");
  requested = false;
  ++records;
}

void Requested(const std::uint8_t* message, std::size_t len) {
  requested = requested || (sender.mayAnswer && len != 0 && message[0] == announce_wire::kRequest);
}

Bytes Wrap(const std::uint8_t* bytes, std::size_t len) {
  records = 0;
  Requested(bytes, len);
  const bool unicast = sender.to.Val == fuzznet::kOurIp.Val;
  return fuzzudp::Datagram(fuzznet::kPeerMac, unicast ? fuzznet::Interface()->netMACAddr : kBroadcastMac,
                           fuzznet::kPeerIp, sender.to, sender.port, fuzzudp::kAnnouncePort, bytes, len);
}

void FixUp(Bytes& frame) {
  if (frame.size() <= kMessageAt) return;
  frame[kMessageAt] = announce_wire::kRequest;
  Requested(frame.data() + kMessageAt, frame.size() - kMessageAt);
}

void Check() {
  FUZZ_CHECK(records <= (sender.mayAnswer ? 1u : 0u), "one datagram drew %zu records", records);
  FUZZ_CHECK(TCPIP_ANNOUNCE_State()->sm == DISCOVERY_LISTEN, "the announcement stopped listening (state %u)",
             TCPIP_ANNOUNCE_State()->sm);
}

void From(const Sender& s) {
  sender = s;
  records = 0;
  requested = TCPIP_ANNOUNCE_RequestMask() != 0;
  following = true;
}

void TearDown() { following = false; }

void SetUpUnicast() { From({fuzzudp::kAnnouncePort, fuzznet::kOurIp, true}); }
void SetUpSubnet() { From({fuzzudp::kAnnouncePort, kSubnetBroadcast, true}); }
void SetUpLimited() { From({fuzzudp::kAnnouncePort, kLimitedBroadcast, true}); }
void SetUpOtherPort() { From({30304, kSubnetBroadcast, false}); }
void SetUpNoAddress() { From({fuzzudp::kAnnouncePort, kLimitedBroadcast, false}); }

constexpr fuzznet::Scene kScenes[] = {
    {"announce, to the board", fuzznet::kOurAddress, SetUpUnicast, FixUp, TearDown, Observe, Wrap, Check},
    {"announce, subnet broadcast", fuzznet::kOurAddress, SetUpSubnet, FixUp, TearDown, Observe, Wrap, Check},
    {"announce, limited broadcast", fuzznet::kOurAddress, SetUpLimited, FixUp, TearDown, Observe, Wrap, Check},
    {"announce, another port", fuzznet::kOurAddress, SetUpOtherPort, FixUp, TearDown, Observe, Wrap, Check},
    {"announce, no address yet", nullptr, SetUpNoAddress, FixUp, TearDown, Observe, Wrap, Check},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzznet::RunInput(data, size, kScenes, std::size(kScenes), 1000);
  return 0;
}
