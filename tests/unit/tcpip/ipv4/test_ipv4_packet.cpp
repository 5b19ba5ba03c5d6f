// The IPv4 header and pseudo header on the wire (their views against
// annotated bytes), and IPv4 transmit packets and their segment chains:
// reservation, the writable part, referenced payload, insertion order,
// reset, copy, the payload bound and running out of heap in the middle of
// a write.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tcpip/ipv4/ipv4.h"
#include "tests/unit/support/net/net_fixture.h"

namespace {

using namespace nettest;

// ---- The header on the wire -------------------------------------------------------------

// A datagram from 192.168.77.10 to 192.168.77.2 with one option (router
// alert) and four bytes of data. Every field of the fixed part is set and
// differs from its neighbours, so a field read or written at the wrong
// place shows.
constexpr std::uint8_t kIpv4Datagram[] = {
    0x46,                    // version 4, IHL 6 (24 bytes)
    0x10,                    // type of service
    0x00, 0x1C,              // total length 28
    0x1C, 0x46,              // identification
    0x40, 0x00,              // flags: don't fragment; offset 0
    0x40,                    // time to live 64
    0x01,                    // protocol: ICMP
    0x6E, 0x29,              // header checksum over the 24 header bytes
    0xC0, 0xA8, 0x4D, 0x0A,  // source 192.168.77.10
    0xC0, 0xA8, 0x4D, 0x02,  // destination 192.168.77.2
    0x94, 0x04, 0x00, 0x00,  // option: router alert (RFC 2113)
    0xDE, 0xAD, 0xBE, 0xEF,  // the upper layer's bytes
};
// IHL 6 counts 32-bit words, so the header is 6 * 4 = 24 bytes. The checksum covers the option
// too, which is why the tests sum 24 bytes and not the 20 of the fixed part.
constexpr std::uint32_t kIpv4FixtureHeaderLen = 24;

// The fixed part of the datagram above as a parsed record. The values are positional, so they
// follow the member order of IPV4_HEADER. Multi-byte numbers are in host order, and the option has
// no place here because the record ends with the destination address.
constexpr IPV4_HEADER kIpv4DatagramFields = {
    0x46, 0x10, 28, 0x1C46, 0x4000, 64, 1, 0x6E29,
    IPV4_ADDR{.v = {192, 168, 77, 10}}, IPV4_ADDR{.v = {192, 168, 77, 2}},
};

// Compares field by field, so a failure names the field that differs. A field added to IPV4_HEADER
// goes unchecked by the Parse test until it is added here.
void ExpectSameIpv4(const IPV4_HEADER& a, const IPV4_HEADER& b) {
  EXPECT_EQ(a.VersionIHL, b.VersionIHL);
  EXPECT_EQ(a.TypeOfService, b.TypeOfService);
  EXPECT_EQ(a.TotalLength, b.TotalLength);
  EXPECT_EQ(a.Identification, b.Identification);
  EXPECT_EQ(a.FragmentInfo, b.FragmentInfo);
  EXPECT_EQ(a.TimeToLive, b.TimeToLive);
  EXPECT_EQ(a.Protocol, b.Protocol);
  EXPECT_EQ(a.HeaderChecksum, b.HeaderChecksum);
  EXPECT_EQ(a.SourceAddress.Val, b.SourceAddress.Val);
  EXPECT_EQ(a.DestAddress.Val, b.DestAddress.Val);
}

const Bytes kIpv4Bytes(std::begin(kIpv4Datagram), std::end(kIpv4Datagram));
// Built from kIpv4Bytes, so it must stay below it: objects at namespace scope in one source file
// are initialized in the order of their definitions.
const Bytes kIpv4Fixed(kIpv4Bytes.begin(), kIpv4Bytes.begin() + ipv4_wire::kMinSize);

// Summed over the header with its checksum in place. This guards the fixture itself: an edit to
// one of its header bytes without a new checksum fails here and not only in the tests that rely on
// it.
TEST(Ipv4WireTest, TheFixtureHoldsItsOwnChecksum) {
  EXPECT_TRUE(smtest::InetChecksumVerifies(kIpv4Datagram, kIpv4FixtureHeaderLen));
}

TEST(Ipv4WireTest, Deconstruct) {
  const ipv4_wire::Header h(ViewOf(kIpv4Bytes));
  EXPECT_TRUE(h.Complete());
  EXPECT_EQ(h.VersionIhl(), 0x46);
  EXPECT_EQ(h.Version(), 4);
  EXPECT_EQ(h.HeaderLength(), 24u);
  EXPECT_EQ(h.TypeOfService(), 0x10);
  EXPECT_EQ(h.TotalLength(), 28);
  EXPECT_EQ(h.Identification(), 0x1C46);
  EXPECT_EQ(h.FragmentInfo(), ipv4_wire::kFlagDontFragment);
  EXPECT_EQ(h.TimeToLive(), 64);
  EXPECT_EQ(h.Protocol(), IPV4_PROTOCOL_ICMP);
  EXPECT_EQ(h.HeaderChecksum(), 0x6E29);
  EXPECT_EQ(IpOf(h.Source()), kPeerIp);
  EXPECT_EQ(IpOf(h.Destination()), kOurIp);
  EXPECT_EQ(BytesOf(h.Options()), (Bytes{0x94, 0x04, 0x00, 0x00}));
  EXPECT_EQ(BytesOf(h.Payload()), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

// Builds the datagram through the setters and compares all 28 bytes, so a setter that writes to
// the wrong offset or in the wrong byte order shows up. The buffer starts as zeros, which lets the
// checksum field count as 0 while the sum is taken; the checksum therefore has to be set last.
TEST(Ipv4WireTest, Construct) {
  Bytes b(sizeof kIpv4Datagram, 0);
  const ipv4_wire::HeaderMut h(MutViewOf(b));
  h.SetVersionIhl(0x46);
  h.SetTypeOfService(0x10);
  h.SetTotalLength(28);
  h.SetIdentification(0x1C46);
  h.SetFragmentInfo(ipv4_wire::kFlagDontFragment);
  h.SetTimeToLive(64);
  h.SetProtocol(IPV4_PROTOCOL_ICMP);
  h.SetSource(kPeerIp.addr());
  h.SetDestination(kOurIp.addr());
  ASSERT_TRUE(MutViewOf(b).Put(ipv4_wire::kOptions, kIpv4Datagram + ipv4_wire::kOptions, 4));
  ASSERT_TRUE(MutViewOf(b).Put(kIpv4FixtureHeaderLen, kIpv4Datagram + kIpv4FixtureHeaderLen, 4));
  // The checksum of the header as written, by the reference.
  h.SetHeaderChecksum(smtest::InetChecksum(b.data(), kIpv4FixtureHeaderLen));
  EXPECT_EQ(b, kIpv4Bytes);
}

TEST(Ipv4WireTest, Parse) {
  IPV4_HEADER h = {};
  ASSERT_TRUE(ipv4_wire::Parse(ViewOf(kIpv4Bytes), &h));
  ExpectSameIpv4(h, kIpv4DatagramFields);
}

// Emit stores the checksum found in the record and does not compute one: 0x6E29 was taken over 24
// bytes with the option, and only 20 are written here. The 0xEE fill would expose a byte that Emit
// skipped.
TEST(Ipv4WireTest, EmitWritesTheFixedPart) {
  Bytes b(ipv4_wire::kMinSize, 0xEE);
  ASSERT_TRUE(ipv4_wire::Emit(kIpv4DatagramFields, MutViewOf(b)));
  EXPECT_EQ(b, kIpv4Fixed);
}

// 19 is one byte short of the fixed part. With 9 and 19 bytes the time to live at offset 8 is
// inside the view, so a Parse that stored fields before checking the length would replace the 7
// with 64.
TEST(Ipv4WireTest, ShortBuffersAreNeitherParsedNorWrittenPastTheirEnd) {
  for (std::uint32_t n : {0u, 1u, 9u, 19u}) {
    SCOPED_TRACE(n);
    IPV4_HEADER h = kIpv4DatagramFields;
    h.TimeToLive = 7;
    EXPECT_FALSE(ipv4_wire::Parse(tcpip_wire::View(kIpv4Datagram, n), &h));
    EXPECT_EQ(h.TimeToLive, 7) << "untouched";
    // The block has the full 20 bytes although the view is given only n of them, so a write past
    // the view lands in the 0xEE fill and is seen, without leaving the block.
    Bytes room(ipv4_wire::kMinSize, 0xEE);
    EXPECT_FALSE(ipv4_wire::Emit(kIpv4DatagramFields, tcpip_wire::MutView(room.data(), n)));
    EXPECT_EQ(room, Bytes(ipv4_wire::kMinSize, 0xEE)) << "nothing written";
  }
}

// The options run from byte 20 to the header length, and the payload from the header length to the
// total length; both also stop at the end of the view. With IHL 15 the header claims 60 bytes, so
// over 28 bytes the options get 28 - 20 = 8 and the payload nothing. With IHL 2 the header length
// is 8, which leaves no options and 28 - 8 = 20 bytes of payload: the views bound lengths but do
// not reject a malformed header.
TEST(Ipv4WireTest, OptionsAndPayloadAreBoundedByTheBytesThereAndByTheLengths) {
  struct Case {
    const char* name;
    std::uint8_t versionIhl;
    std::uint16_t totalLength;
    std::uint32_t have;  // bytes of the fixture the view gets
    std::uint32_t options, payload;
  } cases[] = {
      {"as sent", 0x46, 28, 28, 4, 4},
      {"the data cut short", 0x46, 28, 26, 4, 2},
      {"a total length past the bytes", 0x46, 1000, 28, 4, 4},
      {"a total length below the header", 0x46, 22, 28, 4, 0},
      {"IHL 15 over 28 bytes", 0x4F, 28, 28, 8, 0},
      {"IHL 5: the option is data", 0x45, 28, 28, 0, 8},
      {"IHL 2", 0x42, 28, 28, 0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = kIpv4Bytes;
    const ipv4_wire::HeaderMut m(MutViewOf(b));
    m.SetVersionIhl(c.versionIhl);
    m.SetTotalLength(c.totalLength);
    // The view gets only the first c.have bytes of the edited copy. The header checksum is stale
    // after the edits, which does not matter here because the two lengths do not depend on it.
    const ipv4_wire::Header h(tcpip_wire::View(b.data(), c.have));
    EXPECT_EQ(h.Options().Length(), c.options);
    EXPECT_EQ(h.Payload().Length(), c.payload);
  }
}

// The pseudo header for an 8-byte UDP datagram from 192.168.77.2 to
// 192.168.77.10.
constexpr std::uint8_t kPseudoHeader[] = {
    0xC0, 0xA8, 0x4D, 0x02,  // source 192.168.77.2
    0xC0, 0xA8, 0x4D, 0x0A,  // destination 192.168.77.10
    0x00,                    // zero
    0x11,                    // protocol: UDP
    0x00, 0x08,              // UDP length
};
// Ties the annotated bytes to the size used for the buffers below: 4 + 4 + 1 + 1 + 2 = 12.
static_assert(sizeof kPseudoHeader == ipv4_wire::kPseudoSize);

TEST(Ipv4WireTest, EmitThePseudoHeader) {
  Bytes b(ipv4_wire::kPseudoSize, 0xEE);
  ASSERT_TRUE(
      ipv4_wire::EmitPseudo({kOurIp.addr(), kPeerIp.addr(), IPV4_PROTOCOL_UDP, 8}, MutViewOf(b)));
  EXPECT_EQ(b, Bytes(std::begin(kPseudoHeader), std::end(kPseudoHeader)));
  // Eleven bytes is one short of the pseudo header, so nothing at all may be written, not even the
  // addresses that would fit.
  Bytes room(ipv4_wire::kPseudoSize, 0xEE);
  EXPECT_FALSE(ipv4_wire::EmitPseudo({kOurIp.addr(), kPeerIp.addr(), IPV4_PROTOCOL_UDP, 8},
                                     tcpip_wire::MutView(room.data(), 11)));
  EXPECT_EQ(room, Bytes(ipv4_wire::kPseudoSize, 0xEE)) << "nothing written";
}

// ---- Transmit packets ---------------------------------------------------------------------

struct SegView {
  std::uint8_t type;
  std::uint8_t memory;
  std::uint16_t size;
  std::uint16_t len;
};

// Each test gets a started stack and builds packets on the stack's own heap. Packets made with
// New() belong to the fixture, while a packet a test allocates itself must be freed by that test.
// The static helpers read the segment chain directly, so the tests can compare it with the
// counters the packet keeps.
class PacketTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    Start();
  }
  void TearDown() override {
    // The packets go back before the base class tears down, because the heap baseline is checked
    // when a test ends and a packet still held would count as a leak.
    for (IPV4_PACKET* p : packets_) TCPIP_IPV4_FreePacket(p);
    NetTest::TearDown();
  }

  // The defaults describe a UDP header: 8 bytes with its checksum at offset 6. Passing 0 leaves
  // the packet without an upper-layer header segment. Failures are reported with EXPECT because
  // the fatal ASSERT macros cannot be used in a function that returns a value.
  IPV4_PACKET* New(std::uint16_t ulhLen = 8) {
    IPV4_PACKET* p = TCPIP_IPV4_AllocateTxPacket(If0(), nullptr, nullptr);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return nullptr;
    // Recorded before the upper-layer header is added, so the packet is freed even if that step
    // fails.
    packets_.push_back(p);
    if (ulhLen != 0) {
      EXPECT_NE(TCPIP_IPV4_PutUpperLayerHeader(p, nullptr, ulhLen, IPV4_PROTOCOL_UDP, 6), nullptr);
    }
    return p;
  }

  // Walks the chain from the segment embedded in the packet, which is the IPv4 header, through the
  // nextSegment links.
  static std::vector<SegView> Chain(IPV4_PACKET* p) {
    std::vector<SegView> v;
    for (const IPV4_DATA_SEGMENT_HEADER* s = &p->payload; s != nullptr; s = s->nextSegment) {
      v.push_back({s->segmentType, s->memory, s->segmentSize, s->segmentLen});
      // Stops a chain that was linked into a loop, so the test fails on the count instead of
      // hanging.
      if (v.size() > 200) break;
    }
    return v;
  }
  static std::vector<SegView> PayloadSegs(IPV4_PACKET* p) {
    std::vector<SegView> v;
    for (const SegView& s : Chain(p)) {
      if (s.type == TYPE_IPV4_UPPER_LAYER_PAYLOAD) v.push_back(s);
    }
    return v;
  }
  // The payload bytes in chain order.
  static Bytes Payload(IPV4_PACKET* p) {
    Bytes b;
    for (const IPV4_DATA_SEGMENT_HEADER* s = &p->payload; s != nullptr; s = s->nextSegment) {
      // A reserved segment that has not been written yet has length 0 and adds nothing.
      if (s->segmentType == TYPE_IPV4_UPPER_LAYER_PAYLOAD && s->segmentLen != 0) {
        b.insert(b.end(), s->dataLocation, s->dataLocation + s->segmentLen);
      }
    }
    return b;
  }
  // Writes without reserving first and returns how many bytes were taken, which can be fewer than
  // asked. The size is narrowed to 16 bits, so b must stay below 65536 bytes.
  static std::uint16_t Put(IPV4_PACKET* p, const Bytes& b) {
    return TCPIP_IPV4_PutArrayHelper(p, b.data(), IPV4_SEGMENT_MEMORY_RAM,
                                     static_cast<std::uint16_t>(b.size()));
  }
  // Adds up the lengths in the chain, independently of payloadLen, so that the two can be checked
  // against each other.
  static std::uint32_t SumLens(IPV4_PACKET* p) {
    std::uint32_t n = 0;
    for (const SegView& s : PayloadSegs(p)) n += s.len;
    return n;
  }

  std::vector<IPV4_PACKET*> packets_;
};

// Without an upper-layer header the chain is just the embedded segment, and that segment points at
// the wire header inside the same packet. There is no writable part until something is reserved.
TEST_F(PacketTest, AFreshPacket) {
  IPV4_PACKET* p = New(0);
  const auto c = Chain(p);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].type, TYPE_IPV4_HEADER);
  EXPECT_EQ(c[0].memory, IPV4_SEGMENT_MEMORY_RAM);
  EXPECT_EQ(c[0].len, 20);
  EXPECT_EQ(p->payload.dataLocation, p->ipv4HeaderWire);
  EXPECT_EQ(p->flags.addressType, IP_ADDRESS_TYPE_IPV4);
  EXPECT_EQ(p->upperLayerChecksumOffset, IPV4_NO_UPPER_CHECKSUM);
  EXPECT_EQ(p->payloadLen, 0);
  EXPECT_EQ(p->netIfH, If0());
  EXPECT_EQ(TCPIP_IPV4_GetDataSegmentByType(p, TYPE_IPV4_BEGINNING_OF_WRITABLE_PART), nullptr);
}

