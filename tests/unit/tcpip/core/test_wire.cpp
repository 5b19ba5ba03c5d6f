// The checked views every wire format is built on (reads and writes
// bounded by the length, big-endian fields), and the Ethernet header's view
// against an annotated frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "tcpip/core/eth_wire.h"
#include "tcpip/core/tcpip_wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The view borrows the vector's storage, so the vector must outlive it and must not grow or shrink
// while the view is in use.
tcpip_wire::View ViewOf(const Bytes& b) {
  return tcpip_wire::View(b.data(), static_cast<std::uint32_t>(b.size()));
}
tcpip_wire::MutView MutViewOf(Bytes& b) {
  return tcpip_wire::MutView(b.data(), static_cast<std::uint32_t>(b.size()));
}
bool SameMac(const MAC_ADDR& a, const MAC_ADDR& b) { return std::memcmp(a.v, b.v, 6) == 0; }

// ---- The base views -------------------------------------------------------------------------

TEST(WireViewTest, FieldsAreMostSignificantByteFirst) {
  const Bytes b = {0x12, 0x34, 0x56, 0x78, 0x9A};
  const tcpip_wire::View v = ViewOf(b);
  EXPECT_EQ(v.U8(4), 0x9A);
  // Fields may start at odd offsets: offset 1 joins 0x34 and 0x56 into 0x3456, high byte first.
  EXPECT_EQ(v.U16(1), 0x3456);
  EXPECT_EQ(v.U32(1), 0x3456789Au);

  Bytes out(5, 0);
  const tcpip_wire::MutView m = MutViewOf(out);
  m.SetU32(0, 0x12345678u);
  m.SetU8(4, 0x9A);
  EXPECT_EQ(out, b);
  // Overwrites the bytes 0x78 and 0x9A at offsets 3 and 4. The three before them must survive,
  // which shows that a 16-bit write touches exactly two bytes.
  m.SetU16(3, 0xBEEF);
  EXPECT_EQ(out, (Bytes{0x12, 0x34, 0x56, 0xBE, 0xEF}));
}

