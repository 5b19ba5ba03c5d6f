// The DHCP message's views against one annotated fixture of the head (op
// to chaddr): deconstruct, construct, parse, emit, short buffers; and the
// option writer.
#include <gtest/gtest.h>

#include <cstring>

#include "tcpip/services/dhcp_wire.h"

namespace {

// Seven rows of 4 bytes and the 16 of chaddr make 44 bytes. Multi-byte fields stand in network
// order, so the flags bytes 80 00 read as 0x8000.
constexpr std::uint8_t kHead[dhcp_wire::kHeadSize] = {
    0x02, 0x01, 0x06, 0x00,                          // op BOOTREPLY, htype 1, hlen 6, hops 0
    0xDE, 0xAD, 0xBE, 0xEF,                          // xid
    0x00, 0x03, 0x80, 0x00,                          // secs 3, flags: broadcast
    0x00, 0x00, 0x00, 0x00,                          // ciaddr
    0xC0, 0xA8, 0x4D, 0x32,                          // yiaddr 192.168.77.50
    0xC0, 0xA8, 0x4D, 0x01,                          // siaddr 192.168.77.1
    0x00, 0x00, 0x00, 0x00,                          // giaddr
    0x02, 0x54, 0x4D, 0x41, 0x43, 0x01,              // chaddr
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // the rest of chaddr
};

// The same head as values. The setter and emit tests compare their output with kHead byte for
// byte, so a change to either needs the matching change in the other. ciaddr and giaddr stay zero
// from the braces.
dhcp_wire::HeadFields Fields() {
  dhcp_wire::HeadFields f{};
  f.op = 2;
  f.htype = 1;
  f.hlen = 6;
  f.xid[0] = 0xDE;
  f.xid[1] = 0xAD;
  f.xid[2] = 0xBE;
  f.xid[3] = 0xEF;
  f.secs = 3;
  f.flags = dhcp_wire::kFlagBroadcast;
  f.yiaddr.v[0] = 192;
  f.yiaddr.v[1] = 168;
  f.yiaddr.v[2] = 77;
  f.yiaddr.v[3] = 50;
  f.siaddr.v[0] = 192;
  f.siaddr.v[1] = 168;
  f.siaddr.v[2] = 77;
  f.siaddr.v[3] = 1;
  f.chaddr = MAC_ADDR{{0x02, 0x54, 0x4D, 0x41, 0x43, 0x01}};
  return f;
}

TEST(DhcpWireTest, AccessorsReadTheFixture) {
  const dhcp_wire::Head h(tcpip_wire::View(kHead, sizeof kHead));
  ASSERT_TRUE(h.Complete());
  EXPECT_EQ(h.Op(), dhcp_wire::kOpReply);
  EXPECT_EQ(h.Htype(), 1);
  EXPECT_EQ(h.Hlen(), 6);
  // The byte order shows here: DE AD BE EF read in the wrong order would give 0xEFBEADDE.
  EXPECT_EQ(h.Xid().U32(0), 0xDEADBEEFu);
  EXPECT_EQ(h.Secs(), 3);
  EXPECT_EQ(h.Flags(), 0x8000);
  EXPECT_EQ(h.Yiaddr().v[3], 50);
  EXPECT_EQ(h.Siaddr().v[3], 1);
  EXPECT_EQ(h.Ciaddr().Val, 0u);
  EXPECT_EQ(h.Chaddr().U8(5), 0x01);
  // The view spans the whole 16-byte field although hlen says 6; the MAC fills indexes 0 to 5.
  EXPECT_EQ(h.Chaddr().Length(), 16u);
}

TEST(DhcpWireTest, SettersWriteTheFixture) {
  std::uint8_t room[dhcp_wire::kHeadSize];
  // With 0xEE in the room beforehand, a byte that no setter writes fails the comparison. Zero
  // fields must really be written, and so must the 10 bytes of chaddr behind the MAC.
  std::memset(room, 0xEE, sizeof room);
  const dhcp_wire::HeadMut h(tcpip_wire::MutView(room, sizeof room));
  const dhcp_wire::HeadFields f = Fields();
  h.SetOp(f.op);
  h.SetHtype(f.htype);
  h.SetHlen(f.hlen);
  h.SetHops(0);
  h.SetXid(f.xid);
  h.SetSecs(f.secs);
  h.SetFlags(f.flags);
  h.SetCiaddr(f.ciaddr);
  h.SetYiaddr(f.yiaddr);
  h.SetSiaddr(f.siaddr);
  h.SetGiaddr(f.giaddr);
  h.SetChaddr(f.chaddr);
  EXPECT_EQ(std::memcmp(room, kHead, sizeof room), 0);
}

TEST(DhcpWireTest, ParseAndEmitRoundTheFixture) {
  dhcp_wire::HeadFields f{};
  ASSERT_TRUE(dhcp_wire::Parse(tcpip_wire::View(kHead, sizeof kHead), &f));
  const dhcp_wire::HeadFields want = Fields();
  EXPECT_EQ(f.op, want.op);
  EXPECT_EQ(std::memcmp(f.xid, want.xid, 4), 0);
  EXPECT_EQ(f.flags, want.flags);
  EXPECT_EQ(f.yiaddr.Val, want.yiaddr.Val);
  EXPECT_EQ(std::memcmp(f.chaddr.v, want.chaddr.v, 6), 0);

  std::uint8_t room[dhcp_wire::kHeadSize];
  std::memset(room, 0xEE, sizeof room);
  ASSERT_TRUE(dhcp_wire::Emit(want, tcpip_wire::MutView(room, sizeof room)));
  EXPECT_EQ(std::memcmp(room, kHead, sizeof room), 0);
}

TEST(DhcpWireTest, ShortBuffersAreRefusedWhole) {
  dhcp_wire::HeadFields f{};
  // A value the fixture does not hold (its op is 2), so a partial parse would show.
  f.op = 9;
  // 33 bytes end 5 bytes into chaddr. The op byte is there to be read, so the refusal has to come
  // from the length alone.
  EXPECT_FALSE(dhcp_wire::Parse(tcpip_wire::View(kHead, 33), &f));
  EXPECT_EQ(f.op, 9) << "untouched";
  std::uint8_t room[dhcp_wire::kHeadSize - 1];
  std::memset(room, 0xEE, sizeof room);
  EXPECT_FALSE(dhcp_wire::Emit(Fields(), tcpip_wire::MutView(room, sizeof room)));
  for (std::uint8_t b : room) EXPECT_EQ(b, 0xEE);
}

TEST(DhcpWireTest, TheOptionWriterPutsWholeOptionsOnly) {
  // Exactly the message type (3 bytes), one address option (2 + 4) and the end mark (1).
  std::uint8_t room[10];
  std::memset(room, 0xEE, sizeof room);
  dhcp_wire::OptionWriter w(tcpip_wire::MutView(room, sizeof room));
  EXPECT_TRUE(w.PutU8(dhcp_wire::kOptMessageType, dhcp_wire::kDiscover));
  IPV4_ADDR a{};
  a.v[0] = 10;
  a.v[3] = 7;
  EXPECT_TRUE(w.PutAddress(dhcp_wire::kOptRequestedAddress, a));
  // 9 bytes are used by now. The refused option must leave the position and the last byte alone,
  // or the end mark below would not fit or the byte comparison would fail.
  EXPECT_FALSE(w.PutAddress(dhcp_wire::kOptServerId, a)) << "6 bytes do not fit in 1";
  EXPECT_TRUE(w.PutEnd());
  EXPECT_EQ(w.Length(), 10u);
  const std::uint8_t want[10] = {53, 1, 1, 50, 4, 10, 0, 0, 7, 255};
  EXPECT_EQ(std::memcmp(room, want, sizeof want), 0);
  EXPECT_FALSE(w.PutEnd()) << "full";
}

}  // namespace
