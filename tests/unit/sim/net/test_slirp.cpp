// User-mode networking against libslirp itself: the board's frames reach
// slirp's ARP and DHCP, and slirp's answers come back over the wire, with
// slirp driven by board events only; a guest forward leads the board's
// connection to a Unix socket on the host.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/sim.h"
#include "sim/core/wire.h"
#include "sim/net/slirp.h"
#include "tests/unit/support/board_test.h"

namespace sim::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The same address goes into the Ethernet source, the ARP sender and the BOOTP client hardware
// address, and the ARP test expects the reply to be sent to it. The first octet, 0x02, marks it as
// locally administered and unicast.
constexpr std::uint8_t kBoardMac[6] = {0x02, 0x51, 0xE9, 0x00, 0x90, 0x01};

void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void PutBytes(Bytes& b, std::initializer_list<std::uint8_t> v) { b.insert(b.end(), v); }
void PutMac(Bytes& b, const std::uint8_t* m) { b.insert(b.end(), m, m + 6); }

// The Internet checksum over len bytes starting at from. Bytes are paired high byte first, and
// carries are folded back until the sum fits 16 bits. When building a header, the checksum field
// must still be zero while this runs.
std::uint16_t Checksum(const Bytes& b, std::size_t from, std::size_t len) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < len; i += 2) sum += static_cast<std::uint32_t>(b[from + i] << 8 | b[from + i + 1]);
  // An odd last byte counts as the high half of a pair whose low half is zero.
  if (len % 2 != 0) sum += static_cast<std::uint32_t>(b[from + len - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

Bytes EthHeader(const std::uint8_t* dst, std::uint16_t type) {
  Bytes f;
  PutMac(f, dst);
  PutMac(f, kBoardMac);
  Put16(f, type);
  return f;
}

Bytes ArpRequest(std::initializer_list<std::uint8_t> sender, std::initializer_list<std::uint8_t> target) {
  const std::uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes f = EthHeader(bcast, 0x0806);
  Put16(f, 1);
  Put16(f, 0x0800);
  PutBytes(f, {6, 4});
  Put16(f, 1);
  PutMac(f, kBoardMac);
  PutBytes(f, sender);
  PutBytes(f, {0, 0, 0, 0, 0, 0});
  PutBytes(f, target);
  // The headers and ARP body come to 14 + 28 = 42 bytes; zeros pad the frame to 60, the Ethernet
  // minimum without the frame check sequence.
  f.resize(60, 0);
  return f;
}

Bytes DhcpDiscover() {
  const std::uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes f = EthHeader(bcast, 0x0800);
  Bytes bootp;
  // Request, Ethernet, 6-byte hardware address, no hops; then the transaction id 12 34 56 78,
  // which the offer must repeat, and the flag asking for a broadcast reply, as the board has no
  // address yet.
  PutBytes(bootp, {1, 1, 6, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0x80, 0});
  bootp.resize(bootp.size() + 16, 0);  // ciaddr, yiaddr, siaddr, giaddr
  PutMac(bootp, kBoardMac);
  // Ten bytes fill the hardware address field up to 16, then come the 64-byte server name and the
  // 128-byte boot file name. That makes 236 bytes, where the DHCP magic cookie has to start.
  bootp.resize(bootp.size() + 10 + 64 + 128, 0);
  // The cookie, then option 53 (message type) of length 1 with value 1, a discover, and the end
  // marker.
  PutBytes(bootp, {99, 130, 83, 99, 53, 1, 1, 255});
  bootp.resize(300, 0);
  const std::size_t ip = f.size();
  const std::uint16_t total = static_cast<std::uint16_t>(20 + 8 + bootp.size());
  PutBytes(f, {0x45, 0});
  Put16(f, total);
  PutBytes(f, {0, 1, 0, 0, 64, 17, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255});
  // With 300 bytes of BOOTP the total length is 328 (0x0148). The header words add up to 0x28658,
  // which folds to 0x865A, so the field gets the complement, 0x79A5.
  const std::uint16_t sum = Checksum(f, ip, 20);
  f[ip + 10] = static_cast<std::uint8_t>(sum >> 8);
  f[ip + 11] = static_cast<std::uint8_t>(sum);
  Put16(f, 68);
  Put16(f, 67);
  Put16(f, static_cast<std::uint16_t>(8 + bootp.size()));
  Put16(f, 0);  // no UDP checksum
  f.insert(f.end(), bootp.begin(), bootp.end());
  return f;
}

class SlirpTest : public smtest::BoardTest {
 protected:
  struct Port : wire::DevicePort {
    std::vector<Bytes> got;
    void Deliver(const std::uint8_t* f, std::size_t n) override { got.emplace_back(f, f + n); }
  };
  void SetUp() override {
    BoardTest::SetUp();
    wire::AttachDevice(&port_);
    std::string error;
    slirp_.reset(SlirpBackend::Start({}, {}, nullptr, &error));
    ASSERT_NE(slirp_, nullptr) << error;
    wire::SetBackend(slirp_.get());
  }
  // The wire lets go of the backend before the backend is destroyed, so it is never left with a
  // dangling pointer.
  void TearDown() override {
    wire::SetBackend(nullptr);
    slirp_.reset();
    wire::AttachDevice(nullptr);
    BoardTest::TearDown();
  }
  // Lets board time pass until a frame has come back (bounded).
  bool AwaitFrame() {
    // At most 100 steps of 10 ms, one second of board time. A frame already in got ends the wait
    // at once, so a test that awaits a second answer must clear got first.
    for (int i = 0; i < 100 && port_.got.empty(); ++i) AdvanceMs(10);
    return !port_.got.empty();
  }
  Port port_;
  std::unique_ptr<SlirpBackend> slirp_;
};

TEST_F(SlirpTest, AnswersArpForTheGateway) {
  const Bytes req = ArpRequest({10, 0, 2, 15}, {10, 0, 2, 2});
  wire::Transmit(req.data(), req.size());
  ASSERT_TRUE(AwaitFrame());
  const Bytes& r = port_.got[0];
  ASSERT_GE(r.size(), 42u);
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), Bytes(kBoardMac, kBoardMac + 6)) << "to the board";
  EXPECT_EQ(r[12] << 8 | r[13], 0x0806);
  EXPECT_EQ(r[20] << 8 | r[21], 2) << "an ARP reply";
  EXPECT_EQ(Bytes(r.begin() + 28, r.begin() + 32), (Bytes{10, 0, 2, 2}));
}