TEST_F(PacketTest, TenBytesReserveASixtyFourByteSegment) {
  IPV4_PACKET* p = New();
  // The result is the room now available, not the amount asked for: a request for 10 bytes takes a
  // whole 64-byte segment.
  EXPECT_EQ(TCPIP_IPV4_IsTxPutReady(p, 10), 64);
  const auto segs = PayloadSegs(p);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].size, 64);
  EXPECT_EQ(segs[0].memory, IPV4_SEGMENT_MEMORY_DYNAMIC);
  // Asking again within the room allocates nothing more.
  EXPECT_EQ(TCPIP_IPV4_IsTxPutReady(p, 64), 64);
  EXPECT_EQ(PayloadSegs(p).size(), 1u);
}

TEST_F(PacketTest, ReservedSpaceIsFilledBeforeAnythingNewIsTaken) {
  IPV4_PACKET* p = New();
  ASSERT_EQ(TCPIP_IPV4_IsTxPutReady(p, 10), 64);
  const Bytes first = Pattern(60, 1);
  ASSERT_EQ(Put(p, first), 60);
  // 4 bytes left in the first segment: a second 64-byte segment is reserved.
  EXPECT_EQ(TCPIP_IPV4_IsTxPutReady(p, 10), 68);
  ASSERT_EQ(PayloadSegs(p).size(), 2u);
  const std::size_t heapBefore = TCPIP_HEAP_FreeSize(Heap());
  const Bytes next = Pattern(10, 100);
  EXPECT_EQ(Put(p, next), 10);
  // 4 bytes close the first segment, 6 go into the reserved one: no third.
  const auto segs = PayloadSegs(p);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].len, 64);
  EXPECT_EQ(segs[1].len, 6);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), heapBefore);
  Bytes all = first;
  all.insert(all.end(), next.begin(), next.end());
  EXPECT_EQ(Payload(p), all);
  EXPECT_EQ(p->payloadLen, 70);
  // The length for the IP layer includes the upper-layer header: 70 + 8 = 78.
  EXPECT_EQ(TCPIP_IPV4_GetPayloadLength(p), 78);
}