TEST(WireViewTest, NothingIsReadOrWrittenPastTheLength) {
  // The view covers the first four bytes of eight: the rest must never be
  // touched, whatever the offset (up to the 32-bit wrap).
  Bytes b = {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE};
  const tcpip_wire::View v(b.data(), 4);
  const tcpip_wire::MutView m(b.data(), 4);
  // Offset 3 leaves one byte inside, so even the shortest field tried here straddles the end; 4 is
  // the end itself and 5 lies beyond it. The last two catch a bounds check that adds first:
  // 0xFFFFFFFE + 2 wraps to 0 in 32 bits, which would pass as being within 4.
  for (std::uint32_t off : {3u, 4u, 5u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(off);
    EXPECT_EQ(v.U16(off), 0);
    EXPECT_EQ(v.U32(off), 0u);
    EXPECT_FALSE(v.Has(off, 2));
    std::uint8_t dst[2] = {9, 9};
    EXPECT_FALSE(v.Copy(off, dst, 2));
    EXPECT_EQ(dst[0], 9) << "nothing copied";
    // The setters return nothing, so a dropped write shows only in the comparison of the whole
    // buffer after the loop.
    m.SetU16(off, 0xABCD);
    m.SetU32(off, 0xABCDEF01u);
    EXPECT_FALSE(m.Put(off, dst, 2));
  }
  EXPECT_EQ(v.U8(3), 4);
  EXPECT_EQ(v.U8(4), 0);
  EXPECT_EQ(b, (Bytes{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
  // The rule is offset plus size at most the length: 4 + 0 fits in 4, while 5 + 0 does not,
  // although no byte is asked for.
  EXPECT_TRUE(v.Has(4, 0)) << "an empty field at the end is there";
  EXPECT_FALSE(v.Has(5, 0));
}

TEST(WireViewTest, SubViewsStayInside) {
  const Bytes b = {1, 2, 3, 4, 5};
  const tcpip_wire::View v = ViewOf(b);
  EXPECT_EQ(v.From(2).Length(), 3u);
  EXPECT_EQ(v.From(2).U8(0), 3);
  EXPECT_EQ(v.From(5).Length(), 0u);
  // An offset past the end gives an empty view instead of a length that wraps below zero.
  EXPECT_EQ(v.From(6).Length(), 0u);
  EXPECT_EQ(v.Prefix(2).Length(), 2u);
  EXPECT_EQ(v.Prefix(2).U8(2), 0) << "cut at the prefix";
  EXPECT_EQ(v.Prefix(99).Length(), 5u);
  Bytes w(5, 0);
  // From(3) leaves two bytes and Prefix(1) cuts them to one. The write must be dropped as a whole,
  // not stored by half, even though the vector has room for both bytes.
  MutViewOf(w).From(3).Prefix(1).SetU16(0, 0xFFFF);
  EXPECT_EQ(w, Bytes(5, 0)) << "two bytes do not fit a one-byte view";
  // No data means no bytes, whatever length is claimed.
  EXPECT_EQ(tcpip_wire::View(nullptr, 10).Length(), 0u);
  EXPECT_EQ(tcpip_wire::MutView(nullptr, 10).Length(), 0u);
}

// ---- The Ethernet header --------------------------------------------------------------------

// An ARP frame from 52:54:00:12:34:56 to 02:54:4d:41:43:01, with the
// first two bytes of its payload.
constexpr std::uint8_t kEthFrame[] = {
    0x02, 0x54, 0x4D, 0x41, 0x43, 0x01,  // destination
    0x52, 0x54, 0x00, 0x12, 0x34, 0x56,  // source
    0x08, 0x06,                          // EtherType: ARP
    0x00, 0x01,                          // payload
};
constexpr MAC_ADDR kDst = {{0x02, 0x54, 0x4D, 0x41, 0x43, 0x01}};
constexpr MAC_ADDR kSrc = {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};
const Bytes kEthBytes(std::begin(kEthFrame), std::end(kEthFrame));
// Copies from kEthBytes, so it must stay defined after it: objects at namespace scope in one file
// are initialised in order of definition.
const Bytes kEthHeader(kEthBytes.begin(), kEthBytes.begin() + eth_wire::kSize);

TEST(EthWireTest, Deconstruct) {
  const eth_wire::Header h(ViewOf(kEthBytes));
  EXPECT_TRUE(h.Complete());
  EXPECT_TRUE(SameMac(h.Destination(), kDst));
  EXPECT_TRUE(SameMac(h.Source(), kSrc));
  EXPECT_EQ(h.Type(), 0x0806);
  // 16 bytes of frame less the 14 of the header.
  EXPECT_EQ(h.Payload().Length(), 2u);
  EXPECT_EQ(h.Payload().U16(0), 1);
}

TEST(EthWireTest, Construct) {
  Bytes b(eth_wire::kSize, 0);
  const eth_wire::HeaderMut h(MutViewOf(b));
  h.SetDestination(kDst);
  h.SetSource(kSrc);
  h.SetType(0x0806);
  EXPECT_EQ(b, kEthHeader);
}

TEST(EthWireTest, Parse) {
  eth_wire::Fields f = {};
  ASSERT_TRUE(eth_wire::Parse(ViewOf(kEthBytes), &f));
  EXPECT_TRUE(SameMac(f.destination, kDst));
  EXPECT_TRUE(SameMac(f.source, kSrc));
  EXPECT_EQ(f.type, 0x0806);
}

TEST(EthWireTest, Emit) {
  // The filler is not zero, so a header byte that Emit left unwritten would differ from the
  // expected one.
  Bytes b(eth_wire::kSize, 0xEE);
  ASSERT_TRUE(eth_wire::Emit({kDst, kSrc, 0x0806}, MutViewOf(b)));
  EXPECT_EQ(b, kEthHeader);
}

TEST(EthWireTest, ShortBuffersAreNeitherParsedNorWrittenPastTheirEnd) {
  // The lengths cut the header at different places: nothing, the destination alone, both addresses
  // without a type, and half of the type.
  for (std::uint32_t n : {0u, 6u, 12u, 13u}) {
    SCOPED_TRACE(n);
    eth_wire::Fields f = {kDst, kSrc, 0x7777};
    EXPECT_FALSE(eth_wire::Parse(tcpip_wire::View(kEthFrame, n), &f));
    EXPECT_EQ(f.type, 0x7777) << "untouched";
    const eth_wire::Header h(tcpip_wire::View(kEthFrame, n));
    EXPECT_EQ(h.Type(), 0);
    // The source occupies bytes 6 to 11, so it is readable from a length of 12 on; a shorter view
    // gives the all-zero address.
    EXPECT_TRUE(SameMac(h.Source(), n >= 12 ? kSrc : MAC_ADDR{}));
    EXPECT_EQ(h.Payload().Length(), 0u);
    // The buffer has the full header size while the view claims only n bytes, so a write past the
    // view would land in the filler and be seen. At 12 both addresses would fit, yet Emit must
    // still write nothing.
    Bytes room(eth_wire::kSize, 0xEE);
    EXPECT_FALSE(eth_wire::Emit({kDst, kSrc, 0x0806}, tcpip_wire::MutView(room.data(), n)));
    EXPECT_EQ(room, Bytes(eth_wire::kSize, 0xEE)) << "nothing written";
  }
}

}  // namespace
