// The web application on the HTTP server: which pages need the login and
// which logins open them, what the queries and the three forms do to the
// board, and what every dynamic variable prints under a known board state.
// The pages are small stand-ins with the names the callbacks look for.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "rondelk/app_settings.h"
#include "rondelk/web_app.h"
#include "sim/devices/board.h"
#include "system/sys_board.h"
#include "system/sys_debug.h"
#include "system/sys_userio.h"
#include "tests/unit/tcpip/services/http_fixture.h"

namespace {

using httptest::File;
using httptest::Options;
using httptest::Reply;

// "admin:pelogarth", the default login.
constexpr char kLogin[] = "Authorization: Basic YWRtaW46cGVsb2dhcnRo\r\n";

// Every variable, one a line, the reboot last (it ends the page).
std::string AllVariables() {
  std::string page;
  for (unsigned n = 0; n <= 58; ++n) {
    if (n != 46) page += std::to_string(n) + "=[~" + std::to_string(n) + "~]\n";
  }
  return page + "46=[~46~]\nnot sent";
}

// A multipart/form-data body with one file, as a browser sends it.
std::string UploadBody(const std::string& boundary, const std::string& content) {
  return "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"i\"; filename=\"f.txt\"\r\n" +
         "Content-Type: text/plain\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

std::string Post(const std::string& path, const std::string& body,
                 const std::string& headers = "") {
  return "POST " + path + " HTTP/1.1\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class WebApp : public httptest::HttpTest {
 protected:
  WebApp() {
    site_ = {
        {"index.htm", "home"},
        {"header.inc", "<header>"},
        {"footer.inc", "<footer>"},
        {"forms.htm", "4:~14~/~15~ 3:~16~/~17~ 2:~18~/~19~ 1:~20~/~21~"},
        {"cookies.htm", "hello=[~1~] name=[~3~]"},
        // Enough before the variables that little transmit space is left
        // for them while a slow client reads.
        {"long.htm", std::string(480, '.') + "[~1~][~3~]"},
        {"leds.cgi", "~6~~7~~8~~9~~10~~11~~12~~23~"},
        {"upload.htm", "~29~"},
        {"protect/config.htm", "fail=~37~"},
        {"protect/reboot.htm", "addr=[~47~] ~46~ after the reboot variable"},
        {"protected.htm", "p"},
        {"snmp/x.htm", "s"},
        {"Protect/x.htm", "capital"},
        {"all.htm", AllVariables()},
    };
  }
  void SetUp() override {
    APP_SETTINGS_Defaults();
    lastFailure = false;
    HttpTest::SetUp();
    BSP_Initialize();
    ASSERT_TRUE(_SYS_OUT_INIT(SYS_MODULE_CHAR_LCD));
    // The converter has converted the potentiometer once the scan runs.
    Run(10);
  }
  void TearDown() override {
    HttpTest::TearDown();
    APP_SETTINGS_Defaults();
  }
  static std::uint8_t Latch() { return sim::board::LedLatch(); }
};

// ---- Access -------------------------------------------------------------------------------------

TEST_F(WebApp, WhichNamesNeedTheLogin) {
  struct Case {
    const char* path;
    const char* without;  // status without the login
    const char* with;     // and with it
  };
  const Case cases[] = {
      {"/protect/config.htm", "HTTP/1.1 401 Unauthorized", "HTTP/1.1 200 OK"},
      {"/protected.htm", "HTTP/1.1 401 Unauthorized", "HTTP/1.1 200 OK"},
      {"/snmp/x.htm", "HTTP/1.1 401 Unauthorized", "HTTP/1.1 200 OK"},
      {"/nvpkupload", "HTTP/1.1 401 Unauthorized", "HTTP/1.1 200 OK"},
      // The name is decoded before it is judged.
      {"/%70rotect/config.htm", "HTTP/1.1 401 Unauthorized", "HTTP/1.1 200 OK"},
      // The folder's index is what is judged.
      {"/protect/", "HTTP/1.1 401 Unauthorized", "HTTP/1.1 404 Not found"},
      // A protected name that is not there: the login is asked first.
      {"/protect/nothing.htm", "HTTP/1.1 401 Unauthorized", "HTTP/1.1 404 Not found"},
      // The comparison is case-sensitive.
      {"/Protect/x.htm", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
      {"/Protect/", "HTTP/1.1 404 Not found", "HTTP/1.1 404 Not found"},
      {"/forms.htm", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Get(c.path).StatusLine(), c.without);
    EXPECT_EQ(
        Request(std::string("GET ") + c.path + " HTTP/1.1\r\n" + kLogin + "\r\n").StatusLine(),
        c.with);
  }
}

TEST_F(WebApp, WhichLoginsOpenThem) {
  struct Case {
    const char* credentials;  // Base64 of user:password
    const char* status;
  };
  const Case cases[] = {
      {"YWRtaW46cGVsb2dhcnRo", "HTTP/1.1 200 OK"},                // admin:pelogarth
      {"cm9vdDpwZWxvZ2FydGg=", "HTTP/1.1 401 Unauthorized"},      // root:pelogarth
      {"QWRtaW46cGVsb2dhcnRo", "HTTP/1.1 401 Unauthorized"},      // Admin:pelogarth
      {"YWRtaW46cGVsb2dhcnQ=", "HTTP/1.1 401 Unauthorized"},      // admin:pelogart
      {"YWRtaW46cGVsb2dhcnRoWA==", "HTTP/1.1 401 Unauthorized"},  // admin:pelogarthX
      {"YWRtaW4=", "HTTP/1.1 401 Unauthorized"},                  // admin
      {"OnBlbG9nYXJ0aA==", "HTTP/1.1 401 Unauthorized"},          // :pelogarth
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials);
    const Reply r = Request(std::string("GET /protected.htm HTTP/1.1\r\nAuthorization: Basic ") +
                            c.credentials + "\r\n\r\n");
    EXPECT_EQ(r.StatusLine(), c.status);
  }
}

TEST_F(WebApp, TheLoginIsTheSettingsOne) {
  ASSERT_EQ(APP_SETTINGS_Set("web.user", "op"), APP_SETTING_OK);
  ASSERT_EQ(APP_SETTINGS_Set("web.password", "s3cret"), APP_SETTING_OK);
  EXPECT_EQ(Request(std::string("GET /protected.htm HTTP/1.1\r\n") + kLogin + "\r\n").StatusLine(),
            "HTTP/1.1 401 Unauthorized");
  // op:s3cret
  EXPECT_EQ(Request("GET /protected.htm HTTP/1.1\r\nAuthorization: Basic b3A6czNjcmV0\r\n\r\n")
                .StatusLine(),
            "HTTP/1.1 200 OK");
}

// ---- Queries ------------------------------------------------------------------------------------

TEST_F(WebApp, TheFormsPageSetsLedsOneToFour) {
  SYS_USERIO_SetLED(SYS_USERIO_LED_3, SYS_USERIO_LED_ASSERTED);
  SYS_USERIO_SetLED(SYS_USERIO_LED_4, SYS_USERIO_LED_ASSERTED);
  const std::uint8_t before = Latch();
  const Reply r = Get("/forms.htm?led1=1&led3=0");
  EXPECT_EQ(Latch(), static_cast<std::uint8_t>((before | 0x02) & ~0x08))
      << "LEDs 2 and 4 stay as they were";
  // The page shows what it set: "SELECTED" on the option that is.
  EXPECT_EQ(r.Body(), "4:SELECTED/ 3:/SELECTED 2:/SELECTED 1:SELECTED/");
  (void)Get("/forms.htm?led4=x&led2=1");
  EXPECT_EQ(Latch() & 0x1E, 0x06);
}

TEST_F(WebApp, LedsCgiTogglesOneLed) {
  const std::uint8_t before = Latch() & 0xFE;  // LED 0 is the heartbeat's
  const Reply once = Get("/leds.cgi?led=3");
  EXPECT_EQ(Latch() & 0xFE, before ^ 0x08);
  EXPECT_EQ(once.Body().substr(0, 7), "0000100") << "LEDs 7 to 1 as the page prints them";
  (void)Get("/leds.cgi?led=3");
  EXPECT_EQ(Latch() & 0xFE, before) << "twice is back where it was";
  for (const char* query : {"/leds.cgi?led=8", "/leds.cgi?led=0", "/leds.cgi", "/leds.cgi?x=3"}) {
    (void)Get(query);
    EXPECT_EQ(Latch() & 0xFE, before) << query;
  }
}

TEST_F(WebApp, CookiesRoundTrip) {
  const Reply set = Get("/cookies.htm?name=Bob");
  EXPECT_NE(set.Head().find("\r\nSet-Cookie: name=Bob\r\n"), std::string::npos) << set.Head();
  EXPECT_EQ(set.Body(), "hello=[Hello, Bob] name=[Bob]");
  const Reply back = Request("GET /cookies.htm HTTP/1.1\r\nCookie: name=Bob\r\n\r\n");
  EXPECT_EQ(back.Body(), "hello=[Hello, Bob] name=[Bob]");
  EXPECT_EQ(Get("/cookies.htm").Body(), "hello=[] name=[not set]");
}

// Text from the request is written as HTML text: a crafted link cannot put
// markup into a page that shares its origin with the protected ones.
TEST_F(WebApp, RequestTextIsEscaped) {
  const Reply r = Get("/cookies.htm?name=%3Cscript%3Ealert('x%22%26')%3C/script%3E");
  EXPECT_EQ(r.Body(),
            "hello=[Hello, &lt;script&gt;alert(&#39;x&quot;&amp;&#39;)&lt;/script&gt;] "
            "name=[&lt;script&gt;alert(&#39;x&quot;&amp;&#39;)&lt;/script&gt;]");
  const Reply cookie = Request("GET /cookies.htm HTTP/1.1\r\nCookie: name=<b>\r\n\r\n");
  EXPECT_EQ(cookie.Body(), "hello=[Hello, &lt;b&gt;] name=[&lt;b&gt;]");
  const Reply reboot = Request(
      std::string("GET /protect/reboot.htm?%3Cimg%20src=x%3E HTTP/1.1\r\n") + kLogin + "\r\n");
  EXPECT_EQ(reboot.Body(), "addr=[&lt;img src] ");
}

// Request text is written whole however little transmit space is free
// when its variable comes: what does not fit goes at the next call.
TEST_F(WebApp, RequestTextWaitsForSpaceAndIsNeverCut) {
  httptest::Options slow;
  slow.window = 40;
  slow.readPauseMs = 20;
  for (const std::string& name : {std::string("abcdefghij0123456789"), std::string(24, '"')}) {
    SCOPED_TRACE(name);
    std::string query;
    std::string shown;
    for (const char ch : name) {
      query += ch == '"' ? std::string("%22") : std::string(1, ch);
      shown += ch == '"' ? std::string("&quot;") : std::string(1, ch);
    }
    const Reply r = Request("GET /long.htm?name=" + query + " HTTP/1.1\r\n\r\n", slow);
    EXPECT_EQ(r.Body(), std::string(480, '.') + "[Hello, " + shown + "][" + shown + "]");
  }
}

// ---- Forms --------------------------------------------------------------------------------------

TEST_F(WebApp, TheLcdForm) {
  const Reply r = Request(Post("/forms.htm", "x=1&lcd=Hello+there&y=2"));
  EXPECT_EQ(r.bytes,
            "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /forms.htm\r\n\r\n304 Redirect: "
            "/forms.htm\r\n");
  EXPECT_EQ(sim::board::LcdLine(0), "Hello there     ");
  // Without the field the form waits for data that cannot come.
  EXPECT_EQ(Request(Post("/forms.htm", "x=1&y=2")).StatusLine(),
            "HTTP/1.1 500 Internal Server Error");
}

TEST_F(WebApp, TheUploadFormShowsTheFilesMd5) {
  EXPECT_EQ(Get("/upload.htm").Body(), "<b>Upload a File</b>");
  const std::string boundary = "----WebKitFormBoundaryx8TNTqWfRZ9";
  const Reply r = Request(Post("/upload.htm", UploadBody(boundary, "abc"),
                               "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n"));
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(r.Body(), "<b>Uploaded File's MD5 was:</b><br />90015098 3cd24fb0 d6963f7d 28e17f72 ");
  // The digest is in the record's buffer, and nothing of the file after it:
  // the page's variables read the buffer as text.
  const std::uint8_t digest[] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  int served = 0;
  for (int i = 0; i < httpConnNo; ++i) {
    const std::uint8_t* data = Record(i)->data;
    if (std::memcmp(data, digest, sizeof digest) != 0) continue;
    ++served;
    for (unsigned k = sizeof digest; k < HTTP_DATA_LEN_MIN; ++k) EXPECT_EQ(data[k], 0) << k;
  }
  EXPECT_EQ(served, 1);
  // A blank line split between two segments is still found.
  Options bytewise;
  bytewise.segment = 3;
  const std::string big(3000, 'q');
  const Reply split = Request(Post("/upload.htm", UploadBody(boundary, big)), bytewise);
  EXPECT_EQ(split.Body(),
            "<b>Uploaded File's MD5 was:</b><br />5d55a015 064f0a22 9ac6e2f5 a5a2d785 ");
}

// Two uploads at once each get their own MD5 sum.
TEST_F(WebApp, TwoUploadsAtOnceKeepTheirOwnDigests) {
  const std::string bodyA = UploadBody("AAAA", "abc");
  const std::string bodyB = UploadBody("BBBB", "message digest");
  tcptest::Peer a = NewPeer();
  tcptest::Peer b = NewPeer();
  ASSERT_TRUE(Connect(a));
  ASSERT_TRUE(Connect(b));
  const std::string reqA = Post("/upload.htm", bodyA);
  const std::string reqB = Post("/upload.htm", bodyB);
  // Both are in the middle of their files before either ends.
  const std::size_t cutA = reqA.size() - 10;
  const std::size_t cutB = reqB.size() - 12;
  Send(a, reqA.substr(0, cutA));
  Run(20);
  Send(b, reqB.substr(0, cutB));
  Run(20);
  Send(a, reqA.substr(cutA));
  Send(b, reqB.substr(cutB));
  Reply ra, rb;
  Collect(a, &ra, 2000, true);
  Collect(b, &rb, 2000, true);
  EXPECT_EQ(ra.Body(), "<b>Uploaded File's MD5 was:</b><br />90015098 3cd24fb0 d6963f7d 28e17f72 ");
  EXPECT_EQ(rb.Body(), "<b>Uploaded File's MD5 was:</b><br />f96b697d 7cb7938d 525a2f31 aaf161d0 ");
}

TEST_F(WebApp, AnUploadBodyTooShortForItsFramingIs500AtOnce) {
  // The announced length cannot even hold the closing delimiter.
  const Reply r =
      Request("POST /upload.htm HTTP/1.1\r\nContent-Length: 12\r\n\r\n--BOUNDARY\r\nrest");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 500 Internal Server Error");
  EXPECT_LT(r.msToClose, 1000u);
}

TEST_F(WebApp, TheSettingsForm) {
  const std::string bad = "ip=192.168.1.300&gw=192.168.1.1";
  const Reply refused = Request(Post("/protect/config.htm", bad, kLogin));
  EXPECT_EQ(refused.Head(),
            "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /protect/config.htm\r\n\r\n");
  // The page shows the failure once.
  const std::string get = std::string("GET /protect/config.htm HTTP/1.1\r\n") + kLogin + "\r\n";
  EXPECT_EQ(Request(get).Body(), "fail=block");
  EXPECT_EQ(Request(get).Body(), "fail=none");

  const std::string good =
      "host=BOARD&mac=02:00:00:00:00:01&dhcp=1&ip=192.168.1.30&gw=192.168.1.1&sub=255.255.255.0&"
      "dns1=192.168.1.1&dns2=0.0.0.0";
  const Reply accepted = Request(Post("/protect/config.htm", good, kLogin));
  EXPECT_EQ(
      accepted.Head(),
      "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /protect/reboot.htm?DUREDUZUR\r\n\r\n");
  EXPECT_EQ(Request(get).Body(), "fail=none");
  // A field name longer than four characters fails the form too.
  EXPECT_NE(Request(Post("/protect/config.htm", "gateway=1.2.3.4", kLogin))
                .Head()
                .find("/protect/config.htm"),
            std::string::npos);
  EXPECT_EQ(Request(get).Body(), "fail=block");
}

TEST_F(WebApp, TheRebootPageEndsAtItsVariableAndRebootsOnceItIsOut) {
  // A reader that leaves the page unacknowledged: the reboot waits for it,
  // up to a second.
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  Send(p, std::string("GET /protect/reboot.htm?DUREDUZUR HTTP/1.1\r\n") + kLogin + "\r\n");
  Run(500);
  EXPECT_FALSE(WEBAPP_RebootDue()) << "the page is not out yet";
  Run(600);
  EXPECT_TRUE(WEBAPP_RebootDue()) << "a second at the latest";
  Abort(p);

  // A reader that takes it: the board has sent the page up to the
  // variable and closed; the reboot is due once the close is complete.
  const Reply r =
      Request(std::string("GET /protect/reboot.htm?DUREDUZUR HTTP/1.1\r\n") + kLogin + "\r\n");
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.Body(), "addr=[DUREDUZUR] ");
  EXPECT_TRUE(WEBAPP_RebootDue());
  EXPECT_LT(r.msToClose, 1000u);
}

// ---- Every variable -----------------------------------------------------------------------------

TEST_F(WebApp, EveryVariableUnderAKnownBoardState) {
  // LEDs 6, 3 and 1 lit, buttons 2 and 0 pressed, the potentiometer at 777.
  SYS_USERIO_SetLED(SYS_USERIO_LED_6, SYS_USERIO_LED_ASSERTED);
  SYS_USERIO_SetLED(SYS_USERIO_LED_3, SYS_USERIO_LED_ASSERTED);
  SYS_USERIO_SetLED(SYS_USERIO_LED_1, SYS_USERIO_LED_ASSERTED);
  SYS_USERIO_SetLED(SYS_USERIO_LED_0, SYS_USERIO_LED_DEASSERTED);
  ASSERT_TRUE(sim::board::PressButton(2));
  ASSERT_TRUE(sim::board::PressButton(0));
  ASSERT_TRUE(sim::board::SetPotentiometer(777));
  Run(10);
  const Reply r = Request("GET /all.htm?name=Bob HTTP/1.1\r\n\r\n");
  std::string body = r.Body();
  // The build's date and time: "Mmm dd yyyy hh:mm:ss".
  const std::regex date("5=\\[[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\]");
  EXPECT_TRUE(std::regex_search(body, date)) << body;
  body = std::regex_replace(body, date, "5=[<build date>]");
  EXPECT_EQ(
      body,
      "0=[<header>]\n1=[Hello, Bob]\n2=[<footer>]\n3=[Bob]\n4=[~]\n5=[<build date>]\n"
      "6=[0]\n7=[1]\n8=[0]\n9=[0]\n10=[1]\n11=[0]\n12=[1]\n13=[]\n"
      "14=[]\n15=[SELECTED]\n16=[SELECTED]\n17=[]\n18=[]\n19=[SELECTED]\n20=[SELECTED]\n21=[]\n"
      "22=[v6.0.04-Beta]\n23=[0]\n24=[dn]\n25=[up]\n26=[dn]\n27=[up]\n28=[777]\n"
      "29=[<b>Upload a File</b>]\n30=[block]\n31=[]\n32=[]\n33=[]\n34=[]\n35=[]\n36=[]\n"
      "37=[none]\n38=[02:54:4d:41:43:01]\n39=[DUREDUZUR      ]\n40=[]\n41=[192.168.77.2]\n"
      "42=[192.168.77.1]\n43=[255.255.255.0]\n44=[192.168.77.1]\n45=[0.0.0.0]\n"
      "47=[name]\n48=[none]\n49=[none]\n50=[fail]\n51=[The Dynamic DNS Client is not enabled.]\n"
      "52=[]\n53=[]\n54=[]\n55=[]\n56=[]\n57=[]\n58=[!DEF]\n46=[");
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(WEBAPP_RebootDue());
}

}  // namespace
