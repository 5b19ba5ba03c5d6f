// Frames at the MAC's receive entry, through the stack's whole receive
// dispatch (ARP, IPv4, ICMP), one input being a scene and frames with the
// time between them (tests/fuzz/support/net_harness.h). Two targets share
// this file and their corpus format: fuzz_frames cuts every wait to one
// second, which keeps an input cheap; fuzz_frames_timed (FUZZ_LONG_WAITS)
// lets every wait run, up to the ARP cache's 20 minutes.
//
// A scene is where the board stands when the frames arrive. UDP and TCP
// join with their rows: a bound socket, a listening socket, and one
// connection in each TCP state, each reached by its set-up through the
// harness's Exchange, its fix-up writing the connection's sequence and
// acknowledgement numbers into the frames that ask for it.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "tests/fuzz/support/net_harness.h"

namespace {

constexpr fuzznet::Scene kScenes[] = {
    // The unit tests' fixture: a static address, nothing open.
    {"static address", fuzznet::kOurAddress, nullptr, nullptr, nullptr},
    // The image as it ships: the DHCP client on and no address yet.
    {"no address yet", nullptr, nullptr, nullptr, nullptr},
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