TEST_F(SlirpTest, OffersTheBoardItsAddress) {
  const Bytes discover = DhcpDiscover();
  wire::Transmit(discover.data(), discover.size());
  ASSERT_TRUE(AwaitFrame());
  const Bytes& r = port_.got[0];
  // Ethernet, IPv4 and UDP headers, then 236 fixed BOOTP bytes and the 4-byte cookie; the fixed
  // offsets read below all lie within this length.
  ASSERT_GE(r.size(), 14u + 20u + 8u + 240u);
  EXPECT_EQ(r[12] << 8 | r[13], 0x0800);
  EXPECT_EQ(r[14 + 9], 17) << "UDP";
  EXPECT_EQ(r[34] << 8 | r[35], 67);
  EXPECT_EQ(r[36] << 8 | r[37], 68);
  const std::size_t bootp = 42;
  EXPECT_EQ(r[bootp], 2) << "a BOOTP reply";
  EXPECT_EQ(Bytes(r.begin() + bootp + 4, r.begin() + bootp + 8), (Bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(Bytes(r.begin() + bootp + 16, r.begin() + bootp + 20), (Bytes{10, 0, 2, 15})) << "yiaddr";
}

TEST_F(SlirpTest, NothingComesWithoutAQuestion) {
  AdvanceMs(3000);
  EXPECT_TRUE(port_.got.empty());
}

// ---- Guest forwards --------------------------------------------------------------------

constexpr std::uint8_t kSlirpMac[6] = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02};
constexpr std::uint32_t kBoardSeq = 1000;

// A TCP segment from the board (10.0.2.15:40000) to 10.0.2.100:80.
Bytes TcpSegment(std::uint8_t flags, std::uint32_t seq, std::uint32_t ack, const std::string& data = "") {
  Bytes f = EthHeader(kSlirpMac, 0x0800);
  const std::size_t ip = f.size();
  const std::uint16_t total = static_cast<std::uint16_t>(20 + 20 + data.size());
  PutBytes(f, {0x45, 0});
  Put16(f, total);
  PutBytes(f, {0, 2, 0, 0, 64, 6, 0, 0, 10, 0, 2, 15, 10, 0, 2, 100});
  const std::uint16_t ipSum = Checksum(f, ip, 20);
  f[ip + 10] = static_cast<std::uint8_t>(ipSum >> 8);
  f[ip + 11] = static_cast<std::uint8_t>(ipSum);
  const std::size_t tcp = f.size();
  Put16(f, 40000);
  Put16(f, 80);
  Put16(f, static_cast<std::uint16_t>(seq >> 16));
  Put16(f, static_cast<std::uint16_t>(seq));
  Put16(f, static_cast<std::uint16_t>(ack >> 16));
  Put16(f, static_cast<std::uint16_t>(ack));
  // The high nibble 5 is the header length in 32-bit words: 20 bytes, no options.
  PutBytes(f, {0x50, flags});
  Put16(f, 8192);  // window
  Put16(f, 0);     // checksum, below
  Put16(f, 0);
  f.insert(f.end(), data.begin(), data.end());
  // The checksum over the pseudo header (RFC 793, 3.1) and the segment.
  Bytes sum = {10, 0, 2, 15, 10, 0, 2, 100, 0, 6};
  // The pseudo header's length covers TCP header and data but not the IP header: 38 for the
  // 18-byte HTTP request below.
  Put16(sum, static_cast<std::uint16_t>(20 + data.size()));
  sum.insert(sum.end(), f.begin() + static_cast<std::ptrdiff_t>(tcp), f.end());
  const std::uint16_t tcpSum = Checksum(sum, 0, sum.size());
  f[tcp + 16] = static_cast<std::uint8_t>(tcpSum >> 8);
  f[tcp + 17] = static_cast<std::uint8_t>(tcpSum);
  return f;
}

constexpr std::uint8_t kSyn = 0x02, kAck = 0x10, kPsh = 0x08;

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
}

