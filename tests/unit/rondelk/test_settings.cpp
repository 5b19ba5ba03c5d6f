// The application's settings record: defaults, the accepted value forms,
// the interface table the stack starts from, and the services and account
// of the application tasks.
#include <gtest/gtest.h>

#include <string>

#include "rondelk/app_settings.h"
#include "tests/unit/support/seed_recorder.h"

namespace {

// APP_SETTINGS_Set, the line a settings file would hold kept as a seed of
// the settings fuzz target.
APP_SETTING_RESULT Set(const char* key, const char* value) {
  if (key != nullptr && value != nullptr) {
    const std::string line = std::string(key) + " = " + value + "\n";
    smtest::seeds::Whole("settings", line.data(), line.size());
  }
  return APP_SETTINGS_Set(key, value);
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override { APP_SETTINGS_Defaults(); }
  void TearDown() override { APP_SETTINGS_Defaults(); }
};

const TCPIP_NETWORK_CONFIG kTable[1] = {{"QEL9000", "DUREDUZUR", "02:8a:5c:00:00:00", "192.168.2.105",
                                         "255.255.255.0", "192.168.2.1", "192.168.2.1", "0.0.0.0", "full",
                                         TCPIP_NETWORK_CONFIG_DHCP_CLIENT_ON}};

TEST_F(Settings, DefaultsKeepTheConfiguredTable) {
  const APP_SETTINGS* s = APP_SETTINGS_Get();
  EXPECT_STREQ(s->testStaticAddress, "");
  EXPECT_STREQ(s->testStaticGateway, "0.0.0.0");
  EXPECT_EQ(APP_SETTINGS_NetworkConfig(kTable), kTable);
}

TEST_F(Settings, StaticAddressForms) {
  struct Case {
    const char* value;
    APP_SETTING_RESULT result;
    const char* address;
    const char* mask;
  };
  const Case cases[] = {
      {"192.168.77.2/24", APP_SETTING_OK, "192.168.77.2", "255.255.255.0"},
      {"10.0.2.15/8", APP_SETTING_OK, "10.0.2.15", "255.0.0.0"},
      {"10.1.2.3/32", APP_SETTING_OK, "10.1.2.3", "255.255.255.255"},
      {"172.16.0.9/1", APP_SETTING_OK, "172.16.0.9", "128.0.0.0"},
      {"192.168.77.2", APP_SETTING_BAD_VALUE, "", ""},       // no prefix length
      {"192.168.77.2/0", APP_SETTING_BAD_VALUE, "", ""},
      {"192.168.77.2/33", APP_SETTING_BAD_VALUE, "", ""},
      {"192.168.77.2/2x", APP_SETTING_BAD_VALUE, "", ""},
      {"192.168.77.2/", APP_SETTING_BAD_VALUE, "", ""},
      {"192.168.777.2/24", APP_SETTING_BAD_VALUE, "", ""},
      {"192.168.77.2 /24", APP_SETTING_BAD_VALUE, "", ""},
      {"host.example/24", APP_SETTING_BAD_VALUE, "", ""},
      {"1234567890.123456/24", APP_SETTING_BAD_VALUE, "", ""},  // longer than any address
      // Addresses no station can hold (the settings fuzz target's finding:
      // these were taken, and the board started unreachable).
      {"0.0.0.0/24", APP_SETTING_BAD_VALUE, "", ""},
      {"0.1.2.3/8", APP_SETTING_BAD_VALUE, "", ""},
      {"127.0.0.1/8", APP_SETTING_BAD_VALUE, "", ""},
      {"224.0.0.1/4", APP_SETTING_BAD_VALUE, "", ""},
      {"240.1.2.3/8", APP_SETTING_BAD_VALUE, "", ""},
      {"255.255.255.255/32", APP_SETTING_BAD_VALUE, "", ""},
      {"192.168.77.0/24", APP_SETTING_BAD_VALUE, "", ""},    // the subnet itself
      {"192.168.77.255/24", APP_SETTING_BAD_VALUE, "", ""},  // its broadcast
      {"10.0.0.3/30", APP_SETTING_BAD_VALUE, "", ""},
      {"10.0.0.2/30", APP_SETTING_OK, "10.0.0.2", "255.255.255.252"},
      // RFC 3021: on a /31 both addresses are stations'.
      {"192.168.77.255/31", APP_SETTING_OK, "192.168.77.255", "255.255.255.254"},
      {"223.255.255.254/24", APP_SETTING_OK, "223.255.255.254", "255.255.255.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    APP_SETTINGS_Defaults();
    EXPECT_EQ(Set("test.static_address", c.value), c.result);
    EXPECT_STREQ(APP_SETTINGS_Get()->testStaticAddress, c.address);
    EXPECT_STREQ(APP_SETTINGS_Get()->testStaticMask, c.mask);
  }
}

TEST_F(Settings, StaticConfigurationReplacesAddressesAndDhcp) {
  ASSERT_EQ(Set("test.static_address", "192.168.77.2/24"), APP_SETTING_OK);
  ASSERT_EQ(Set("test.static_gateway", "192.168.77.1"), APP_SETTING_OK);
  const TCPIP_NETWORK_CONFIG* c = APP_SETTINGS_NetworkConfig(kTable);
  ASSERT_NE(c, kTable);
  EXPECT_STREQ(c->interface, "QEL9000");
  EXPECT_STREQ(c->hostName, "DUREDUZUR");
  EXPECT_STREQ(c->ipAddr, "192.168.77.2");
  EXPECT_STREQ(c->ipMask, "255.255.255.0");
  EXPECT_STREQ(c->gateway, "192.168.77.1");
  EXPECT_STREQ(c->priDNS, "192.168.77.1");
  EXPECT_STREQ(c->secondDNS, "0.0.0.0");
  EXPECT_EQ(c->startFlags, TCPIP_NETWORK_CONFIG_NONE);
  EXPECT_STREQ(kTable[0].ipAddr, "192.168.2.105") << "the table itself is untouched";

  // An empty value goes back to the table.
  ASSERT_EQ(Set("test.static_address", ""), APP_SETTING_OK);
  EXPECT_EQ(APP_SETTINGS_NetworkConfig(kTable), kTable);
}

TEST_F(Settings, UnknownKeysAndBadGatewaysAreRefused) {
  EXPECT_EQ(Set("test.static", "1.2.3.4/8"), APP_SETTING_UNKNOWN_KEY);
  EXPECT_EQ(Set("", ""), APP_SETTING_UNKNOWN_KEY);
  EXPECT_EQ(Set(nullptr, "x"), APP_SETTING_UNKNOWN_KEY);
  EXPECT_EQ(Set("test.static_gateway", ""), APP_SETTING_BAD_VALUE);
  EXPECT_EQ(Set("test.static_gateway", "1.2.3.4.5"), APP_SETTING_BAD_VALUE);
  for (const char* g : {"224.0.0.1", "255.255.255.255", "127.0.0.1", "0.0.0.1"})
    EXPECT_EQ(Set("test.static_gateway", g), APP_SETTING_BAD_VALUE) << g;
  EXPECT_STREQ(APP_SETTINGS_Get()->testStaticGateway, "0.0.0.0") << "a refused value changes nothing";
  EXPECT_EQ(Set("test.static_gateway", "0.0.0.0"), APP_SETTING_OK) << "no gateway";
}

TEST_F(Settings, WebLoginDefaultsAndForms) {
  EXPECT_STREQ(APP_SETTINGS_Get()->webUser, "admin");
  EXPECT_STREQ(APP_SETTINGS_Get()->webPassword, "pelogarth");
  EXPECT_EQ(APP_SETTINGS_Problem(), nullptr);

  struct Case {
    const char* key;
    const char* value;
    APP_SETTING_RESULT result;
  };
  const Case cases[] = {
      {"web.user", "operator", APP_SETTING_OK},
      {"web.password", "pass word:with colon", APP_SETTING_OK},  // a colon is fine here
      {"web.user", "a:b", APP_SETTING_BAD_VALUE},                // RFC 7617 forbids it
      {"web.user", "", APP_SETTING_BAD_VALUE},
      {"web.password", "", APP_SETTING_BAD_VALUE},
      {"web.password", "tab\there", APP_SETTING_BAD_VALUE},
      {"web.password", "caf\xc3\xa9", APP_SETTING_BAD_VALUE},     // not ASCII
      // 25: room for ':' and a one-character other part.
      {"web.user", "abcdefghijklmnopqrstuvwxy", APP_SETTING_OK},
      {"web.password", "abcdefghijklmnopqrstuvwxy", APP_SETTING_OK},
      {"web.user", "abcdefghijklmnopqrstuvwxyz", APP_SETTING_BAD_VALUE},
      {"web.password", "abcdefghijklmnopqrstuvwxyz", APP_SETTING_BAD_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    APP_SETTINGS_Defaults();
    EXPECT_EQ(APP_SETTINGS_Set(c.key, c.value), c.result);
    const char* now = std::string(c.key) == "web.user" ? APP_SETTINGS_Get()->webUser
                                                        : APP_SETTINGS_Get()->webPassword;
    if (c.result == APP_SETTING_OK) {
      EXPECT_STREQ(now, c.value);
    } else {
      EXPECT_STREQ(now, std::string(c.key) == "web.user" ? "admin" : "pelogarth");
    }
  }
}

TEST_F(Settings, WebLoginMustFitTheServersAuthorizationBuffer) {
  // 13 + ':' + 13 = 27 bytes: the longest login the server can decode.
  ASSERT_EQ(APP_SETTINGS_Set("web.user", "abcdefghijklm"), APP_SETTING_OK);
  ASSERT_EQ(APP_SETTINGS_Set("web.password", "nopqrstuvwxyz"), APP_SETTING_OK);
  EXPECT_EQ(APP_SETTINGS_Problem(), nullptr);
  // One more is too long, whichever part grows; the text names the keys only.
  ASSERT_EQ(APP_SETTINGS_Set("web.password", "nopqrstuvwxyz0"), APP_SETTING_OK);
  const char* problem = APP_SETTINGS_Problem();
  ASSERT_NE(problem, nullptr);
  EXPECT_STREQ(problem, "web.user, ':' and web.password together are longer than 27 characters");
  EXPECT_EQ(std::string(problem).find("nopq"), std::string::npos);
  ASSERT_EQ(APP_SETTINGS_Set("web.password", "x"), APP_SETTING_OK);
  EXPECT_EQ(APP_SETTINGS_Problem(), nullptr) << "the order of the settings does not matter";
}

// ---- The application tasks' services and account ------------------------------------

TEST_F(Settings, ServiceDefaultsAreReservedNamesAndTheDefaultAccount) {
  const APP_SETTINGS* s = APP_SETTINGS_Get();
  EXPECT_STREQ(s->cloudHost, "cloud.rondelk.test");
  EXPECT_STREQ(s->weatherHost, "weather.rondelk.test");
  EXPECT_STREQ(s->cloudAddress, "192.0.2.80");
  EXPECT_STREQ(s->cloudUser, "ploxur");
  EXPECT_STREQ(s->cloudPassword, "ploxur");
  EXPECT_EQ(APP_SETTINGS_Problem(), nullptr);
}

struct ValueCase {
  const char* value;
  bool ok;
};

// A host text reaches the request's Host line as it is: only a name's
// characters, whole labels, and no more than the host field holds.
TEST_F(Settings, HostNames) {
  const std::string longest(63, 'h');
  const std::string tooLong(64, 'h');
  const ValueCase cases[] = {
      {"cloud.rondelk.test", true},
      {"10.0.2.100", true},
      {"1example.test", true},   // a name may begin with a digit
      {"a", true},
      {"my-cloud.example", true},
      {longest.c_str(), true},
      {"", false},
      {tooLong.c_str(), false},
      {"a..b", false},
      {".a", false},
      {"a.", false},
      {"a b", false},
      {"a_b", false},
      {"cloud/x", false},
      {"cloud:80", false},
      {"cloud.test\r\nX-Injected: 1", false},
  };
  for (const char* key : {"cloud.host", "weather.host"}) {
    for (const ValueCase& c : cases) {
      SCOPED_TRACE(std::string(key) + " = " + c.value);
      APP_SETTINGS_Defaults();
      EXPECT_EQ(APP_SETTINGS_Set(key, c.value), c.ok ? APP_SETTING_OK : APP_SETTING_BAD_VALUE);
      const APP_SETTINGS* s = APP_SETTINGS_Get();
      const char* field = std::string(key) == "cloud.host" ? s->cloudHost : s->weatherHost;
      const char* before = std::string(key) == "cloud.host" ? "cloud.rondelk.test" : "weather.rondelk.test";
      EXPECT_STREQ(field, c.ok ? c.value : before);
    }
  }
}

// The image's version of the application tasks may hold shorter names
// (the tracing one: 57 characters, "Host: " and the name in 64 bytes).
TEST_F(Settings, HostNamesFitTheImagesLimit) {
  const std::string longest(57, 'h');
  APP_SETTINGS_LimitHostNames(57);
  for (const char* key : {"cloud.host", "weather.host"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(APP_SETTINGS_Set(key, longest.c_str()), APP_SETTING_OK);
    EXPECT_EQ(APP_SETTINGS_Set(key, (longest + "h").c_str()), APP_SETTING_BAD_VALUE);
  }
  EXPECT_EQ(APP_SETTINGS_Get()->cloudHost, longest);
  EXPECT_EQ(APP_SETTINGS_Get()->weatherHost, longest);
  // A limit above the record's field is the field's.
  APP_SETTINGS_LimitHostNames(200);
  EXPECT_EQ(APP_SETTINGS_Set("cloud.host", std::string(63, 'h').c_str()), APP_SETTING_OK);
  EXPECT_EQ(APP_SETTINGS_Set("cloud.host", std::string(64, 'h').c_str()), APP_SETTING_BAD_VALUE);
}

TEST_F(Settings, CloudAddressIsDotted) {
  EXPECT_EQ(APP_SETTINGS_Set("cloud.address", "10.0.2.100"), APP_SETTING_OK);
  EXPECT_STREQ(APP_SETTINGS_Get()->cloudAddress, "10.0.2.100");
  for (const char* bad : {"", "cloud.rondelk.test", "10.0.2.300", "10.0.2.100/24", " 10.0.2.1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(APP_SETTINGS_Set("cloud.address", bad), APP_SETTING_BAD_VALUE);
    EXPECT_STREQ(APP_SETTINGS_Get()->cloudAddress, "10.0.2.100");
  }
}

// The user name is a path segment and an XML text, the password travels in
// Base64 only; each holds at most 15 characters, the record's fields.
TEST_F(Settings, AccountParts) {
  const ValueCase users[] = {
      {"ploxur", true}, {"a.b_c~d-1", true}, {"u23456789012345", true},
      {"", false},      {"u234567890123456", false}, {"a:b", false}, {"a b", false},
      {"<u>", false},   {"a/b", false},      {"a%2F", false}, {"a&b", false},
  };
  for (const ValueCase& c : users) {
    SCOPED_TRACE(c.value);
    APP_SETTINGS_Defaults();
    EXPECT_EQ(APP_SETTINGS_Set("cloud.user", c.value), c.ok ? APP_SETTING_OK : APP_SETTING_BAD_VALUE);
    EXPECT_STREQ(APP_SETTINGS_Get()->cloudUser, c.ok ? c.value : "ploxur");
  }
  const ValueCase passwords[] = {
      {"p w:x!<&>", true}, {"p23456789012345", true}, {"", false},
      {"p234567890123456", false}, {"tab\there", false}, {"del\x7f", false},
  };
  for (const ValueCase& c : passwords) {
    SCOPED_TRACE(c.value);
    APP_SETTINGS_Defaults();
    EXPECT_EQ(APP_SETTINGS_Set("cloud.password", c.value), c.ok ? APP_SETTING_OK : APP_SETTING_BAD_VALUE);
    EXPECT_STREQ(APP_SETTINGS_Get()->cloudPassword, c.ok ? c.value : "ploxur");
  }
}

// User name, ':' and password together fit 30 characters, so that the
// Authorization line fits its 64 bytes; judged once every line is in,
// whatever their order, naming the keys and never the values.
TEST_F(Settings, TheAccountAsAWholeFitsTheAuthorizationLine) {
  ASSERT_EQ(APP_SETTINGS_Set("cloud.password", "p23456789012345"), APP_SETTING_OK);
  ASSERT_EQ(APP_SETTINGS_Set("cloud.user", "u2345678901234"), APP_SETTING_OK);
  EXPECT_EQ(APP_SETTINGS_Problem(), nullptr) << "14 + 1 + 15 = 30";
  ASSERT_EQ(APP_SETTINGS_Set("cloud.user", "u23456789012345"), APP_SETTING_OK);
  const char* problem = APP_SETTINGS_Problem();
  ASSERT_NE(problem, nullptr);
  EXPECT_STREQ(problem, "cloud.user, ':' and cloud.password together are longer than 30 characters");
  EXPECT_EQ(std::string(problem).find("p23456789012345"), std::string::npos);
}

}  // namespace