// Rounding small reservations up to 64 bytes keeps a byte-wise writer from paying for a segment
// header with each byte. The heap bound allows 40 bytes of overhead for each of the 16 segments,
// 16 * 104 = 1664 bytes in all.
TEST_F(PacketTest, AByteAtATimeWriterPaysOneSegmentPerSixtyFourBytes) {
  IPV4_PACKET* p = New();
  const std::size_t heapBefore = TCPIP_HEAP_FreeSize(Heap());
  const Bytes data = Pattern(1000, 3);
  for (std::uint8_t b : data) {
    ASSERT_GE(TCPIP_IPV4_IsTxPutReady(p, 1), 1);
    ASSERT_EQ(TCPIP_IPV4_PutArrayHelper(p, &b, IPV4_SEGMENT_MEMORY_RAM, 1), 1);
  }
  EXPECT_EQ(Payload(p), data);
  EXPECT_EQ(PayloadSegs(p).size(), 16u);  // ceil(1000 / 64)
  // 16 segments of 64 bytes and their headers, far from the heap's end.
  EXPECT_LE(heapBefore - TCPIP_HEAP_FreeSize(Heap()), 16u * (64 + 40));
  // Without reserving, a writer past its space still grows by 64 bytes.
  IPV4_PACKET* q = New();
  ASSERT_EQ(TCPIP_IPV4_IsTxPutReady(q, 1), 64);
  for (int i = 0; i < 200; ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>(i);
    ASSERT_EQ(TCPIP_IPV4_PutArrayHelper(q, &b, IPV4_SEGMENT_MEMORY_RAM, 1), 1);
  }
  // 200 bytes need ceil(200 / 64) = 4 segments: the reserved one and three that the writes added
  // themselves.
  EXPECT_EQ(PayloadSegs(q).size(), 4u);
  EXPECT_EQ(SumLens(q), 200u);
}

