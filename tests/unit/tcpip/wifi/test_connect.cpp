// The driver start and the connect sequence against the module: the
// requests of both for every security mode of a stored record and for the
// defaults of an erased EEPROM, compared with the committed golden trace
// (golden/connect.trace; repeated reads inside the configuration report
// count once), and what the sequence does with unusual records.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_connect.h"
#include "tcpip/wifi/wf_event_handler.h"
#include "tcpip/wifi/wf_registers.h"
#include "tcpip/wifi/wrx700_events.h"
#include "tests/unit/tcpip/wifi/dhcp_doubles.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// Runs the driver start and Wifi_Connect on stored configuration records and checks what reaches
// the module, the console and the application. A Record is turned into EEPROM bytes by Stored and
// programmed at address 0 by Store, which must come before StartAndConnect because the record is
// read from there. Requests and SecurityElements then filter the model's recorded requests. One
// test compares them with a golden file for each security mode, and the others check single
// effects such as a hidden key, a rewritten network type or security settings that are not sent.
struct Record {
  const char* name;
  std::uint8_t networkType;
  std::string ssid;
  std::uint8_t mode;
  Bytes key;
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A stored record in its 138 bytes, the rest of it erased.
Bytes Stored(const Record& r) {
  t_wfConfigData f{};
  // Fields that are not set below keep 0xFF, the value of erased EEPROM bytes.
  std::memset(&f, 0xFF, sizeof f);
  f.networkType = r.networkType;
  // The field is zeroed first so that the name ends in a terminator. The driver takes a record
  // only if the stored length agrees with the text in the field, and replaces it by the defaults
  // otherwise.
  std::memset(f.netSSID, 0, sizeof f.netSSID);
  // The copy has no bound of its own, so a record's SSID must fit the 32-byte field.
  std::memcpy(f.netSSID, r.ssid.data(), r.ssid.size());
  f.SsidLength = static_cast<std::uint8_t>(r.ssid.size());
  f.SecurityMode = r.mode;
  std::memset(f.SecurityKey, 0, sizeof f.SecurityKey);
  // Only the copy is limited to the field. The length stored below is the key's own size, cut to
  // eight bits.
  std::copy_n(r.key.begin(), std::min<std::size_t>(r.key.size(), sizeof f.SecurityKey), f.SecurityKey);
  f.SecurityKeyLength = static_cast<std::uint8_t>(r.key.size());
  Bytes b(wf_config_wire::kSize);
  EXPECT_TRUE(wf_config_wire::Emit(f, tcpip_wire::MutView(b.data(), wf_config_wire::kSize)));
  return b;
}

class ConnectTest : public WifiTest {
 protected:
  void Store(const Bytes& record) {
    std::string error;
    ASSERT_TRUE(eeprom_->Program(0, record.data(), record.size(), &error)) << error;
  }
  // The start and the sequence; answers how the firmware stopped.
  sim::Stop StartAndConnect() {
    bool ok = false;
    const sim::Stop stop = TryDriverStart(&ok);
    if (stop != sim::Stop::kReturned || !ok) return stop;
    return Run([] { Wifi_Connect(); });
  }
  // The requests of the trace, the configuration report's repeated reads
  // (between the power-mode request and the connect request) counted once.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    // The flag is set by the power-mode request and cleared by the connect request. Both are
    // tested before the filter, so the connect request itself is kept even if an equal one was
    // seen.
    bool inReport = false;
    std::map<std::string, bool> seen;
    for (const std::string& r : RequestsSince(0)) {
      if (r.rfind("02 07 ", 0) == 0) inReport = true;
      if (r.rfind("02 1c ", 0) == 0) inReport = false;
      // Power-mode requests are exempt from the filter, so a repeated one stays visible. Of two
      // identical reads inside the report only the first is kept, in its original place.
      if (inReport && r.rfind("02 07 ", 0) != 0) {
        if (seen[r]) continue;
        seen[r] = true;
      }
      out.push_back(r);
    }
    return out;
  }
  std::vector<Bytes> SecurityElements() const {
    std::vector<Bytes> out;
    // In a profile request the element id is the fourth byte, after the type, the subtype and one
    // more byte. The size is tested first because shorter requests, such as the two-byte
    // disconnect, are in the same list.
    for (const Bytes& r : model_->Requests())
      if (r.size() >= 4 && r[0] == 2 && r[1] == WF_CP_SET_ELEMENT_SUBTYPE && r[3] == WF_CP_ELEMENT_SECURITY)
        out.push_back(r);
    return out;
  }
};

// WEP-40 takes 5 key bytes (40 bits) and WEP-104 takes 13 (104 bits).
const Bytes kWep40 = {0x10, 0x20, 0x30, 0x40, 0x50};
const Bytes kWep104 = Text("thirteen-keys");
// The parentheses matter: this is 32 bytes of 0x5C, whereas braces would give a vector of two
// bytes.
const Bytes kPsk(32, 0x5C);
const Bytes kPhrase = Text("correct horse");

