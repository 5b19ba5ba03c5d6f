// User-mode networking against libslirp itself: the board's frames reach
// slirp's ARP and DHCP, and slirp's answers come back over the wire, with
// slirp driven by board events only.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/core/sim.h"
#include "sim/core/wire.h"
#include "sim/net/slirp.h"
#include "tests/unit/support/board_test.h"

namespace sim::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kBoardMac[6] = {0x02, 0x51, 0xE9, 0x00, 0x90, 0x01};

void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void PutBytes(Bytes& b, std::initializer_list<std::uint8_t> v) { b.insert(b.end(), v); }
void PutMac(Bytes& b, const std::uint8_t* m) { b.insert(b.end(), m, m + 6); }

std::uint16_t Checksum(const Bytes& b, std::size_t from, std::size_t len) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < len; i += 2) sum += static_cast<std::uint32_t>(b[from + i] << 8 | b[from + i + 1]);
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
  f.resize(60, 0);
  return f;
}

Bytes DhcpDiscover() {
  const std::uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes f = EthHeader(bcast, 0x0800);
  Bytes bootp;
  PutBytes(bootp, {1, 1, 6, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0x80, 0});
  bootp.resize(bootp.size() + 16, 0);  // ciaddr, yiaddr, siaddr, giaddr
  PutMac(bootp, kBoardMac);
  bootp.resize(bootp.size() + 10 + 64 + 128, 0);
  PutBytes(bootp, {99, 130, 83, 99, 53, 1, 1, 255});
  bootp.resize(300, 0);
  const std::size_t ip = f.size();
  const std::uint16_t total = static_cast<std::uint16_t>(20 + 8 + bootp.size());
  PutBytes(f, {0x45, 0});
  Put16(f, total);
  PutBytes(f, {0, 1, 0, 0, 64, 17, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255});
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
    slirp_.reset(SlirpBackend::Start({}, nullptr, &error));
    ASSERT_NE(slirp_, nullptr) << error;
    wire::SetBackend(slirp_.get());
  }
  void TearDown() override {
    wire::SetBackend(nullptr);
    slirp_.reset();
    wire::AttachDevice(nullptr);
    BoardTest::TearDown();
  }
  // Lets board time pass until a frame has come back (bounded).
  bool AwaitFrame() {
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

}  // namespace
}  // namespace sim::net
