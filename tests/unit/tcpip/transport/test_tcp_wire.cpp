// The TCP header's view over one annotated segment: deconstruct,
// construct, parse and emit, the short buffers it refuses, and the option
// walk with the lengths that end it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tcpip/transport/tcp_wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A SYN from port 49320 to port 80 with an MSS and a window-scale option.
const Bytes kSegment = {
    0xC0, 0xA8, 0x00, 0x50,  // source port 49320, destination port 80
    0x12, 0x34, 0x56, 0x78,  // sequence number
    0x9A, 0xBC, 0xDE, 0xF0,  // acknowledgement number
    0x70, 0x02,              // data offset 7 words (28 bytes), flags SYN
    0x72, 0x10,              // window 29200
    0xAB, 0xCD,              // checksum
    0x00, 0x05,              // urgent pointer 5
    0x02, 0x04, 0x05, 0xB4,  // MSS 1460
    0x01, 0x03, 0x03, 0x07,  // no-operation, window scale 7
};

// The fixed 20 bytes of kSegment as a record, so a change to either needs the same change in the
// other. DataOffset holds the raw byte 0x70, not a length, and the eight option bytes have no
// place here.
const TCP_HEADER kFields = {49320, 80, 0x12345678u, 0x9ABCDEF0u, 0x70, TCP_SYN, 29200, 0xABCD, 5};

// Built on the vector's own storage, so the vector must outlive the view and must not be resized
// while the view is in use.
tcpip_wire::View ViewOf(const Bytes& b) { return {b.data(), static_cast<std::uint32_t>(b.size())}; }

TEST(TcpWireTest, Deconstruct) {
  const tcp_wire::Header h(ViewOf(kSegment));
  ASSERT_TRUE(h.Complete());
  EXPECT_EQ(h.SourcePort(), 49320);
  EXPECT_EQ(h.DestPort(), 80);
  EXPECT_EQ(h.SeqNumber(), 0x12345678u);
  EXPECT_EQ(h.AckNumber(), 0x9ABCDEF0u);
  // The upper four bits of 0x70 give 7 words, and 7 * 4 = 28 bytes.
  EXPECT_EQ(h.HeaderLength(), 28u);
  EXPECT_EQ(h.Flags(), TCP_SYN);
  EXPECT_EQ(h.Window(), 29200);
  EXPECT_EQ(h.Checksum(), 0xABCD);
  EXPECT_EQ(h.UrgentPointer(), 5);
  // What is left of the header after its fixed part: 28 - 20 = 8.
  EXPECT_EQ(h.Options().Length(), 8u);
  EXPECT_EQ(h.Options().U8(0), tcp_wire::kOptionMss);
}

TEST(TcpWireTest, Construct) {
  Bytes room(tcp_wire::kMinSize, 0);
  const tcp_wire::HeaderMut w(tcpip_wire::MutView(room.data(), static_cast<std::uint32_t>(room.size())));
  w.SetSourcePort(49320);
  w.SetDestPort(80);
  w.SetSeqNumber(0x12345678u);
  w.SetAckNumber(0x9ABCDEF0u);
  // The setter takes the raw byte, unlike HeaderLength(), which answers in bytes. The header
  // therefore claims 28 bytes although the room ends after the fixed 20.
  w.SetDataOffset(0x70);
  w.SetFlags(TCP_SYN);
  w.SetWindow(29200);
  w.SetChecksum(0xABCD);
  w.SetUrgentPointer(5);
  // Comparing raw bytes also pins the network byte order, which a setter and getter that swapped
  // alike would hide.
  EXPECT_EQ(room, Bytes(kSegment.begin(), kSegment.begin() + tcp_wire::kMinSize));
}

TEST(TcpWireTest, Parse) {
  TCP_HEADER h{};
  ASSERT_TRUE(tcp_wire::Parse(ViewOf(kSegment), &h));
  EXPECT_EQ(h.SourcePort, kFields.SourcePort);
  EXPECT_EQ(h.DestPort, kFields.DestPort);
  EXPECT_EQ(h.SeqNumber, kFields.SeqNumber);
  EXPECT_EQ(h.AckNumber, kFields.AckNumber);
  EXPECT_EQ(h.DataOffset, kFields.DataOffset);
  EXPECT_EQ(h.Flags, kFields.Flags);
  EXPECT_EQ(h.Window, kFields.Window);
  EXPECT_EQ(h.Checksum, kFields.Checksum);
  EXPECT_EQ(h.UrgentPointer, kFields.UrgentPointer);
}

