// IPv4 transmission: the header and its checksum, the upper-layer checksum
// over segment chains, the acknowledge contract, the retry queue with the
// link down and its time-out, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/vrx.h"
#include "system/sys_tick.h"
#include "tcpip/ipv4/ipv4.h"
#include "tests/unit/support/net/net_fixture.h"

namespace {

using namespace nettest;

struct AckRecord {
  IPV4_PACKET* pkt;
  bool sent;
  bool duringFlush;
};

std::vector<AckRecord> acks;
bool inFlush = false;

void RecordAck(IPV4_PACKET* pkt, bool sent, void* ackParam) {
  acks.push_back({pkt, sent, inFlush});
  EXPECT_EQ(pkt->flags.queued, 0u) << "acknowledged while still queued";
  EXPECT_EQ(ackParam, &acks);
}

class Ipv4TxTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    acks.clear();
    Start();
  }
  void TearDown() override {
    for (IPV4_PACKET* p : packets_) {
      if (p->flags.queued == 0) TCPIP_IPV4_FreePacket(p);
    }
    // Queued ones are freed by IPv4 when it stops.
    checkHeap_ = TCPIP_IPV4_QueuedCount() == 0;
    NetTest::TearDown();
  }

  IPV4_PACKET* New(std::uint8_t proto = IPV4_PROTOCOL_UDP, std::uint16_t csOffset = 6,
                   std::uint16_t ulhLen = 8) {
    IPV4_PACKET* p = TCPIP_IPV4_AllocateTxPacket(If0(), RecordAck, &acks);
    EXPECT_NE(p, nullptr);
    packets_.push_back(p);
    const Bytes ulh = {0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x9A, 0xBC, 0, 0,
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_NE(TCPIP_IPV4_PutUpperLayerHeader(p, ulh.data(), ulhLen, proto, csOffset), nullptr);
    if (ulhLen >= 6) {
      // A UDP-style length field, so the frame parses as what it claims.
      std::uint8_t* h = TCPIP_IPV4_GetUpperLayerHeaderPtr(p);
      h[4] = 0;
      h[5] = static_cast<std::uint8_t>(ulhLen);
    }
    TCPIP_IPV4_SetDestAddress(p, kPeerIp.addr().Val);
    return p;
  }
  static void Write(IPV4_PACKET* p, const Bytes& b) {
    ASSERT_GE(TCPIP_IPV4_IsTxPutReady(p, static_cast<std::uint16_t>(b.size())), b.size());
    ASSERT_EQ(TCPIP_IPV4_PutArrayHelper(p, b.data(), IPV4_SEGMENT_MEMORY_RAM,
                                        static_cast<std::uint16_t>(b.size())),
              b.size());
  }
  static bool Flush(IPV4_PACKET* p, std::uint8_t proto = IPV4_PROTOCOL_UDP,
                    const MAC_ADDR* mac = &kPeerMac) {
    TCPIP_IPV4_PutHeader(p, proto);
    inFlush = true;
    const bool sent = TCPIP_IPV4_Flush(p, mac);
    inFlush = false;
    return sent;
  }
  void LinkDown() {
    testmac::script().link = false;
    ASSERT_TRUE(RunUntil([this] { return !_TCPIPStackIsNetLinked(If0()); },
                         [this] { RunFor(10); }, 50));
  }

  // The upper-layer checksum of a sent frame verifies (the reference's
  // sum) over the pseudo header and the upper-layer bytes.
  static bool UpperChecksumVerifies(const Bytes& f) {
    const ipv4_wire::Header ip = Ipv4Of(f);
    const tcpip_wire::View ul = ip.Payload();
    Bytes b(ipv4_wire::kPseudoSize);
    EXPECT_TRUE(ipv4_wire::EmitPseudo(
        {ip.Source(), ip.Destination(), ip.Protocol(), static_cast<std::uint16_t>(ul.Length())},
        MutViewOf(b)));
    b.insert(b.end(), ul.Data(), ul.Data() + ul.Length());
    return smtest::InetChecksumVerifies(b.data(), b.size());
  }
  // The upper-layer header's checksum field (the test's UDP-style header
  // keeps it at 6).
  static std::uint16_t UpperChecksum(const Bytes& f) { return Ipv4PayloadOf(f).U16(6); }
  static Bytes UpperData(const Bytes& f) { return BytesOf(Ipv4PayloadOf(f).From(8)); }

  std::vector<IPV4_PACKET*> packets_;
};

