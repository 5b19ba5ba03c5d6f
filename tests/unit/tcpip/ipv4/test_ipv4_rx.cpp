// The received IPv4 header: the validation ladder against hostile headers
// (each rejection moves its own counter), what an accepted header yields,
// and the read pointer behind options.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "tcpip/ipv4/ipv4.h"
#include "tests/unit/support/net/net_fixture.h"

namespace {

using namespace nettest;

class Ipv4RxTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    Start();
  }

  struct Result {
    bool ok = false;
    IPV4_ADDR local{};
    NODE_INFO remote{};
    std::uint8_t protocol = 0;
    std::uint16_t len = 0;
  };

  // Delivers the frame to the IPv4 header check directly, as the dispatch
  // does after the Ethernet header.
  Result Check(const Bytes& frame) {
    Result r;
    EXPECT_TRUE(testmac::Inject(frame));
    std::uint16_t type = 0;
    EXPECT_TRUE(MACGetHeader(If0()->hIfMac, &r.remote.MACAddr, &type));
    r.ok = TCPIP_IPV4_GetHeader(If0(), &r.local, &r.remote, &r.protocol, &r.len);
    return r;
  }
  static Bytes Frame(const Ipv4Fields& f, const Bytes& payload, bool pad = true) {
    return EthFrame(kOurMac, kPeerMac, 0x0800, Ipv4Packet(f, payload), pad);
  }
  static std::uint32_t Drops(IPV4_RX_DROP r) { return TCPIP_IPV4_DropCount(r); }
};

TEST_F(Ipv4RxTest, AnAcceptableHeader) {
  Ipv4Fields f;
  f.protocol = 17;
  const Result r = Check(Frame(f, Pattern(40)));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.local.Val, kOurIp.addr().Val);
  EXPECT_EQ(r.remote.IPAddr.Val, kPeerIp.addr().Val);
  EXPECT_EQ(r.protocol, 17);
  EXPECT_EQ(r.len, 40);
  EXPECT_EQ(TCPIP_IPV4_GetRxHeaderLen(If0()), 20);
  std::uint8_t first = 0;
  ASSERT_EQ(MACGetArray(If0()->hIfMac, &first, 1), 1);
  EXPECT_EQ(first, Pattern(40)[0]);
}

struct HeaderCase {
  const char* name;
  std::function<void(Ipv4Fields&)> change;
  std::size_t payload;
  IPV4_RX_DROP drop;  // IPV4_DROP_COUNT: accepted
};

