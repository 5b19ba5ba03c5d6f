// The production version of the application tasks against doubles of the
// stack's DHCP, DNS and TCP calls and a scripted service, on the board
// model (console, display, LEDs, buttons and potentiometer are the
// board's) with the tick count as a clock the test sets.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "bsp/trellisk/vrxq/bsp.h"
#include "platform/regs/gpio.h"
#include "rondelk/app_settings.h"
#include "rondelk/app_tasks.h"
#include "rondelk/app_tasks_private.h"
#include "sim/devices/board.h"
#include "system/sys_debug.h"
#include "system/sys_tick.h"
#include "tests/unit/rondelk/app_tasks_fakes.h"
#include "tests/unit/rondelk/app_tasks_test.h"

namespace apptest {
namespace {

using fakes::Kind;
using fakes::W;

constexpr SYS_TICK kSecond = 500;

// ---- Start -----------------------------------------------------------------------------

TEST_F(AppTasksTest, StartBannerAndTheMacOnTheDisplay) {
  Step(2);
  const std::string console = ConsoleNow();
  const std::regex banner(
      "\x1b\\[2J\x1b\\[H\r\n ---  Rondelk Starts!  ---\r\n\r\n"
      "version: 0\\.1\r\n"
      "build date: [A-Z][a-z]{2} [ 0-9]\\d \\d{4}\r\n"
      "build time: \\d\\d:\\d\\d:\\d\\d\r\n"
      "netBIOS hostname: DUREDUZUR      \r\n"
      "interface name: QEL9000\r\n"
      "mac address: 028A5C000000\r\n\r\n");
  EXPECT_TRUE(std::regex_match(console, banner)) << console;
  EXPECT_EQ(sim::board::LcdLine(0), "MAC:028A5C000000");
}

// ---- The rotation ------------------------------------------------------------------------

// After start the cloud store comes first; the weather only once more than
// 30 seconds have passed since the start or the last weather transaction,
// otherwise the cloud read follows directly.
TEST_F(AppTasksTest, StoreFirstThenTheWeatherOnlyAfterMoreThan30Seconds) {
  struct Leg {
    SYS_TICK clock;  // the tick count for this transaction (from the start)
    Kind kind;
  };
  const Leg legs[] = {
      {0, Kind::kCloudStore},
      {0, Kind::kCloudRead},
      {0, Kind::kCloudStore},
      {30 * kSecond, Kind::kCloudRead},   // exactly 30 s: not more
      {30 * kSecond, Kind::kCloudStore},
      {30 * kSecond + 1, Kind::kWeather},
      {30 * kSecond + 1, Kind::kCloudRead},
      {30 * kSecond + 1, Kind::kCloudStore},
      {60 * kSecond + 1, Kind::kCloudRead},  // 30 s after the last weather
      {60 * kSecond + 1, Kind::kCloudStore},
      {60 * kSecond + 2, Kind::kWeather},
  };
  Start();
  for (std::size_t i = 0; i < std::size(legs); ++i) {
    SCOPED_TRACE(i);
    SetClock(kStart + legs[i].clock);
    ASSERT_TRUE(RunTransaction());
    EXPECT_EQ(fakes::KindOf(W().connections.back().sent), legs[i].kind) << W().connections.back().sent;
  }
}

// ---- The request ---------------------------------------------------------------------------

TEST_F(AppTasksTest, TheStoreCarriesTheBoardsStateWithItsLength) {
  ASSERT_TRUE(sim::board::SetPotentiometer(700));
  ASSERT_TRUE(sim::board::PressButton(2));  // RD7 low
  LATASET = 0x05;
  AdvanceMs(5);  // the converter has sampled the new position
  W().dnsAnswer.Val = Ip(192, 168, 77, 1);
  Start();
  ASSERT_TRUE(RunTransaction());
  const fakes::Connection& c = W().connections.at(0);
  EXPECT_EQ(c.address.Val, Ip(192, 168, 77, 1));
  EXPECT_EQ(c.port, 80);
  EXPECT_EQ(W().resolved, std::vector<std::string>{"cloud.rondelk.test"});
  const std::string body =
      "<?xml version=\"1.0\"?><record><username>ploxur</username><collection>basement</collection>"
      "<board>windoweast</board><macaddr>028A5C000000</macaddr><pot>700</pot><leds>5</leds>"
      "<buttons>11</buttons></record>";
  EXPECT_EQ(c.sent,
            "PUT /xml/ploxur/basement/windoweast/ HTTP/1.1\r\n"
            "Host: cloud.rondelk.test\r\n"
            "User-Agent: QuintrelHTTPClient/0.1\r\n"
            "Content-Type: text/xml\r\n"
            "Connection: close\r\n"
            "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Authorization: Basic cGxveHVyOnBsb3h1cg==\r\n"
                "\r\n" +
                body);
  EXPECT_EQ(c.flushes, 1u);
  EXPECT_TRUE(c.closed);
}

TEST_F(AppTasksTest, TheReadAndTheWeatherRequests) {
  Start();
  ASSERT_TRUE(RunTransaction());  // the store
  ASSERT_TRUE(RunTransaction());
  EXPECT_EQ(W().connections.back().sent,
            "GET /xml/ploxur/basement/windoweast/ HTTP/1.1\r\n"
            "Host: cloud.rondelk.test\r\n"
            "User-Agent: QuintrelHTTPClient/0.1\r\n"
            "Connection: close\r\n"
            "Authorization: Basic cGxveHVyOnBsb3h1cg==\r\n"
            "\r\n");
  SetClock(kStart + 31 * kSecond);
  ASSERT_TRUE(RunTransaction());  // the store again
  ASSERT_TRUE(RunTransaction());
  EXPECT_EQ(W().connections.back().sent,
            "GET /forecastrss?w=4118&u=c HTTP/1.1\r\n"
            "Host: weather.rondelk.test\r\n"
            "User-Agent: QuintrelHTTPClient/0.1\r\n"
            "Accept: text/xml\r\n"
            "Connection: close\r\n"
            "\r\n");
}

// The account's user name is the record's path and the record's
// <username>; user, ':' and password go into the Authorization line in
// Base64, with "=" fill when their length is not a multiple of three.
TEST_F(AppTasksTest, TheAccountInThePathTheRecordAndTheAuthorization) {
  struct Case {
    const char* user;
    const char* password;
    const char* authorization;
  };
  const Case cases[] = {
      {"u1", "pw", "dTE6cHc="},                        // 5 characters
      {"abc", "defgh", "YWJjOmRlZmdo"},                // 9
      {"u2345678901234", "p23456789012345",
       "dTIzNDU2Nzg5MDEyMzQ6cDIzNDU2Nzg5MDEyMzQ1"},    // 30, the longest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    ResetAll();
    ASSERT_EQ(APP_SETTINGS_Set("cloud.user", c.user), APP_SETTING_OK);
    ASSERT_EQ(APP_SETTINGS_Set("cloud.password", c.password), APP_SETTING_OK);
    ASSERT_EQ(APP_SETTINGS_Problem(), nullptr);
    Start();
    ASSERT_TRUE(RunTransaction());
    const std::string& sent = W().connections.back().sent;
    EXPECT_EQ(sent.rfind("PUT /xml/" + std::string(c.user) + "/basement/windoweast/ HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_NE(sent.find("<username>" + std::string(c.user) + "</username>"), std::string::npos);
    EXPECT_NE(sent.find("\r\nAuthorization: Basic " + std::string(c.authorization) + "\r\n"), std::string::npos)
        << sent;
  }
}

// The production version's records hold a host name of 63 characters.
TEST(Versions, TheProductionHostField) { EXPECT_EQ(RONDELK_HOST_NAME_MAX, 63u); }

// Host names of the longest length the records hold reach the resolver and
// the Host line whole, for each service.
TEST_F(AppTasksTest, TheLongestHostNamesReachTheRequestsWhole) {
  const std::string cloud = std::string(58, 'c') + ".test";
  const std::string weather = std::string(50, 'w') + ".example.test";
  ASSERT_EQ(cloud.size(), RONDELK_HOST_NAME_MAX);
  ASSERT_EQ(weather.size(), RONDELK_HOST_NAME_MAX);
  ASSERT_EQ(APP_SETTINGS_Set("cloud.host", cloud.c_str()), APP_SETTING_OK);
  ASSERT_EQ(APP_SETTINGS_Set("weather.host", weather.c_str()), APP_SETTING_OK);
  Start();
  ASSERT_TRUE(RunTransaction());  // the store
  SetClock(kStart + 31 * kSecond);
  ASSERT_TRUE(RunTransaction());  // the weather
  EXPECT_EQ(W().resolved, (std::vector<std::string>{cloud, weather}));
  ASSERT_EQ(W().connections.size(), 2u);
  EXPECT_NE(W().connections[0].sent.find("\r\nHost: " + cloud + "\r\n"), std::string::npos)
      << W().connections[0].sent;
  EXPECT_NE(W().connections[1].sent.find("\r\nHost: " + weather + "\r\n"), std::string::npos)
      << W().connections[1].sent;
}

// RFC 4648, 10: the test vectors.
TEST(Base64, TheStandardAlphabetAndFill) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x3f", "//4/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[16] = "garbage";
    EXPECT_TRUE(b64_encode(c.text, out, sizeof out));
    EXPECT_STREQ(out, c.encoded);
  }
  // Exactly the room needed, and one byte less.
  char out[9];
  EXPECT_TRUE(b64_encode("foobar", out, sizeof out));
  EXPECT_STREQ(out, "Zm9vYmFy");
  EXPECT_FALSE(b64_encode("foobar", out, 8));
  EXPECT_STREQ(out, "");
  // One group appended to what is there.
  char text[16] = "ab";
  const unsigned char group[] = {'f', 'o'};
  encodeblock(group, text, 2);
  EXPECT_STREQ(text, "abZm8=");
  encodeblock(group, text, 0);
  EXPECT_STREQ(text, "abZm8=");
}

// ---- Reaching the service ------------------------------------------------------------------

TEST_F(AppTasksTest, ADottedHostNeedsNoDnsAndANameThatOnlyBeginsWithADigitDoes) {
  ASSERT_EQ(APP_SETTINGS_Set("cloud.host", "10.0.2.100"), APP_SETTING_OK);
  Start();
  ASSERT_TRUE(RunTransaction());
  EXPECT_EQ(W().dnsBegins, 0u);
  EXPECT_TRUE(W().resolved.empty());
  EXPECT_EQ(W().connections.back().address.Val, Ip(10, 0, 2, 100));
  EXPECT_NE(W().connections.back().sent.find("\r\nHost: 10.0.2.100\r\n"), std::string::npos);

  // A name such as 1example.test is resolved, not taken as 0.0.0.0.
  ResetAll();
  ASSERT_EQ(APP_SETTINGS_Set("cloud.host", "1example.test"), APP_SETTING_OK);
  W().dnsAnswer.Val = Ip(192, 168, 77, 9);
  Start();
  ASSERT_TRUE(RunTransaction());
  EXPECT_EQ(W().resolved, std::vector<std::string>{"1example.test"});
  EXPECT_EQ(W().connections.back().address.Val, Ip(192, 168, 77, 9));
}

TEST_F(AppTasksTest, NothingIsAskedBeforeTheLease) {
  W().dhcpBound = false;
  Start();
  Step(200);
  EXPECT_EQ(W().dnsBegins, 0u);
  EXPECT_TRUE(W().connections.empty());
  W().dhcpBound = true;
  EXPECT_TRUE(RunTransaction());
}

// A busy DNS client is asked again on the next pass, without counting a
// failure. Eight failed resolutions are retried; the ninth abandons the
// transaction and the count starts again. A success does not reset it, so
// the failures add up across transactions.
TEST_F(AppTasksTest, TheNinthDnsFailureAbandonsTheTransaction) {
  W().dnsBeginScript = {DNS_RES_BUSY, DNS_RES_NO_INTERFACE, DNS_RES_BUSY};
  W().dnsDefault = DNS_RES_SERVER_TMO;
  Start();
  ASSERT_TRUE(RunUntil([] { return W().resolved.size() == 9 && !W().dnsHeld; }, [this] { Step(); }, 1000));
  EXPECT_EQ(W().dnsBegins, 9u);
  EXPECT_EQ(W().dnsEnds, 9u);
  EXPECT_EQ(RONDELK_TasksState(), SM_HTTPC_TRANSACTION_DISPATCH) << "abandoned";
  EXPECT_TRUE(W().closedNotOpen.empty()) << "no socket was open, none is closed";
  // The next transaction (the cloud read) starts with a fresh count.
  ASSERT_TRUE(RunUntil([] { return W().resolved.size() == 10; }, [this] { Step(); }, 1000));
  EXPECT_TRUE(W().connections.empty());

  // Five failures, then a success: the read goes through ...
  W().dnsScript = {DNS_RES_SERVER_TMO, DNS_RES_OPEN_TMO, DNS_RES_SERVER_TMO, DNS_RES_NO_ENTRY, DNS_RES_PENDING,
                   DNS_RES_SERVER_TMO, DNS_RES_PENDING, DNS_RES_OK};
  W().dnsDefault = DNS_RES_SERVER_TMO;
  ASSERT_TRUE(RunTransaction());
  EXPECT_EQ(fakes::KindOf(W().connections.back().sent), Kind::kCloudRead);
  // ... and the store after it is abandoned at its fourth failure.
  const std::size_t before = W().resolved.size();
  ASSERT_TRUE(RunUntil([before] { return W().resolved.size() == before + 4 && !W().dnsHeld; }, [this] { Step(); },
                       1000));
  EXPECT_EQ(RONDELK_TasksState(), SM_HTTPC_TRANSACTION_DISPATCH) << "abandoned";
  ASSERT_TRUE(RunUntil([before] { return W().resolved.size() == before + 5; }, [this] { Step(); }, 1000));
  EXPECT_EQ(W().connections.size(), 1u);
}

TEST_F(AppTasksTest, NoSocketIsRetriedEveryPass) {
  W().openFails = 50;
  Start();
  ASSERT_TRUE(RunTransaction(1000));
  EXPECT_EQ(W().connections.size(), 1u);
}

// Not connected after more than 5 seconds from the open: the socket is
// closed and the transaction abandoned.
TEST_F(AppTasksTest, AConnectionNotMadeIn5SecondsIsAbandoned) {
  W().neverConnect = true;
  Start();
  ASSERT_TRUE(RunUntil([] { return !W().connections.empty(); }, [this] { Step(); }));
  SetClock(kStart + 5 * kSecond);
  Step(20);
  EXPECT_FALSE(W().connections.back().closed) << "5 s exactly: still waiting";
  SetClock(kStart + 5 * kSecond + 1);
  Step();
  EXPECT_TRUE(W().connections.back().closed);
  EXPECT_TRUE(W().connections.back().sent.empty());
  // The next transaction, the cloud read, starts.
  W().neverConnect = false;
  ASSERT_TRUE(RunTransaction());
  EXPECT_EQ(W().connections.size(), 2u);
  EXPECT_EQ(fakes::KindOf(W().connections.back().sent), Kind::kCloudRead);
}

// The send waits for 384 bytes of room, and for the whole request when it
// is longer; a connection that ends meanwhile ends the transaction rather
// than leaving it waiting for room that never comes.
TEST_F(AppTasksTest, TheSendWaitsForRoomWhileConnected) {
  W().putReady = 383;
  Start();
  ASSERT_TRUE(RunUntil([] { return RONDELK_TasksState() == SM_HTTPC_TRANSACTION_SEND; }, [this] { Step(); }));
  Step(50);
  EXPECT_TRUE(W().connections.back().sent.empty());
  W().putReady = 384;  // the store's request is longer than that
  Step(50);
  EXPECT_TRUE(W().connections.back().sent.empty());
  W().putReady = 512;
  ASSERT_TRUE(RunToDispatch());
  ASSERT_EQ(W().connections.size(), 1u);
  EXPECT_EQ(fakes::KindOf(W().connections[0].sent), Kind::kCloudStore);
  EXPECT_TRUE(W().connections[0].closed);

  // The read's connection ends while its send waits.
  W().putReady = 0;
  ASSERT_TRUE(RunUntil([] { return W().connections.size() == 2 && RONDELK_TasksState() == SM_HTTPC_TRANSACTION_SEND; },
                       [this] { Step(); }));
  Step(10);
  W().connectionLost = true;
  ASSERT_TRUE(RunToDispatch());
  EXPECT_TRUE(W().connections[1].closed);
  EXPECT_TRUE(W().connections[1].sent.empty());
  // On to the next transaction, the store.
  W().connectionLost = false;
  W().putReady = 512;
  ASSERT_TRUE(RunTransaction());
  EXPECT_EQ(W().connections.size(), 3u);
  EXPECT_EQ(fakes::KindOf(W().connections.back().sent), Kind::kCloudStore);
}

// ---- The replies ----------------------------------------------------------------------------

std::string CloudReply(const std::string& tail) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n"
         "<?xml version=\"1.0\"?><record><username>ploxur</username>" + tail;
}

// A reply of `size` bytes whose text `marker` begins at offset `at`.
std::string LongReply(std::size_t size, std::size_t at, const std::string& marker) {
  std::string r = "HTTP/1.1 200 OK\r\n\r\n";
  r.resize(at, 'x');
  r += marker;
  r.resize(size, 'y');
  return r;
}

struct ToggleCase {
  const char* name;
  std::string reply;
  bool serviceCloses;
  std::uint8_t latch;      // LED latch afterwards, from 0x01
  std::size_t stored;      // bytes taken
};

// The read's <ledtoggle> value toggles the LED latch bits (the heartbeat's
// LED 0 is lit before); only the eight LED bits, whatever the value; a
// value that does not fit the 32-byte text, or that has no closing "<"
// within the bytes stored, changes nothing. A reply longer than 4096 bytes
// is cut there, and the transaction ends even if the service keeps the
// connection open.
TEST_F(AppTasksTest, TheLedToggleMaskOfTheRecordRead) {
  const std::string overLong = "<ledtoggle>" + std::string(40, '1') + "</ledtoggle></record>";
  const ToggleCase cases[] = {
      {"0", CloudReply("<ledtoggle>0</ledtoggle></record>"), true, 0x01, 0},
      {"5: LEDs 0 and 2", CloudReply("<ledtoggle>5</ledtoggle></record>"), true, 0x04, 0},
      {"255: all eight", CloudReply("<ledtoggle>255</ledtoggle></record>"), true, 0xFE, 0},
      {"300: masked to 0x2C", CloudReply("<ledtoggle>300</ledtoggle></record>"), true, 0x2D, 0},
      {"31 digits fit", CloudReply("<ledtoggle>" + std::string(28, '0') + "005</ledtoggle>"), true, 0x04, 0},
      {"32 digits do not", CloudReply("<ledtoggle>" + std::string(29, '0') + "005</ledtoggle>"), true, 0x01, 0},
      {"over-long", CloudReply(overLong), true, 0x01, 0},
      {"no closing <", CloudReply("<ledtoggle>5"), true, 0x01, 0},
      {"no element", CloudReply("</record>"), true, 0x01, 0},
      {"5000 bytes, the element at 4000", LongReply(5000, 4000, "<ledtoggle>5</ledtoggle>"), false, 0x04, 4096},
      {"5000 bytes, the element cut at 4096", LongReply(5000, 4090, "<ledtoggle>5</ledtoggle>"), false, 0x01,
       4096},
      {"the value runs to byte 4096", LongReply(5000, 4096 - 12, "<ledtoggle>5</ledtoggle>"), false, 0x01, 4096},
      {"4096 bytes exactly, closed", LongReply(4096, 4096 - 24, "<ledtoggle>5</ledtoggle>"), true, 0x04, 4096},
  };
  for (const ToggleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAll();
    W().reply = [&c](Kind kind, const std::string&) {
      return kind == Kind::kCloudRead ? c.reply : std::string("HTTP/1.1 200 OK\r\n\r\n");
    };
    LATACLR = 0xFF;
    LATASET = 0x01;
    Start();
    ASSERT_TRUE(RunTransaction());  // the store
    W().stayOpen = !c.serviceCloses;
    ASSERT_TRUE(RunTransaction());
    const fakes::Connection& read = W().connections.back();
    EXPECT_EQ(fakes::KindOf(read.sent), Kind::kCloudRead);
    EXPECT_TRUE(read.closed);
    EXPECT_EQ(read.replyRead, c.stored != 0 ? c.stored : c.reply.size());
    EXPECT_EQ(sim::board::LedLatch(), c.latch);
    EXPECT_EQ(static_cast<std::uint32_t>(LATA) & ~0xFFu, 0u) << "port A bits that are no LEDs";
  }
}

// Bytes still unread when the connection stops counting as connected are
// lost, but for the one byte taken in that step; the search runs over what
// was stored.
TEST_F(AppTasksTest, AReplyCutShortIsSearchedAsStored) {
  struct Case {
    std::size_t dropAfter;
    std::uint8_t latch;
  };
  const std::string reply = CloudReply("<ledtoggle>5</ledtoggle></record>");
  const std::size_t lastNeeded = reply.find("5<") + 2;  // the value and its "<"
  const Case cases[] = {{lastNeeded - 1, 0x05}, {lastNeeded - 2, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropAfter);
    ResetAll();
    LATACLR = 0xFF;
    W().reply = [&reply](Kind kind, const std::string&) {
      return kind == Kind::kCloudRead ? reply : std::string("HTTP/1.1 200 OK\r\n\r\n");
    };
    Start();
    ASSERT_TRUE(RunTransaction());
    W().dropAfter = c.dropAfter;
    ASSERT_TRUE(RunTransaction());
    EXPECT_EQ(W().connections.back().replyRead, c.dropAfter + 1);
    EXPECT_EQ(sim::board::LedLatch(), c.latch);
  }
}

struct WeatherCase {
  const char* name;
  std::string body;
  const char* line0;
  const char* line1;
};

TEST_F(AppTasksTest, TheTemperatureOfTheWeatherReportOnTheDisplay) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n<rss><channel>";
  const WeatherCase cases[] = {
      {"-3", head + "<condition text=\"Cloudy\" code=\"26\" temp=\"-3\" unit=\"C\"/>", "Weather Report  ",
       "Toronto: -3 degC"},
      {"21", head + "<condition temp=\"21\"/>", "Weather Report  ", "Toronto: 21 degC"},
      {"no closing quote", head + "<condition temp=\"21", "MAC:028A5C000000", "                "},
      {"over-long", head + "<condition temp=\"" + std::string(32, '9') + "\"/>", "MAC:028A5C000000",
       "                "},
      {"temp= at the very end", head + "<condition temp=", "MAC:028A5C000000", "                "},
      {"no attribute", head + "<condition/>", "MAC:028A5C000000", "                "},
  };
  for (const WeatherCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAll();
    W().reply = [&c](Kind kind, const std::string&) {
      return kind == Kind::kWeather ? c.body : std::string("HTTP/1.1 200 OK\r\n\r\n");
    };
    Start();
    ASSERT_TRUE(RunTransaction());  // the store
    SetClock(kStart + 31 * kSecond);
    ASSERT_TRUE(RunTransaction());
    ASSERT_EQ(fakes::KindOf(W().connections.back().sent), Kind::kWeather);
    EXPECT_EQ(sim::board::LcdLine(0), c.line0);
    EXPECT_EQ(sim::board::LcdLine(1), c.line1);
  }
}

// The store's reply is not looked at, whatever it holds.
TEST_F(AppTasksTest, TheStoresReplyChangesNothing) {
  W().reply = [](Kind, const std::string&) {
    return CloudReply("<ledtoggle>5</ledtoggle> temp=\"9\"</record>");
  };
  LATACLR = 0xFF;
  Start();
  ASSERT_TRUE(RunTransaction());
  EXPECT_EQ(sim::board::LedLatch(), 0x00);
  EXPECT_EQ(sim::board::LcdLine(0), "MAC:028A5C000000");
}

}  // namespace
}  // namespace apptest
