// The FIFO calls: receiving and sending across every position of the rings
// against a reference ring, the search, the write and read rules, the
// socket options and the resizing of a socket's buffers.
#include <gtest/gtest.h>

#include <algorithm>

#include "tcpip/ipv4/ipv4.h"
#include "tests/unit/tcpip/transport/tcp_fixture.h"

namespace tcptest {
namespace {

using nettest::Pattern;

using FifoTest = TcpTest;

// A ring of the socket's size written and read the way the FIFO rules say.
struct ReferenceRing {
  // The ring starts zero-filled. The tests that use it first copy the socket's whole buffer over
  // it, because the later comparisons cover every byte of the ring, including bytes that nothing
  // has written yet.
  explicit ReferenceRing(std::size_t bytes) : ring(bytes) {}
  // The position is taken by reference and left one past the last byte written, so successive
  // writes continue each other. In a ring of 513 bytes a write at 512 stores one byte there and
  // goes on at 0.
  void Write(std::size_t& at, const Bytes& data) {
    for (std::uint8_t b : data) {
      ring[at] = b;
      at = (at + 1) % ring.size();
    }
  }
  std::vector<std::uint8_t> ring;
  std::size_t head = 0;
  std::size_t tail = 0;
};

// Each round checks the raw ring as well as the bytes read back. A copy that wrapped wrongly in
// both the writing and the reading could still return the right data, but it would leave the ring
// different from the reference.
TEST_F(FifoTest, ReceivedDataLandsAndReadsBackAtEveryRingPosition) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const TCB_STUB* r = Rec(h);
  const std::size_t ringBytes = TcpRxRing(r);
  // The ring is one byte larger than the 512 bytes it can hold, since a completely full ring would
  // otherwise look like an empty one. The step of 500 below relies on this exact size.
  ASSERT_EQ(ringBytes, 513u);
  ReferenceRing ref(ringBytes);
  // rxEnd points at the ring's last byte, not past it, hence the + 1. The transmit side differs:
  // txEnd is already one past the end.
  std::copy(r->rxStart, r->rxEnd + 1, ref.ring.begin());
  for (std::size_t pos = 0; pos < ringBytes; ++pos) {
    // A block of 499 bytes, in two segments, read in pieces of changing
    // size; with the one byte below each block starts 500 positions on,
    // and 500 and 513 have no common factor: every position comes once.
    const Bytes block = Pattern(499, static_cast<std::uint8_t>(pos));
    (void)SendNext(p, TCP_ACK | TCP_PSH, Bytes(block.begin(), block.begin() + 320));
    (void)SendNext(p, TCP_ACK | TCP_PSH, Bytes(block.begin() + 320, block.end()));
    // The reference head moves by 499 here and by 1 further down, so block number pos starts at
    // 500 * pos modulo 513: 0, 500, 487 and so on.
    ref.Write(ref.head, block);
    ASSERT_TRUE(std::equal(ref.ring.begin(), ref.ring.end(), r->rxStart)) << "at " << pos;
    ASSERT_EQ(TCPIsGetReady(h), 499) << "at " << pos;
    // 512 usable bytes less the 499 unread ones leave 13.
    ASSERT_EQ(TCPGetRxFIFOFree(h), 13);
    Bytes got;
    // The piece size runs from 1 to 97, so reads end at many different distances from the wrap.
    // With pieces of 97 the block takes five full reads and a last one of 14 bytes.
    const std::uint16_t piece = static_cast<std::uint16_t>(1 + pos % 97);
    while (TCPIsGetReady(h) != 0) {
      Bytes buf(piece);
      // The last read of a block can return fewer bytes than asked for. Cutting the buffer to the
      // returned count keeps its unused zeros out of the comparison.
      buf.resize(TCPGetArray(h, buf.data(), piece));
      got.insert(got.end(), buf.begin(), buf.end());
    }
    ASSERT_EQ(got, block) << "at " << pos;
    // One byte more, so the next block starts one position further on.
    (void)SendNext(p, TCP_ACK | TCP_PSH, Bytes{0x5A});
    ref.Write(ref.head, Bytes{0x5A});
    std::uint8_t one = 0;
    ASSERT_EQ(TCPGet(h, &one), 1);
    ASSERT_EQ(one, 0x5A);
    (void)RunCollect(10);
  }
}

TEST_F(FifoTest, WrittenDataGoesOutInOrderFromEveryRingPosition) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const TCB_STUB* r = Rec(h);
  const std::size_t ringBytes = TcpTxRing(r);
  ReferenceRing ref(ringBytes);
  std::copy(r->txStart, r->txEnd, ref.ring.begin());
  for (std::size_t pos = 0; pos < ringBytes; pos += 1) {
    // As above: 499 bytes and one, so every position starts a block once.
    const Bytes block = Pattern(499, static_cast<std::uint8_t>(pos * 3));
    // The start is taken from the socket's own head, so the reference follows wherever the
    // previous round left it.
    const std::size_t start = static_cast<std::size_t>(r->txHead - r->txStart);
    ASSERT_EQ(TCPPutArray(h, block.data(), static_cast<std::uint16_t>(block.size())), block.size());
    // Write moves its position, and start is needed again at the end of the round, so it works on
    // a copy.
    std::size_t at = start;
    ref.Write(at, block);
    ASSERT_TRUE(std::equal(ref.ring.begin(), ref.ring.end(), r->txStart)) << "at " << pos;
    Bytes got;
    // The block may leave in several segments, and each ACK sent from here releases ring space for
    // later writes. The limit of 20 rounds makes a stalled sender fail the comparison below
    // instead of hanging the test.
    for (int i = 0; i < 20 && got.size() < block.size(); ++i) {
      for (const Sent& s : RunCollect(10)) {
        // Only a segment that starts at the next expected byte counts. A repeated one would
        // otherwise add its bytes twice.
        if (s.seg.seq != p.ack) continue;
        got.insert(got.end(), s.seg.payload.begin(), s.seg.payload.end());
        p.ack += static_cast<std::uint32_t>(s.seg.payload.size());
      }
      (void)SendNext(p, TCP_ACK);
    }
    ASSERT_EQ(got, block) << "at " << pos;
    // One byte, so the next block starts elsewhere.
    (void)PutAndCollect(h, p, Bytes{0xA5});
    // PutAndCollect wrote this byte into the socket's ring right behind the block. The reference
    // must follow, or the next round's comparison of the whole ring would fail at this position.
    ref.ring[(start + block.size()) % ringBytes] = 0xA5;
  }
}

