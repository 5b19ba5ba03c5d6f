// The Wi-Fi driver on the module's model: virtual time, strict mode, the
// tick running, the module's interrupt routine installed as the MAC's event
// initialisation does, and helpers that play the stack's part (its passes
// over the async task), bring the module up and connect it through a small
// access point, and look at what the module saw.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/eeprom.h"
#include "sim/devices/wrx700.h"
#include "tcpip/core/tcpip_netif.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/tcpip/wifi/wifi_reset.h"

namespace wifitest {

using Bytes = std::vector<std::uint8_t>;

// An access point that every join reaches (or none, when refusing).
class TestAir final : public sim::Wrx700Air {
 public:
  JoinResult Join(const Profile& profile, const Bytes& channels) override;
  bool accept = true;
  std::uint8_t failure = 7;  // a wrong key
  std::uint8_t channel = 6;
  std::array<std::uint8_t, 6> bssid = {0x02, 0xAB, 0xCD, 0x00, 0x00, 0x06};
  unsigned joins = 0;
};

// The settings the driver is given in these tests (the image's own come
// from the application's settings record).
inline constexpr char kTestPassphrase[] = "phrase-of11";
inline constexpr char kTestWpsPin[] = "58064731";

// An IPv4 address from its four bytes.
inline IPV4_ADDR Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IPV4_ADDR ip{};
  ip.v[0] = a;
  ip.v[1] = b;
  ip.v[2] = c;
  ip.v[3] = d;
  return ip;
}

// The address of a peer on the air.
inline const Bytes kPeer = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
inline const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class WifiTest : public smtest::BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  sim::Wrx700& model() { return *model_; }
  // The model offers a management message of the module's, which is also
  // kept as a seed of the Wi-Fi fuzz target (a length byte, then it).
  void Offer(const Bytes& message);

  // The hardware start and the buffer initialisation; asserts they return.
  void HardwareStart();
  // The driver start (WF_Init) on the test's interface record. Answers how
  // the firmware stopped; *started (when given) what the start answered.
  sim::Stop TryDriverStart(bool* started = nullptr);
  void DriverStart() {
    bool started = false;
    ASSERT_EQ(TryDriverStart(&started), sim::Stop::kReturned);
    ASSERT_TRUE(started);
  }

  // One pass of the stack over the driver's async task, after `us` of idle
  // time.
  void Pass(std::uint64_t us = 50);
  // Passes (one at least) until no job is pending (at most `max`); false
  // when one still is.
  bool Settle(unsigned max = 100);

  // Connects through the test access point: the connect request, then
  // passes until the module's indication has set the logical link.
  void Connect();

  // A frame from the air to the module's own address (or `dst`).
  Bytes FrameTo(const Bytes& dst, std::uint16_t type, std::size_t payload);
  Bytes OwnAddress();

  // The trace lines that start with `prefix` ("request", "confirm", ...).
  std::vector<std::string> TraceOf(const std::string& prefix) const;
  // The management requests the module got since `from`, as the trace
  // shows them.
  std::vector<std::string> RequestsSince(std::size_t from) const;

  // The firmware's debug output (assertions).
  std::string Reports() {
    AdvanceMs(10);
    return Console();
  }

  // A management request of the module's framing, sent and confirmed
  // (the confirm freed).
  void Request(const Bytes& bytes, std::uint8_t subtype);

  std::optional<sim::Wrx700> model_;
  std::optional<sim::Eeprom> eeprom_;
  TestAir air_;
  // The interface the driver serves: the Wi-Fi module's, with the address
  // that asks for the module's own.
  TCPIP_NET_IF netIf_{};
};

// A started driver and the requests sent since the test began, whole (keys
// included: tests only).
class StartedWifiTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    DriverStart();
    first_ = model().Requests().size();
  }
  std::vector<Bytes> Sent() const {
    return std::vector<Bytes>(model_->Requests().begin() + static_cast<long>(first_), model_->Requests().end());
  }
  void Do(const std::function<void()>& fn) { ASSERT_EQ(Run(fn), sim::Stop::kReturned); }
  std::size_t first_ = 0;
};

// The trace with every run of a repeated line or pair of lines (the
// host's poll loops, whose length depends on timing) folded into one copy
// followed by "...".
std::vector<std::string> Folded(const std::vector<std::string>& lines);

// Compares the folded trace with golden/<name> (first difference named);
// WIFI_GOLDEN_UPDATE=1 in the environment writes the file instead (review
// the diff before committing it).
void ExpectGolden(const std::string& name, const std::vector<std::string>& trace);

}  // namespace wifitest
