// The connection profile: the SSID and network type elements and their copy
// in the configuration record, the security element of each family with
// what the record keeps, keys refused before anything is sent, and the
// security read, whose lengths come from the module.
#include <cstring>
#include <string>

#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connection_profile.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// Checks how the connection profile is written and read back. After a setter runs, its effect is
// compared in up to three places: the request sent, the element the module's model holds, and
// wifi_ConfigData, the global record that the setters update as well. A key refused by the driver
// leaves the record alone, while one refused by the module still changes it; both reach the
// application as an error event. An SSID that is too long or a failed security read halts the
// firmware instead. The record carries over from one call to the next within a test, so the order
// of steps matters.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The first argument is taken by value, so the caller's bytes stay intact while the copy grows.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ProfileTest : public StartedWifiTest {};

TEST_F(ProfileTest, TheSsidGoesToTheModuleAndIntoTheRecord) {
  Do([] { WF_SsidSet(reinterpret_cast<const std::uint8_t*>("lab-net"), 7); });
  // The fifth byte is the data length: 7, followed by the seven characters without a terminator.
  EXPECT_EQ(Sent().back(), Concat({2, 24, 1, 1, 7}, Text("lab-net")));
  // Reading the field as a C string relies on a zero after the name, which the record has only for
  // names shorter than 32 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wifi_ConfigData.netSSID)), "lab-net");
  EXPECT_EQ(wifi_ConfigData.SsidLength, 7);

  // The record's own SSID, as the connect sequence passes it.
  Do([] { WF_SsidSet(wifi_ConfigData.netSSID, wifi_ConfigData.SsidLength); });
  // Source and destination of the record's copy are the same memory here. Clearing the field
  // before using the argument would lose the name, both in the request and in the record.
  EXPECT_EQ(Sent().back(), Concat({2, 24, 1, 1, 7}, Text("lab-net")));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wifi_ConfigData.netSSID)), "lab-net");

  // Empty: an element of no data, and an empty SSID in the record.
  Do([] { WF_SsidSet(nullptr, 0); });
  EXPECT_EQ(Sent().back(), (Bytes{2, 24, 1, 1, 0}));
  EXPECT_EQ(wifi_ConfigData.netSSID[0], 0);
  EXPECT_EQ(wifi_ConfigData.SsidLength, 0);

  // 32 bytes fill the field: no terminator, the length byte after it
  // says 32.
  const Bytes ssid32(32, 'z');
  Do([&] { WF_SsidSet(ssid32.data(), 32); });
  EXPECT_EQ(model().ProfileElement(WF_CP_ELEMENT_SSID), ssid32);
  EXPECT_EQ(Bytes(wifi_ConfigData.netSSID, wifi_ConfigData.netSSID + 32), ssid32);
  EXPECT_EQ(wifi_ConfigData.SsidLength, 32);
}