TEST_F(Ipv4TxTest, AFlushThatSendsAcknowledgesBeforeItReturns) {
  IPV4_PACKET* p = New();
  const Bytes data = Pattern(33);
  Write(p, data);
  const std::uint16_t id = static_cast<std::uint16_t>(TCPIP_IPV4_LastIdentifier() + 1);
  EXPECT_TRUE(Flush(p));
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_TRUE(acks[0].sent);
  EXPECT_TRUE(acks[0].duringFlush);
  EXPECT_EQ(acks[0].pkt, p);

  const auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& f = sent[0];
  ASSERT_EQ(f.size(), 14u + 20 + 8 + 33);
  EXPECT_TRUE(SameMac(EthOf(f).Destination(), kPeerMac));
  EXPECT_EQ(EthOf(f).Type(), TCPIP_ETHER_TYPE_IPV4);
  const ipv4_wire::Header ip = Ipv4Of(f);
  EXPECT_EQ(ip.VersionIhl(), 0x45);
  EXPECT_EQ(ip.TypeOfService(), 0);
  EXPECT_EQ(ip.TotalLength(), 20 + 8 + 33);
  EXPECT_EQ(ip.Identification(), id);
  EXPECT_EQ(ip.FragmentInfo(), 0);  // no fragment flags
  EXPECT_EQ(ip.TimeToLive(), 100);
  EXPECT_EQ(ip.Protocol(), IPV4_PROTOCOL_UDP);
  EXPECT_EQ(IpOf(ip.Source()), kOurIp);
  EXPECT_EQ(IpOf(ip.Destination()), kPeerIp);
  EXPECT_TRUE(Ipv4HeaderChecksumVerifies(f));
  EXPECT_EQ(ip.HeaderChecksum(), p->ipv4Header.HeaderChecksum) << "the record keeps the field";
  EXPECT_TRUE(UpperChecksumVerifies(f));
  EXPECT_EQ(UpperData(f), data);
}

TEST_F(Ipv4TxTest, IdentificationsRunOnAndWrap) {
  IPV4_PACKET* p = New();
  const std::uint16_t start = TCPIP_IPV4_LastIdentifier();
  for (std::uint32_t i = 1; i <= 70000; ++i) {
    TCPIP_IPV4_PutHeader(p, IPV4_PROTOCOL_UDP);
    ASSERT_EQ(p->ipv4Header.Identification, static_cast<std::uint16_t>(start + i)) << i;
  }
  // Every owner draws from the same counter.
  IPV4_PACKET* q = New();
  TCPIP_IPV4_PutHeader(q, IPV4_PROTOCOL_TCP);
  EXPECT_EQ(q->ipv4Header.Identification, static_cast<std::uint16_t>(start + 70001));
}

TEST_F(Ipv4TxTest, TheSourceSetByTheOwnerHoldsForOneDatagram) {
  IPV4_PACKET* p = New();
  TCPIP_IPV4_SetSourceAddress(p, 0);  // a DHCP client's 0.0.0.0
  ASSERT_TRUE(Flush(p));
  const Bytes first = TakeSent().at(0);
  EXPECT_EQ(IpOf(Ipv4Of(first).Source()), (Ip{{0, 0, 0, 0}}));
  TCPIP_IPV4_ResetTransmitPacketState(p);
  ASSERT_TRUE(Flush(p));
  const Bytes second = TakeSent().at(0);
  EXPECT_EQ(IpOf(Ipv4Of(second).Source()), kOurIp);
}

