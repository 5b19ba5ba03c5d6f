// The MAC conformance suite against the test MAC, in both flavours.
#include <memory>

#include "tests/unit/support/mac_conformance/mac_conformance.h"
#include "tests/unit/support/testmac/testmac.h"

namespace {

class TestMacDriver : public macconf::Driver {
 public:
  // The flavour is fixed here and later decides both the MAC id Start selects and whether the
  // suite expects event slots.
  explicit TestMacDriver(testmac::Flavour flavour) : flavour_(flavour) {}

  // Each start rebuilds both records, so nothing carries over from an earlier run. A failed
  // initialisation answers a null handle, which fails the suite's SetUp and makes its TearDown
  // skip Stop.
  TCPIP_MAC_HANDLE Start() override {
    testmac::Reset(flavour_);
    netIf_ = TCPIP_NET_IF{};
    netIf_.macId = flavour_ == testmac::Flavour::kWifi ? TCPIP_MODULE_MAC_WRX700
                                                       : TCPIP_MODULE_MAC_QEL9000;
    ctrl_ = TCPIP_STACK_MODULE_CTRL{};
    ctrl_.nIfs = 1;
    ctrl_.pNetIf = &netIf_;
    ctrl_.powerMode = TCPIP_MAC_POWER_FULL;
    TCPIP_MAC_RES res;
    do {
      res = testmac::Initialize(&ctrl_, nullptr);
    } while (res == TCPIP_MAC_RES_PENDING);
    if (res != TCPIP_MAC_RES_OK) return nullptr;
    return testmac::Open(static_cast<TCPIP_STACK_MODULE>(netIf_.macId));
  }

  void Stop() override {
    (void)testmac::handle()->pObj->MACClose(testmac::handle());
    ctrl_.stackAction = TCPIP_STACK_ACTION_DEINIT;
    ctrl_.powerMode = TCPIP_MAC_POWER_DOWN;
    (void)testmac::Deinitialize(&ctrl_);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(testmac::misuse().empty()) << testmac::misuse().front();
  }

  void Inject(const std::vector<std::uint8_t>& frame) override {
    ASSERT_TRUE(testmac::Inject(frame));
  }

  std::vector<std::vector<std::uint8_t>> TakeSent() override { return testmac::TakeSent(); }
  // Start clears netIf_ and hands it to the MAC through ctrl_, so this is meaningful only after
  // Start.
  MAC_ADDR OwnAddress() override { return netIf_.netMACAddr; }
  bool HasEventSlots() const override { return flavour_ == testmac::Flavour::kWifi; }

 private:
  testmac::Flavour flavour_;
  TCPIP_NET_IF netIf_{};
  TCPIP_STACK_MODULE_CTRL ctrl_{};
};

std::unique_ptr<macconf::Driver> MakeEthernet() {
  return std::make_unique<TestMacDriver>(testmac::Flavour::kEthernet);
}
std::unique_ptr<macconf::Driver> MakeWifi() {
  return std::make_unique<TestMacDriver>(testmac::Flavour::kWifi);
}

}  // namespace

MAC_CONFORMANCE_SUITE(TestMacEthernet, MakeEthernet);
MAC_CONFORMANCE_SUITE(TestMacWifi, MakeWifi);
// Reusing the name is fine because the fixture is part of the full test name, as in
// TestMacWifi/MacEventConformanceTest.
MAC_EVENT_CONFORMANCE_SUITE(TestMacWifi, MakeWifi);
