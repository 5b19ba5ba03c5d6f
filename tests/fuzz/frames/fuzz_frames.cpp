// Frames at the MAC's receive entry, through the stack's whole receive
// dispatch (ARP, IPv4, ICMP, TCP), one input being a scene and frames with the
// time between them (tests/fuzz/support/net_harness.h). Two targets share
// this file and their corpus format: fuzz_frames cuts every wait to one
// second, which keeps an input cheap; fuzz_frames_timed (FUZZ_LONG_WAITS)
// lets every wait run, up to the ARP cache's 20 minutes.
//
// A scene is where the board stands when the frames arrive: no socket
// open, with and without an address, then a TCP socket in each state the
// stack has (tests/fuzz/support/net_tcp.h; this TCP keeps no TIME-WAIT),
// and a UDP echo service (tests/fuzz/support/net_udp.h). The DHCP and DNS
// clients' replies have targets of their own (tests/fuzz/dhcp, dns).
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "tests/fuzz/support/net_harness.h"
#include "tests/fuzz/support/net_tcp.h"
#include "tests/fuzz/support/net_udp.h"

namespace {

using namespace fuzztcp;

constexpr fuzznet::Scene kScenes[] = {
    // The unit tests' fixture: a static address, nothing open.
    {"static address", fuzznet::kOurAddress, nullptr, nullptr, nullptr},
    // The image as it ships: the DHCP client on and no address yet.
    {"no address yet", nullptr, nullptr, nullptr, nullptr},
    {"TCP LISTEN", fuzznet::kOurAddress, SetUpListen, FixUp, TearDown, Observe},
    {"TCP SYN-SENT", fuzznet::kOurAddress, SetUpSynSent, FixUp, TearDown, Observe},
    {"TCP SYN-RECEIVED", fuzznet::kOurAddress, SetUpSynReceived, FixUp, TearDown, Observe},
    {"TCP ESTABLISHED", fuzznet::kOurAddress, SetUpEstablished, FixUp, TearDown, Observe},
    {"TCP ESTABLISHED (client)", fuzznet::kOurAddress, SetUpEstablishedClient, FixUp, TearDown, Observe},
    {"TCP FIN-WAIT-1", fuzznet::kOurAddress, SetUpFinWait1, FixUp, TearDown, Observe},
    {"TCP FIN-WAIT-2", fuzznet::kOurAddress, SetUpFinWait2, FixUp, TearDown, Observe},
    {"TCP CLOSE-WAIT", fuzznet::kOurAddress, SetUpCloseWait, FixUp, TearDown, Observe},
    {"TCP LAST-ACK", fuzznet::kOurAddress, SetUpLastAck, FixUp, TearDown, Observe},
    {"TCP CLOSING", fuzznet::kOurAddress, SetUpClosing, FixUp, TearDown, Observe},
    {"UDP echo", fuzznet::kOurAddress, fuzzudp::SetUpEcho, nullptr, fuzzudp::TearDownEcho, nullptr, nullptr,
     fuzzudp::Echo},
};

#ifdef FUZZ_LONG_WAITS
constexpr std::uint64_t kMaxGapMs = UINT64_MAX;
#else
constexpr std::uint64_t kMaxGapMs = 1000;
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzznet::RunInput(data, size, kScenes, std::size(kScenes), kMaxGapMs);
  return 0;
}