TEST_F(Ipv4TxTest, OddSegmentsCarryTheSameChecksumAsOneSegment) {
  const Bytes data = Pattern(10, 0x5A);
  IPV4_PACKET* whole = New();
  Bytes one = data;
  ASSERT_EQ(TCPIP_IPV4_SetPayload(whole, one.data(), 10), 10);
  IPV4_PACKET* split = New();
  Bytes a(data.begin(), data.begin() + 3), b(data.begin() + 3, data.begin() + 8),
      c(data.begin() + 8, data.end());
  ASSERT_EQ(TCPIP_IPV4_SetPayload(split, a.data(), 3), 3);
  ASSERT_EQ(TCPIP_IPV4_SetPayload(split, b.data(), 5), 5);
  ASSERT_EQ(TCPIP_IPV4_SetPayload(split, c.data(), 2), 2);
  // A dynamic segment with an odd start as well.
  IPV4_PACKET* mixed = New();
  Bytes m(data.begin(), data.begin() + 7);
  ASSERT_EQ(TCPIP_IPV4_SetPayload(mixed, m.data(), 7), 7);
  Write(mixed, Bytes(data.begin() + 7, data.end()));

  ASSERT_TRUE(Flush(whole));
  ASSERT_TRUE(Flush(split));
  ASSERT_TRUE(Flush(mixed));
  const auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 3u);
  for (const Bytes& f : sent) {
    EXPECT_TRUE(UpperChecksumVerifies(f));
    EXPECT_EQ(UpperData(f), data);
  }
  EXPECT_EQ(UpperChecksum(sent[0]), UpperChecksum(sent[1]));
  EXPECT_EQ(UpperChecksum(sent[0]), UpperChecksum(sent[2]));
}

