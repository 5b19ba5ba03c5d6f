// The parameter operations: the bytes each sends, what the gets read back,
// and the checks on the caller's values.
#include <functional>

#include "tcpip/wifi/wf_param_msg_24g.h"
#include "tcpip/wifi/wf_registers.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// Checks the parameter operations at byte level: calls run against the module's model, and the
// traced requests are compared with literal hex strings. For gets the value handed back is
// compared too, and for bad filter numbers or a rejected get the halt and its assertion text.
// SetUp starts the driver before clearing the trace, so start-up requests do not count.
class ParamTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    DriverStart();
    model().ClearTrace();
  }
};

TEST_F(ParamTest, EachSetSendsItsBytes) {
  static const std::uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  static const std::uint8_t kGroup[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
  static const std::uint8_t kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* request;
  };
  // Multi-byte numbers go out low byte first: 6000000 is 0x005B8D80 and is sent as 80 8d 5b 00. In
  // the filter requests the byte after the filter number is 06 for a group address but 00 for the
  // all-ones address, which turns the filter off.
  const Case cases[] = {
      {"data confirm", [] { WF_SetTxDataConfirm(0); }, "02 0f 00 09 00"},
      {"rate mode", [] { WF_SetTxMode(WF_TXMODE_LEGACY_RATES); }, "02 0f 00 22 02"},
      {"WPA time-out", [] { WF_SetWPATimeout(6000000); }, "02 0f 00 21 80 8d 5b 00"},
      {"operating mode", [] { WFEnableWRX700Mode(); }, "02 0f 00 1e 01"},
      {"address", [] { WF_MacAddressSet(kMac); }, "02 0f 00 01 02 11 22 33 44 55"},
      {"filter on", [] { WF_SetMultiCastFilter(WF_MULTICAST_FILTER_1, kGroup); },
       "02 0f 00 13 04 06 01 00 5e 00 00 fb"},
      {"filter off", [] { WF_SetMultiCastFilter(WF_MULTICAST_FILTER_2, kAllOnes); },
       "02 0f 00 13 05 00 ff ff ff ff ff ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace grows across the cases, so each one notes where its own part begins.
    const std::size_t from = model().Trace().size();
    ASSERT_EQ(Run(c.call), sim::Stop::kReturned);
    EXPECT_EQ(RequestsSince(from), (std::vector<std::string>{c.request}));
    EXPECT_EQ(TraceOf("confirm 02 0f").back(), "confirm 02 0f 01 01");
  }
  EXPECT_EQ(model().Address(), (std::array<std::uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
}

TEST_F(ParamTest, GetsReadTheValueAfterTheConfirmsHeader) {
  std::uint8_t mac[6] = {};
  std::uint8_t domain = 0xFF, mode = 0xFF;
  ASSERT_EQ(Run([&] {
              WF_MacAddressGet(mac);
              WF_RegionalDomainGet(&domain);
              // Sets a mode between the gets, so the last read must return a value just written
              // and not one left from start-up.
              WF_SetTxMode(WF_TXMODE_B_RATES);
              WF_GetTxMode(&mode);
            }),
            sim::Stop::kReturned);
  const auto factory = sim::Wrx700::kDefaultFactoryAddress;
  EXPECT_TRUE(std::equal(mac, mac + 6, factory.begin()));
  EXPECT_EQ(domain, WF_DOMAIN_FCC);
  EXPECT_EQ(mode, WF_TXMODE_B_RATES);
  EXPECT_EQ(RequestsSince(0), (std::vector<std::string>{"02 10 00 01", "02 10 00 02", "02 0f 00 22 01", "02 10 00 22"}));
}

TEST_F(ParamTest, AFilterOtherThanTheTwoStops) {
  static const std::uint8_t kGroup[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  // 3 and 6 lie just outside the two valid filters, 4 and 5; 19 is 0x13, the parameter byte of the
  // filter request itself.
  for (const std::uint8_t id : {std::uint8_t{3}, std::uint8_t{6}, std::uint8_t{19}}) {
    SCOPED_TRACE(int{id});
    EXPECT_EQ(Run([id] { WF_SetMultiCastFilter(id, kGroup); }), sim::Stop::kHalted);
    EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_param_msg_24g"), std::string::npos);
  }
  EXPECT_TRUE(TraceOf("request").empty());
}

TEST_F(ParamTest, ARejectedGetStops) {
  model().RejectNext(WF_GET_PARAM_SUBTYPE, WF_ERROR_INVALID_PARAM, PARAM_REGIONAL_DOMAIN);
  std::uint8_t domain = 0;
  // A rejected set becomes an event, but a rejected get has no value to hand back, so it halts in
  // the management code.
  EXPECT_EQ(Run([&] { WF_RegionalDomainGet(&domain); }), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_mgmt_msg_24g"), std::string::npos);
}

}  // namespace
}  // namespace wifitest