// ---- The search ----------------------------------------------------------------------------

struct FindCase {
  const char* name;
  std::string data;
  std::string pattern;
  // Counted from the oldest unread byte, not from a position in the ring.
  std::uint16_t start;
  // The number of bytes searched from start on, where 0 means up to the end of the data. A match
  // must lie completely inside them.
  std::uint16_t searchLen;
  // When true, upper and lower case match each other, whether the capital is in the data or in the
  // pattern.
  bool text;
  // The offset is counted from the oldest unread byte even when start is not 0: "ab" in "abxab"
  // searched from 1 is found at 3, not at 2.
  std::uint16_t found;
};

class FindTest : public TcpTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindTest, FindsTheFirstMatchWhereverTheDataLiesInTheRing) {
  const FindCase& c = GetParam();
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  // The data starts at the ring's start, in its middle, and at each of the
  // last positions, so that matches lie across the wrap.
  std::size_t at = 0;
  // A wanted position is a minimum, since filler can only move the ring forward. With three bytes
  // of data the starts are 0, 200, 505, 508, 511, 510, 511 and 512. The data from 505 ends at 508,
  // already past 507, so that round sends no filler.
  for (std::size_t want : {std::size_t{0}, std::size_t{200}, std::size_t{505}, std::size_t{507},
                           std::size_t{509}, std::size_t{510}, std::size_t{511}, std::size_t{512}}) {
    if (want > at) {
      (void)SendNext(p, TCP_ACK | TCP_PSH, Bytes(want - at, '.'));
      (void)TCPDiscard(h);
      at = want;
    }
    if (!c.data.empty()) (void)SendNext(p, TCP_ACK | TCP_PSH, Bytes(c.data.begin(), c.data.end()));
    const std::uint16_t found =
        TCPFindArray(h, reinterpret_cast<const std::uint8_t*>(c.pattern.data()),
                     static_cast<std::uint16_t>(c.pattern.size()), c.start, c.searchLen, c.text);
    EXPECT_EQ(found, c.found) << "data from ring position " << at;
    // The check also guards the rounds that follow: the discard below and the computed ring
    // position both assume that the full data is still unread.
    EXPECT_EQ(TCPIsGetReady(h), c.data.size()) << "the search consumes nothing";
    (void)TCPDiscard(h);
    at = (at + c.data.size()) % 513;
    (void)RunCollect(10);
  }
}