TEST_F(Ipv4TxTest, TheUpperChecksumVerifiesForOddLengthsAndEverySplit) {
  // Checked by the RFC 1071 reference over the frame as sent: every odd
  // length, in the upper-layer header or in a segment, puts a byte alone
  // at the end of a sum, and every segment after it starts at an odd
  // position of the datagram.
  const struct {
    const char* name;
    std::uint16_t headerLen;
    std::uint16_t checksumAt;
    std::vector<std::size_t> parts;
  } cases[] = {
      {"one byte", 8, 6, {1}},
      {"three bytes", 8, 6, {3}},
      {"the largest odd payload", 8, 6, {1471}},
      {"single bytes", 8, 6, {1, 1, 1}},
      {"odd and even pieces", 8, 6, {5, 2, 7, 4}},
      {"an odd upper-layer header", 7, 2, {4}},
      {"an odd header and odd pieces", 9, 6, {3, 6, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IPV4_PACKET* p = New(IPV4_PROTOCOL_UDP, c.checksumAt, c.headerLen);
    std::vector<Bytes> pieces;  // referenced until the flush
    Bytes data;
    for (std::size_t n : c.parts) {
      pieces.push_back(Pattern(n, static_cast<std::uint8_t>(0x80 + data.size())));
      data.insert(data.end(), pieces.back().begin(), pieces.back().end());
    }
    for (Bytes& piece : pieces) {
      ASSERT_EQ(TCPIP_IPV4_SetPayload(p, piece.data(), static_cast<std::uint16_t>(piece.size())),
                piece.size());
    }
    ASSERT_TRUE(Flush(p));
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(Ipv4HeaderChecksumVerifies(sent[0]));
    EXPECT_TRUE(UpperChecksumVerifies(sent[0]));
    EXPECT_EQ(BytesOf(Ipv4PayloadOf(sent[0]).From(c.headerLen)), data);
  }
}

TEST_F(Ipv4TxTest, AComputedUdpChecksumOfZeroIsSentAsAllOnes) {
  // Find two payload bytes that make the sum come out at 0xFFFF, so the
  // checksum is 0: sent with X = 0, the checksum is C; with X = C in memory
  // order the sum gains exactly the complement of what it had.
  IPV4_PACKET* probe = New();
  Bytes zero = {0, 0};
  ASSERT_EQ(TCPIP_IPV4_SetPayload(probe, zero.data(), 2), 2);
  ASSERT_TRUE(Flush(probe));
  const Bytes f0 = TakeSent().at(0);
  IPV4_PACKET* p = New();
  Bytes x = {Ipv4PayloadOf(f0).U8(6), Ipv4PayloadOf(f0).U8(7)};
  ASSERT_EQ(TCPIP_IPV4_SetPayload(p, x.data(), 2), 2);
  // The identification is outside the pseudo header: the same addresses
  // and length give the same sum.
  ASSERT_TRUE(Flush(p));
  const Bytes f = TakeSent().at(0);
  EXPECT_EQ(UpperChecksum(f), 0xFFFF) << "RFC 768: 0 would mean no checksum";
  EXPECT_TRUE(UpperChecksumVerifies(f));
}

TEST_F(Ipv4TxTest, NoUpperChecksumLeavesTheHeaderAsTheOwnerWroteIt) {
  IPV4_PACKET* p = New(IPV4_PROTOCOL_ICMP, IPV4_NO_UPPER_CHECKSUM);
  ASSERT_TRUE(Flush(p, IPV4_PROTOCOL_ICMP));
  const Bytes f = TakeSent().at(0);
  EXPECT_EQ(BytesOf(Ipv4PayloadOf(f).Prefix(4)), (Bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(UpperChecksum(f), 0x9ABC);
}

TEST_F(Ipv4TxTest, WithTheLinkDownFiveFlushesQueueFourAndPushOutTheFirst) {
  LinkDown();
  IPV4_PACKET* p[5];
  for (int i = 0; i < 5; ++i) {
    p[i] = New();
    Write(p[i], Bytes(1, static_cast<std::uint8_t>(i)));
    EXPECT_FALSE(Flush(p[i]));
  }
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].pkt, p[0]);
  EXPECT_FALSE(acks[0].sent);
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 4);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(p[i]->flags.queued, 1u);
  EXPECT_TRUE(TakeSent().empty());

  testmac::script().link = true;
  // At the first one-second service after the link poll sees it back.
  std::vector<Bytes> sent;
  ASSERT_TRUE(RunUntil([&] {
    for (Bytes& f : TakeSent()) sent.push_back(f);
    return sent.size() == 4;
  }, [this] { RunFor(10); }, 200));
  for (int i = 1; i < 5; ++i) EXPECT_EQ(sent[i - 1].back(), i) << "in queue order";
  ASSERT_EQ(acks.size(), 5u);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(acks[i].pkt, p[i]);
    EXPECT_TRUE(acks[i].sent);
    EXPECT_FALSE(acks[i].duringFlush);
  }
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 0);
}

void OtherOwnersAck(IPV4_PACKET* pkt, bool, void*) { TCPIP_IPV4_FreePacket(pkt); }

TEST_F(Ipv4TxTest, AnOwnerWithdrawsItsQueuedPacketsThatReferToABufferWithoutAcknowledgements) {
  LinkDown();
  std::uint8_t buffer[64];
  std::memset(buffer, 0xB5, sizeof buffer);
  // Its packet with bytes in the buffer, its packet with bytes of its own,
  // and another owner's with bytes in the buffer.
  IPV4_PACKET* inBuffer = New();
  ASSERT_EQ(TCPIP_IPV4_SetPayload(inBuffer, buffer + 10, 20), 20);
  IPV4_PACKET* elsewhere = New();
  Write(elsewhere, Bytes(5, 0x11));
  IPV4_PACKET* other = TCPIP_IPV4_AllocateTxPacket(If0(), OtherOwnersAck, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(TCPIP_IPV4_PutUpperLayerHeader(other, nullptr, 8, IPV4_PROTOCOL_UDP, IPV4_NO_UPPER_CHECKSUM),
            nullptr);
  TCPIP_IPV4_SetDestAddress(other, kPeerIp.addr().Val);
  ASSERT_EQ(TCPIP_IPV4_SetPayload(other, buffer, 8), 8);
  for (IPV4_PACKET* p : {inBuffer, elsewhere, other}) EXPECT_FALSE(Flush(p));
  ASSERT_EQ(TCPIP_IPV4_QueuedCount(), 3);

  EXPECT_EQ(TCPIP_IPV4_WithdrawQueuedPackets(RecordAck, &acks, buffer, sizeof buffer), 1);
  packets_.erase(packets_.begin());  // IPv4 freed it
  EXPECT_TRUE(acks.empty()) << "a withdrawn packet is not acknowledged";
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 2);
  EXPECT_EQ(TCPIP_IPV4_WithdrawQueuedPackets(RecordAck, &acks, buffer + 64, 64), 0)
      << "bytes just past the buffer are not in it";

  testmac::script().link = true;
  std::vector<Bytes> sent;
  ASSERT_TRUE(RunUntil([&] {
    for (Bytes& f : TakeSent()) sent.push_back(f);
    return sent.size() == 2;
  }, [this] { RunFor(10); }, 200));
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].pkt, elsewhere);
}