TEST_F(PacketTest, WritingNothingChangesNothing) {
  IPV4_PACKET* p = New();
  ASSERT_EQ(TCPIP_IPV4_IsTxPutReady(p, 10), 64);
  const std::uint8_t b = 1;
  EXPECT_EQ(TCPIP_IPV4_PutArrayHelper(p, &b, IPV4_SEGMENT_MEMORY_RAM, 0), 0);
  EXPECT_EQ(p->payloadLen, 0);
  EXPECT_EQ(PayloadSegs(p)[0].len, 0);
  // An unknown data-source kind writes nothing either.
  EXPECT_EQ(TCPIP_IPV4_PutArrayHelper(p, &b, IPV4_SEGMENT_MEMORY_DYNAMIC, 1), 0);
  EXPECT_EQ(p->payloadLen, 0);
}

// SetPayload links the caller's bytes into the chain without copying them, so the buffer has to
// stay valid while the packet is in use. Such a segment is not a writable part: a write is refused
// until a reservation adds a dynamic segment behind it.
TEST_F(PacketTest, BytesAfterReferencedPayloadGoBehindIt) {
  IPV4_PACKET* p = New();
  Bytes fifo = Pattern(30, 9);
  const Bytes original = fifo;
  EXPECT_EQ(TCPIP_IPV4_SetPayload(p, fifo.data(), 30), 30);
  EXPECT_EQ(TCPIP_IPV4_GetDataSegmentByType(p, TYPE_IPV4_BEGINNING_OF_WRITABLE_PART), nullptr);
  EXPECT_EQ(Put(p, Bytes{1, 2}), 0) << "no writable part before a reservation";
  EXPECT_EQ(TCPIP_IPV4_IsTxPutReady(p, 5), 64);
  const Bytes tail = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  EXPECT_EQ(Put(p, tail), 5);
  EXPECT_EQ(fifo, original) << "referenced bytes are never written into";
  Bytes all = original;
  all.insert(all.end(), tail.begin(), tail.end());
  EXPECT_EQ(Payload(p), all);
  const auto segs = PayloadSegs(p);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].memory, IPV4_SEGMENT_MEMORY_RAM);
  EXPECT_EQ(segs[1].memory, IPV4_SEGMENT_MEMORY_DYNAMIC);
}