// In "xababacx" the try at offset 1 matches "aba" and fails at offset 4, while the real match
// starts at 3, inside the failed try. A search that resumed behind the failed bytes would miss it.
// In "xxab" a length of 3 covers only "xxa", so a length of 4 is the shortest that finds "ab" at
// 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindTest,
    ::testing::Values(
        // The byte that broke a partial match starts the next try.
        FindCase{"AbInAab", "aab", "ab", 0, 0, false, 1},
        FindCase{"AabInAaab", "aaab", "aab", 0, 0, false, 1},
        FindCase{"AbacInAbabac", "xababacx", "abac", 0, 0, false, 3},
        FindCase{"BInAab", "aab", "b", 0, 0, false, 2},
        FindCase{"EmptyPattern", "aab", "", 0, 0, false, 0},
        FindCase{"LongerThanTheData", "ab", "abc", 0, 0, false, TCP_FIND_NONE},
        FindCase{"NotThere", "abcdef", "fg", 0, 0, false, TCP_FIND_NONE},
        FindCase{"CaseFolded", "xxA", "a", 0, 0, true, 2},
        FindCase{"CaseKept", "xxA", "a", 0, 0, false, TCP_FIND_NONE},
        FindCase{"CaseFoldedPattern", "GET /x HTTP/1.1", "http/", 0, 0, true, 7},
        FindCase{"FromAnOffset", "abxab", "ab", 1, 0, false, 3},
        FindCase{"StartAtTheEnd", "abc", "c", 3, 0, false, TCP_FIND_NONE},
        FindCase{"StartBeyondTheData", "abc", "a", 400, 0, false, TCP_FIND_NONE},
        FindCase{"SearchLengthStopsShort", "xxab", "ab", 0, 3, false, TCP_FIND_NONE},
        FindCase{"SearchLengthJustEnough", "xxab", "ab", 0, 4, false, 2},
        FindCase{"SearchLengthFromAnOffset", "abxxab", "ab", 2, 4, false, 4},
        FindCase{"HeaderEnd", "Host: a\r\n\r\nbody", "\r\n\r\n", 0, 0, false, 7},
        FindCase{"HeaderEndAfterABareLineEnd", "a\r\n\r\r\n\r\n", "\r\n\r\n", 0, 0, false, 4}),
    [](const ::testing::TestParamInfo<FindCase>& i) { return i.param.name; });

// Zero is also the answer for a match at the first unread byte, so a caller has to know that its
// socket is valid before using the result.
TEST_F(FifoTest, TheSearchOfAnInvalidSocketAnswersZero) {
  const std::uint8_t a = 'a';
  EXPECT_EQ(TCPFindArray(-1, &a, 1, 0, 0, false), 0);
  EXPECT_EQ(TCPFind(5, 'a', 0, 0, false), 0);
}

// ---- Writing and reading --------------------------------------------------------------------

