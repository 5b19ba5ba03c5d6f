// What the server reads: the request line (method, path, default file,
// decoding, query), the headers it understands, and what it makes of
// malformed and hostile ones. Each case is one request on a connection of
// its own; what the application's callbacks were given is the evidence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/tcpip/services/http_fixture.h"
#include "tests/unit/tcpip/services/test_app.h"

namespace {

using httptest::File;
using httptest::Reply;

constexpr char kVersion[] = " HTTP/1.1\r\n";

class Requests : public httptest::HttpTest {
 protected:
  Requests() {
    site_ = {
        {"index.htm", "root"},
        {"dir/index.htm", "dir index"},
        {"nofile/index.htm", "folder of nofile"},
        {"a b.htm", "with a space"},
        {"x", "plain x"},
        {"f.htm", "f"},
        {"protect/p.htm", "secret"},
        // A path of 89 bytes: '/' and 88 characters.
        {std::string(84, 'p') + ".htm", "long name"},
    };
  }
  void SetUp() override {
    testapp::Reset();
    HttpTest::SetUp();
  }
};

// ---- The request line ---------------------------------------------------------------------------

TEST_F(Requests, PathsDefaultFilesAndDecoding) {
  struct Case {
    std::string line;        // the request line without its version
    const char* status;      // the answer's status line
    const char* body;        // what was served ("" for none)
    const char* askedAbout;  // the name HTTPNeedsAuth was given ("" for no call)
  };
  const std::string long89 = "/" + std::string(84, 'p') + ".htm";
  const Case cases[] = {
      {"GET /", "HTTP/1.1 200 OK", "root", "index.htm"},
      {"GET /dir/", "HTTP/1.1 200 OK", "dir index", "dir/index.htm"},
      // Not a file: the folder's index, then 404 when neither is there.
      {"GET /nofile", "HTTP/1.1 200 OK", "folder of nofile", "nofile/index.htm"},
      {"GET /none", "HTTP/1.1 404 Not found", "", "none/index.htm"},
      {"GET /a%20b.htm", "HTTP/1.1 200 OK", "with a space", "a b.htm"},
      {"GET /a+b.htm", "HTTP/1.1 200 OK", "with a space", "a b.htm"},
      // '=' and '&' end the decoded path.
      {"GET /x=y.htm", "HTTP/1.1 200 OK", "plain x", "x"},
      // An empty decoded path is the root.
      {"GET ", "HTTP/1.1 200 OK", "root", "index.htm"},
      {"GET %00", "HTTP/1.1 200 OK", "root", "index.htm"},
      {"GET &x", "HTTP/1.1 200 OK", "root", "index.htm"},
      {"GET /%", "HTTP/1.1 200 OK", "root", "index.htm"},  // a cut escape is dropped
      // Only GET and POST; the method word is compared on its first letters.
      {"HEAD /", "HTTP/1.1 501 Not Implemented", "", ""},
      {"get /", "HTTP/1.1 501 Not Implemented", "", ""},
      {"GETX /f.htm", "HTTP/1.1 200 OK", "f", "f.htm"},
      // The path limit: 89 bytes are served, 90 are too long.
      {"GET " + long89, "HTTP/1.1 200 OK", "long name", long89.c_str() + 1},
      {"GET " + long89 + "x", "HTTP/1.1 414 Request-URI Too Long", "", ""},
      // The upload path is recognised (and protected) by its name alone.
      {"GET /nvpkupload", "HTTP/1.1 401 Unauthorized", "", "nvpkupload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testapp::Reset();
    const Reply r = Request(c.line + kVersion + "\r\n");
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.StatusLine(), c.status);
    if (std::string(c.status) == "HTTP/1.1 200 OK") {
      EXPECT_EQ(r.Body(), c.body);
    }
    const std::vector<std::string> asked =
        *c.askedAbout != '\0' ? std::vector<std::string>{c.askedAbout} : std::vector<std::string>{};
    EXPECT_EQ(testapp::calls().needsAuth, asked);
  }
}

TEST_F(Requests, QueriesAndTheirLimit) {
  struct Case {
    std::string target;
    const char* status;
    std::vector<std::string> executeGet;  // the argument list at each call
  };
  const std::string v95 = std::string(95, 'v');  // "v=" and these: 97 bytes
  const Case cases[] = {
      {"/f.htm?led1=1&led3=0", "HTTP/1.1 200 OK", {"led1=1&led3=0"}},
      {"/f.htm?led=1&led=2", "HTTP/1.1 200 OK", {"led=1&led=2"}},
      {"/f.htm?a+b=%41%42", "HTTP/1.1 200 OK", {"a b=AB"}},
      {"/f.htm?flag", "HTTP/1.1 200 OK", {"flag="}},  // a name without '='
      // A path that ends at '?' still calls the query handler.
      {"/f.htm?", "HTTP/1.1 200 OK", {""}},
      {"/f.htm?v=" + v95, "HTTP/1.1 200 OK", {"v=" + v95}},                // 97 bytes
      {"/f.htm?v=" + v95 + "v", "HTTP/1.1 414 Request-URI Too Long", {}},  // 98
      // The query must end at the space before the version.
      {"/f.htm?abc\r\n", "HTTP/1.1 414 Request-URI Too Long", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    testapp::Reset();
    const std::string request = c.target.back() == '\n' ? "GET " + c.target + "\r\n"
                                                        : "GET " + c.target + kVersion + "\r\n";
    const Reply r = Request(request);
    EXPECT_EQ(r.StatusLine(), c.status);
    EXPECT_EQ(testapp::calls().executeGet, c.executeGet);
  }
}

// The upload path is recognised by its name: its query is not read and no
// handler of the application runs for it (the upload itself is in
// test_http_upload.cpp).
TEST_F(Requests, TheUploadPathTakesNoQuery) {
  const Reply form = Request("GET /nvpkupload?x=1 HTTP/1.1\r\nAuthorization: Basic dTpw\r\n\r\n");
  EXPECT_EQ(form.StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_NE(form.Body().find("NVPK Image Upload"), std::string::npos);
  // A body without the part's blank line holds no image.
  const Reply post = Request(
      "POST /nvpkupload?x=1 HTTP/1.1\r\nAuthorization: Basic dTpw\r\nContent-Length: "
      "4\r\n\r\nNVPK");
  EXPECT_EQ(post.StatusLine(), "HTTP/1.1 500 Internal Server Error");
  EXPECT_TRUE(testapp::calls().executeGet.empty());
  EXPECT_EQ(testapp::calls().executePost, 0);
  EXPECT_EQ(Request("POST /nvpkupload HTTP/1.1\r\nContent-Length: 0\r\n\r\n").StatusLine(),
            "HTTP/1.1 401 Unauthorized");
}

TEST_F(Requests, APostWithAQueryRunsTheQueryFirst) {
  (void)Request("POST /f.htm?a=1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(testapp::calls().order, (std::vector<std::string>{"get", "post"}));
}

TEST_F(Requests, AMissingFileReachesTheCallbacksWithoutAFile) {
  const Reply r = Request("POST /none?x=1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 404 Not found");
  EXPECT_EQ(testapp::calls().fileAtCallbacks,
            (std::vector<NVPK_HANDLE>{NVPK_NO_HANDLE, NVPK_NO_HANDLE}));
}

// ---- Headers ------------------------------------------------------------------------------------

TEST_F(Requests, ContentLength) {
  struct Case {
    const char* header;
    const char* status;
    std::vector<std::uint32_t> length;  // what the POST handler was given
  };
  const Case cases[] = {
      {"Content-Length: 12", "HTTP/1.1 200 OK", {12}},
      {"Content-Length: 123456789", "HTTP/1.1 200 OK", {123456789}},  // nine digits
      {"Content-Length:   7  ", "HTTP/1.1 200 OK", {7}},              // blanks around it
      // Without the space the value is whole.
      {"Content-Length:12", "HTTP/1.1 200 OK", {12}},
      // Ten characters, or anything but digits, are refused.
      {"Content-Length: 1234567890", "HTTP/1.1 400 Bad Request", {}},
      {"Content-Length: -1", "HTTP/1.1 400 Bad Request", {}},
      {"Content-Length: 12abc", "HTTP/1.1 400 Bad Request", {}},
      {"Content-Length: 0x10", "HTTP/1.1 400 Bad Request", {}},
      {"Content-Length: ", "HTTP/1.1 400 Bad Request", {}},
      {"Content-Length:", "HTTP/1.1 400 Bad Request", {}},
      // Names are matched with their case.
      {"content-length: 12", "HTTP/1.1 200 OK", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    testapp::Reset();
    const Reply r = Request(std::string("POST /f.htm HTTP/1.1\r\n") + c.header + "\r\n\r\n");
    EXPECT_EQ(r.StatusLine(), c.status);
    EXPECT_EQ(testapp::calls().byteCountAtPost, c.length);
  }
}

TEST_F(Requests, CookiesJoinTheArgumentList) {
  struct Case {
    std::string request;
    const char* status;
    std::vector<std::string> executeGet;
  };
  const Case cases[] = {
      {"GET /f.htm?q=1 HTTP/1.1\r\nCookie: a=1; b=2\r\n\r\n", "HTTP/1.1 200 OK", {"q=1&a=1&b=2"}},
      {"GET /f.htm?q=1 HTTP/1.1\r\nCookie: a=1;b=2;   c=3\r\nCookie: d=4\r\n\r\n",
       "HTTP/1.1 200 OK",
       {"q=1&a=1&b=2&c=3&d=4"}},
      // Cookies without a query are no query: the handler is not called.
      {"GET /f.htm HTTP/1.1\r\nCookie: a=1\r\n\r\n", "HTTP/1.1 200 OK", {}},
      // Too long for what the buffer has left after the query. The blank
      // line is there already, so the request goes on (the query runs) and
      // is answered 414 at the end.
      {"GET /f.htm?q=" + std::string(60, 'q') + " HTTP/1.1\r\nCookie: c=" + std::string(40, 'c') +
           "\r\n\r\n",
       "HTTP/1.1 414 Request-URI Too Long",
       {"q=" + std::string(60, 'q')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    testapp::Reset();
    const Reply r = Request(c.request);
    EXPECT_EQ(r.StatusLine(), c.status);
    EXPECT_EQ(testapp::calls().executeGet, c.executeGet);
  }
}

TEST_F(Requests, Credentials) {
  using Pair = std::pair<std::string, std::string>;
  struct Case {
    const char* authorization;
    const char* status;
    std::vector<Pair> checked;  // what HTTPCheckAuth was given
  };
  const Case cases[] = {
      {"Basic dTpw", "HTTP/1.1 200 OK", {{"u", "p"}}},  // u:p
      {"basic dTpw", "HTTP/1.1 200 OK", {{"u", "p"}}},  // the scheme in any case
      {"Basic   dTpw  ", "HTTP/1.1 200 OK", {{"u", "p"}}},
      {"Basic dTp4", "HTTP/1.1 401 Unauthorized", {{"u", "x"}}},  // u:x
      {"Basic dQ==", "HTTP/1.1 401 Unauthorized", {{"u", ""}}},   // no colon: all user name
      {"Basic OnA=", "HTTP/1.1 401 Unauthorized", {{"", "p"}}},   // :p
      // 27 decoded bytes are the most; 36 Base64 characters.
      {"Basic dTpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw",
       "HTTP/1.1 401 Unauthorized",
       {{"u", std::string(25, 'p')}}},
      // One more character is refused whole, not cut to a password that
      // starts with the right one.
      {"Basic dTpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcA==", "HTTP/1.1 401 Unauthorized", {}},
      // A NUL inside would hide what follows it: "u:p\0xyz".
      {"Basic dTpwAHh5eg==", "HTTP/1.1 401 Unauthorized", {}},
      // Other schemes and short values are no credentials.
      {"Bearer dTpw", "HTTP/1.1 401 Unauthorized", {}},
      {"Basic", "HTTP/1.1 401 Unauthorized", {}},
      {"B", "HTTP/1.1 401 Unauthorized", {}},
      {"", "HTTP/1.1 401 Unauthorized", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization);
    testapp::Reset();
    const Reply r = Request(std::string("GET /protect/p.htm HTTP/1.1\r\nAuthorization: ") +
                            c.authorization + "\r\n\r\n");
    EXPECT_EQ(r.StatusLine(), c.status);
    EXPECT_EQ(testapp::calls().checkAuth, c.checked);
  }
}

TEST_F(Requests, AnOpenPageNeverAsksForTheLogin) {
  const Reply r = Request("GET /f.htm HTTP/1.1\r\nAuthorization: Basic dTp4\r\n\r\n");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(testapp::calls().checkAuth.empty());
}

TEST_F(Requests, ASecondLoginIsTriedWhileNoneIsAccepted) {
  const Reply r = Request(
      "GET /protect/p.htm HTTP/1.1\r\nAuthorization: Basic dTp4\r\nAuthorization: Basic dTpw\r\n"
      "Authorization: Basic dTp5\r\n\r\n");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(testapp::calls().checkAuth.size(), 2u) << "the one accepted ends the checks";
}

TEST_F(Requests, AProtectedFileWithoutTheLoginReachesNoHandler) {
  const Reply r = Request("POST /protect/p.htm?x=1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 401 Unauthorized");
  EXPECT_TRUE(testapp::calls().executeGet.empty());
  EXPECT_EQ(testapp::calls().executePost, 0);
}

// A value is bounded by its line: short or odd values no longer take the
// next header or the blank line with them, so the body is never read as
// headers.
TEST_F(Requests, EveryHeaderEndsAtItsLine) {
  struct Case {
    std::string headers;
    const char* status;
    std::vector<std::uint32_t> length;
    std::vector<std::string> executeGet;
  };
  const Case cases[] = {
      // Authorization used to drop six bytes and read a rounded length.
      {"Authorization: B\r\nContent-Length: 5\r\nCookie: k=v\r\n",
       "HTTP/1.1 200 OK",
       {5},
       {"q=1&k=v"}},
      {"Authorization: Basic\r\nCookie: k=v\r\n", "HTTP/1.1 200 OK", {0}, {"q=1&k=v"}},
      // Content-Length and Cookie used to search the next CR LF wherever.
      {"Content-Length:\r\nCookie: k=v\r\n", "HTTP/1.1 400 Bad Request", {}, {"q=1&k=v"}},
      {"Cookie:\r\nContent-Length: 3\r\n", "HTTP/1.1 200 OK", {3}, {"q=1"}},
      {"Cookie: k\r\nContent-Length: 3\r\n", "HTTP/1.1 200 OK", {3}, {"q=1&k="}},
      // A bare LF ends a line too.
      {"Cookie: k=v\nContent-Length: 4\n", "HTTP/1.1 200 OK", {4}, {"q=1&k=v"}},
      // Lines the server does not understand are skipped whole.
      {"X-Long-Header-Name-Here: Content-Length: 9\r\nNoColonAtAll\r\nCookie: k=v\r\n",
       "HTTP/1.1 200 OK",
       {0},
       {"q=1&k=v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    testapp::Reset();
    const std::string body = "abcdefghij";
    const Reply r = Request("POST /f.htm?q=1 HTTP/1.1\r\n" + c.headers + "\r\n" + body);
    EXPECT_EQ(r.StatusLine(), c.status);
    EXPECT_EQ(testapp::calls().byteCountAtPost, c.length);
    EXPECT_EQ(testapp::calls().executeGet, c.executeGet);
  }
}

// The request-line's searches stop at its end too: a space or '?' on a
// later line is not the path's end.
TEST_F(Requests, TheRequestLineEndsAtItsLine) {
  const Reply r = Request("GET /f.htm\r\nX: a b?c\r\n\r\n");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 414 Request-URI Too Long");
  EXPECT_TRUE(testapp::calls().needsAuth.empty());
}

TEST_F(Requests, OneByteASegmentGivesTheSameAnswer) {
  const std::string request =
      "GET /f.htm?a=1 HTTP/1.1\r\nHost: board\r\nCookie: b=2\r\nAuthorization: Basic dTpw\r\n\r\n";
  const Reply whole = Request(request);
  const std::vector<std::string> firstArgs = testapp::calls().executeGet;
  testapp::Reset();
  httptest::Options bytewise;
  bytewise.segment = 1;
  const Reply split = Request(request, bytewise);
  EXPECT_EQ(split.bytes, whole.bytes);
  EXPECT_EQ(testapp::calls().executeGet, firstArgs);
  EXPECT_EQ(firstArgs, (std::vector<std::string>{"a=1&b=2"}));
}

// ---- The form readers ---------------------------------------------------------------------------

TEST_F(Requests, FormReadersTakeNamesAndValues) {
  std::vector<std::string> read;
  testapp::executePost = [&read](HTTP_CONN_HANDLE c) {
    std::uint8_t buf[20];
    for (;;) {
      HTTP_READ_STATUS s = HTTPReadPostName(c, buf, sizeof buf);
      if (s == HTTP_READ_INCOMPLETE) return HTTP_IO_DONE;
      std::string pair =
          std::string(reinterpret_cast<char*>(buf)) + (s == HTTP_READ_TRUNCATED ? "~=" : "=");
      s = HTTPReadPostValue(c, buf, sizeof buf);
      if (s == HTTP_READ_INCOMPLETE) return HTTP_IO_NEED_DATA;
      read.push_back(pair + reinterpret_cast<char*>(buf) + (s == HTTP_READ_TRUNCATED ? "~" : ""));
      if (HTTPCurConnectionByteCountGet(c) == 0) return HTTP_IO_DONE;
    }
  };
  const std::string body = "lcd=Hello+World&a%26b=c%3Dd&long=" + std::string(30, 'x') + "&last=end";
  const Reply r = Request("POST /f.htm HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body);
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(read, (std::vector<std::string>{"lcd=Hello World", "a&b=c=d",
                                            "long=" + std::string(18, 'x') + "~", "last=end"}));
}

TEST_F(Requests, TheLastValueWaitsForTheWholeBody) {
  std::vector<int> results;
  testapp::executePost = [&results](HTTP_CONN_HANDLE c) {
    std::uint8_t buf[32];
    if (HTTPCurConnectionPostSmGet(c) == 0) {
      if (HTTPReadPostName(c, buf, sizeof buf) == HTTP_READ_INCOMPLETE) return HTTP_IO_NEED_DATA;
      HTTPCurConnectionPostSmSet(c, 1);
    }
    const HTTP_READ_STATUS s = HTTPReadPostValue(c, buf, sizeof buf);
    if (results.empty() || results.back() != s) results.push_back(s);
    if (s == HTTP_READ_INCOMPLETE) return HTTP_IO_NEED_DATA;
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "Hello World");
    return HTTP_IO_DONE;
  };
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  Send(p, "POST /f.htm HTTP/1.1\r\nContent-Length: 15\r\n\r\nlcd=Hello+Wo");
  Run(20);
  EXPECT_EQ(results, (std::vector<int>{HTTP_READ_INCOMPLETE}));
  Send(p, "rld");
  httptest::Reply r;
  Collect(p, &r, 2000, true);
  EXPECT_EQ(results, (std::vector<int>{HTTP_READ_INCOMPLETE, HTTP_READ_OK}));
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 200 OK");
}

// A read that stores nothing leaves the buffer alone: decoding it again
// would turn an escape that was decoded once ("%2541" to "%41") into a
// different text ("A").
TEST_F(Requests, AReadThatStoresNothingLeavesTheBufferAsItWas) {
  std::vector<std::string> seen;
  testapp::executePost = [&seen](HTTP_CONN_HANDLE c) {
    std::uint8_t* buf = HTTPCurConnectionDataBufferGet(c) + 50;
    if (HTTPCurConnectionPostSmGet(c) == 0) {
      if (HTTPReadPostName(c, buf, 20) == HTTP_READ_INCOMPLETE) return HTTP_IO_NEED_DATA;
      HTTPCurConnectionPostSmSet(c, 1);
    }
    const HTTP_READ_STATUS s = HTTPReadPostValue(c, buf, 20);
    seen.push_back(reinterpret_cast<char*>(buf));
    return s == HTTP_READ_INCOMPLETE ? HTTP_IO_NEED_DATA : HTTP_IO_DONE;
  };
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  Send(p, "POST /f.htm HTTP/1.1\r\nContent-Length: 11\r\n\r\nn%2541=v");
  Run(20);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "n%41") << "the name as it was read";
  Send(p, "alu");
  httptest::Reply r;
  Collect(p, &r, 2000, true);
  EXPECT_EQ(seen.back(), "valu");
}

TEST_F(Requests, HTTPGetArgFindsTheFirstOfAName) {
  // Room for the text and the list's two NULs.
  std::uint8_t list[20] = "led=1&led=2&x&y=3";
  (void)HTTPURLDecode(list);
  const auto arg = [&list](const char* name) {
    const std::uint8_t* v = HTTPGetArg(list, reinterpret_cast<const std::uint8_t*>(name));
    return v == nullptr ? std::string("<none>") : std::string(reinterpret_cast<const char*>(v));
  };
  EXPECT_EQ(arg("led"), "1");
  EXPECT_EQ(arg("x"), "y") << "a name without '=' takes the next string as its value";
  EXPECT_EQ(arg("3"), "") << "and the list's last name an empty one";
  EXPECT_EQ(arg("Led"), "<none>");
  EXPECT_EQ(arg("nope"), "<none>");
}

}  // namespace