TEST(TcpWireTest, Emit) {
  Bytes room(tcp_wire::kMinSize, 0);
  // The checksum is written as given, not computed: 0xABCD has to come out unchanged.
  ASSERT_TRUE(tcp_wire::Emit(kFields, tcpip_wire::MutView(room.data(), static_cast<std::uint32_t>(room.size()))));
  EXPECT_EQ(room, Bytes(kSegment.begin(), kSegment.begin() + tcp_wire::kMinSize));
}

TEST(TcpWireTest, ShortBuffersAreRefused) {
  TCP_HEADER h = kFields;
  const Bytes shortSeg(kSegment.begin(), kSegment.begin() + 19);
  EXPECT_FALSE(tcp_wire::Parse(ViewOf(shortSeg), &h));
  EXPECT_EQ(h.SeqNumber, kFields.SeqNumber) << "a refused parse leaves the record alone";
  // One byte short of a header. The filler 0xEE occurs nowhere in the encoded fields, so even a
  // partial write would show.
  Bytes room(19, 0xEE);
  EXPECT_FALSE(tcp_wire::Emit(kFields, tcpip_wire::MutView(room.data(), 19)));
  EXPECT_EQ(room, Bytes(19, 0xEE));
}

TEST(TcpWireTest, OptionsStopAtTheHeaderLengthAndAtWhatIsThere) {
  // Data offset 15 claims 40 bytes of options; only 8 are there.
  Bytes seg = kSegment;
  seg[12] = 0xF0;
  EXPECT_EQ(tcp_wire::Header(ViewOf(seg)).Options().Length(), 8u);
  // Data offset 4: no options at all.
  seg[12] = 0x40;
  // Four words are 16 bytes, less than the fixed 20. The length has to end at zero, as an unsigned
  // 16 - 20 would wrap to a huge one.
  EXPECT_EQ(tcp_wire::Header(ViewOf(seg)).Options().Length(), 0u);
}

struct OptionCase {
  const char* name;
  Bytes options;
  // No-operation and end-of-list bytes are not listed here, since the walk consumes them without
  // yielding them.
  std::vector<std::uint8_t> kinds;  // what the walk yields, in order
};

class OptionWalkTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionWalkTest, YieldsTheOptionsUpToTheFirstThatCannotBeTrusted) {
  const OptionCase& c = GetParam();
  tcp_wire::OptionWalker walk(ViewOf(c.options));
  std::vector<std::uint8_t> kinds;
  std::uint8_t kind = 0;
  tcpip_wire::View data;
  while (walk.Next(&kind, &data)) kinds.push_back(kind);
  // Next() returns false for a proper end and for a bad length alike, so the kinds gathered before
  // it are what tells the cases apart.
  EXPECT_EQ(kinds, c.kinds);
}

// An option's length counts its kind and length bytes, so 2 is the least that is valid: 0 would
// never advance the walk, and 1 would take the length byte for the next kind. In
// RunningPastTheHeaderEnds the pair 4, 2 is whole, then kind 2 claims 6 bytes where 4 remain. In
// LengthByteMissing the last byte is a kind with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionWalkTest,
    ::testing::Values(
        OptionCase{"MssAndWindowScale", {2, 4, 5, 0xB4, 1, 3, 3, 7}, {2, 3}},
        OptionCase{"EndOfListStops", {1, 0, 2, 4, 5, 0xB4}, {}},
        OptionCase{"LengthZeroEnds", {8, 0, 2, 4, 5, 0xB4}, {}},
        OptionCase{"LengthOneEnds", {8, 1, 2, 4, 5, 0xB4}, {}},
        OptionCase{"RunningPastTheHeaderEnds", {4, 2, 2, 6, 5, 0xB4}, {4}},
        OptionCase{"LengthByteMissing", {1, 1, 1, 2}, {}},
        OptionCase{"SackPermittedThenMss", {4, 2, 2, 4, 5, 0xB4}, {4, 2}}),
    [](const ::testing::TestParamInfo<OptionCase>& i) { return i.param.name; });

}  // namespace