// The table copies the keys above when it is initialised, so it has to stay below them. Its order
// and names go into the golden trace, so a new, moved or renamed entry changes the expected file.
const Record kRecords[] = {
    {"open", 1, "lab-net", WF_SECURITY_OPEN, {}},
    {"WEP-40", 1, "lab-net", WF_SECURITY_WEP_40, kWep40},
    {"WEP-104", 1, "lab-net", WF_SECURITY_WEP_104, kWep104},
    {"WPA with a key", 1, "lab-net", WF_SECURITY_WPA_WITH_KEY, kPsk},
    {"WPA with a pass phrase", 1, "lab-net", WF_SECURITY_WPA_WITH_PASS_PHRASE, kPhrase},
    {"WPA2 with a key", 1, "lab-net", WF_SECURITY_WPA2_WITH_KEY, kPsk},
    {"WPA2 with a pass phrase", 1, "lab-net", WF_SECURITY_WPA2_WITH_PASS_PHRASE, kPhrase},
    {"WPA or WPA2 with a key", 1, "lab-net", WF_SECURITY_WPA_AUTO_WITH_KEY, kPsk},
    {"WPA or WPA2 with a pass phrase", 1, "lab-net", WF_SECURITY_WPA_AUTO_WITH_PASS_PHRASE, kPhrase},
    {"WPS push button", 1, "lab-net", WF_SECURITY_WPS_PUSH_BUTTON, {}},
    {"WPS PIN", 1, "lab-net", WF_SECURITY_WPS_PIN, {}},
    {"WPA enterprise", 1, "lab-net", WF_SECURITY_WPA_ENTERPRISE, {}},
};

TEST_F(ConnectTest, TheRequestsOfEveryModeMatchTheGoldenTrace) {
  std::vector<std::string> all = {"# an erased EEPROM: the defaults"};
  {
    // Nothing has been stored yet, so this first run uses the defaults. It must stay ahead of the
    // loop.
    ASSERT_EQ(StartAndConnect(), sim::Stop::kReturned);
    const auto r = Requests();
    all.insert(all.end(), r.begin(), r.end());
  }
  for (const Record& rec : kRecords) {
    SCOPED_TRACE(rec.name);
    // A test body gets one fixture, so it is torn down and set up again by hand to keep one
    // record's requests and events out of the next record's.
    TearDown();
    SetUp();
    Store(Stored(rec));
    ASSERT_EQ(StartAndConnect(), sim::Stop::kReturned);
    all.push_back(std::string("# a stored record: ") + rec.name);
    const auto r = Requests();
    all.insert(all.end(), r.begin(), r.end());
    EXPECT_EQ(WRX700_GetMgmtEvents(nullptr), WF_EVENT_NONE) << "the module took every request";
  }
  // The headings are compared along with the requests, which places a difference under the record
  // that caused it.
  ExpectGolden("connect.trace", all);
}

TEST_F(ConnectTest, TheReportAndItsLineComeBeforeTheConnectRequest) {
  // The list is a global that outlives each fixture, so calls recorded by earlier tests have to be
  // dropped.
  dhcpCalls.clear();
  std::string consoleAtConnect;
  // The console is copied while the connect request is being handled, so whatever it holds was
  // printed before that moment.
  model().SetRequestHook([&](const Bytes& r) {
    if (r.size() >= 2 && r[1] == WF_CM_CONNECT_SUBYTPE) consoleAtConnect = Console();
  });
  ASSERT_EQ(StartAndConnect(), sim::Stop::kReturned);
  // The last bytes of the line may still be in the UART's transmitter.
  const std::size_t report = consoleAtConnect.find("*** WiFi TCP/IP Web Server Demo ***\r\n");
  // Only the beginning of the line is searched for here. Its full text is checked below, once the
  // transmitter has had time to finish.
  const std::size_t line = consoleAtConnect.find("\r\nStart WiFi Conn");
  ASSERT_NE(report, std::string::npos);
  ASSERT_NE(line, std::string::npos);
  EXPECT_LT(report, line);
  AdvanceMs(10);
  const std::string console = Console();
  EXPECT_NE(console.find("Scan Type:       Active Scan\r\n"), std::string::npos);
  EXPECT_NE(console.find("Beacon Timeout:  40\r\n"), std::string::npos);
  EXPECT_NE(console.find("Retry Count:     255 (Retry Forever)\r\n"), std::string::npos);
  EXPECT_NE(console.find("Security:        WPA2 PSK with pass phrase\r\nSecurity Key:    \r\n"), std::string::npos);
  EXPECT_NE(console.find("Tx Mode:         802.11bg mixed\r\nPower Save:      Disabled\r\n"), std::string::npos);
  EXPECT_NE(console.find("\r\nStart WiFi Connect . . .\r\n"), std::string::npos);
  EXPECT_EQ(console.find(kTestPassphrase), std::string::npos) << "the pass phrase is never shown";
  // The plain entry also shows that the handler was registered with a null parameter, and that
  // neither the DHCP client nor its server was switched on or off.
  EXPECT_EQ(dhcpCalls, (std::vector<std::string>{"register"}));
}