class SlirpGuestForwardTest : public SlirpTest {
 protected:
  void SetUp() override {
    // SlirpTest::SetUp is bypassed because it would start slirp without forwards; this one starts
    // it with the forward, once the socket is listening.
    BoardTest::SetUp();
    char dir[] = "/tmp/slirp-guestfwd-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/service.sock";
    // Non-blocking, so that accept4 returns at once when nobody has connected and the test can let
    // board time pass between tries.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The structure starts zeroed and its last byte is left alone, so the path stays terminated.
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener_, 4), 0);
    wire::AttachDevice(&port_);
    std::string error;
    GuestForward g;
    ASSERT_TRUE(ParseGuestForward("10.0.2.100:80=" + path_, &g, &error)) << error;
    slirp_.reset(SlirpBackend::Start({}, {g}, nullptr, &error));
    ASSERT_NE(slirp_, nullptr) << error;
    ASSERT_EQ(slirp_->guestForwards().size(), 1u);
    wire::SetBackend(slirp_.get());
  }
  // The socket file is unlinked before rmdir, which removes only an empty directory. The base
  // class then detaches and destroys slirp.
  void TearDown() override {
    if (service_ >= 0) ::close(service_);
    if (listener_ >= 0) ::close(listener_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
    SlirpTest::TearDown();
  }
  std::string dir_, path_;
  int listener_ = -1;
  int service_ = -1;
};

