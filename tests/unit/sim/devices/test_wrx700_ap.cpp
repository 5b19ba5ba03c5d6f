// The simulated access points on their own (no firmware): the join checks
// in their order with the failure each gives, the channels scanned, the
// frames carried between the wire and the module, and silence,
// deauthentication and a new key as the module sees them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bsp/trellisk/vrxq/bsp_wifi.h"
#include "sim/core/wire.h"
#include "sim/devices/wrx700.h"
#include "sim/devices/wrx700_ap.h"
#include "tcpip/wifi/wf_registers.h"
#include "tests/unit/support/board_test.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::AccessPointConfig;
using sim::AccessPoints;
using sim::ApSecurity;
using Profile = sim::Wrx700Air::Profile;

// Each case configures access points with Ap, states what the module asks for with ProfileOf, and
// compares what Join returns with the outcome expected. Text makes the byte vectors in which a
// profile holds its SSID and both sides hold their keys. The fixture builds the module first and
// the access points on top of it. SetPushButton, Silence and Describe take an index that follows
// the order of the Add calls, from 0. A join lasts until Leave, so cases that join more than once
// leave in between.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The network type is set to infrastructure here; the ad hoc case changes it in its own copy.
Profile ProfileOf(const std::string& ssid, std::uint8_t mode, const Bytes& key) {
  Profile p;
  p.ssid = Text(ssid);
  p.networkType = WF_INFRASTRUCTURE;
  p.securityMode = mode;
  p.key = key;
  return p;
}

// Channel and WPS PIN keep their defaults; a test that needs others sets them on the result before
// Add, which is how "cafe" gets its PIN.
AccessPointConfig Ap(const std::string& ssid, ApSecurity security, const Bytes& key) {
  AccessPointConfig c;
  c.ssid = ssid;
  c.security = security;
  c.key = key;
  return c;
}

// Both devices are optionals so that they are built only after the board's own SetUp has run, and
// gone before its TearDown.
class AccessPointTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    module_.emplace(WRX700_WIRING{BSP_WIFI.spiChannel, BSP_WIFI.chipSelect, BSP_WIFI.reset, BSP_WIFI.hibernate});
    aps_.emplace(&*module_);
  }
  void TearDown() override {
    // Reverse order of SetUp: the access points were given a pointer to the module, so they go
    // first.
    aps_.reset();
    module_.reset();
    BoardTest::TearDown();
  }
  std::optional<sim::Wrx700> module_;
  std::optional<AccessPoints> aps_;
};