TEST_F(FifoTest, NothingCanBeWrittenBeforeTheConnectionIsEstablished) {
  const TCP_SOCKET h = Listen(80);
  EXPECT_EQ(TCPIsPutReady(h), 0);
  EXPECT_EQ(TCPPut(h, 'x'), 0);
  Peer p;
  // The listening socket itself becomes the connection, so the handle from Listen stays in use.
  ASSERT_EQ(Connect(p), h);
  EXPECT_EQ(TCPIsPutReady(h), 512);
  const Bytes data = Pattern(600);
  EXPECT_EQ(TCPPutArray(h, data.data(), 600), 512) << "as much as fits";
  const std::vector<Sent> out = TakeTcp();
  ASSERT_EQ(out.size(), 1u) << "a write that fills the FIFO is sent at once";
  EXPECT_EQ(out[0].seg.payload, Bytes(data.begin(), data.begin() + 512));
  // Bytes already sent keep their place until the peer acknowledges them, because they may have to
  // be sent again. Only the ACK of all 512 below makes room.
  EXPECT_EQ(TCPIsPutReady(h), 0);
  p.ack += 512;
  (void)SendNext(p, TCP_ACK);
  EXPECT_EQ(TCPIsPutReady(h), 512);
}

// The returned pointer lets a caller continue a long string later: of 600 characters 512 fit, so
// the rest starts at data + 512. With an invalid socket nothing is written and the pointer comes
// back unchanged.
TEST_F(FifoTest, PutStringAnswersTheFirstByteNotWritten) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const std::string text(600, 't');
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.c_str());
  EXPECT_EQ(TCPPutString(h, data), data + 512);
  EXPECT_EQ(TCPPutString(-1, data), data);
}

// A null buffer is a way to skip input: the 30 bytes count as read, and the next read starts at
// byte 30 of the data. TCPDiscard drops whatever is unread and answers how much that was, so a
// second call gives 0.
TEST_F(FifoTest, ReadingIntoNoBufferDropsTheBytes) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const Bytes data = Pattern(100);
  (void)SendNext(p, TCP_ACK | TCP_PSH, data);
  EXPECT_EQ(TCPGetArray(h, nullptr, 30), 30);
  EXPECT_EQ(TCPIsGetReady(h), 70);
  EXPECT_EQ(ReadAll(h), Bytes(data.begin() + 30, data.end()));
  (void)SendNext(p, TCP_ACK | TCP_PSH, Pattern(10));
  EXPECT_EQ(TCPDiscard(h), 10);
  EXPECT_EQ(TCPDiscard(h), 0);
}

TEST_F(FifoTest, DataReceivedEarlierStaysReadableAfterThePeersFinAndReset) {
  Peer p;
  const TCP_SOCKET h = ConnectClient(p);
  (void)SendNext(p, TCP_ACK | TCP_PSH | TCP_FIN, Pattern(40));
  EXPECT_EQ(TCPIsGetReady(h), 40);
  EXPECT_EQ(TCPIsPutReady(h), 512) << "CLOSE-WAIT still takes writes";
}

// ---- Options ----------------------------------------------------------------------------------

TEST_F(FifoTest, OptionsActOnlyWhereTheyAreSupported) {
  const TCP_SOCKET h = Listen(80);
  // The two false members set the negated flags nonLinger and nonGraceful, which is why both are
  // expected to be true afterwards.
  TCP_OPTION_LINGER_DATA linger = {false, false, 99};
  EXPECT_TRUE(TCPSetOptions(h, TCP_OPTION_LINGER, &linger));
  EXPECT_TRUE(Rec(h)->flags.nonLinger);
  EXPECT_TRUE(Rec(h)->flags.nonGraceful);
  EXPECT_FALSE(TCPSetOptions(h, TCP_OPTION_LINGER, nullptr));
  // For this option the pointer itself is the value: any non-null one switches it on and null
  // switches it off. For the linger option above it is an address, and null is refused.
  EXPECT_TRUE(TCPSetOptions(h, TCP_OPTION_NODELAY, reinterpret_cast<void*>(1)));
  EXPECT_TRUE(Rec(h)->flags.forceFlush);
  EXPECT_TRUE(TCPSetOptions(h, TCP_OPTION_NODELAY, nullptr));
  EXPECT_FALSE(Rec(h)->flags.forceFlush);
  // The buffer sizes also travel in the pointer. They are the usable sizes: the receive side shows
  // 200 as the distance to its last byte, and the transmit side shows 301 as the whole ring with
  // its spare byte.
  EXPECT_TRUE(TCPSetOptions(h, TCP_OPTION_RX_BUFF, reinterpret_cast<void*>(200)));
  EXPECT_EQ(Rec(h)->rxEnd - Rec(h)->rxStart, 200);
  EXPECT_TRUE(TCPSetOptions(h, TCP_OPTION_TX_BUFF, reinterpret_cast<void*>(300)));
  EXPECT_EQ(TcpTxRing(Rec(h)), 301u);
  for (TCP_SOCKET_OPTION o : {TCP_OPTION_KEEPPALIVE, TCP_OPTION_RX_TMO, TCP_OPTION_TX_TMO,
                              TCP_OPTION_EXCLUSIVE_ADDRESS}) {
    EXPECT_FALSE(TCPSetOptions(h, o, &linger));
  }
  EXPECT_FALSE(TCPSetOptions(-1, TCP_OPTION_NODELAY, nullptr));
}

