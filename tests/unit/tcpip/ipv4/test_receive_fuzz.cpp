// Mutated frames at the stack's receive entry: ARP packets and echo
// requests with flipped bytes, cut short or lengthened with junk. Nothing
// may crash, misuse the controller or leak, and whatever the board sends
// must be a well-formed answer to the frame that caused it.
#include <gtest/gtest.h>

#include <random>

#include "tcpip/ipv4/arp.h"
#include "tcpip/ipv4/icmp.h"
#include "tcpip/ipv4/ipv4.h"
#include "tests/unit/support/net/net_fixture.h"

namespace {

using namespace nettest;

class FuzzTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    Start();
  }
};

Bytes Mutate(Bytes f, std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: {  // flip a few bytes behind the Ethernet header
      const unsigned flips = 1 + rng() % 4;
      for (unsigned i = 0; i < flips && f.size() > 14; ++i) {
        f[14 + rng() % (f.size() - 14)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      break;
    }
    case 1:  // cut short
      f.resize(14 + rng() % (f.size() - 13));
      break;
    case 2:  // junk behind
      for (unsigned i = 0, n = rng() % 64; i < n; ++i) f.push_back(static_cast<std::uint8_t>(rng()));
      break;
    default:  // a field set to an extreme
      if (f.size() > 20) f[14 + rng() % 8] = (rng() & 1) ? 0xFF : 0x00;
      break;
  }
  return f;
}

// Checks a frame the board sent: an ARP reply or an echo reply whose
// checksums verify.
void CheckSent(const Bytes& s) {
  ASSERT_GE(s.size(), 42u);
  EXPECT_TRUE(SameMac(EthOf(s).Source(), kOurMac));
  const std::uint16_t type = EthOf(s).Type();
  if (type == TCPIP_ETHER_TYPE_ARP) {
    EXPECT_EQ(ArpOf(s).Operation(), ARP_OPERATION_RESP) << "only replies";
    EXPECT_EQ(IpOf(ArpOf(s).SenderIp()), kOurIp);
    return;
  }
  ASSERT_EQ(type, TCPIP_ETHER_TYPE_IPV4);
  ASSERT_EQ(s.size(), TCPIP_MAC_HEADER_SIZE + Ipv4Of(s).TotalLength());
  EXPECT_TRUE(Ipv4HeaderChecksumVerifies(s));
  EXPECT_EQ(IcmpOf(s).Type(), ICMP_TYPE_ECHO_REPLY);
  const tcpip_wire::View msg = Ipv4PayloadOf(s);
  EXPECT_TRUE(smtest::InetChecksumVerifies(msg.Data(), msg.Length()));
  EXPECT_EQ(IpOf(Ipv4Of(s).Source()), kOurIp);
}

TEST_F(FuzzTest, MutatedFramesNeverHurtTheBoard) {
  std::mt19937 rng(20261221);
  const Bytes seeds[] = {
      ArpFrame(ArpFields{}),
      EthFrame(kOurMac, kPeerMac, 0x0800,
               Ipv4Packet(Ipv4Fields{}, IcmpMessage(8, 0, 1, 1, Pattern(56)))),
      EthFrame(kOurMac, kPeerMac, 0x0800,
               Ipv4Packet(Ipv4Fields{.options = {1, 1, 1, 0}}, IcmpMessage(8, 0, 2, 2, Pattern(9)))),
      EthFrame(kOurMac, kPeerMac, 0x0800, Ipv4Packet(Ipv4Fields{}, IcmpMessage(8, 0, 3, 3, {}))),
  };
  unsigned answers = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes f = Mutate(seeds[rng() % 4], rng);
    if (f.size() > testmac::kMaxFrame) f.resize(testmac::kMaxFrame);
    ASSERT_TRUE(testmac::Inject(f));
    Pass();
    for (const Bytes& s : TakeSent()) {
      SCOPED_TRACE(round);
      CheckSent(s);
      ++answers;
    }
    if (HasFailure()) break;
    if (round % 1000 == 0) RunFor(1000, 100);  // let the timers run now and then
  }
  EXPECT_GT(answers, 1000u) << "mutations that keep a frame valid still get answers";
  // Still answering normally.
  EXPECT_EQ(Exchange(ArpFrame(ArpFields{})).size(), 1u);
}

}  // namespace