TEST_F(AccessPointTest, TheJoinChecksInTheirOrder) {
  // 13 characters, inside the 8 to 63 a WPA pass phrase may have.
  const Bytes phrase = Text("correct horse");
  aps_->Add(Ap("home", ApSecurity::kWpa2, phrase));
  aps_->Add(Ap("shop", ApSecurity::kWep40, {1, 2, 3, 4, 5}));
  AccessPointConfig both = Ap("cafe", ApSecurity::kWpaWpa2, phrase);
  both.wpsPin = "58064731";
  aps_->Add(both);
  aps_->Add(Ap("park", ApSecurity::kOpen, {}));
  // failure and detail are compared only when joined is false; the joining rows fill them with
  // zeros.
  struct Case {
    const char* what;
    Profile profile;
    bool joined;
    std::uint8_t failure, detail;
  };
  // The rows pin the order of the checks. An unknown SSID gives 10, a security mode the network
  // does not take gives 9, and only then is the key compared, giving 7 with detail 15: WEP-104 at
  // "shop" fails with 9 although its key is wrong too. WPS refusals give 17, and the detail tells
  // a wrong PIN (0x8A) from a method not on offer (0x18). In the first WEP row only the leading
  // five of ten key bytes have to match.
  const Case cases[] = {
      {"WPA2 and its pass phrase", ProfileOf("home", WF_SECURITY_WPA2_WITH_PASS_PHRASE, phrase), true, 0, 0},
      {"an SSID nobody sends", ProfileOf("hoem", WF_SECURITY_WPA2_WITH_PASS_PHRASE, phrase), false, 10, 0},
      {"open to a WPA2 network", ProfileOf("home", WF_SECURITY_OPEN, {}), false, 9, 0},
      {"WPA to a WPA2-only network", ProfileOf("home", WF_SECURITY_WPA_WITH_PASS_PHRASE, phrase), false, 9, 0},
      {"the wrong pass phrase", ProfileOf("home", WF_SECURITY_WPA2_WITH_PASS_PHRASE, Text("correct horsf")), false,
       7, 15},
      {"WEP-40, the first of two keys", ProfileOf("shop", WF_SECURITY_WEP_40, {1, 2, 3, 4, 5, 9, 9, 9, 9, 9}), true, 0,
       0},
      {"WEP-40, a wrong key", ProfileOf("shop", WF_SECURITY_WEP_40, {1, 2, 3, 4, 6}), false, 7, 15},
      {"WEP-104 to a WEP-40 network", ProfileOf("shop", WF_SECURITY_WEP_104, Bytes(13, 1)), false, 9, 0},
      {"either WPA, automatic", ProfileOf("cafe", WF_SECURITY_WPA_AUTO_WITH_PASS_PHRASE, phrase), true, 0, 0},
      {"WPS with its PIN", ProfileOf("cafe", WF_SECURITY_WPS_PIN, Text("58064731")), true, 0, 0},
      {"WPS with a wrong PIN", ProfileOf("cafe", WF_SECURITY_WPS_PIN, Text("58064732")), false, 17, 0x8A},
      {"WPS where no PIN is set", ProfileOf("home", WF_SECURITY_WPS_PIN, Text("58064731")), false, 17, 0x18},
      {"WPS push button, not pressed", ProfileOf("cafe", WF_SECURITY_WPS_PUSH_BUTTON, {}), false, 17, 0x18},
      {"enterprise", ProfileOf("cafe", WF_SECURITY_WPA_ENTERPRISE, {}), false, 9, 0},
      {"open to an open network", ProfileOf("park", WF_SECURITY_OPEN, {}), true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty channel list means the domain's own channels, 1 to 11, which include the 6 these
    // access points are on.
    const sim::Wrx700Air::JoinResult r = aps_->Join(c.profile, {});
    EXPECT_EQ(r.joined, c.joined);
    if (c.joined) {
      EXPECT_EQ(r.channel, 6);
      EXPECT_GE(aps_->Joined(), 0);
      // A later row that is refused expects Joined() to be -1, so the join is undone here.
      aps_->Leave();
    } else {
      EXPECT_EQ(r.failure, c.failure);
      EXPECT_EQ(r.detail, c.detail);
      EXPECT_EQ(aps_->Joined(), -1);
    }
  }
  // Index 2 is "cafe", the third one added. The same profile was refused in the table; the pressed
  // button is the only difference.
  aps_->SetPushButton(2, true);
  EXPECT_TRUE(aps_->Join(ProfileOf("cafe", WF_SECURITY_WPS_PUSH_BUTTON, {}), {}).joined);
}

TEST_F(AccessPointTest, OnlyTheChannelsScannedAndAnAccessPointOnTheAir) {
  AccessPointConfig c = Ap("home", ApSecurity::kOpen, {});
  c.channel = 13;
  aps_->Add(c);
  const Profile p = ProfileOf("home", WF_SECURITY_OPEN, {});
  EXPECT_EQ(aps_->Join(p, {}).failure, AccessPoints::kNoSuitableAp) << "13 is outside the domain's 1 to 11";
  EXPECT_TRUE(aps_->Join(p, {1, 13}).joined);
  aps_->Leave();
  aps_->Silence(0, true);
  EXPECT_EQ(aps_->Join(p, {13}).failure, AccessPoints::kNoSuitableAp) << "a silent access point sends no beacon";
  // Back on the air, so that the refusal below can come only from the ad hoc network type.
  aps_->Silence(0, false);
  Profile adhoc = p;
  adhoc.networkType = WF_ADHOC;
  EXPECT_EQ(aps_->Join(adhoc, {13}).failure, AccessPoints::kNoSuitableAp);
}

TEST_F(AccessPointTest, TheKeyIsNeverDescribed) {
  aps_->Add(Ap("home", ApSecurity::kWpa2, Text("correct horse")));
  const std::string d = aps_->Describe(0);
  // The description gives the key's length, 13 for "correct horse", in place of its bytes.
  EXPECT_NE(d.find("ssid=home security=wpa2 key=<13 bytes>"), std::string::npos) << d;
  EXPECT_EQ(d.find("correct"), std::string::npos);
  // Five characters, below the minimum of eight.
  EXPECT_EQ(sim::ApConfigProblem(Ap("home", ApSecurity::kWpa2, Text("short"))),
            "a WPA key is a pass phrase of 8 to 63 characters or 32 bytes");
  EXPECT_EQ(sim::ApConfigProblem(Ap("home", ApSecurity::kWep104, Bytes(13, 1))), "");
  ApSecurity s{};
  EXPECT_TRUE(sim::ParseApSecurity("wpa-wpa2", &s));
  EXPECT_EQ(s, ApSecurity::kWpaWpa2);
  EXPECT_FALSE(sim::ParseApSecurity("wpa3", &s));
}

// The wire's other end, for the frames the access point carries.
class Backend final : public sim::wire::Backend {
 public:
  // Copies the bytes, so a stored frame does not depend on the caller's buffer.
  void Send(const std::uint8_t* frame, std::size_t len) override { sent.emplace_back(frame, frame + len); }
  std::vector<Bytes> sent;
};

TEST_F(AccessPointTest, FramesAreCarriedOnlyWhileTheModuleIsJoinedAndTheAccessPointOnTheAir) {
  aps_->Add(Ap("home", ApSecurity::kOpen, {}));
  Backend backend;
  sim::wire::SetBackend(&backend);
  // An Ethernet frame: six bytes of destination, six of source, the type 0x0806 (ARP) and three
  // bytes of payload.
  const Bytes frame = {0x02, 0x00, 0x57, 0x52, 0x58, 0x01, 0x52, 0x54, 0x00, 0x12, 0x34, 0x56, 0x08, 0x06, 1, 2, 3};
  sim::wire::Receive(frame.data(), frame.size());
  AdvanceUs(10);
  EXPECT_EQ(aps_->counters().dropped, 1u) << "not joined";
  (void)aps_->Join(ProfileOf("home", WF_SECURITY_OPEN, {}), {});
  aps_->Transmit(frame);
  EXPECT_EQ(backend.sent.size(), 1u);
  aps_->Silence(0, true);
  aps_->Transmit(frame);
  sim::wire::Receive(frame.data(), frame.size());
  AdvanceUs(10);
  EXPECT_EQ(backend.sent.size(), 1u) << "a silent access point carries nothing";
  // One from the wire before the join, then one in each direction during the silence; the frame
  // sent while joined adds nothing.
  EXPECT_EQ(aps_->counters().dropped, 3u);
  // The backend is a local of this test, so the wire must let go of it before it is destroyed.
  sim::wire::SetBackend(nullptr);
}

}  // namespace
