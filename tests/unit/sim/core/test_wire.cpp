// The board's network segment under the controller: frames towards the
// board arrive at a poll point, the cable stops both directions and tells
// the device, recorders see what crosses in each direction.
#include <utility>

#include "sim/core/wire.h"
#include "tests/unit/support/board_test.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::wire::Direction;

// Keeps its own copy of the bytes, so a test can compare frames after the sender's buffer has
// changed or gone.
class Port final : public sim::wire::DevicePort {
 public:
  void Deliver(const std::uint8_t* frame, std::size_t len) override { got.emplace_back(frame, frame + len); }
  void CableChanged(bool connected) override { cable.push_back(connected); }
  std::vector<Bytes> got;
  std::vector<bool> cable;
};

class Sink final : public sim::wire::Backend {
 public:
  void Send(const std::uint8_t* frame, std::size_t len) override { sent.emplace_back(frame, frame + len); }
  std::vector<Bytes> sent;
};

class WireTest : public smtest::BoardTest {
 protected:
  // The cable is plugged in before the port is attached, so this call leaves no entry in
  // port_.cable and a test sees just the changes it makes itself.
  void SetUp() override {
    BoardTest::SetUp();
    sim::wire::SetCable(true);
    sim::wire::AttachDevice(&port_);
    sim::wire::SetBackend(&sink_);
    recorder_ = sim::wire::AddRecorder([this](Direction d, const std::uint8_t* f, std::size_t n) {
      seen_.emplace_back(d, Bytes(f, f + n));
    });
  }
  // The wire's functions are free functions with state that outlives the fixture, while the
  // recorder holds `this` and the wire holds pointers to port_ and sink_. They have to be unhooked
  // here, before those members are destroyed.
  void TearDown() override {
    sim::wire::RemoveRecorder(recorder_);
    sim::wire::SetBackend(nullptr);
    sim::wire::AttachDevice(nullptr);
    sim::wire::SetCable(true);
    BoardTest::TearDown();
  }
  Port port_;
  Sink sink_;
  int recorder_ = 0;
  std::vector<std::pair<Direction, Bytes>> seen_;
};

TEST_F(WireTest, FramesCrossBothWaysAndAreRecorded) {
  const Bytes in = {1, 2, 3}, out = {4, 5};
  sim::wire::Receive(in.data(), in.size());
  EXPECT_TRUE(port_.got.empty()) << "delivered at the next poll point, not inside the backend's call";
  AdvanceUs(1);
  EXPECT_EQ(port_.got, std::vector<Bytes>{in});
  // No time is advanced after this call: the backend must have the frame by the time Transmit
  // returns, unlike the way towards the board.
  sim::wire::Transmit(out.data(), out.size());
  EXPECT_EQ(sink_.sent, std::vector<Bytes>{out});
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0], std::make_pair(Direction::kToBoard, in));
  EXPECT_EQ(seen_[1], std::make_pair(Direction::kFromBoard, out));
}

TEST_F(WireTest, PulledCableCarriesNothingAndTellsTheDevice) {
  sim::wire::SetCable(false);
  sim::wire::SetCable(false);  // no change, no news
  EXPECT_FALSE(sim::wire::Cable());
  const Bytes f = {9, 9};
  sim::wire::Receive(f.data(), f.size());
  sim::wire::Transmit(f.data(), f.size());
  AdvanceUs(1);
  EXPECT_TRUE(port_.got.empty());
  EXPECT_TRUE(sink_.sent.empty());
  EXPECT_TRUE(seen_.empty());
  sim::wire::SetCable(true);
  // Three calls give two entries, because the second pull changed nothing.
  EXPECT_EQ(port_.cable, (std::vector<bool>{false, true}));
}

TEST_F(WireTest, RemovedRecorderSeesNoMore) {
  // TearDown passes the same id again, so removing a recorder twice has to be harmless.
  sim::wire::RemoveRecorder(recorder_);
  const Bytes f = {7};
  sim::wire::Transmit(f.data(), f.size());
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(sink_.sent.size(), 1u);
}

}  // namespace