// Five bytes are far from filling the FIFO, and there is no flush and no time passing between the
// write and the check. Only the option can have sent them.
TEST_F(FifoTest, NoDelaySendsEveryWriteAtOnce) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  ASSERT_TRUE(TCPSetOptions(h, TCP_OPTION_NODELAY, reinterpret_cast<void*>(1)));
  ASSERT_EQ(TCPPutArray(h, Pattern(5).data(), 5), 5);
  EXPECT_EQ(TakeTcp().size(), 1u);
}

// ---- Resizing ---------------------------------------------------------------------------------

struct AdjustCase {
  const char* name;
  // The two minimums are requests that the division may exceed. A leftover goes to the side the
  // flags name, or is split.
  std::uint16_t minRx;
  std::uint16_t minTx;
  std::uint8_t flags;
  bool result;
  // The expected usable sizes, each one less than its ring. Both are 512 before the call.
  std::uint32_t rx;
  std::uint32_t tx;
};

class AdjustTest : public TcpTest, public ::testing::WithParamInterface<AdjustCase> {};

TEST_P(AdjustTest, DividesTheBufferSpace) {
  const AdjustCase& c = GetParam();
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const std::uint8_t* rxBefore = Rec(h)->rxStart;
  // Taken before the call, so that a refused or needless change can be shown to leave the heap as
  // it was.
  const std::size_t heap = TCPIP_HEAP_FreeSize(Heap());
  EXPECT_EQ(TCPAdjustFIFOSize(h, c.minRx, c.minTx, static_cast<TCP_ADJUST_FLAGS>(c.flags)), c.result);
  EXPECT_EQ(static_cast<std::uint32_t>(Rec(h)->rxEnd - Rec(h)->rxStart), c.rx);
  EXPECT_EQ(TcpTxRing(Rec(h)) - 1, c.tx);
  const std::vector<Sent> out = TakeTcp();
  const bool changed = c.rx != 512 || c.tx != 512;
  EXPECT_EQ(out.size(), changed ? 1u : 0u) << "a new buffer is announced to the peer";
  if (changed) {
    EXPECT_EQ(out[0].seg.window, c.rx);
  } else {
    // The same address and the same free heap show that the old buffer stayed in place and that no
    // new one was left allocated.
    EXPECT_EQ(Rec(h)->rxStart, rxBefore);
    EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), heap);
  }
}

