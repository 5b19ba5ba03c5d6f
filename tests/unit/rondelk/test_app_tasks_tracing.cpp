// The tracing version of the application tasks (the Ethernet debug image)
// against the same doubles: the cloud service by its dotted address, each
// request's own Host line, the console trace of every step and the echo of
// request and reply, without the account's credentials.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/rondelk/app_tasks_test.h"

namespace apptest {
namespace {

using fakes::Kind;
using fakes::W;

constexpr SYS_TICK kSecond = 500;
constexpr char kStoreReply[] = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<?xml version=\"1.0\"?><record></record>";

class TracingTest : public AppTasksTest {
 protected:
  void SetUp() override {
    AppTasksTest::SetUp();
    Configure();
  }
  void Configure() {
    ASSERT_EQ(APP_SETTINGS_Set("cloud.address", "10.0.2.100"), APP_SETTING_OK);
    W().reply = [](Kind, const std::string&) { return std::string(kStoreReply); };
    W().dnsAnswer.Val = Ip(192, 168, 77, 3);
  }
};

// "Host: " and the name in a 64-byte header line: 57 characters.
TEST(Versions, TheTracingHostField) { EXPECT_EQ(RONDELK_HOST_NAME_MAX, 57u); }

// Names of the longest length this version holds fill the rows' own host
// lines (63 characters and the terminator) and reach the requests whole;
// the weather's name is resolved as it is.
TEST_F(TracingTest, TheLongestHostNamesFillTheHostLines) {
  const std::string cloud = std::string(52, 'c') + ".test";
  const std::string weather = std::string(44, 'w') + ".example.test";
  ASSERT_EQ(cloud.size(), RONDELK_HOST_NAME_MAX);
  ASSERT_EQ(weather.size(), RONDELK_HOST_NAME_MAX);
  APP_SETTINGS_LimitHostNames(RONDELK_HOST_NAME_MAX);
  ASSERT_EQ(APP_SETTINGS_Set("cloud.host", cloud.c_str()), APP_SETTING_OK);
  ASSERT_EQ(APP_SETTINGS_Set("weather.host", weather.c_str()), APP_SETTING_OK);
  EXPECT_EQ(APP_SETTINGS_Set("weather.host", (weather + "w").c_str()), APP_SETTING_BAD_VALUE);
  Start();
  ASSERT_TRUE(RunTransaction());  // the store, by address
  SetClock(kStart + 31 * kSecond);
  ASSERT_TRUE(RunTransaction());  // the weather, by name
  EXPECT_EQ(W().resolved, std::vector<std::string>{weather});
  ASSERT_EQ(W().connections.size(), 2u);
  EXPECT_EQ(W().connections[0].address.Val, Ip(10, 0, 2, 100));
  EXPECT_EQ(W().connections[0].sent.rfind("PUT /xml/ploxur/basement/windoweast/ HTTP/1.1\r\nHost: " + cloud + "\r\n", 0),
            0u)
      << W().connections[0].sent;
  EXPECT_EQ(W().connections[1].sent, "GET /forecastrss?w=4118&u=c HTTP/1.1\r\n"
                                     "Host: " + weather + "\r\n"
                                     "User-Agent: QuintrelHTTPClient/0.1\r\n"
                                     "Accept: text/xml\r\n"
                                     "Connection: close\r\n"
                                     "\r\n");
}

TEST_F(TracingTest, TheStoreTracedAndEchoedWithoutTheCredentials) {
  Start();
  ASSERT_TRUE(RunTransaction());
  const fakes::Connection& c = W().connections.at(0);
  EXPECT_EQ(c.address.Val, Ip(10, 0, 2, 100)) << "the cloud by its address";
  EXPECT_EQ(W().dnsBegins, 0u);
  const std::string head =
      "PUT /xml/ploxur/basement/windoweast/ HTTP/1.1\r\n"
      "Host: cloud.rondelk.test\r\n"
      "User-Agent: QuintrelHTTPClient/0.1\r\n"
      "Content-Type: text/xml\r\n"
      "Connection: close\r\n";
  const std::size_t bodyAt = c.sent.find("\r\n\r\n") + 4;
  const std::string body = c.sent.substr(bodyAt);
  // One Host line, the row's own, first among the headers.
  EXPECT_EQ(c.sent, head + "Content-Length: " + std::to_string(body.size()) +
                        "\r\nAuthorization: Basic cGxveHVyOnBsb3h1cg==\r\n\r\n" + body);
  EXPECT_EQ(c.sent.find("Host:"), c.sent.rfind("Host:"));

  const std::string console = ConsoleNow();
  EXPECT_EQ(console, "\r\nDHCP process complete...beginning DNS process...\r\n"
                     "Client socket created...waiting for server to accept\r\n"
                     "Server accepted our connection!\r\n"
                     "\r\n" +
                         head + "Content-Length: " + std::to_string(body.size()) +
                         "\r\nAuthorization: Basic (not shown)\r\n\r\n" + body + kStoreReply);
  EXPECT_EQ(console.find("cGxveHVy"), std::string::npos);
}

TEST_F(TracingTest, TheWeatherIsResolvedAndTraced) {
  Start();
  ASSERT_TRUE(RunTransaction());
  SetClock(kStart + 31 * kSecond);
  (void)ConsoleNow();
  ASSERT_TRUE(RunTransaction());
  const fakes::Connection& c = W().connections.back();
  ASSERT_EQ(fakes::KindOf(c.sent), Kind::kWeather);
  EXPECT_EQ(W().resolved, std::vector<std::string>{"weather.rondelk.test"});
  EXPECT_EQ(c.address.Val, Ip(192, 168, 77, 3));
  EXPECT_EQ(c.sent,
            "GET /forecastrss?w=4118&u=c HTTP/1.1\r\n"
            "Host: weather.rondelk.test\r\n"
            "User-Agent: QuintrelHTTPClient/0.1\r\n"
            "Accept: text/xml\r\n"
            "Connection: close\r\n"
            "\r\n");
  EXPECT_EQ(ConsoleNow(),
            "\r\nDHCP process complete...beginning DNS process...\r\n"
            "Resolving DNS name..."
            "DNS Resolved!...creating TCP Socket to 192.168.77.3\r\n"
            "Client socket created...waiting for server to accept\r\n"
            "Server accepted our connection!\r\n"
            "\r\n" + c.sent + kStoreReply);
}

TEST_F(TracingTest, FailuresAreTraced) {
  // Every resolution fails: nine failures, the last one gives up.
  Start();
  ASSERT_TRUE(RunTransaction());
  ASSERT_TRUE(RunTransaction());
  SetClock(kStart + 31 * kSecond);
  W().dnsDefault = DNS_RES_SERVER_TMO;
  ASSERT_TRUE(RunTransaction());  // the store, by address
  (void)ConsoleNow();
  ASSERT_TRUE(RunUntil([] { return W().resolved.size() == 9 && !W().dnsHeld; }, [this] { Step(); }, 1000));
  std::string expected = "\r\nDHCP process complete...beginning DNS process...\r\n";
  for (int i = 0; i < 9; ++i) expected += "Resolving DNS name...Rondelk: DNS name resolving failed...\r\n";
  expected += "CONN fail (DNS)\r\n";
  EXPECT_EQ(ConsoleNow(), expected);

  // A service that never accepts.
  W().neverConnect = true;
  const SYS_TICK now = _SystemTickCount;
  ASSERT_TRUE(RunUntil([] { return W().connections.size() == 4; }, [this] { Step(); }));
  SetClock(now + 5 * kSecond + 1);
  Step();
  EXPECT_TRUE(W().connections.back().closed);
  EXPECT_EQ(ConsoleNow(),
            "\r\nDHCP process complete...beginning DNS process...\r\n"
            "Client socket created...waiting for server to accept\r\n"
            "HTTP Transaction id 14: Failed connecting to the remote server\r\n");
}

}  // namespace
}  // namespace apptest
