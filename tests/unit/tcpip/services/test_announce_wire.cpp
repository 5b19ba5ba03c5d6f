// The announcement record's view against one annotated fixture, the
// Ethernet image's 44-byte record: deconstruct (the fixed part's
// offsets), construct and emit, parse; the truncated field; short room and
// records that are not whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tcpip/services/announce_wire.h"

namespace {

constexpr std::uint8_t kRecord[] = {
    0x02,                                // the hardware address field
    0x02, 0x54, 0x4D, 0x41, 0x43, 0x01,  //   02:54:4d:41:43:01
    '\r', '\n',
    0x03,                                // the MAC type field
    'Q', 'E', 'L', '9', '0', '0', '0',   //   the driver's interface name
    '\r', '\n',
    0x04,                                // the host name field: the NetBIOS name,
    'D', 'U', 'R', 'E', 'D', 'U', 'Z', 'U', 'R', ' ', ' ', ' ', ' ', ' ', ' ',  // 15 characters
    '\r', '\n',
    0x05,                                // the IPv4 address field
    192, 168, 77, 2,
    '\r', '\n',
};
// The fields take 9 bytes for the hardware address, 10 for the MAC type, 18 for the host name and
// 7 for the IPv4 address, 44 together. A byte lost or added while editing the table stops the
// build here.
static_assert(sizeof kRecord == 44);

constexpr char kMacType[] = "QEL9000";
constexpr char kHostName[] = "DUREDUZUR      ";

// The two text pointers refer to arrays of static storage, so every copy of the returned struct
// stays usable. The lengths 7 and 15 leave out the terminating NUL, which is no part of the
// record.
announce_wire::Fields FixtureFields() {
  announce_wire::Fields f{};
  f.macAddr = MAC_ADDR{{0x02, 0x54, 0x4D, 0x41, 0x43, 0x01}};
  f.macType = reinterpret_cast<const std::uint8_t*>(kMacType);
  f.macTypeLength = 7;
  f.hostName = reinterpret_cast<const std::uint8_t*>(kHostName);
  f.hostNameLength = 15;
  f.ipv4Address.v[0] = 192;
  f.ipv4Address.v[1] = 168;
  f.ipv4Address.v[2] = 77;
  f.ipv4Address.v[3] = 2;
  return f;
}

std::string Text(const std::uint8_t* p, std::uint32_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST(AnnounceWireTest, TheFixedPartIsWhereTheOffsetsSay) {
  EXPECT_EQ(kRecord[announce_wire::kMacAddrType], announce_wire::kFieldMacAddr);
  EXPECT_EQ(std::memcmp(kRecord + announce_wire::kMacAddr, FixtureFields().macAddr.v, 6), 0);
  EXPECT_EQ(std::memcmp(kRecord + announce_wire::kMacAddrEnd, announce_wire::kTerminator, 2), 0);
  EXPECT_EQ(kRecord[announce_wire::kMacTypeType], announce_wire::kFieldMacType);
  EXPECT_EQ(Text(kRecord + announce_wire::kMacTypeText, 7), kMacType);
  // 22 bytes besides the two texts: 43 with the Wi-Fi image's "WRX700".
  EXPECT_EQ(announce_wire::Size(FixtureFields()), 44u);
  // Only the length changes while the pointer still names the 7-character text: the size comes
  // from the lengths, 22 + 6 + 15 = 43.
  announce_wire::Fields wifi = FixtureFields();
  wifi.macTypeLength = 6;
  EXPECT_EQ(announce_wire::Size(wifi), 43u);
}

TEST(AnnounceWireTest, EmitWritesTheFixtureAndParseReadsIt) {
  std::uint8_t room[64];
  // The fill value makes a stray write visible: the room is 20 bytes longer than the record, and
  // the byte at offset 44 must still hold it afterwards.
  std::memset(room, 0xEE, sizeof room);
  ASSERT_TRUE(announce_wire::Emit(FixtureFields(), tcpip_wire::MutView(room, sizeof room)));
  EXPECT_EQ(std::memcmp(room, kRecord, sizeof kRecord), 0);
  EXPECT_EQ(room[sizeof kRecord], 0xEE) << "nothing past the record";

  announce_wire::Fields f{};
  ASSERT_TRUE(announce_wire::Parse(tcpip_wire::View(kRecord, sizeof kRecord), &f));
  EXPECT_EQ(std::memcmp(f.macAddr.v, kRecord + 1, 6), 0);
  EXPECT_EQ(Text(f.macType, f.macTypeLength), kMacType);
  EXPECT_EQ(Text(f.hostName, f.hostNameLength), kHostName);
  EXPECT_EQ(f.ipv4Address.v[3], 2);
  EXPECT_FALSE(f.truncated);
}

// The extra field has no content, just its type byte and the two-byte terminator. It goes in at
// offset 9, moves the MAC type field from 9 to 12 and makes the record 44 + 3 = 47 bytes.
TEST(AnnounceWireTest, TheTruncatedFieldFollowsTheHardwareAddress) {
  announce_wire::Fields in = FixtureFields();
  in.truncated = true;
  std::uint8_t room[64];
  ASSERT_TRUE(announce_wire::Emit(in, tcpip_wire::MutView(room, sizeof room)));
  EXPECT_EQ(announce_wire::Size(in), 47u);
  EXPECT_EQ(room[9], announce_wire::kFieldTruncated);
  EXPECT_EQ(room[12], announce_wire::kFieldMacType);
  announce_wire::Fields out{};
  // The view ends exactly at the 47th byte, because Parse refuses a record with anything after the
  // address field.
  ASSERT_TRUE(announce_wire::Parse(tcpip_wire::View(room, 47), &out));
  EXPECT_TRUE(out.truncated);
  EXPECT_EQ(Text(out.macType, out.macTypeLength), kMacType);
}

TEST(AnnounceWireTest, ShortRoomAndBrokenRecordsAreRefusedWhole) {
  // One byte less than the record needs, the tightest room that must be refused.
  std::uint8_t room[43];
  std::memset(room, 0xEE, sizeof room);
  EXPECT_FALSE(announce_wire::Emit(FixtureFields(), tcpip_wire::MutView(room, sizeof room)));
  for (std::uint8_t b : room) ASSERT_EQ(b, 0xEE) << "nothing written";

  announce_wire::Fields f{};
  // A length that no record here contains, so a partial result written by a failing Parse would
  // show.
  f.macTypeLength = 99;
  EXPECT_FALSE(announce_wire::Parse(tcpip_wire::View(kRecord, sizeof kRecord - 1), &f));
  EXPECT_EQ(f.macTypeLength, 99u) << "untouched";
  std::uint8_t longer[sizeof kRecord + 1];
  std::memcpy(longer, kRecord, sizeof kRecord);
  longer[sizeof kRecord] = 0x05;
  EXPECT_FALSE(announce_wire::Parse(tcpip_wire::View(longer, sizeof longer), &f)) << "more after the address";
  std::uint8_t reordered[sizeof kRecord];
  std::memcpy(reordered, kRecord, sizeof kRecord);
  reordered[announce_wire::kMacTypeType] = announce_wire::kFieldHostName;
  EXPECT_FALSE(announce_wire::Parse(tcpip_wire::View(reordered, sizeof reordered), &f));
  std::uint8_t noEnd[sizeof kRecord];
  std::memcpy(noEnd, kRecord, sizeof kRecord);
  // Offset 17 is 9 bytes of the first field, the type byte and 7 characters of text. The next CR
  // LF is then the host name's own, which leaves no host name field to find.
  noEnd[17] = ' ';  // the MAC type's CR: its text now runs into the host name
  EXPECT_FALSE(announce_wire::Parse(tcpip_wire::View(noEnd, sizeof noEnd), &f));
}

}  // namespace
