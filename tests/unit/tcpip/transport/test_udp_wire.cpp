// The UDP header's view against one annotated fixture: deconstruct,
// construct, parse, emit, and the short buffers Parse and Emit refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "tcpip/transport/udp_wire.h"

namespace {

// 50000 -> 53, 20 bytes in all, checksum 0xABCD, then 12 bytes of data.
constexpr std::uint8_t kDatagram[] = {
    0xC3, 0x50,              // source port 50000
    0x00, 0x35,              // destination port 53
    0x00, 0x14,              // length 20
    0xAB, 0xCD,              // checksum
    1, 2, 3, 4, 5, 6, 7, 8,  // data
    9, 10, 11, 12,
};
// The header half of kDatagram as plain values: its length of 20 is 8 header bytes plus the 12 of
// data. A change to either must be made in both, since the parse and emit checks compare them in
// each direction.
constexpr udp_wire::Fields kFields = {50000, 53, 20, 0xABCD};

TEST(UdpWireTest, AccessorsReadTheFixture) {
  const udp_wire::Header h(tcpip_wire::View(kDatagram, sizeof kDatagram));
  ASSERT_TRUE(h.Complete());
  EXPECT_EQ(h.SourcePort(), 50000);
  EXPECT_EQ(h.DestinationPort(), 53);
  EXPECT_EQ(h.Length(), 20);
  EXPECT_EQ(h.Checksum(), 0xABCD);
}

TEST(UdpWireTest, SettersWriteTheFixture) {
  // Room for the header only, so the comparison below covers the first 8 bytes of kDatagram and
  // leaves its data out.
  std::uint8_t room[udp_wire::kHeaderSize] = {};
  const udp_wire::HeaderMut h(tcpip_wire::MutView(room, sizeof room));
  h.SetSourcePort(50000);
  h.SetDestinationPort(53);
  h.SetLength(20);
  h.SetChecksum(0xABCD);
  EXPECT_EQ(std::memcmp(room, kDatagram, sizeof room), 0);
}

TEST(UdpWireTest, ParseAndEmitRoundTheFixture) {
  udp_wire::Fields f{};
  ASSERT_TRUE(udp_wire::Parse(tcpip_wire::View(kDatagram, sizeof kDatagram), &f));
  EXPECT_EQ(f.sourcePort, kFields.sourcePort);
  EXPECT_EQ(f.destinationPort, kFields.destinationPort);
  EXPECT_EQ(f.length, kFields.length);
  EXPECT_EQ(f.checksum, kFields.checksum);

  std::uint8_t room[udp_wire::kHeaderSize] = {};
  ASSERT_TRUE(udp_wire::Emit(kFields, tcpip_wire::MutView(room, sizeof room)));
  EXPECT_EQ(std::memcmp(room, kDatagram, sizeof room), 0);
}

TEST(UdpWireTest, ShortBuffersAreRefusedWhole) {
  // Seeded with values unlike the fixture's, so that a Parse that stored a field before refusing
  // would show: sourcePort would read 50000, not 1.
  udp_wire::Fields f = {1, 2, 3, 4};
  EXPECT_FALSE(udp_wire::Parse(tcpip_wire::View(kDatagram, 7), &f));
  EXPECT_EQ(f.sourcePort, 1) << "untouched";
  // Five bytes end inside the length field, and the checksum at offsets 6 and 7 lies wholly
  // outside the view.
  const udp_wire::Header h(tcpip_wire::View(kDatagram, 5));
  EXPECT_FALSE(h.Complete());
  EXPECT_EQ(h.Checksum(), 0) << "a field not all there reads as 0";

  std::uint8_t room[7];
  // 0xEE occurs nowhere in the fixture's header, so even a single stored byte would be seen.
  std::memset(room, 0xEE, sizeof room);
  EXPECT_FALSE(udp_wire::Emit(kFields, tcpip_wire::MutView(room, sizeof room)));
  for (std::uint8_t b : room) EXPECT_EQ(b, 0xEE) << "nothing written";
}

}  // namespace
