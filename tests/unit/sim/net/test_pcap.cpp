// The capture file: header and records as Wireshark and tcpdump read them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/core/sim.h"
#include "sim/core/wire.h"
#include "sim/net/pcap.h"
#include "tests/unit/support/board_test.h"

namespace sim::net {
namespace {

// Sends frames across the simulated wire while a recorder is open, then reads the capture file
// back and checks its bytes. The fixture gives each test a path of its own, attaches a port that
// keeps what is delivered to it, and sets a null backend. Each test destroys its recorder before
// reading the file, so the size and contents compared are final. Further cases continue a capture
// on an adopted descriptor and try a path that can't be created.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened to unsigned before its shift: 0xA1 from the magic number, shifted by
  // 24 as an int, would run into the sign bit.
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

class PcapTest : public smtest::BoardTest {
 protected:
  struct Port : wire::DevicePort {
    std::vector<std::vector<std::uint8_t>> got;
    void Deliver(const std::uint8_t* f, std::size_t n) override { got.emplace_back(f, f + n); }
  };
  void SetUp() override {
    BoardTest::SetUp();
    // CTest runs the cases as parallel processes: each needs its own file.
    path_ = ::testing::TempDir() + "sm-pcap-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
            std::to_string(::getpid()) + ".pcap";
    wire::AttachDevice(&port_);
    wire::SetBackend(nullptr);
  }
  void TearDown() override {
    // The wire holds a pointer to a member of this fixture, so it is detached before the fixture
    // goes away.
    wire::AttachDevice(nullptr);
    std::remove(path_.c_str());
    BoardTest::TearDown();
  }
  std::vector<std::uint8_t> File() {
    std::ifstream f(path_, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  std::string path_;
  Port port_;
};

TEST_F(PcapTest, HeaderAndBothDirections) {
  std::string error;
  std::unique_ptr<PcapRecorder> pcap(PcapRecorder::Create(path_, &error));
  ASSERT_NE(pcap, nullptr) << error;
  std::vector<std::uint8_t> out(60, 0xAA);
  std::vector<std::uint8_t> in(42, 0x55);
  wire::Transmit(out.data(), out.size());
  AdvanceMs(3);
  wire::Receive(in.data(), in.size());
  AdvanceMs(1);
  ASSERT_EQ(port_.got.size(), 1u);
  EXPECT_EQ(pcap->frames(), 2u);
  pcap.reset();

  const std::vector<std::uint8_t> b = File();
  ASSERT_EQ(b.size(), 24u + 16u + 60u + 16u + 42u);
  EXPECT_EQ(Le32(b, 0), 0xA1B2C3D4u);
  EXPECT_EQ(b[4] | b[5] << 8, 2);
  EXPECT_EQ(b[6] | b[7] << 8, 4);
  EXPECT_EQ(Le32(b, 16), 65535u);
  EXPECT_EQ(Le32(b, 20), 1u) << "Ethernet";
  EXPECT_EQ(Le32(b, 24 + 8), 60u);
  EXPECT_EQ(Le32(b, 24 + 12), 60u);
  EXPECT_EQ(b[24 + 16], 0xAA);
  // The second record begins after the file header, one record header and the 60-byte frame, at
  // offset 100.
  const std::size_t second = 24 + 16 + 60;
  EXPECT_EQ(Le32(b, second + 8), 42u);
  EXPECT_EQ(b[second + 16], 0x55);
  // Virtual time: the records keep the board's spacing (3 ms apart).
  const double t0 = Le32(b, 24) + Le32(b, 28) / 1e6;
  const double t1 = Le32(b, second) + Le32(b, second + 4) / 1e6;
  EXPECT_NEAR(t1 - t0, 0.003, 0.0005);
}

TEST_F(PcapTest, AdoptedFileGoesOnWithoutASecondHeader) {
  std::string error;
  std::unique_ptr<PcapRecorder> first(PcapRecorder::Create(path_, &error));
  ASSERT_NE(first, nullptr) << error;
  std::vector<std::uint8_t> frame(60, 1);
  wire::Transmit(frame.data(), frame.size());
  // The duplicate shares the file offset and stays open if the first recorder closes its own
  // descriptor, so the next record lands at the end.
  const int fd = ::dup(first->fd());
  first.reset();
  std::unique_ptr<PcapRecorder> second(PcapRecorder::Adopt(fd));
  wire::Transmit(frame.data(), frame.size());
  second.reset();
  EXPECT_EQ(File().size(), 24u + 2 * (16u + 60u));
}

TEST(Pcap, UnwritablePath) {
  std::string error;
  EXPECT_EQ(PcapRecorder::Create("/nonexistent/dir/x.pcap", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/dir/x.pcap"), std::string::npos);
}

}  // namespace
}  // namespace sim::net
