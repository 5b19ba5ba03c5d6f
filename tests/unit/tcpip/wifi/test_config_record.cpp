// The Wi-Fi configuration record: its stored form against an annotated
// fixture (deconstruct, construct, parse, emit, short buffers), which
// stored records the driver takes and which it replaces by its defaults,
// what the defaults leave as it was, and the save.
#include <cstring>
#include <string>

#include "tcpip/wifi/wf_config_data.h"
#include "tests/unit/tcpip/wifi/wifi_fixture.h"

namespace wifitest {
namespace {

// A stored record: WPA2 with a pass phrase on the network "home".
Bytes Fixture() {
  Bytes b = {
      0x01,                                       // networkType: infrastructure
      'h', 'o', 'm', 'e', 0x00,                   // netSSID "home", its terminator ...
  };
  b.resize(1 + 32, 0xA5);                         // ... and what the field held before
  b.insert(b.end(), {
      0x04,                                       // SsidLength
      0x06,                                       // SecurityMode: WPA2 with a pass phrase
      0x00,                                       // defaultWepKey
  });
  const std::string phrase = "correct horse";     // SecurityKey, 13 of its 64 bytes
  b.insert(b.end(), phrase.begin(), phrase.end());
  b.resize(36 + 64, 0x00);
  b.insert(b.end(), {
      0x0D,                                       // SecurityKeyLength
      0x01,                                       // wepKeyType: open key
      0x5A,                                       // dataValid (kept)
      0x3C,                                       // saveSecurityInfo (kept)
      0x41, 0x00,                                 // Flags 0x0041, least significant byte first
      192, 168, 1, 20,                            // netIPAddr
      255, 255, 255, 0,                           // netMask
      192, 168, 1, 1,                             // netGateway
      192, 168, 1, 2,                             // PrimaryDNSServer
  });
  const std::string name = "DUREDUZUR       ";  // NetBIOSName, 16 bytes
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

t_wfConfigData FixtureFields() {
  t_wfConfigData f{};
  f.networkType = 1;
  std::memset(f.netSSID, 0xA5, sizeof f.netSSID);
  std::memcpy(f.netSSID, "home", 5);
  f.SsidLength = 4;
  f.SecurityMode = 6;
  std::memcpy(f.SecurityKey, "correct horse", 13);
  f.SecurityKeyLength = 13;
  f.wepKeyType = 1;
  f.dataValid = 0x5A;
  f.saveSecurityInfo = 0x3C;
  f.Flags = 0x0041;
  f.netIPAddr = Ip(192, 168, 1, 20);
  f.netMask = Ip(255, 255, 255, 0);
  f.netGateway = Ip(192, 168, 1, 1);
  f.PrimaryDNSServer = Ip(192, 168, 1, 2);
  std::memcpy(f.NetBIOSName, "DUREDUZUR       ", 16);
  return f;
}

bool Same(const t_wfConfigData& a, const t_wfConfigData& b) {
  Bytes x(wf_config_wire::kSize), y(wf_config_wire::kSize);
  return wf_config_wire::Emit(a, tcpip_wire::MutView(x.data(), wf_config_wire::kSize)) &&
         wf_config_wire::Emit(b, tcpip_wire::MutView(y.data(), wf_config_wire::kSize)) && x == y;
}

TEST(ConfigRecordWire, Deconstruct) {
  const Bytes b = Fixture();
  ASSERT_EQ(b.size(), wf_config_wire::kSize);
  const wf_config_wire::Record r(tcpip_wire::View(b.data(), static_cast<std::uint32_t>(b.size())));
  EXPECT_TRUE(r.Complete());
  EXPECT_EQ(r.NetworkType(), 1);
  EXPECT_EQ(r.Ssid().U8(0), 'h');
  EXPECT_EQ(r.Ssid().Length(), 32u);
  EXPECT_EQ(r.SsidLength(), 4);
  EXPECT_EQ(r.SecurityMode(), 6);
  EXPECT_EQ(r.SecurityKey().U8(12), 'e');
  EXPECT_EQ(r.SecurityKeyLength(), 13);
  EXPECT_EQ(r.WepKeyType(), 1);
  EXPECT_EQ(r.DataValid(), 0x5A);
  EXPECT_EQ(r.SaveSecurityInfo(), 0x3C);
  EXPECT_EQ(r.Flags(), 0x0041);
  EXPECT_EQ(r.Address(wf_config_wire::kGateway).U8(3), 1);
  EXPECT_EQ(r.NetBiosName().U8(0), 'D');
}

TEST(ConfigRecordWire, ConstructParseAndEmit) {
  const Bytes fixture = Fixture();
  const t_wfConfigData fields = FixtureFields();

  Bytes built(wf_config_wire::kSize, 0);
  const wf_config_wire::RecordMut m(tcpip_wire::MutView(built.data(), wf_config_wire::kSize));
  m.SetNetworkType(1);
  m.SetSsid(fields.netSSID);
  m.SetSsidLength(4);
  m.SetSecurityMode(6);
  m.SetDefaultWepKey(0);
  m.SetSecurityKey(fields.SecurityKey);
  m.SetSecurityKeyLength(13);
  m.SetWepKeyType(1);
  m.SetDataValid(0x5A);
  m.SetSaveSecurityInfo(0x3C);
  m.SetFlags(0x0041);
  m.SetAddress(wf_config_wire::kIpAddr, fields.netIPAddr);
  m.SetAddress(wf_config_wire::kMask, fields.netMask);
  m.SetAddress(wf_config_wire::kGateway, fields.netGateway);
  m.SetAddress(wf_config_wire::kPrimaryDns, fields.PrimaryDNSServer);
  m.SetNetBiosName(fields.NetBIOSName);
  EXPECT_EQ(built, fixture);

  t_wfConfigData parsed{};
  ASSERT_TRUE(wf_config_wire::Parse(tcpip_wire::View(fixture.data(), wf_config_wire::kSize), &parsed));
  EXPECT_TRUE(Same(parsed, fields));

  Bytes emitted(wf_config_wire::kSize, 0xEE);
  ASSERT_TRUE(wf_config_wire::Emit(fields, tcpip_wire::MutView(emitted.data(), wf_config_wire::kSize)));
  EXPECT_EQ(emitted, fixture);

  // Short buffers are refused whole.
  EXPECT_FALSE(wf_config_wire::Parse(tcpip_wire::View(fixture.data(), wf_config_wire::kSize - 1), &parsed));
  EXPECT_FALSE(wf_config_wire::Emit(fields, tcpip_wire::MutView(emitted.data(), wf_config_wire::kSize - 1)));
}

class ConfigRecordTest : public WifiTest {
 protected:
  void Store(const Bytes& record) {
    std::string error;
    ASSERT_TRUE(eeprom_->Program(0, record.data(), record.size(), &error)) << error;
  }
  void Load() { ASSERT_EQ(Run([] { (void)WF_ConfigDataLoad(); }), sim::Stop::kReturned); }
  std::string Ssid() const {
    return std::string(reinterpret_cast<const char*>(wifi_ConfigData.netSSID), wifi_ConfigData.SsidLength);
  }
  std::string Key() const {
    return std::string(reinterpret_cast<const char*>(wifi_ConfigData.SecurityKey), wifi_ConfigData.SecurityKeyLength);
  }
};

TEST_F(ConfigRecordTest, WhichStoredRecordsAreTaken) {
  struct Case {
    const char* what;
    std::uint8_t networkType;
    Bytes ssid;  // the SSID field's leading bytes (the rest 0xA5)
    std::uint8_t ssidLength;
    bool taken;
  };
  const Bytes ssid32(32, 'x');
  const Case cases[] = {
      {"home with its terminator", 1, {'h', 'o', 'm', 'e', 0}, 4, true},
      {"a length past the text", 1, {'h', 'o', 'm', 'e', 0}, 5, false},
      {"a length short of the text", 1, {'h', 'o', 'm', 'e', 0}, 3, false},
      {"a 32-byte SSID fills its field", 4, ssid32, 32, true},
      {"a 32-byte SSID with a length of 31", 1, ssid32, 31, false},
      {"no SSID length", 1, {'h', 'o', 'm', 'e', 0}, 0, false},
      {"no network type", 0, {'h', 'o', 'm', 'e', 0}, 4, false},
      {"no terminator and 0xA5 to the end", 1, {'h', 'o', 'm', 'e'}, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes record = Fixture();
    std::fill(record.begin() + 1, record.begin() + 33, 0xA5);
    std::copy(c.ssid.begin(), c.ssid.end(), record.begin() + 1);
    record[0] = c.networkType;
    record[33] = c.ssidLength;
    Store(record);
    Load();
    if (c.taken) {
      EXPECT_EQ(wifi_ConfigData.networkType, c.networkType);
      EXPECT_EQ(wifi_ConfigData.SsidLength, c.ssidLength);
      EXPECT_EQ(Key(), "correct horse");
      EXPECT_EQ(wifi_ConfigData.Flags, 0x0041) << "unchanged";
    } else {
      EXPECT_EQ(Ssid(), "BENCHAP_8");
      EXPECT_EQ(Key(), kTestPassphrase);
    }
  }
}

TEST_F(ConfigRecordTest, AnErasedEepromGivesTheDefaultsAndKeepsEveryOtherByte) {
  Load();
  EXPECT_EQ(wifi_ConfigData.networkType, 1);
  EXPECT_EQ(Ssid(), "BENCHAP_8");
  EXPECT_EQ(wifi_ConfigData.SecurityMode, 6);
  EXPECT_EQ(Key(), kTestPassphrase);
  EXPECT_EQ(wifi_ConfigData.Flags, 0xFFFF) << "the DHCP bit set, the others as read";
  // No terminator is written: the bytes after the defaults are the
  // erased ones, and so is everything the defaults do not name.
  EXPECT_EQ(wifi_ConfigData.netSSID[9], 0xFF);
  EXPECT_EQ(wifi_ConfigData.SecurityKey[11], 0xFF);
  EXPECT_EQ(wifi_ConfigData.defaultWepKey, 0xFF);
  EXPECT_EQ(wifi_ConfigData.NetBIOSName[15], 0xFF);

  // Saved, such a record is still not valid: the next start applies the
  // defaults again.
  ASSERT_EQ(Run([] { (void)WF_ConfigDataSave(); }), sim::Stop::kReturned);
  t_wfConfigData stored{};
  ASSERT_TRUE(wf_config_wire::Parse(tcpip_wire::View(eeprom_->Contents().data(), wf_config_wire::kSize), &stored));
  EXPECT_FALSE(WF_ConfigDataValid(stored));
  EXPECT_TRUE(Same(stored, wifi_ConfigData));
}

TEST_F(ConfigRecordTest, TheSaveWritesTheWholeRecordAtAddressZeroAndOnlyThere) {
  Store(Fixture());
  Load();
  wifi_ConfigData.SecurityMode = 4;
  ASSERT_EQ(Run([] { (void)WF_ConfigDataSave(); }), sim::Stop::kReturned);
  Bytes expected = Fixture();
  expected[wf_config_wire::kSecurityMode] = 4;
  EXPECT_EQ(Bytes(eeprom_->Contents().begin(), eeprom_->Contents().begin() + wf_config_wire::kSize), expected);
  EXPECT_EQ(eeprom_->At(wf_config_wire::kSize), 0xFF) << "the stack settings partition after it is untouched";
  // The key is the record's stored format; it is never shown.
  EXPECT_EQ(Console().find("correct horse"), std::string::npos);
}

}  // namespace
}  // namespace wifitest