// TYPE_IPV4_END_OF_LIST appends the segment and turns its type into upper-layer payload. Any other
// type goes in front of the existing segments of that type, so inserting a and then b gives
// header, b, a, pay.
TEST_F(PacketTest, ASegmentGoesInFrontOfThoseOfItsTypeAndLookupFindsTheFirst) {
  IPV4_PACKET* p = New(0);
  IPV4_DATA_SEGMENT_HEADER* a = TCPIP_IPV4_AllocateDataSegmentHeader(4);
  IPV4_DATA_SEGMENT_HEADER* b = TCPIP_IPV4_AllocateDataSegmentHeader(4);
  IPV4_DATA_SEGMENT_HEADER* pay = TCPIP_IPV4_AllocateDataSegmentHeader(4);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(pay, nullptr);
  TCPIP_IPV4_InsertIPPacketSegment(pay, p, TYPE_IPV4_END_OF_LIST);
  TCPIP_IPV4_InsertIPPacketSegment(a, p, TYPE_IPV4_UPPER_LAYER_HEADER);
  TCPIP_IPV4_InsertIPPacketSegment(b, p, TYPE_IPV4_UPPER_LAYER_HEADER);
  EXPECT_EQ(p->payload.nextSegment, b);
  EXPECT_EQ(b->nextSegment, a);
  EXPECT_EQ(a->nextSegment, pay);
  EXPECT_EQ(pay->segmentType, TYPE_IPV4_UPPER_LAYER_PAYLOAD);
  EXPECT_EQ(TCPIP_IPV4_GetDataSegmentByType(p, TYPE_IPV4_UPPER_LAYER_HEADER), b);
  EXPECT_EQ(TCPIP_IPV4_GetDataSegmentByType(p, TYPE_IPV4_EX_HEADER_ROUTING), nullptr);
  EXPECT_EQ(TCPIP_IPV4_GetDataSegmentByType(p, TYPE_IPV4_HEADER), &p->payload);
  // A segment of 0 bytes holds nothing.
  IPV4_DATA_SEGMENT_HEADER* none = TCPIP_IPV4_AllocateDataSegmentHeader(0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->memory, IPV4_SEGMENT_MEMORY_NONE);
  EXPECT_EQ(none->dataLocation, nullptr);
  // Inserted so that the packet owns it and frees it with the rest in TearDown; the same holds for
  // a, b and pay.
  TCPIP_IPV4_InsertIPPacketSegment(none, p, TYPE_IPV4_END_OF_LIST);
}