TEST_F(Ipv4TxTest, AQueuedPacketIsGivenUpAfterTenSecondsExactlyOnce) {
  LinkDown();
  IPV4_PACKET* p = New();
  EXPECT_FALSE(Flush(p));
  EXPECT_TRUE(acks.empty());
  RunFor(9900);
  EXPECT_TRUE(acks.empty());
  RunFor(1200);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_FALSE(acks[0].sent);
  RunFor(3000);
  EXPECT_EQ(acks.size(), 1u);
  EXPECT_TRUE(TakeSent().empty());
}

// The time-out is 10 s in ticks from the flush that queued the packet: the
// queue's service at exactly that tick count still holds it, one tick later
// it gives it up. The tick stands still (interrupts off) while a case sets
// the count and runs the service.
TEST_F(Ipv4TxTest, AQueuedPacketIsHeldUpToItsTimeOutTickAndGivenUpOneTickLater) {
  LinkDown();
  IPV4_PACKET* p = New();
  std::uint32_t status = PLAT_IntDisable();
  const SYS_TICK queuedAt = _SystemTickCount;
  EXPECT_FALSE(Flush(p));
  PLAT_IntRestore(status);
  ASSERT_EQ(p->flags.queued, 1u);
  EXPECT_EQ(p->queuedPacketTimeout - queuedAt, 10u * _SystemTickResolution);
  const SYS_TICK timeout = p->queuedPacketTimeout;

  status = PLAT_IntDisable();
  _SystemTickCount = timeout;
  TCPIP_IPV4_Task();
  PLAT_IntRestore(status);
  EXPECT_TRUE(acks.empty()) << "at the time-out tick";
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 1);

  status = PLAT_IntDisable();
  _SystemTickCount = timeout + 1u;
  TCPIP_IPV4_Task();
  PLAT_IntRestore(status);
  ASSERT_EQ(acks.size(), 1u) << "one tick past it";
  EXPECT_FALSE(acks[0].sent);
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 0);
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(Ipv4TxTest, ABusyControllerQueuesAndTheQueueSendsLater) {
  testmac::script().txReady = false;
  IPV4_PACKET* p = New();
  EXPECT_FALSE(Flush(p));
  EXPECT_EQ(p->flags.queued, 1u);
  testmac::script().txReady = true;
  RunFor(1100);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_TRUE(acks[0].sent);
  EXPECT_EQ(TakeSent().size(), 1u);
}