TEST_F(ProfileTest, ASsidLongerThan32BytesStopsTheFirmware) {
  // One byte more than the field holds. The length is checked before sending, so no request
  // appears below.
  const Bytes ssid(33, 'z');
  EXPECT_EQ(Run([&] { WF_SsidSet(ssid.data(), 33); }), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_connection_profile"), std::string::npos);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ProfileTest, TheNetworkTypeGoesToTheModuleTheRecordAndTheDriver) {
  EXPECT_EQ(GetWiFiNetworkType(), 0) << "nothing written yet";
  Do([] { WF_NetworkTypeSet(WF_SOFT_AP); });
  // Element 4 with one byte of data, whose value is also 4.
  EXPECT_EQ(Sent().back(), (Bytes{2, 24, 1, 4, 1, 4}));
  EXPECT_EQ(wifi_ConfigData.networkType, WF_SOFT_AP);
  EXPECT_EQ(GetWiFiNetworkType(), WF_SOFT_AP);
  std::uint8_t read = 0;
  Do([&] { WF_NetworkTypeGet(&read); });
  EXPECT_EQ(read, WF_SOFT_AP);
  // The get asks the module with a request of its own and does not answer from the record.
  EXPECT_EQ(Sent().back(), (Bytes{2, 25, 1, 4}));
}

TEST_F(ProfileTest, EachSecurityFamilySendsItsElementAndTheRecordFollows) {
  struct Case {
    const char* what;
    std::function<void()> set;
    // The first two bytes are the security mode and the key index; the key, if the family sends
    // one, follows.
    Bytes element;  // what the security element holds
    std::uint8_t recordMode;
    // Kept apart from the element because the record holds the key alone, without mode and index.
    Bytes recordKey;
  };
  const Bytes pin = Text("58064731");
  const Case cases[] = {
      {"open", [] { WF_SecurityOpenSet(); }, {0, 0}, WF_SECURITY_OPEN, {}},
      {"WEP-40, one key",
       [] {
         t_wepContext c{};
         c.wepSecurityType = WF_SECURITY_WEP_40;
         std::memcpy(c.wepKey, "\x01\x02\x03\x04\x05", 5);
         c.wepKeyLength = 5;
         WF_SecurityWepSet(&c);
       },
       {1, 0, 1, 2, 3, 4, 5}, WF_SECURITY_WEP_40, {1, 2, 3, 4, 5}},
      {"WPA2 with a 13-character pass phrase",
       [] {
         t_wpaContext c{};
         c.wpaSecurityType = WF_SECURITY_WPA2_WITH_PASS_PHRASE;
         std::memcpy(c.keyInfo.key, "thirteen-char", 13);
         c.keyInfo.keyLength = 13;
         WF_SecurityWpaSet(&c);
       },
       Concat({6, 0}, Text("thirteen-char")), WF_SECURITY_WPA2_WITH_PASS_PHRASE, Text("thirteen-char")},
      {"WPS push button, a PIN passed all the same",
       [] {
         t_wpsContext c{};
         c.wpsSecurityType = WF_SECURITY_WPS_PUSH_BUTTON;
         std::memcpy(c.wpsPin, "58064731", 8);
         c.wpsPinLength = 8;
         WF_SecurityWpsSet(&c);
       },
       {9, 0}, WF_SECURITY_WPS_PUSH_BUTTON, {}},
      {"WPS PIN: the PIN becomes the record's key",
       [] {
         t_wpsContext c{};
         c.wpsSecurityType = WF_SECURITY_WPS_PIN;
         std::memcpy(c.wpsPin, "58064731", 8);
         c.wpsPinLength = 8;
         WF_SecurityWpsSet(&c);
       },
       Concat({10, 0}, pin), WF_SECURITY_WPS_PIN, pin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A marker that a setter must overwrite, even with 0 when there is no key. If it stayed, 238
    // bytes would be taken as the key below and the comparison would fail.
    wifi_ConfigData.SecurityKeyLength = 0xEE;
    Do(c.set);
    // The length counts mode and index as well as the key: the 13-character pass phrase gives 2 +
    // 13 = 15, sent as 0f.
    const Bytes header = {2, 24, 1, 3, static_cast<std::uint8_t>(c.element.size())};
    EXPECT_EQ(Sent().back(), Concat(header, c.element));
    EXPECT_EQ(model().ProfileElement(WF_CP_ELEMENT_SECURITY), c.element);
    EXPECT_EQ(wifi_ConfigData.SecurityMode, c.recordMode);
    EXPECT_EQ(Bytes(wifi_ConfigData.SecurityKey, wifi_ConfigData.SecurityKey + wifi_ConfigData.SecurityKeyLength),
              c.recordKey);
    EXPECT_EQ(WRX700_GetMgmtEvents(nullptr), WF_EVENT_NONE) << "the module took it";
  }
  // The trace shows a key's length only.
  EXPECT_EQ(TraceOf("request 02 18 01 03 0f").back(), "request 02 18 01 03 0f 06 00 <13 secret bytes>");
}

TEST_F(ProfileTest, AKeyLongerThanItsBufferIsRefusedBeforeAnythingIsSent) {
  // Gives the record a known state, so that the check at the end can tell an untouched record from
  // a written one.
  wifi_ConfigData.SecurityMode = WF_SECURITY_OPEN;
  wifi_ConfigData.SecurityKeyLength = 0;
  // The contexts are zeroed apart from type and length, so the length is what brings the refusal.
  const std::function<void()> refused[] = {
      [] {
        t_wepContext c{};
        c.wepSecurityType = WF_SECURITY_WEP_104;
        c.wepKeyLength = 53;
        WF_SecurityWepSet(&c);
      },
      [] {
        t_wpaContext c{};
        c.wpaSecurityType = WF_SECURITY_WPA2_WITH_KEY;
        c.keyInfo.keyLength = 65;
        WF_SecurityWpaSet(&c);
      },
      [] {
        t_wpsContext c{};
        c.wpsSecurityType = WF_SECURITY_WPS_PIN;
        c.wpsPinLength = 9;
        WF_SecurityWpsSet(&c);
      },
  };
  for (const auto& set : refused) {
    // The refusal is no halt: the setter returns normally and the application learns of it from
    // the event.
    Do(set);
    std::uint16_t info = 0;
    EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_ERROR);
    EXPECT_EQ(info, WF_ERROR_CP_INVALID_SECURITY_KEY_LENGTH);
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(wifi_ConfigData.SecurityMode, WF_SECURITY_OPEN) << "the record is not changed";
}

TEST_F(ProfileTest, ARejectedSecurityElementIsReportedAndTheRecordFollowsAllTheSame) {
  model().RejectNext(WF_CP_SET_ELEMENT_SUBTYPE, WF_ERROR_CP_INVALID_SECURITY_KEY_LENGTH);
  Do([] {
    t_wpaContext c{};
    c.wpaSecurityType = WF_SECURITY_WPA2_WITH_PASS_PHRASE;
    std::memcpy(c.keyInfo.key, "short", 5);
    // Five characters fit the key buffer, so the driver lets the request through and the refusal
    // comes from the module.
    c.keyInfo.keyLength = 5;
    WF_SecurityWpaSet(&c);
  });
  std::uint16_t info = 0;
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_ERROR);
  EXPECT_EQ(info, WF_ERROR_CP_INVALID_SECURITY_KEY_LENGTH);
  EXPECT_EQ(wifi_ConfigData.SecurityMode, WF_SECURITY_WPA2_WITH_PASS_PHRASE);
  EXPECT_EQ(wifi_ConfigData.SecurityKeyLength, 5);
}

// The security read takes its lengths from the module's answer: none of
// them may reach past the caller's 64-byte buffer or the message.
TEST_F(ProfileTest, TheSecurityReadIsBoundedByTheBufferAndTheMessage) {
  struct Case {
    const char* what;
    Bytes element;
    std::uint8_t mode;
    std::uint8_t keyLength;
  };
  Bytes longKey = {6, 0};
  // Mode, index and 80 key bytes, 82 in all; the read may hand back only the first 64 of the key.
  longKey.resize(2 + 80, 'k');
  const Case cases[] = {
      {"open: mode and index only", {0, 0}, 0, 0},
      {"WPA2 with its pass phrase", Concat({6, 0}, Text("correct horse")), 6, 13},
      {"the mode alone", {6}, 6, 0},
      {"nothing at all", {}, 0, 0},
      {"a key longer than the buffer", longKey, 6, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the element straight into the model, past the setters, which is how answers too short
    // to hold a mode or an index can be made.
    model().ForceProfileElement(WF_CP_ELEMENT_SECURITY, c.element);
    std::uint8_t mode = 0xEE;
    // The last 8 bytes are a guard area: any write past the 64 that the read may fill changes
    // their 0xEE.
    std::uint8_t key[64 + 8];
    std::memset(key, 0xEE, sizeof key);
    std::uint8_t keyLength = 0xEE;
    Do([&] { WF_SecurityGet(&mode, key, &keyLength); });
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(keyLength, c.keyLength);
    if (c.keyLength != 0) {
      // The key starts at offset 2 of the element, after mode and index.
      EXPECT_EQ(Bytes(key, key + c.keyLength), Bytes(c.element.begin() + 2, c.element.begin() + 2 + c.keyLength));
    } else {
      EXPECT_EQ(key[0], 0xEE) << "no key bytes read";
    }
    EXPECT_EQ(Bytes(key + 64, key + sizeof key), Bytes(8, 0xEE)) << "nothing past the 64 bytes";
  }
}

TEST_F(ProfileTest, AFailedSecurityReadStopsTheFirmware) {
  model().RejectNext(WF_CP_GET_ELEMENT_SUBTYPE, WF_ERROR_CP_INVALID_ELEMENT_TYPE);
  std::uint8_t mode = 0, key[64], keyLength = 0;
  // Unlike a rejected set, a rejected read leaves nothing to return, so it halts; the assertion
  // comes from the profile code, not from the management code.
  EXPECT_EQ(Run([&] { WF_SecurityGet(&mode, key, &keyLength); }), sim::Stop::kHalted);
  EXPECT_NE(Reports().find("SYS_ASSERT occurred in file tcpip/wifi/wf_connection_profile"), std::string::npos);
}

}  // namespace
}  // namespace wifitest