// The two sides share 1024 bytes. Minimums of 100 and 100 leave 824, so each side gets 412 more
// and stays at 512. Minimums of 25 and 700 leave 299, which is rounded up to 150 a side: 175 and
// 850, together 1025. A request of 490 differs from 512 by only 22 and changes nothing. In 16 bits
// 40000 + 40000 would wrap to 14464.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustTest,
    ::testing::Values(
        AdjustCase{"RestToTransmit", 1, 0, TCP_ADJUST_GIVE_REST_TO_TX, true, 25, 999},
        AdjustCase{"RestToReceive", 0, 100, TCP_ADJUST_GIVE_REST_TO_RX, true, 924, 100},
        AdjustCase{"EachSideGetsHalfTheRest", 100, 100, 0, true, 512, 512},
        AdjustCase{"BothRestFlagsSplitToo", 100, 100, TCP_ADJUST_GIVE_REST_TO_RX | TCP_ADJUST_GIVE_REST_TO_TX,
                   true, 512, 512},
        // An odd leftover makes the new total one byte larger.
        AdjustCase{"OddLeftover", 25, 700, 0, true, 175, 850},
        AdjustCase{"LessThan32BytesOfChangeKeepsTheSide", 490, 0, TCP_ADJUST_RX_ONLY, true, 512, 512},
        AdjustCase{"TransmitOnly", 0, 300, TCP_ADJUST_TX_ONLY, true, 512, 300},
        AdjustCase{"BothOnlyFlags", 100, 100, TCP_ADJUST_TX_ONLY | TCP_ADJUST_RX_ONLY, false, 512, 512},
        // Sizes that do not fit 16 bits together: refused cleanly, not
        // wrapped into small ones.
        AdjustCase{"MoreThanTheHeap", 40000, 40000, 0, false, 512, 512},
        AdjustCase{"MoreThanTheHeapOnOneSide", 65535, 0, TCP_ADJUST_RX_ONLY, false, 512, 512}),
    [](const ::testing::TestParamInfo<AdjustCase>& i) { return i.param.name; });

// The stream has 180 bytes: 0 to 50 arrive in order, 150 to 180 arrive early, and the 100 between
// them are missing. The new buffer must keep the early bytes at the same distance from the unread
// ones, or filling the hole would join the wrong bytes.
TEST_F(AdjustTest, PreservedReceiveDataKeepsItsHoleAndHeldBytes) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  const Bytes all = Pattern(180, 8);
  (void)SendNext(p, TCP_ACK | TCP_PSH, Bytes(all.begin(), all.begin() + 50));
  Seg held = p.Next(TCP_ACK | TCP_PSH, Bytes(all.begin() + 150, all.end()));
  held.seq = p.seq + 100;
  (void)Deliver(SegmentFrame(held, p.From()));
  ASSERT_EQ(Rec(h)->sHoleSize, 100);
  ASSERT_TRUE(TCPAdjustFIFOSize(h, 200, 0, TCP_ADJUST_RX_ONLY | TCP_ADJUST_PRESERVE_RX));
  const TCB_STUB* r = Rec(h);
  EXPECT_EQ(r->rxEnd - r->rxStart, 200);
  EXPECT_EQ(TCPIsGetReady(h), 50);
  EXPECT_EQ(r->sHoleSize, 100);
  EXPECT_EQ(r->wFutureDataSize, 30);
  // The unread data now starts at the beginning of the new buffer, so offset 150 of the stream is
  // offset 150 of the buffer.
  EXPECT_TRUE(std::equal(all.begin() + 150, all.end(), r->rxStart + 150)) << "held bytes keep their place";
  (void)SendNext(p, TCP_ACK | TCP_PSH, Bytes(all.begin() + 50, all.begin() + 150));
  EXPECT_EQ(ReadAll(h), all);
}

// Preserving is all or nothing: 300 unread bytes do not fit into 100, so the call fails and both
// the old size and the data stay.
TEST_F(AdjustTest, PreservedDataThatDoesNotFitRefusesTheChange) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  (void)SendNext(p, TCP_ACK | TCP_PSH, Pattern(300));
  EXPECT_FALSE(TCPAdjustFIFOSize(h, 100, 0, TCP_ADJUST_RX_ONLY | TCP_ADJUST_PRESERVE_RX));
  EXPECT_EQ(Rec(h)->rxEnd - Rec(h)->rxStart, 512);
  EXPECT_EQ(ReadAll(h), Pattern(300));
}

struct TxKeepCase {
  const char* name;
  bool preserve;
};