TEST_F(Ipv4RxTest, HostileHeaders) {
  const HeaderCase cases[] = {
      {"version 6", [](Ipv4Fields& f) { f.versionIhl = 0x65; }, 8, IPV4_DROP_VERSION},
      {"version 0", [](Ipv4Fields& f) { f.versionIhl = 0x05; }, 8, IPV4_DROP_VERSION},
      {"IHL 0", [](Ipv4Fields& f) { f.versionIhl = 0x40; }, 8, IPV4_DROP_HEADER_LENGTH},
      {"IHL 1", [](Ipv4Fields& f) { f.versionIhl = 0x41; }, 8, IPV4_DROP_HEADER_LENGTH},
      {"IHL 2", [](Ipv4Fields& f) { f.versionIhl = 0x42; }, 8, IPV4_DROP_HEADER_LENGTH},
      {"IHL 3", [](Ipv4Fields& f) { f.versionIhl = 0x43; }, 8, IPV4_DROP_HEADER_LENGTH},
      {"IHL 4", [](Ipv4Fields& f) { f.versionIhl = 0x44; }, 8, IPV4_DROP_HEADER_LENGTH},
      {"IHL 15 in a short frame", [](Ipv4Fields& f) { f.versionIhl = 0x4F; }, 8,
       IPV4_DROP_HEADER_LENGTH},
      {"total length 0", [](Ipv4Fields& f) { f.totalLength = 0; }, 8,
       IPV4_DROP_TOTAL_LENGTH_SHORT},
      {"total length 19", [](Ipv4Fields& f) { f.totalLength = 19; }, 8,
       IPV4_DROP_TOTAL_LENGTH_SHORT},
      {"total length past the frame", [](Ipv4Fields& f) { f.totalLength = 1000; }, 8,
       IPV4_DROP_TOTAL_LENGTH_LONG},
      {"total length one past the frame", [](Ipv4Fields& f) { f.totalLength = 47; }, 8,
       IPV4_DROP_TOTAL_LENGTH_LONG},  // the padded frame holds 46 bytes
      {"bad checksum", [](Ipv4Fields& f) { f.badChecksum = true; }, 8, IPV4_DROP_CHECKSUM},
      {"more fragments, offset 0", [](Ipv4Fields& f) { f.fragment = 0x2000; }, 8,
       IPV4_DROP_FRAGMENT},
      {"offset 1", [](Ipv4Fields& f) { f.fragment = 0x0001; }, 8, IPV4_DROP_FRAGMENT},
      {"last fragment", [](Ipv4Fields& f) { f.fragment = 0x00B9; }, 8, IPV4_DROP_FRAGMENT},
      {"source 255.255.255.255", [](Ipv4Fields& f) { f.src = kBroadcast; }, 8,
       IPV4_DROP_SOURCE},
      {"source the subnet broadcast", [](Ipv4Fields& f) { f.src = kSubnetBroadcast; }, 8,
       IPV4_DROP_SOURCE},
      {"source multicast", [](Ipv4Fields& f) { f.src = Ip{{224, 0, 0, 1}}; }, 8,
       IPV4_DROP_SOURCE},
      {"source 239.255.255.250", [](Ipv4Fields& f) { f.src = Ip{{239, 255, 255, 250}}; }, 8,
       IPV4_DROP_SOURCE},
      // The frame fuzz target's finding: an echo request from the board's
      // own address was answered to the board itself.
      {"source the board's own address", [](Ipv4Fields& f) { f.src = kOurIp; }, 8, IPV4_DROP_SOURCE},
      {"source 127.0.0.1", [](Ipv4Fields& f) { f.src = Ip{{127, 0, 0, 1}}; }, 8, IPV4_DROP_SOURCE},
      {"source 127.255.255.254", [](Ipv4Fields& f) { f.src = Ip{{127, 255, 255, 254}}; }, 8,
       IPV4_DROP_SOURCE},
      {"destination another host", [](Ipv4Fields& f) { f.dst = Ip{{192, 168, 77, 99}}; }, 8,
       IPV4_DROP_DESTINATION},
      {"destination 0.0.0.0", [](Ipv4Fields& f) { f.dst = Ip{{0, 0, 0, 0}}; }, 8,
       IPV4_DROP_DESTINATION},
      // Accepted:
      {"don't fragment", [](Ipv4Fields& f) { f.fragment = 0x4000; }, 8, IPV4_DROP_COUNT},
      {"source 0.0.0.0", [](Ipv4Fields& f) { f.src = Ip{{0, 0, 0, 0}}; }, 8, IPV4_DROP_COUNT},
      {"destination 255.255.255.255", [](Ipv4Fields& f) { f.dst = kBroadcast; }, 8,
       IPV4_DROP_COUNT},
      {"destination the subnet broadcast", [](Ipv4Fields& f) { f.dst = kSubnetBroadcast; }, 8,
       IPV4_DROP_COUNT},
      {"destination 224.0.0.1", [](Ipv4Fields& f) { f.dst = Ip{{224, 0, 0, 1}}; }, 8,
       IPV4_DROP_COUNT},
      {"total length inside the padding", [](Ipv4Fields& f) { f.totalLength = 46; }, 8,
       IPV4_DROP_COUNT},
      {"a 1480-byte payload", [](Ipv4Fields&) {}, 1480, IPV4_DROP_COUNT},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ipv4Fields f;
    c.change(f);
    std::uint32_t before[IPV4_DROP_COUNT];
    for (int i = 0; i < IPV4_DROP_COUNT; ++i) before[i] = Drops(IPV4_RX_DROP(i));
    const Result r = Check(Frame(f, Pattern(c.payload)));
    EXPECT_EQ(r.ok, c.drop == IPV4_DROP_COUNT);
    // Exactly the case's counter moved, by one.
    for (int i = 0; i < IPV4_DROP_COUNT; ++i) {
      EXPECT_EQ(Drops(IPV4_RX_DROP(i)), before[i] + (i == c.drop ? 1u : 0u)) << "counter " << i;
    }
  }
}

// Replies go to the frame's source, so a group address there (broadcast,
// multicast, or any other with the group bit set) is refused before the
// header is read; an individual address beside it is a sender.
TEST_F(Ipv4RxTest, AGroupSourceAddressIsRefused) {
  const MAC_ADDR groups[] = {kBcastMac,
                             {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}},
                             {{0x93, 0x93, 0x93, 0x12, 0x35, 0x56}}};
  for (const MAC_ADDR& m : groups) {
    const std::uint32_t before = Drops(IPV4_DROP_SENDER_HARDWARE);
    EXPECT_FALSE(Check(EthFrame(kOurMac, m, 0x0800, Ipv4Packet(Ipv4Fields{}, Pattern(8)))).ok);
    EXPECT_EQ(Drops(IPV4_DROP_SENDER_HARDWARE), before + 1);
  }
  const MAC_ADDR individual = {{0x92, 0x93, 0x93, 0x12, 0x35, 0x56}};
  EXPECT_TRUE(Check(EthFrame(kOurMac, individual, 0x0800, Ipv4Packet(Ipv4Fields{}, Pattern(8)))).ok);
}