TEST_F(PacketTest, ResetFreesThePayloadOnly) {
  IPV4_PACKET* p = New();
  // Measured with the packet and its upper-layer header already allocated, so coming back to this
  // value means that the payload was freed and those two were kept.
  const std::size_t heapEmpty = TCPIP_HEAP_FreeSize(Heap());
  p->flags.queued = 1;
  TCPIP_IPV4_ResetTransmitPacketState(p);
  EXPECT_EQ(p->flags.queued, 0u);
  EXPECT_EQ(Chain(p).size(), 2u);
  ASSERT_GE(TCPIP_IPV4_IsTxPutReady(p, 100), 100);
  ASSERT_EQ(Put(p, Pattern(100)), 100);
  // Referenced bytes are added behind the dynamic ones, so the reset has to unlink both kinds of
  // payload segment.
  Bytes ram = Pattern(5);
  ASSERT_EQ(TCPIP_IPV4_SetPayload(p, ram.data(), 5), 5);
  TCPIP_IPV4_SetDestAddress(p, kPeerIp.addr().Val);
  TCPIP_IPV4_ResetTransmitPacketState(p);
  EXPECT_EQ(p->payloadLen, 0);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), heapEmpty);
  const auto c = Chain(p);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].type, TYPE_IPV4_UPPER_LAYER_HEADER);
  EXPECT_EQ(p->upperLayerHeaderLen, 8);
  EXPECT_EQ(TCPIP_IPV4_GetDestAddress(p).Val, kPeerIp.addr().Val);
  // The record is ready for the next datagram.
  EXPECT_EQ(TCPIP_IPV4_IsTxPutReady(p, 10), 64);
}