class AdjustTxTest : public TcpTest, public ::testing::WithParamInterface<TxKeepCase> {};

// The preserve flag decides only about bytes not sent yet. The 200 bytes in flight must survive in
// both cases, since the peer may still need them again. They start at ring position 450 and wrap
// at 513, so the copy into the new buffer has to join two parts.
TEST_P(AdjustTxTest, BytesSentAndNotYetAcknowledgedAreNeverDropped) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  (void)PutAndCollect(h, p, Pattern(450, 1));  // positions near the ring's end
  const Bytes sent = Pattern(200, 2);
  ASSERT_EQ(TCPPutArray(h, sent.data(), 200), 200);
  TCPFlush(h);
  ASSERT_EQ(TakeTcp().size(), 1u);
  const Bytes queued = Pattern(50, 3);
  ASSERT_EQ(TCPPutArray(h, queued.data(), 50), 50);
  const TCP_ADJUST_FLAGS flags = GetParam().preserve ? TCP_ADJUST_TX_ONLY | TCP_ADJUST_PRESERVE_TX
                                                     : TCP_ADJUST_TX_ONLY;
  ASSERT_TRUE(TCPAdjustFIFOSize(h, 0, 800, flags));
  const TCB_STUB* r = Rec(h);
  EXPECT_EQ(TcpTxRing(r), 801u);
  EXPECT_EQ(TcpTxCount(r, r->txTail, r->txHead), GetParam().preserve ? 250u : 200u);
  // The next sequence number less the bytes in flight must still be the peer's acknowledgement
  // number. Otherwise a retransmission would send the right bytes under the wrong numbers.
  EXPECT_EQ(r->MySEQ - TcpTxInFlight(r), p.ack) << "the oldest byte kept is the oldest unacknowledged";
  (void)TakeTcp();
  // The segment is lost: the retransmission resends the very bytes.
  const std::vector<Sent> again = RunCollect(1100, 10);
  ASSERT_FALSE(again.empty());
  Bytes want = sent;
  // With the preserve flag the 50 queued bytes follow the 200 lost ones, and the retransmission
  // carries all 250 in one segment.
  if (GetParam().preserve) want.insert(want.end(), queued.begin(), queued.end());
  EXPECT_EQ(again[0].seg.seq, p.ack);
  EXPECT_EQ(again[0].seg.payload, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdjustTxTest,
                         ::testing::Values(TxKeepCase{"Preserved", true}, TxKeepCase{"NotPreserved", false}),
                         [](const ::testing::TestParamInfo<TxKeepCase>& i) { return i.param.name; });

// With the link down the flushed segment waits in the IPv4 queue. The resize replaces the buffer
// it was built from, so it must leave the queue before the link returns and the queue is sent.
TEST_F(AdjustTest, AQueuedSegmentOfTheOldBufferIsWithdrawn) {
  Listen(80);
  Peer p;
  const TCP_SOCKET h = Connect(p);
  testmac::script().link = false;
  RunFor(200);
  const Bytes data = Pattern(120, 6);
  ASSERT_EQ(TCPPutArray(h, data.data(), 120), 120);
  TCPFlush(h);
  ASSERT_EQ(TCPIP_IPV4_QueuedCount(), 1);
  ASSERT_TRUE(TCPAdjustFIFOSize(h, 0, 800, TCP_ADJUST_TX_ONLY | TCP_ADJUST_PRESERVE_TX));
  EXPECT_EQ(TCPIP_IPV4_QueuedCount(), 1) << "the old buffer's segment out, the window's ACK in";
  testmac::script().link = true;
  // The time is long enough for the retransmission timer to send the 120 bytes again from the new
  // buffer. Segments without payload are only ACKs and are not compared.
  const std::vector<Sent> out = RunCollect(1500, 10);
  for (const Sent& s : out) {
    if (!s.seg.payload.empty()) {
      EXPECT_EQ(s.seg.payload, data) << "only ever the bytes of the new buffer";
    }
  }
}

}  // namespace
}  // namespace tcptest
