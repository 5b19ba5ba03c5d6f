// The stack heap under the Ethernet image's own configuration (its module
// table, the web application): what is free after start-up, and how far
// the heaviest load the server meets takes it down: every record serving a
// large page to a slow reader at once, the controller busy on and off
// (packets wait in IPv4's retry queue while TCP goes on in copies of
// them), pings from hosts the ARP cache has not seen, and a fifth client
// that finds no free record. The figures depend on the size of pointers:
// run under qemu-mipsel they are the board's. Each run records them as
// test properties (heap_free_after_start, heap_lowest) and prints them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rondelk/app_config.h"
#include "tcpip/core/tcpip_heap.h"
#include "tcpip/ipv4/ipv4_packet.h"
#include "tests/unit/support/testmac/testmac.h"
#include "tests/unit/tcpip/services/http_fixture.h"

namespace {

using httptest::Options;
using httptest::Reply;

// At least this much of the heap stays free under any load.
constexpr std::size_t kMargin = 2048;

std::string LongPage() {
  std::string page;
  for (unsigned n = 0; page.size() < 12 * 1024; ++n) page += "<p>line " + std::to_string(n) + " of a long page</p>\n";
  return page;
}

class ImageHeap : public httptest::HttpTest {
 protected:
  ImageHeap() {
    site_ = {{"index.htm", "<html>home</html>"}, {"long.htm", LongPage()}};
    ownModules_ = TCPIP_STACK_MODULE_CONFIG_TBL;
    ownModuleCount_ = TCPIP_STACK_MODULE_CONFIG_TBL_COUNT;
  }
  static TCPIP_HEAP_HANDLE Heap() { return _TCPIP_IPV4_MemH(); }
};

TEST_F(ImageHeap, TheHeaviestLoadLeavesTwoKiBFreeAndTheHeapComesBack) {
  const std::size_t atStart = TCPIP_HEAP_FreeSize(Heap());
  TCPIP_HEAP_RestartLowestFreeSize(Heap());

  // A small window keeps every transmit FIFO full; the client reads what
  // comes at once, so that its slices below leave nothing unacknowledged.
  Options slow;
  slow.window = 600;
  tcptest::Peer peer[4] = {NewPeer(), NewPeer(), NewPeer(), NewPeer()};
  Reply reply[4];
  for (tcptest::Peer& p : peer) {
    ASSERT_TRUE(Connect(p));
    Send(p, "GET /long.htm HTTP/1.1\r\n\r\n");
  }
  tcptest::Peer fifth = NewPeer();
  EXPECT_FALSE(Connect(fifth)) << "every record is busy";
  for (int round = 0; round < 400; ++round) {
    // A controller that is busy a third of the time.
    testmac::script().txReady = round % 3 != 0;
    if (round % 25 == 0) {
      // Two full-size echoes from hosts not in the cache: their replies
      // wait for ARP, each holding a copy of the request's data.
      for (std::uint8_t k = 0; k < 2; ++k) {
        nettest::Ipv4Fields f;
        f.src = {{192, 168, 77, static_cast<std::uint8_t>(100 + 2 * (round / 25) + k)}};
        const auto seq = static_cast<std::uint16_t>(round + k);
        Inject(nettest::EthFrame(nettest::kOurMac, nettest::kPeerMac, 0x0800,
                                 nettest::Ipv4Packet(f, nettest::IcmpMessage(8, 0, 7, seq, nettest::Pattern(1400)))));
      }
    }
    for (int i = 0; i < 4; ++i) {
      if (!reply[i].finished) Collect(peer[i], &reply[i], 5, true, slow);
    }
  }
  // The rest, each to its end (a close that a slice above began completes
  // there; the records' sockets listening again is the fixture's check).
  testmac::script().txReady = true;
  for (int i = 0; i < 4; ++i) {
    if (!reply[i].finished) Collect(peer[i], &reply[i], 20000, true, slow);
    EXPECT_EQ(reply[i].Body().size(), LongPage().size()) << i;
  }
  Run(500);
  (void)testmac::TakeSent();

  const std::size_t lowest = TCPIP_HEAP_LowestFreeSize(Heap());
  RecordProperty("heap_free_after_start", static_cast<int>(atStart));
  RecordProperty("heap_lowest", static_cast<int>(lowest));
  std::printf("stack heap (%zu-byte pointers): %zu bytes free after start-up, %zu at the lowest\n", sizeof(void*),
              atStart, lowest);
  EXPECT_GE(lowest, kMargin);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), atStart) << "the heap is back at its baseline";
}

}  // namespace
