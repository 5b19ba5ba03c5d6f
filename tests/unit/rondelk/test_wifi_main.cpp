// The whole Wi-Fi firmware on the board with the module's model and its
// simulated access points: the start and its configuration report, and the
// connection table (a wrong key, an unknown SSID, a beacon loss with and
// without reconnection, a deauthentication with reason 3, a new key, WPS)
// as it reaches the application's Wi-Fi event callback, whose lines the
// console shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rondelk/app_settings.h"
#include "tcpip/wifi/wf_config_data.h"
#include "tcpip/wifi/wf_registers.h"
#include "tests/unit/rondelk/wifi_run.h"

namespace rondelktest {
namespace {

// The settings' defaults, which the access point takes as the image's
// glue does.
const char* const kPassphrase = APP_SETTINGS_Get()->wifiPassphrase;
const char* const kPin = APP_SETTINGS_Get()->wifiWpsPin;

constexpr char kSuccess[] =
    "Event: Connection Successful\r\n"
    "  Connected BSSID  :  02:57:41:50:00:01\r\n"
    "            Channel:  6\r\n";
constexpr char kReestablished[] =
    "Event: Connection Reestablished\r\n"
    "  Connected BSSID  :  02:57:41:50:00:01\r\n"
    "            Channel:  6\r\n";

sim::AccessPointConfig DefaultAp() {
  sim::AccessPointConfig ap;
  ap.key.assign(kPassphrase, kPassphrase + std::strlen(kPassphrase));
  ap.wpsPin = kPin;
  return ap;
}

WifiScenario Default() {
  WifiScenario sc;
  sc.aps = {DefaultAp()};
  return sc;
}

std::vector<std::uint8_t> Record(const std::string& ssid, std::uint8_t mode, const std::string& key) {
  t_wfConfigData f{};
  f.networkType = WF_INFRASTRUCTURE;
  std::memcpy(f.netSSID, ssid.data(), ssid.size());
  f.SsidLength = static_cast<std::uint8_t>(ssid.size());
  f.SecurityMode = mode;
  std::memcpy(f.SecurityKey, key.data(), key.size());
  f.SecurityKeyLength = static_cast<std::uint8_t>(key.size());
  f.Flags = WF_CONFIG_FLAG_DHCP_ENABLED;
  std::vector<std::uint8_t> b(wf_config_wire::kSize);
  EXPECT_TRUE(wf_config_wire::Emit(f, tcpip_wire::MutView(b.data(), wf_config_wire::kSize)));
  return b;
}

std::function<std::string()> Do(std::function<void()> fn) {
  return [fn] {
    fn();
    return std::string();
  };
}

TEST(WifiMainProgram, TheStartReportsTheConfigurationAndTheConnection) {
  const WifiResult r = RunWifiBoard(Default());
  EXPECT_EQ(r.misuse, "");
  EXPECT_EQ(r.stop, "ran");
  const std::string expected =
      "\r\n"
      "===================================\r\n"
      "*** WiFi TCP/IP Web Server Demo ***\r\n"
      "===================================\r\n"
      "Device:          WRX700G (0x3102)\r\n"
      "Domain:          FCC\r\n"
      "MAC:             02 00 57 52 58 01 \r\n"
      "SSID:            BENCHAP_8\r\n"
      "Network Type:    Infrastructure\r\n"
      "Scan Type:       Active Scan\r\n"
      "Channel List:    \r\n"
      "Beacon Timeout:  40\r\n"
      "Retry Count:     255 (Retry Forever)\r\n"
      "Security:        WPA2 PSK with pass phrase\r\n"
      "Security Key:    \r\n"
      "Tx Mode:         802.11bg mixed\r\n"
      "Power Save:      Disabled\r\n"
      "IP Config:       dynamic\r\n"
      "\r\nStart WiFi Connect . . .\r\n"
      "TCP/IP Stack Initialization Ended - success \n\r"
      "    Interface WRX700 on host DUREDUZUR       - NBNS enabled\r\n";
  EXPECT_NE(r.console.find(expected), std::string::npos) << r.console;
  EXPECT_NE(r.console.find(kSuccess), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find(kPassphrase), std::string::npos) << "the pass phrase is never shown";
}

TEST(WifiMainProgram, TheConnectionTableReachesTheApplication) {
  struct Case {
    const char* what;
    std::function<void(WifiScenario&)> set;
    std::vector<std::string> lines;  // each on the console, in this order
    std::vector<std::string> never;
  };
  const Case cases[] = {
      {"a wrong key",
       [](WifiScenario& sc) {
         sc.aps[0].key.assign({'w', 'r', 'o', 'n', 'g', '-', 'k', 'e', 'y'});
         sc.reportEveryFailure = true;
       },
       {"Event: Connection Failed : WF_PSK_HANDSHAKE_FAILURE\r\n"},
       {"Event: Connection Successful"}},
      {"an SSID nobody sends",
       [](WifiScenario& sc) {
         sc.aps[0].ssid = "ELSEWHERE";
         sc.reportEveryFailure = true;
       },
       {"Event: Connection Failed : WF_NO_SUITABLE_AP_FOUND_FAILURE\r\n"},
       {"Event: Connection Successful"}},
      {"a beacon loss, reconnected",
       [](WifiScenario& sc) {
         sc.at = {{2000 * kWifiMs, Do([] { WifiAir().Silence(0, true); })},
                  {8000 * kWifiMs, Do([] { WifiAir().Silence(0, false); })}};
         sc.runFor = 11000 * kWifiMs;
       },
       {kSuccess, "Event: Connection Temporarily Lost  -- eventInfo = 1, WF_BEACON_TIMEOUT\r\n", kReestablished},
       {"Permanently"}},
      {"a beacon loss, not reconnected",
       [](WifiScenario& sc) {
         sc.at = {{1500 * kWifiMs,
                   Do([] { WifiModule().ForceAlgorithmElement(WF_CA_ELEMENT_BEACON_TIMEOUT_ACTION, {0}); })},
                  {2000 * kWifiMs, Do([] { WifiAir().Silence(0, true); })},
                  {8000 * kWifiMs, Do([] { WifiAir().Silence(0, false); })}};
         sc.runFor = 11000 * kWifiMs;
       },
       {kSuccess, "Event: Connection Permanently Lost  -- eventInfo = 1, WF_BEACON_TIMEOUT\r\n"},
       {"Reestablished"}},
      {"a deauthentication with reason 3",
       [](WifiScenario& sc) {
         sc.at = {{2000 * kWifiMs, Do([] { (void)WifiAir().Deauthenticate(0, 3); })}};
         sc.runFor = 5000 * kWifiMs;
       },
       {kSuccess, "Event: Connection Temporarily Lost  -- eventInfo = Received deauth : WF_DEAUTH_LEAVING\r\n",
        kReestablished},
       {}},
      {"a new key at the access point",
       [](WifiScenario& sc) {
         sc.at = {{2000 * kWifiMs, Do([] {
                     WifiAir().SetKey(0, {'a', 'n', 'o', 't', 'h', 'e', 'r', '-', 'o', 'n', 'e'});
                   })}};
         sc.runFor = 6000 * kWifiMs;
       },
       {kSuccess, "Event: Connection Temporarily Lost  -- eventInfo = Received deauth : WF_PREV_AUTH_NOT_VALID\r\n"},
       {"Reestablished"}},
      {"WPS with its PIN",
       [](WifiScenario& sc) { sc.record = Record("BENCHAP_8", WF_SECURITY_WPS_PIN, ""); },
       {"Security:        WPS PIN method\r\nSecurity Key:    Acquire from AP\r\n", kSuccess},
       {kPin}},
      {"WPS with another PIN",
       [](WifiScenario& sc) {
         sc.record = Record("BENCHAP_8", WF_SECURITY_WPS_PIN, "");
         sc.aps[0].wpsPin = "12345670";
         sc.reportEveryFailure = true;
       },
       {"Event: Connection Failed : WF_WPS_FAILURE : EAP_REQ_M4 : DEVPASSWD_AUTH_FAILURE\r\n"},
       {"Event: Connection Successful", kPin}},
      {"a stored open record on an open network",
       [](WifiScenario& sc) {
         sc.record = Record("lab-net", WF_SECURITY_OPEN, "");
         sc.aps[0] = sim::AccessPointConfig{};
         sc.aps[0].ssid = "lab-net";
         sc.aps[0].security = sim::ApSecurity::kOpen;
       },
       {"SSID:            lab-net\r\n", "Security:        Open\r\n", kSuccess},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WifiScenario sc = Default();
    c.set(sc);
    const WifiResult r = RunWifiBoard(sc);
    EXPECT_EQ(r.misuse, "");
    EXPECT_EQ(r.stop, "ran");
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = r.console.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\nconsole:\n" << r.console;
      if (found != std::string::npos) at = found + line.size();
    }
    for (const std::string& line : c.never) EXPECT_EQ(r.console.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace rondelktest