TEST_F(Ipv4TxTest, NowhereToSendItIsRefusedAndAcknowledgedAtOnce) {
  IPV4_PACKET* noDest = New();
  TCPIP_IPV4_SetDestAddress(noDest, 0);
  EXPECT_FALSE(Flush(noDest));
  IPV4_PACKET* noMac = New();
  EXPECT_FALSE(Flush(noMac, IPV4_PROTOCOL_UDP, &kZeroMac));
  IPV4_PACKET* noMacAtAll = New();
  EXPECT_FALSE(Flush(noMacAtAll, IPV4_PROTOCOL_UDP, nullptr));  // its own, still zero
  ASSERT_EQ(acks.size(), 3u);
  for (const AckRecord& a : acks) {
    EXPECT_FALSE(a.sent);
    EXPECT_TRUE(a.duringFlush);
  }
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 0);
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(Ipv4TxTest, ANonIpv4PacketFailsValidationAndCallsNothing) {
  IPV4_PACKET* p = New();
  p->flags.addressType = IP_ADDRESS_TYPE_IPV6;
  EXPECT_FALSE(Flush(p));
  EXPECT_TRUE(acks.empty());
  EXPECT_EQ(TCPIP_IPV4_GetPseudoHeaderChecksum(p), 0);
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(Ipv4TxTest, ASegmentInControllerMemoryIsRefused) {
  // Every path that would read the segment's bytes: the flush, the
  // checksum over the chain and the transmit the queue task calls.
  const struct {
    const char* name;
    bool (*call)(IPV4_PACKET*);
  } paths[] = {
      {"flush", [](IPV4_PACKET* p) { return Flush(p); }},
      {"payload checksum",
       [](IPV4_PACKET* p) { return TCPIP_IPV4_CalculatePayloadChecksum(p) != 0; }},
      {"transmit", [](IPV4_PACKET* p) { return TCPIP_IPV4_TransmitPacket(p); }},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    IPV4_PACKET* p = New();
    IPV4_DATA_SEGMENT_HEADER* s = TCPIP_IPV4_AllocateDataSegmentHeader(0);
    ASSERT_NE(s, nullptr);
    s->memory = IPV4_SEGMENT_MEMORY_MAC;
    s->segmentLen = s->segmentSize = 4;
    TCPIP_IPV4_InsertIPPacketSegment(s, p, TYPE_IPV4_END_OF_LIST);
    bool done = true;
#ifdef NDEBUG
    done = path.call(p);
    EXPECT_FALSE(done);
#else
    EXPECT_EQ(Run([&] { done = path.call(p); }), sim::Stop::kHalted);
    inFlush = false;
    AdvanceMs(2);
    EXPECT_NE(TakeConsole().find("a segment in controller memory cannot be sent"),
              std::string::npos);
#endif
    EXPECT_TRUE(acks.empty());
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(p->flags.queued, 0u);
  }
}

TEST_F(Ipv4TxTest, StoppingFreesQueuedPacketsWithoutAcknowledging) {
  LinkDown();
  const std::size_t before = TCPIP_HEAP_FreeSize(Heap());
  for (int i = 0; i < 3; ++i) {
    IPV4_PACKET* p = TCPIP_IPV4_AllocateTxPacket(If0(), RecordAck, &acks);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(TCPIP_IPV4_PutUpperLayerHeader(p, nullptr, 8, IPV4_PROTOCOL_UDP, 6), nullptr);
    TCPIP_IPV4_SetDestAddress(p, kPeerIp.addr().Val);
    Write(p, Pattern(100));
    EXPECT_FALSE(Flush(p));
  }
  EXPECT_LT(TCPIP_HEAP_FreeSize(Heap()), before);
  AdvanceMs(3000);  // expiries pile up unserved
  EXPECT_TRUE(TCPIP_IPV4_TaskPending());
  TCPIP_STACK_DeInit();
  EXPECT_TRUE(acks.empty());
  EXPECT_FALSE(TCPIP_IPV4_TaskPending());
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 0);
  checkHeap_ = false;
}

TEST_F(Ipv4TxTest, TheTransmitWritePointerSitsBehindTheHeaders) {
  TCPIP_IPV4_SetTxBuffer(If0(), 8);
  const TCPIP_MAC_PTR_TYPE was = MACSetWritePtr(If0()->hIfMac, 0);
  EXPECT_EQ(was, testmac::txBase() + 14 + 20 + 8);
}

}  // namespace