TEST_F(ConnectTest, ThePinModeLeavesThePinAsTheRecordsKey) {
  // The record is stored with an empty key, so a key found afterwards can only have been put there
  // during the sequence.
  Store(Stored({"WPS PIN", 1, "lab-net", WF_SECURITY_WPS_PIN, {}}));
  ASSERT_EQ(StartAndConnect(), sim::Stop::kReturned);
  EXPECT_EQ(Bytes(wifi_ConfigData.SecurityKey, wifi_ConfigData.SecurityKey + wifi_ConfigData.SecurityKeyLength),
            Text(kTestWpsPin));
  EXPECT_EQ(Console().find(kTestWpsPin), std::string::npos) << "nor is the PIN";
}

TEST_F(ConnectTest, ASoftAccessPointRecordIsConfiguredAsAnInfrastructureStation) {
  Store(Stored({"soft AP", WF_SOFT_AP, "lab-net", WF_SECURITY_OPEN, {}}));
  ASSERT_EQ(StartAndConnect(), sim::Stop::kReturned);
  // Three places have to agree: the network type in the module's profile, the scan type (1, where
  // a passive scan would be 2) and the record in RAM, which no longer says soft AP.
  EXPECT_EQ(model().ProfileElement(WF_CP_ELEMENT_NETWORK_TYPE), (Bytes{WF_INFRASTRUCTURE}));
  EXPECT_EQ(model().AlgorithmElement(WF_CA_ELEMENT_SCANTYPE), (Bytes{1}));
  EXPECT_EQ(wifi_ConfigData.networkType, WF_INFRASTRUCTURE);
}

TEST_F(ConnectTest, RecordsWhoseSecurityIsNotSent) {
  struct Case {
    const char* what;
    std::uint8_t mode;
    Bytes key;
    std::uint16_t error;  // the application's WF_EVENT_ERROR info, 0: none
  };
  // Four WEP-104 keys take 4 x 13 = 52 bytes. The 60-byte key is above that but still fits the
  // record's 64-byte field, so it is the WEP limit that refuses it.
  const Case cases[] = {
      {"enterprise: the profile keeps what it had", WF_SECURITY_WPA_ENTERPRISE, {}, 0},
      {"a mode above 11", 12, {}, 0},
      {"a WEP key longer than four keys", WF_SECURITY_WEP_104, Bytes(60, 'w'),
       WF_ERROR_CP_INVALID_SECURITY_KEY_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Store(Stored({c.what, 1, "lab-net", c.mode, c.key}));
    ASSERT_EQ(StartAndConnect(), sim::Stop::kReturned);
    EXPECT_TRUE(SecurityElements().empty());
    std::uint16_t info = 0;
    // The two unsupported modes are skipped silently, while the bad key length is reported as an
    // event. Neither stops the sequence.
    EXPECT_EQ(WRX700_GetMgmtEvents(&info), c.error != 0 ? WF_EVENT_ERROR : WF_EVENT_NONE);
    EXPECT_EQ(info, c.error);
    EXPECT_EQ(model().Requests().back(), (Bytes{2, WF_CM_CONNECT_SUBYTPE, 1, 0})) << "the sequence went on";
  }
}

// A stored key length beyond the record's 64-byte key (the EEPROM's
// bytes are not the driver's to trust) is no key to send.
TEST_F(ConnectTest, AStoredKeyLengthBeyondTheRecordIsRefused) {
  Bytes record = Stored({"WPA2", 1, "lab-net", WF_SECURITY_WPA2_WITH_PASS_PHRASE, kPhrase});
  // The length is patched in the stored bytes because Stored derives it from the key it is given.
  // The value 200 fits the one-byte field but exceeds the 64 key bytes behind it.
  record[wf_config_wire::kSecurityKeyLength] = 200;
  Store(record);
  ASSERT_EQ(StartAndConnect(), sim::Stop::kReturned);
  EXPECT_TRUE(SecurityElements().empty());
  std::uint16_t info = 0;
  EXPECT_EQ(WRX700_GetMgmtEvents(&info), WF_EVENT_ERROR);
  EXPECT_EQ(info, WF_ERROR_CP_INVALID_SECURITY_KEY_LENGTH);
}

}  // namespace
}  // namespace wifitest