// A copy takes over the addressing but keeps what belongs to the destination packet: its header
// segment and the pointer to its own wire header. A plain structure copy would leave both pointing
// into src, and freeing the two packets would then release the same segment twice.
TEST_F(PacketTest, ACopyKeepsItsOwnUpperLayerHeaderAndHasNoPayload) {
  IPV4_PACKET* src = New();
  std::uint8_t* ulh = TCPIP_IPV4_GetUpperLayerHeaderPtr(src);
  for (int i = 0; i < 8; ++i) ulh[i] = static_cast<std::uint8_t>(0xC0 + i);
  ASSERT_GE(TCPIP_IPV4_IsTxPutReady(src, 20), 20);
  ASSERT_EQ(Put(src, Pattern(20)), 20);
  TCPIP_IPV4_SetDestAddress(src, kPeerIp.addr().Val);
  TCPIP_IPV4_SetSourceAddress(src, kOurIp.addr().Val);
  src->remoteMACAddr = kPeerMac;
  // 20 + 8 + 20 = 48 is the length of the source datagram. It and the checksum must not be carried
  // over, since the copy has no payload and they would describe the wrong datagram.
  src->ipv4Header.TotalLength = 48;
  src->ipv4Header.HeaderChecksum = 0x1234;

  IPV4_PACKET* dst = New();
  IPV4_DATA_SEGMENT_HEADER* own = TCPIP_IPV4_GetDataSegmentByType(dst, TYPE_IPV4_UPPER_LAYER_HEADER);
  ASSERT_TRUE(TCPIP_IPV4_CopyTxPacketStruct(dst, src));
  EXPECT_EQ(TCPIP_IPV4_GetDataSegmentByType(dst, TYPE_IPV4_UPPER_LAYER_HEADER), own);
  EXPECT_EQ(Chain(dst).size(), 2u) << "no second header segment, no payload";
  EXPECT_EQ(std::memcmp(own->dataLocation, ulh, 8), 0);
  EXPECT_EQ(dst->payloadLen, 0);
  EXPECT_EQ(dst->ipv4Header.TotalLength, 0);
  EXPECT_EQ(dst->ipv4Header.HeaderChecksum, 0);
  EXPECT_EQ(dst->ipv4Header.DestAddress.Val, kPeerIp.addr().Val);
  // Set by TCPIP_IPV4_SetSourceAddress on src, and carried over together with the address.
  EXPECT_EQ(dst->flags.sourceSpecified, 1u);
  EXPECT_TRUE(SameMac(dst->remoteMACAddr, kPeerMac));
  EXPECT_EQ(dst->payload.dataLocation, dst->ipv4HeaderWire);
  EXPECT_FALSE(TCPIP_IPV4_CopyTxPacketStruct(nullptr, src));
  EXPECT_FALSE(TCPIP_IPV4_CopyTxPacketStruct(dst, nullptr));
}

TEST_F(PacketTest, ACopyIntoASmallerHeaderSegmentClaimsOnlyWhatItHolds) {
  IPV4_PACKET* src = New(20);
  std::uint8_t* ulh = TCPIP_IPV4_GetUpperLayerHeaderPtr(src);
  for (int i = 0; i < 20; ++i) ulh[i] = static_cast<std::uint8_t>(0xA0 + i);
  IPV4_PACKET* dst = New(8);
  ASSERT_TRUE(TCPIP_IPV4_CopyTxPacketStruct(dst, src));
  const IPV4_DATA_SEGMENT_HEADER* own =
      TCPIP_IPV4_GetDataSegmentByType(dst, TYPE_IPV4_UPPER_LAYER_HEADER);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->segmentLen, 8);
  EXPECT_EQ(std::memcmp(own->dataLocation, ulh, 8), 0);
  // Lengths and checksums then cover the 8 bytes there are, not 20 (which
  // would reach past the segment's block).
  EXPECT_EQ(dst->upperLayerHeaderLen, 8);
  EXPECT_EQ(TCPIP_IPV4_GetPayloadLength(dst), 8);
}

// 1500 - 20 - 8 = 1472 bytes remain for payload. Reservations and array writes are cut down to
// what fits and report the smaller number, so callers have to check the result.
TEST_F(PacketTest, ThePayloadStopsAtTheMtu) {
  IPV4_PACKET* p = New();  // 8 bytes of upper-layer header: 1472 bytes of payload
  EXPECT_EQ(TCPIP_IPV4_IsTxPutReady(p, 2000), 1472);
  const Bytes big = Pattern(2000);
  EXPECT_EQ(Put(p, big), 1472);
  EXPECT_EQ(TCPIP_IPV4_IsTxPutReady(p, 1), 0);
  EXPECT_EQ(Put(p, Bytes{1}), 0);
  Bytes ram = Pattern(4);
  EXPECT_EQ(TCPIP_IPV4_SetPayload(p, ram.data(), 4), 0);
  EXPECT_EQ(p->payloadLen, 1472);
  EXPECT_EQ(Payload(p), Bytes(big.begin(), big.begin() + 1472));

  IPV4_PACKET* q = New();
  Bytes huge(1473);
  // Referenced payload is all or nothing: one byte too many links no segment and returns 0, where
  // an array write would have taken the first 1472 bytes.
  EXPECT_EQ(TCPIP_IPV4_SetPayload(q, huge.data(), 1473), 0);
  EXPECT_EQ(TCPIP_IPV4_SetPayload(q, huge.data(), 1472), 1472);
}