TEST_F(SlirpGuestForwardTest, TheBoardsConnectionReachesTheUnixSocket) {
  // slirp answers ARP for the forward's address.
  const Bytes req = ArpRequest({10, 0, 2, 15}, {10, 0, 2, 100});
  wire::Transmit(req.data(), req.size());
  ASSERT_TRUE(AwaitFrame());
  EXPECT_EQ(port_.got[0][12] << 8 | port_.got[0][13], 0x0806);
  EXPECT_EQ(Bytes(port_.got[0].begin() + 28, port_.got[0].begin() + 32), (Bytes{10, 0, 2, 100}));
  port_.got.clear();

  // The handshake: slirp accepts on the service's behalf ...
  const Bytes syn = TcpSegment(kSyn, kBoardSeq, 0);
  wire::Transmit(syn.data(), syn.size());
  ASSERT_TRUE(AwaitFrame());
  const Bytes synAck = port_.got[0];
  // 14 + 20 + 20 bytes of headers. The sequence number is at 38, the acknowledgement at 42 and the
  // flags at 47.
  ASSERT_GE(synAck.size(), 54u);
  EXPECT_EQ(synAck[47] & (kSyn | kAck), kSyn | kAck);
  EXPECT_EQ(Get32(synAck, 42), kBoardSeq + 1);
  // A SYN takes up one sequence number, so the board acknowledges one past the service's initial
  // number, just as slirp must acknowledge 1001 for the board's 1000.
  const std::uint32_t serviceSeq = Get32(synAck, 38) + 1;
  port_.got.clear();
  // ... and connects to the Unix socket once the board acknowledges.
  const Bytes ack = TcpSegment(kAck, kBoardSeq + 1, serviceSeq, "GET / HTTP/1.1\r\n\r\n");
  wire::Transmit(ack.data(), ack.size());
  for (int i = 0; i < 100 && service_ < 0; ++i) {
    AdvanceMs(10);
    service_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
  }
  ASSERT_GE(service_, 0) << "slirp connected to the service's socket";

  // What the service writes reaches the board as data on the connection.
  ASSERT_EQ(::write(service_, "hello", 5), 5);
  bool gotData = false;
  for (int i = 0; i < 100 && !gotData; ++i) {
    AdvanceMs(10);
    for (const Bytes& f : port_.got) {
      // The length is tested first, so the flag and payload reads stay inside the frame. The
      // payload is taken from offset 54, and the whole word must arrive in one segment. Older
      // frames stay in got and are looked at again on each pass.
      if (f.size() >= 54 + 5 && (f[47] & kPsh) != 0 && std::string(f.begin() + 54, f.begin() + 59) == "hello")
        gotData = true;
    }
  }
  EXPECT_TRUE(gotData);
}

TEST(GuestForward, Forms) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Besides the addresses with a role of their own, the refused forms include the network's
  // broadcast address, an octet with a leading zero, and a host name in place of an address.
  const Case cases[] = {
      {"10.0.2.100:80=/tmp/cloud.sock", true},
      {"10.0.2.1:8080=relative.sock", true},
      {"10.0.2.100:80", false},            // no socket
      {"10.0.2.100=/tmp/s", false},        // no port
      {"10.0.2.100:0=/tmp/s", false},
      {"10.0.2.100:80=", false},
      {"10.0.3.100:80=/tmp/s", false},     // outside the user-mode network
      {"10.0.2.2:80=/tmp/s", false},       // the gateway
      {"10.0.2.3:80=/tmp/s", false},       // the DNS server
      {"10.0.2.15:80=/tmp/s", false},      // the board
      {"10.0.2.255:80=/tmp/s", false},
      {"10.0.2.010:80=/tmp/s", false},
      {"cloud.test:80=/tmp/s", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GuestForward g;
    std::string error;
    EXPECT_EQ(ParseGuestForward(c.text, &g, &error), c.ok) << error;
  }
  GuestForward g;
  ASSERT_TRUE(ParseGuestForward("10.0.2.100:80=/tmp/cloud.sock", &g, nullptr));
  EXPECT_EQ(g.address, "10.0.2.100");
  EXPECT_EQ(g.port, 80);
  EXPECT_EQ(g.socketPath, "/tmp/cloud.sock");
  EXPECT_EQ(GuestForwardText(g), "10.0.2.100:80=/tmp/cloud.sock");
  // The path has 201 characters, more than the 108 bytes Linux gives sun_path, so it could never
  // be connected to.
  EXPECT_FALSE(ParseGuestForward("10.0.2.100:80=/" + std::string(200, 'x'), &g, nullptr));
}

}  // namespace
}  // namespace sim::net