TEST_F(Ipv4RxTest, TruncatedFramesAndRunts) {
  const Bytes packet = Ipv4Packet(Ipv4Fields{}, Pattern(8));
  for (std::size_t keep : {0u, 1u, 10u, 19u}) {
    SCOPED_TRACE(keep);
    const std::uint32_t before = Drops(IPV4_DROP_SHORT);
    const Bytes cut(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_FALSE(Check(EthFrame(kOurMac, kPeerMac, 0x0800, cut, false)).ok);
    EXPECT_EQ(Drops(IPV4_DROP_SHORT), before + 1);
  }
  // A header whose total length claims more than the cut frame holds.
  const Bytes cut(packet.begin(), packet.begin() + 24);
  const std::uint32_t before = Drops(IPV4_DROP_TOTAL_LENGTH_LONG);
  EXPECT_FALSE(Check(EthFrame(kOurMac, kPeerMac, 0x0800, cut, false)).ok);
  EXPECT_EQ(Drops(IPV4_DROP_TOTAL_LENGTH_LONG), before + 1);
}

TEST_F(Ipv4RxTest, OptionsAreCoveredByTheChecksumAndSkipped) {
  Ipv4Fields f;
  f.options = {0x01, 0x01, 0x01, 0x00};  // NOP NOP NOP EOL
  f.protocol = 6;
  const Bytes payload = Pattern(12, 0x40);
  const Result r = Check(Frame(f, payload));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.len, 12);
  EXPECT_EQ(TCPIP_IPV4_GetRxHeaderLen(If0()), 24);
  std::uint8_t b[2] = {};
  ASSERT_EQ(MACGetArray(If0()->hIfMac, b, 2), 2);
  EXPECT_EQ(b[0], payload[0]);
  // Upper layers position themselves behind the header as received.
  TCPIP_IPV4_SetRxBuffer(If0(), 5);
  ASSERT_EQ(MACGetArray(If0()->hIfMac, b, 1), 1);
  EXPECT_EQ(b[0], payload[5]);

  // The same options with the checksum taken over 20 bytes only.
  Bytes p = Ipv4Packet(f, payload);
  smtest::StoreInetChecksum(p.data(), ipv4_wire::kMinSize, ipv4_wire::kHeaderChecksum);
  const std::uint32_t before = Drops(IPV4_DROP_CHECKSUM);
  EXPECT_FALSE(Check(EthFrame(kOurMac, kPeerMac, 0x0800, p)).ok);
  EXPECT_EQ(Drops(IPV4_DROP_CHECKSUM), before + 1);
}

TEST_F(Ipv4RxTest, WithoutAnAddressOnlyBroadcastsGetThrough) {
  TCPIP_STACK_DeInit();
  netConfig_.startFlags = TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON;
  Start();
  Ipv4Fields unicast;
  EXPECT_FALSE(Check(Frame(unicast, Pattern(8))).ok);
  Ipv4Fields bcast;
  bcast.dst = kBroadcast;
  EXPECT_TRUE(Check(Frame(bcast, Pattern(8))).ok);
  // 0.0.0.0 is no destination, though the interface's own address reads
  // so now (the frame fuzz target's finding: an echo request to it was
  // answered from 0.0.0.0).
  Ipv4Fields zero;
  zero.dst = Ip{{0, 0, 0, 0}};
  const std::uint32_t before = Drops(IPV4_DROP_DESTINATION);
  EXPECT_FALSE(Check(Frame(zero, Pattern(8))).ok);
  EXPECT_EQ(Drops(IPV4_DROP_DESTINATION), before + 1);
}

TEST_F(Ipv4RxTest, TheDispatchDropsWhatTheHeaderCheckRejects) {
  // Through the whole receive path: a fragment of an echo request is
  // released and gets no answer, and the next frame is read.
  Ipv4Fields frag;
  frag.fragment = 0x2000;
  Inject(Frame(frag, Pattern(8)));
  Inject(Frame(frag, Pattern(8)));
  Pass();
  EXPECT_EQ(testmac::Waiting(), 0u);
  EXPECT_TRUE(TakeSent().empty());
}

}  // namespace