TEST_F(PacketTest, RunningOutOfHeapInTheMiddleOfAWrite) {
  IPV4_PACKET* p = New();
  ASSERT_EQ(TCPIP_IPV4_IsTxPutReady(p, 10), 64);
  ASSERT_EQ(Put(p, Pattern(50)), 50);
  // Take everything that is left.
  std::vector<void*> hog;
  // Takes the large blocks first and then ever smaller ones, so that the fragments left over are
  // used up too and no new 64-byte segment can be had.
  for (std::size_t size : {4096u, 1024u, 256u, 64u, 8u}) {
    while (void* b = _TCPIP_HEAP_Malloc(Heap(), size)) hog.push_back(b);
  }
  (void)TakeConsole();
  const Bytes more = Pattern(100, 50);
  // 14 bytes fit behind the 50; the rest would need a new segment.
  EXPECT_EQ(Put(p, more), 14);
  EXPECT_EQ(p->payloadLen, 64);
  // The counter has to match the chain after a write that was cut short; otherwise the datagram
  // would claim bytes it does not hold.
  EXPECT_EQ(SumLens(p), 64u);
  EXPECT_EQ(TCPIP_IPV4_IsTxPutReady(p, 10), 0);
  EXPECT_EQ(TCPIP_IPV4_AllocateTxPacket(If0(), nullptr, nullptr), nullptr);
  // The heap's warning names the module and the line.
  EXPECT_NE(TakeConsole().find("failed in module 1 line"), std::string::npos);
  for (void* b : hog) (void)_TCPIP_HEAP_Free(Heap(), b);
  // The caller can simply write again once memory is back. The full last segment still counts as
  // the writable part, so no reservation is needed first, and 64 + 100 = 164.
  EXPECT_EQ(Put(p, more), 100);
  EXPECT_EQ(p->payloadLen, 164);
}

// Getters return null, 0 or a zero address, and operations that report success return false. The
// calls without a result have nothing to compare; they pass by returning without touching the null
// pointer.
TEST_F(PacketTest, ANonePacketIsIgnoredEverywhere) {
  std::uint8_t b = 0;
  TCPIP_IPV4_InsertIPPacketSegment(nullptr, nullptr, TYPE_IPV4_END_OF_LIST);
  EXPECT_EQ(TCPIP_IPV4_GetDataSegmentByType(nullptr, TYPE_IPV4_HEADER), nullptr);
  EXPECT_EQ(TCPIP_IPV4_GetDataSegmentContentsByType(nullptr, TYPE_IPV4_HEADER), nullptr);
  EXPECT_EQ(TCPIP_IPV4_PutUpperLayerHeader(nullptr, nullptr, 8, 17, 6), nullptr);
  EXPECT_EQ(TCPIP_IPV4_GetUpperLayerHeaderPtr(nullptr), nullptr);
  EXPECT_EQ(TCPIP_IPV4_SetPayload(nullptr, &b, 1), 0);
  EXPECT_EQ(TCPIP_IPV4_IsTxPutReady(nullptr, 1), 0);
  EXPECT_EQ(TCPIP_IPV4_PutArrayHelper(nullptr, &b, IPV4_SEGMENT_MEMORY_RAM, 1), 0);
  EXPECT_EQ(TCPIP_IPV4_GetPayloadLength(nullptr), 0);
  TCPIP_IPV4_SetDestAddress(nullptr, 1);
  TCPIP_IPV4_SetSourceAddress(nullptr, 1);
  EXPECT_EQ(TCPIP_IPV4_GetDestAddress(nullptr).Val, 0u);
  EXPECT_EQ(TCPIP_IPV4_GetSourceAddress(nullptr).Val, 0u);
  TCPIP_IPV4_SetPacketIPProtocol(nullptr);
  TCPIP_IPV4_ResetTransmitPacketState(nullptr);
  TCPIP_IPV4_FreePacketData(nullptr);
  TCPIP_IPV4_FreePacket(nullptr);
  TCPIP_IPV4_PutHeader(nullptr, 1);
  EXPECT_FALSE(TCPIP_IPV4_Flush(nullptr, nullptr));
  EXPECT_EQ(TCPIP_IPV4_GetPseudoHeaderChecksum(nullptr), 0);
  EXPECT_FALSE(TCPIP_IPV4_TransmitPacket(nullptr));
}

// Allocated directly and not through New(), because the test frees the packet itself and TearDown
// would otherwise free it a second time. The header here is TCP-shaped: 20 bytes with the checksum
// at offset 16.
TEST_F(PacketTest, FreeingReturnsEverything) {
  const std::size_t before = TCPIP_HEAP_FreeSize(Heap());
  IPV4_PACKET* p = TCPIP_IPV4_AllocateTxPacket(If0(), nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(TCPIP_IPV4_PutUpperLayerHeader(p, nullptr, 20, IPV4_PROTOCOL_TCP, 16), nullptr);
  ASSERT_GE(TCPIP_IPV4_IsTxPutReady(p, 300), 300);
  ASSERT_EQ(Put(p, Pattern(300)), 300);
  TCPIP_IPV4_FreePacket(p);
  EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), before);
}

}  // namespace
