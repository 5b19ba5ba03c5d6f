// What the server writes: the fixed responses byte for byte, the header
// lines of a served file in their order, the cookies, the body with its
// dynamic variables, and the include of another file.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/tcpip/services/http_fixture.h"
#include "tests/unit/tcpip/services/test_app.h"

namespace {

using httptest::File;
using httptest::Reply;

// The head of a 200 answer for a file, as the server orders its lines.
std::string Head200(const std::string& contentType, const std::string& cache, bool gzip = false) {
  std::string h = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  // An empty contentType leaves the whole line out instead of sending an empty value; the tests
  // use this for extensions with no known type.
  if (!contentType.empty()) h += "Content-Type: " + contentType + "\r\n";
  if (gzip) h += "Content-Encoding: gzip\r\n";
  // The second CR LF is the blank line that ends the header, so a test can append the body
  // directly. It also means no further header line can be added to this result.
  return h + "Cache-Control: " + cache + "\r\n\r\n";
}

const std::string kMaxAge = "max-age=600";
const std::string kNoCache = "no-cache";

// The site is set in the constructor, so site_ is already filled when SetUp runs. Tests that need
// other content load it themselves.
class Responses : public httptest::HttpTest {
 protected:
  Responses() {
    // "index.htm" and "INDEX.HTM" hold different text, so an answer shows which of the two was
    // found. In the pages with tildes, a name between two tildes is a variable: "a~1~b" is
    // expected to go out as "a<1>b".
    site_ = {
        {"index.htm", "<html>home</html>"},
        {"a.txt", "text"},
        {"b.html", "<p>b</p>"},
        {"c.cgi", "cgi"},
        {"d.xml", "<x/>"},
        {"e.css", "body{}", NVPK_FLAG_GZIP},
        {"f.gif", "GIF89a"},
        {"g.png", "PNG"},
        {"h.jpg", "JPG"},
        {"i.cla", "CAFE"},
        {"j.wav", "RIFF"},
        {"k.bin", "raw"},
        {"INDEX.HTM", "upper"},
        {"x.class", "class"},
        {"vars.htm", "a~1~b~22~c"},
        {"adjacent.htm", "[~7~~8~]"},
        {"tilde.htm", "x~~y"},
        {"inc.htm", "<~0~|~2~>"},
        {"header.inc", "HEADER"},
        {"cookies.htm", "c"},
        {"protect/p.htm", "secret"},
    };
  }
  void SetUp() override {
    // The tests below replace the handlers in testapp and do not put them back, so the reset has
    // to come at the start of each test.
    testapp::Reset();
    HttpTest::SetUp();
  }
};

TEST_F(Responses, EveryContentTypeAndTheCacheRules) {
  struct Case {
    const char* path;
    std::string head;
    const char* body;
  };
  const Case cases[] = {
      {"/", Head200("text/html", kMaxAge), "<html>home</html>"},
      {"/a.txt", Head200("text/plain", kMaxAge), "text"},
      {"/b.html", Head200("text/html", kMaxAge), "<p>b</p>"},
      {"/c.cgi", Head200("text/html", kMaxAge), "cgi"},
      {"/d.xml", Head200("text/xml", kMaxAge), "<x/>"},
      // A gzip-flagged file is announced and sent as it is stored.
      {"/e.css", Head200("text/css", kMaxAge, true), "body{}"},
      {"/f.gif", Head200("image/gif", kMaxAge), "GIF89a"},
      {"/g.png", Head200("image/png", kMaxAge), "PNG"},
      {"/h.jpg", Head200("image/jpeg", kMaxAge), "JPG"},
      {"/i.cla", Head200("application/java-vm", kMaxAge), "CAFE"},
      {"/j.wav", Head200("audio/x-wave", kMaxAge), "RIFF"},
      // No Content-Type line for an unknown extension; case does not matter.
      {"/k.bin", Head200("", kMaxAge), "raw"},
      {"/x.class", Head200("", kMaxAge), "class"},
      {"/INDEX.HTM", Head200("text/html", kMaxAge), "upper"},
      // A page with a variable still to send must not be cached.
      {"/vars.htm", Head200("text/html", kNoCache), "a<1>b<22>c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Reply r = Get(c.path);
    EXPECT_TRUE(r.finished);
    // Comparing the whole answer also catches an extra, missing or reordered header line, which a
    // search for single lines would miss.
    EXPECT_EQ(r.bytes, c.head + c.body);
  }
}

TEST_F(Responses, AnyAnswerToAPostIsNotCached) {
  // A GET of the same file is expected with max-age=600 in the test above, so the method alone
  // makes the difference here.
  const Reply r = Request("POST /a.txt HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(r.bytes, Head200("text/plain", kNoCache) + "text");
}

TEST_F(Responses, TheFixedAnswersByteForByte) {
  struct Case {
    const char* request;
    const char* bytes;
  };
  // Each request leads to a different answer. The first is refused for its ten-digit length
  // although no body follows, and the last carries the login because the form is protected too.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nContent-Length: 1234567890\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n400 Bad Request: can't handle "
       "Content-Length\r\n"},
      {"GET /protect/p.htm HTTP/1.1\r\n\r\n",
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Protected\"\r\nConnection: "
       "close\r\n\r\n"
       "401 Unauthorized: Password required\r\n"},
      {"GET /nothing.htm HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not found\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
       "404: File not found<br>Use <a href=\"/nvpkupload\">NVPK Upload</a> to program web "
       "pages\r\n"},
      {"GET "
       "/?"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
       "aaaaaaa "
       "HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414 Request-URI Too Long\r\nConnection: close\r\n\r\n"
       "414 Request-URI Too Long: Buffer overflow detected\r\n"},
      {"HEAD / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 501 Not Implemented\r\nConnection: close\r\n\r\n501 Not Implemented: Only GET and "
       "POST supported\r\n"},
      {"GET /nvpkupload HTTP/1.1\r\nAuthorization: Basic dTpw\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
       "<html><body style=\"margin:100px\"><form method=post action=\"/nvpkupload\" "
       "enctype=\"multipart/form-data\"><b>NVPK Image Upload</b><p><input type=file name=i "
       "size=40> "
       "&nbsp; <input type=submit value=\"Upload\"></form></body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Reply r = Request(c.request);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.bytes, c.bytes);
  }
  // The 287 bytes are 63 of header, blank line included, and 224 of markup. Any edit to the form's
  // text changes this count as well as the literal above.
  EXPECT_EQ(std::string(HTTPResponseText(HTTP_NVPK_FORM)).size(), 287u);
}

TEST_F(Responses, FiveHundredWhenTheHandlerWantsDataThatCannotCome) {
  // The handler asks for more on every call, while all 3 announced bytes have been sent, so
  // waiting could never end.
  testapp::executePost = [](HTTP_CONN_HANDLE) { return HTTP_IO_NEED_DATA; };
  const Reply r = Request("POST /a.txt HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(r.bytes,
            "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n"
            "500 Internal Server Error: Expected data not present\r\n");
}

TEST_F(Responses, RedirectCarriesItsTargetTwice) {
  testapp::executePost = [](HTTP_CONN_HANDLE c) {
    // The path has 10 characters; the eleventh byte copied is the terminating zero, which marks
    // the end of the target in the data buffer.
    std::memcpy(HTTPCurConnectionDataBufferGet(c), "/forms.htm", 11);
    HTTPCurConnectionStatusSet(c, HTTP_REDIRECT);
    return HTTP_IO_DONE;
  };
  const Reply r = Request("POST /a.txt HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(r.bytes,
            "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /forms.htm\r\n\r\n304 Redirect: "
            "/forms.htm\r\n");
}

TEST_F(Responses, CookiesAreEncodedAfterTheFileHeaders) {
  testapp::executeGet = [](HTTP_CONN_HANDLE c) {
    HTTPCurConnectionHasArgsSet(c, true);
    return HTTP_IO_DONE;
  };
  struct Case {
    const char* query;
    const char* cookie;
  };
  // Values are decoded and encoded again, not copied: %2F becomes a slash and returns as %2f, with
  // lower-case digits. An empty value keeps its equals sign.
  const Case cases[] = {
      {"name=Bob+Smith", "name=Bob+Smith"},
      {"name=a%2Fb", "name=a%2fb"},
      {"n%C3%A4me=x&y=z", "n%c3%a4me=x"},  // only the first pair
      {"k=", "k="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply r = Get(std::string("/cookies.htm?") + c.query);
    // The head is spelled out because Head200 already ends with the blank line, and the cookie has
    // to come before it.
    EXPECT_EQ(r.bytes,
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
              "Cache-Control: max-age=600\r\nSet-Cookie: " +
                  std::string(c.cookie) + "\r\n\r\nc");
  }
}

TEST_F(Responses, VariablesNextToEachOtherAndTheEmptyName) {
  // The two tildes in the middle close 7 and open 8; they must not be taken for a variable with an
  // empty name.
  EXPECT_EQ(Get("/adjacent.htm").Body(), "[<7><8>]");
  // Two tildes alone are the variable with the empty name, number 4.
  EXPECT_EQ(Get("/tilde.htm").Body(), "x<4>y");
}

TEST_F(Responses, IncludesAndAMissingInclude) {
  // This replaces the usual output for a variable, so only the included text appears. The missing
  // file adds nothing, and the page goes on with the text behind it.
  testapp::print = [](HTTP_CONN_HANDLE c, std::uint32_t id) {
    HTTPIncFile(c, reinterpret_cast<const std::uint8_t*>(id == 0 ? "header.inc" : "missing.inc"));
  };
  EXPECT_EQ(Get("/inc.htm").Body(), "<HEADER|>");
}

TEST_F(Responses, AnIncludeLargerThanTheTransmitSpaceResumesWhereItStopped) {
  std::string big;
  // The numbered lines make a lost, repeated or swapped piece visible in the comparison. The loop
  // ends after 173 lines with 3004 bytes: 10 lines of 16, 90 of 17 and 73 of 18.
  for (int i = 0; big.size() < 3000; ++i) big += "<li>item " + std::to_string(i) + "</li>\n";
  // The brackets around the variable show that the page itself continues correctly after the
  // include.
  LoadSite({{"page.htm", "[~0~]"}, {"big.inc", big}});
  // The handler keeps no position of its own, so resuming depends entirely on the server's side.
  testapp::print = [](HTTP_CONN_HANDLE c, std::uint32_t) {
    HTTPIncFile(c, reinterpret_cast<const std::uint8_t*>("big.inc"));
  };
  httptest::Options slow;
  // At 400 bytes a window, the 3004 bytes need at least eight windows, so the include cannot go
  // out in one piece.
  slow.window = 400;
  slow.readPauseMs = 15;
  EXPECT_EQ(Request("GET /page.htm HTTP/1.1\r\n\r\n", slow).Body(), "[" + big + "]");
  EXPECT_EQ(FreeHandles(), 16) << "the include holds a handle only while it is written";
}

}  // namespace
