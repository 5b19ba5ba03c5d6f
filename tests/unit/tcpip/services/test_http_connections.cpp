// The records and their request state machine over time: connections held
// side by side, the time-outs, what a POST handler's answers lead to,
// large pages through a slow reader, the end of a response (one request
// per connection), and the files a record holds when its request ends in
// any way: a reset, the stack going down, the image reader restarting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tcpip/transport/tcp_private.h"
#include "tests/unit/tcpip/services/http_fixture.h"
#include "tests/unit/tcpip/services/test_app.h"

namespace {

using httptest::File;
using httptest::Options;
using httptest::Reply;

// A page of about `size` bytes with a variable every `every` bytes.
std::string BigPage(std::size_t size, std::size_t every) {
  std::string page;
  for (unsigned n = 0; page.size() < size; ++n) {
    std::string line = "<p>line " + std::to_string(n) + " ";
    line.resize(every, '.');
    page += line + "~" + std::to_string(10 + n % 40) + "~\n";
  }
  return page;
}

// The page as the test application prints it.
std::string Rendered(const std::string& page) {
  std::string out;
  for (std::size_t at = 0; at < page.size();) {
    const std::size_t open = page.find('~', at);
    if (open == std::string::npos) {
      out += page.substr(at);
      break;
    }
    const std::size_t close = page.find('~', open + 1);
    out += page.substr(at, open - at) + "<" + page.substr(open + 1, close - open - 1) + ">";
    at = close + 1;
  }
  return out;
}

class Connections : public httptest::HttpTest {
 protected:
  Connections() {
    site_ = {
        {"index.htm", "root"},
        {"f.htm", "f"},
        {"big.htm", BigPage(20 * 1024, 70)},
        {"plain.txt", std::string(6000, 'z')},
    };
  }
  void SetUp() override {
    testapp::Reset();
    HttpTest::SetUp();
  }
  // The record that serves a request now.
  [[nodiscard]] static HTTP_CONN* Busy() {
    for (int i = 0; i < httpConnNo; ++i) {
      if (Record(i)->sm != SM_HTTP_IDLE) return Record(i);
    }
    return Record(0);
  }
};

TEST_F(Connections, FourAtOnceAndAFifthOnceOneCloses) {
  tcptest::Peer held[4] = {NewPeer(), NewPeer(), NewPeer(), NewPeer()};
  for (tcptest::Peer& p : held) {
    ASSERT_TRUE(Connect(p));
    Send(p, "GET /f.htm HTTP/1.1\r\n");  // no blank line yet
  }
  Run(50);
  tcptest::Peer fifth = NewPeer();
  EXPECT_FALSE(Connect(fifth)) << "every record is busy: the SYN finds no listener";
  fifth.seq -= 1;

  // The first finishes its request; its record listens again.
  Send(held[0], "\r\n");
  Reply first;
  Collect(held[0], &first, 2000, true);
  EXPECT_EQ(first.Body(), "f");

  ASSERT_TRUE(Connect(fifth)) << "the SYN, sent again, finds the free record";
  Send(fifth, "GET / HTTP/1.1\r\n\r\n");
  Reply r5;
  Collect(fifth, &r5, 2000, true);
  EXPECT_EQ(r5.Body(), "root");
  for (int i = 1; i < 4; ++i) {
    Send(held[i], "\r\n");
    Reply r;
    Collect(held[i], &r, 2000, true);
    EXPECT_EQ(r.Body(), "f");
  }
}

TEST_F(Connections, ALineThatNeverEndsIsDroppedAfter45Seconds) {
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  Send(p, "GET /f.htm HTTP/1.1\r\nHost: bo");
  Reply r;
  Collect(p, &r, 44000, true);
  EXPECT_FALSE(r.finished) << "still open after 44 s";
  Collect(p, &r, 2000, true);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.bytes, "") << "closed without a response";
}

TEST_F(Connections, NoTimeOutBeforeTheFirstByte) {
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  Reply r;
  Collect(p, &r, 100000, true);
  EXPECT_FALSE(r.finished);
  EXPECT_FALSE(r.reset);
  Send(p, "GET /f.htm HTTP/1.1\r\n\r\n");
  Collect(p, &r, 2000, true);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.Body(), "f");
}

TEST_F(Connections, AFullReceiveBufferBeforeTheLineEndsIs414) {
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  Send(p, "GET /f.htm HTTP/1.1\r\nX-Filler: " + std::string(600, 'x'), 400);
  Reply r;
  Collect(p, &r, 2000, true);
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 414 Request-URI Too Long");
}

TEST_F(Connections, AHandlerWaitingForDataThatNeverComesIsDroppedAfter45Seconds) {
  testapp::executePost = [](HTTP_CONN_HANDLE c) {
    std::uint8_t b[8];
    return HTTPReadPostValue(c, b, sizeof b) == HTTP_READ_INCOMPLETE ? HTTP_IO_NEED_DATA
                                                                     : HTTP_IO_DONE;
  };
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  Send(p, "POST /f.htm HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  Reply r;
  Collect(p, &r, 30000, true);
  Send(p, "d");  // a new byte restarts the time-out
  Collect(p, &r, 44000, true);
  EXPECT_FALSE(r.finished);
  Collect(p, &r, 2000, true);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.bytes, "");
}

// A body that keeps coming, slowly, for longer than the time-out, to a
// handler that takes every byte as it comes (as a file's checksum does):
// the time-out runs from the last byte, not from the body's start.
TEST_F(Connections, ASlowBodyTakenAsItComesOutlastsTheTimeOut) {
  testapp::executePost = [](HTTP_CONN_HANDLE c) {
    const TCP_SOCKET s = HTTPCurConnectionSocketGet(c);
    HTTPCurConnectionByteCountDec(c, TCPGetArray(s, nullptr, TCPIsGetReady(s)));
    return HTTPCurConnectionByteCountGet(c) == 0 ? HTTP_IO_DONE : HTTP_IO_NEED_DATA;
  };
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  Send(p, "POST /f.htm HTTP/1.1\r\nContent-Length: 30\r\n\r\n");
  Reply r;
  for (int i = 0; i < 30 && !r.finished; ++i) {
    Collect(p, &r, 2000, true);
    Send(p, "x");
  }
  Collect(p, &r, 2000, true);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 200 OK");
}

TEST_F(Connections, AHandlerThatWaitsForItselfIsCalledAgainWithoutATimeOut) {
  int calls = 0;
  testapp::executeGet = [&calls](HTTP_CONN_HANDLE) {
    return ++calls < 20000 ? HTTP_IO_WAITING : HTTP_IO_DONE;
  };
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  Send(p, "GET /f.htm?x=1 HTTP/1.1\r\n\r\n");
  Reply r;
  Collect(p, &r, 60000, true);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.Body(), "f");
  EXPECT_EQ(calls, 20000);
}

// Every subtraction from the body's length stops at 0: a body longer than
// its Content-Length, read by a handler, leaves nothing to wait for and is
// answered 500 at once instead of after the 45-second time-out.
TEST_F(Connections, ABodyLongerThanItsLengthIsAnswered500AtOnce) {
  testapp::executePost = [](HTTP_CONN_HANDLE c) {
    std::uint8_t b[32];
    if (HTTPCurConnectionPostSmGet(c) == 0) {
      if (HTTPReadPostName(c, b, sizeof b) == HTTP_READ_INCOMPLETE) return HTTP_IO_NEED_DATA;
      HTTPCurConnectionPostSmSet(c, 1);
    }
    return HTTPReadPostValue(c, b, sizeof b) == HTTP_READ_INCOMPLETE ? HTTP_IO_NEED_DATA
                                                                     : HTTP_IO_DONE;
  };
  const Reply r = Request("POST /f.htm HTTP/1.1\r\nContent-Length: 2\r\n\r\nlcd=x");
  EXPECT_EQ(r.StatusLine(), "HTTP/1.1 500 Internal Server Error");
  EXPECT_LT(r.msToClose, 1000u);

  // The accessor the handlers read the body with directly stops at 0 too.
  std::uint32_t left = 1;
  testapp::executePost = [&left](HTTP_CONN_HANDLE c) {
    HTTPCurConnectionByteCountDec(c, 100);
    left = HTTPCurConnectionByteCountGet(c);
    return HTTP_IO_DONE;
  };
  (void)Request("POST /f.htm HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345");
  EXPECT_EQ(left, 0u);
}

TEST_F(Connections, OneRequestPerConnection) {
  // What follows the first request is not a second one: no handler runs
  // for it, whether it came with the first or after the answer.
  const Reply r = Request("GET /f.htm?a=1 HTTP/1.1\r\n\r\nGET /f.htm?b=2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.Body(), "f");
  EXPECT_EQ(testapp::calls().executeGet, (std::vector<std::string>{"a=1"}));

  testapp::Reset();
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  Send(p, "GET /plain.txt?a=1 HTTP/1.1\r\n\r\n");
  Run(20);
  Send(p, "GET /f.htm?b=2 HTTP/1.1\r\n\r\n");
  Reply second;
  Collect(p, &second, 5000, true);
  EXPECT_EQ(second.Body(), std::string(6000, 'z'));
  EXPECT_EQ(testapp::calls().executeGet, (std::vector<std::string>{"a=1"}));
}

TEST_F(Connections, ABigPageThroughASlowReaderArrivesWhole) {
  const std::string page = BigPage(20 * 1024, 70);
  Options slow;
  slow.window = 700;  // the board waits for room again and again
  slow.readPauseMs = 30;
  const Reply r = Request("GET /big.htm HTTP/1.1\r\n\r\n", slow);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.Body(), Rendered(page));
  // And one byte a segment on the way in changes nothing on the way out.
  Options bytewise;
  bytewise.segment = 1;
  EXPECT_EQ(Request("GET /big.htm HTTP/1.1\r\n\r\n", bytewise).bytes, r.bytes);
}

TEST_F(Connections, VariablesFillTheTransmitSpaceToItsEnd) {
  // Variables whose output is longer than what is left of the space ask to
  // be called again; the text around them is not disturbed.
  testapp::print = [](HTTP_CONN_HANDLE c, std::uint32_t id) {
    const std::string text(100, static_cast<char>('a' + id % 26));
    const TCP_SOCKET s = HTTPCurConnectionSocketGet(c);
    if (TCPIsPutReady(s) < text.size()) {
      HTTPCurConnectionCallbackPosSet(c, 1);
      return;
    }
    (void)TCPPutArray(s, reinterpret_cast<const std::uint8_t*>(text.data()),
                      static_cast<std::uint16_t>(text.size()));
    HTTPCurConnectionCallbackPosSet(c, 0);
  };
  std::string page, expected;
  for (unsigned i = 0; i < 60; ++i) {
    page += std::string(i % 7 * 13, '-') + "~" + std::to_string(i) + "~";
    expected += std::string(i % 7 * 13, '-') + std::string(100, static_cast<char>('a' + i % 26));
  }
  LoadSite({{"v.htm", page}});
  Options slow;
  slow.window = 300;
  slow.readPauseMs = 20;
  const Reply r = Request("GET /v.htm HTTP/1.1\r\n\r\n", slow);
  EXPECT_EQ(r.Body(), expected);
}

// ---- The index file -----------------------------------------------------------------------------

TEST_F(Connections, AnIndexFileThatCannotBeReadLeavesNothingStale) {
  const std::string page = "a~1~b~2~c~3~d";
  LoadSite({
      {"good.htm", page},
      // The second variable's number is missing: it prints "!DEF" and the
      // rest of the page goes as it is.
      {"cut.htm", page, 0, true, httptest::Le32s({1, 1, 5, 2}).substr(0, 14)},
      // Offsets that go back mean no further variable.
      {"back.htm", page, 0, true, httptest::Le32s({1, 1, 2, 2})},
      // Flagged, but the index is empty: the page is sent as it is.
      {"empty.htm", page, 0, true, ""},
  });
  struct Case {
    const char* path;
    const char* body;
    const char* cache;
  };
  const Case cases[] = {
      {"/good.htm", "a<1>b<2>c<3>d", "no-cache"},     {"/cut.htm", "a<1>b!DEFc~3~d", "no-cache"},
      {"/good.htm", "a<1>b<2>c<3>d", "no-cache"},     {"/back.htm", "a<1>b~2~c~3~d", "no-cache"},
      {"/empty.htm", "a~1~b~2~c~3~d", "max-age=600"}, {"/good.htm", "a<1>b<2>c<3>d", "no-cache"},
  };
  // One after the other: the same record serves them all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Reply r = Get(c.path);
    EXPECT_EQ(r.Body(), c.body);
    EXPECT_NE(r.Head().find(std::string("Cache-Control: ") + c.cache + "\r\n"), std::string::npos)
        << r.Head();
    EXPECT_EQ(FreeHandles(), 16) << "the index file is closed too";
  }
}

// ---- How a request ends -------------------------------------------------------------------------

TEST_F(Connections, APeerResetMidwayFreesTheRecordsFiles) {
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  p.window = 200;
  Send(p, "GET /big.htm HTTP/1.1\r\n\r\n");
  Run(50);
  HTTP_CONN* c = Busy();
  EXPECT_EQ(c->sm, SM_HTTP_SERVE_BODY);
  EXPECT_EQ(FreeHandles(), 14) << "the page and its index";
  Abort(p);
  Run(20);
  EXPECT_EQ(c->sm, SM_HTTP_IDLE);
  EXPECT_EQ(FreeHandles(), 16);
}

TEST_F(Connections, TheStackGoingDownEndsEveryRequest) {
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  p.window = 200;
  Send(p, "GET /big.htm HTTP/1.1\r\n\r\n");
  Run(50);
  ASSERT_EQ(FreeHandles(), 14);
  checkHeap_ = false;  // the records go with the stack
  TCPIP_STACK_DeInit();
  EXPECT_EQ(FreeHandles(), 16) << "the deinitialisation closed the page and its index";
  EXPECT_EQ(httpConnNo, 0);
  // For the fixture's end: a stack as it was.
  Start();
  Run(10);
  checkHeap_ = true;
}

// When the image reader restarts (as the page-image upload makes it),
// handle numbers are issued again: a record that still sends a page must
// neither read nor close what is now someone else's file.
TEST_F(Connections, ARestartedImageReaderEndsTheResponsesOfItsOldHandles) {
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  p.window = 300;
  Send(p, "GET /big.htm HTTP/1.1\r\n\r\n");
  Reply r;
  Options slow;
  slow.window = 300;
  slow.readPauseMs = 50;
  Collect(p, &r, 100, false, slow);
  HTTP_CONN* c = Busy();
  ASSERT_EQ(c->sm, SM_HTTP_SERVE_BODY);
  const NVPK_HANDLE oldPage = c->file;

  ASSERT_TRUE(NVPKInit());
  const NVPK_HANDLE someoneElses = NVPKOpen("plain.txt");
  ASSERT_EQ(someoneElses, oldPage) << "the number is issued again";

  Collect(p, &r, 5000, true, slow);
  EXPECT_TRUE(r.finished) << "the response ended as at the end of its file";
  EXPECT_LT(r.Body().size(), Rendered(BigPage(20 * 1024, 70)).size());
  EXPECT_EQ(NVPKGetSize(someoneElses), 6000u) << "the record did not close it";
  std::uint8_t first = 0;
  EXPECT_TRUE(NVPKGet(someoneElses, &first));
  EXPECT_EQ(first, 'z') << "nor read from it";
  NVPKClose(someoneElses);
}

TEST_F(Connections, TwentyAbortedDownloadsLeaveEveryHandleFree) {
  for (int i = 0; i < 20; ++i) {
    tcptest::Peer p = NewPeer();
    ASSERT_TRUE(Connect(p));
    p.window = 100 + 37 * static_cast<std::uint16_t>(i);
    Send(p, "GET /big.htm HTTP/1.1\r\n\r\n");
    Reply r;
    Collect(p, &r, 20 + 7 * static_cast<std::uint64_t>(i), false);
    Abort(p);
    Run(10);
  }
  EXPECT_EQ(FreeHandles(), 16);
  EXPECT_EQ(Get("/f.htm").Body(), "f");
}

TEST_F(Connections, AThousandRequestsInARowAndTheHeapStaysPut) {
  const std::size_t baseline = TCPIP_HEAP_FreeSize(Heap());
  for (int i = 0; i < 1000; ++i) {
    const Reply r = Get(i % 2 ? "/f.htm" : "/");
    ASSERT_TRUE(r.finished) << "request " << i;
    ASSERT_EQ(r.Body(), i % 2 ? "f" : "root") << "request " << i;
  }
  EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), baseline);
}

}  // namespace

namespace {

// The two options of the module's configuration: the sockets' buffers
// re-divided as the request proceeds, and no delay on each write.
class WithOptions : public httptest::HttpTest {
 protected:
  WithOptions() {
    httpConfig_.configFlags = HTTP_MODULE_FLAG_ADJUST_SKT_FIFOS | HTTP_MODULE_FLAG_NO_DELAY;
    site_ = {{"big.htm", BigPage(8 * 1024, 60)}, {"f.htm", "f"}};
  }
  void SetUp() override {
    testapp::Reset();
    HttpTest::SetUp();
  }
};

TEST_F(WithOptions, PagesAndPostsGoThroughAsWithout) {
  const std::size_t baseline = TCPIP_HEAP_FreeSize(Heap());
  Options slow;
  slow.window = 600;
  slow.readPauseMs = 10;
  EXPECT_EQ(Request("GET /big.htm HTTP/1.1\r\n\r\n", slow).Body(), Rendered(BigPage(8 * 1024, 60)));
  testapp::executePost = [](HTTP_CONN_HANDLE c) {
    std::uint8_t b[64];
    return HTTPReadPostValue(c, b, sizeof b) == HTTP_READ_INCOMPLETE ? HTTP_IO_NEED_DATA
                                                                     : HTTP_IO_DONE;
  };
  const std::string body(300, 'b');
  EXPECT_EQ(Request("POST /f.htm HTTP/1.1\r\nContent-Length: 300\r\n\r\n" + body).Body(), "f");
  EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), baseline) << "the buffers are given back as they were";
}

// The module's start: everything it took is given back when it fails.
class Start : public nettest::NetTest {
 protected:
  void SetUp() override {
    testapp::Reset();
    NetTest::SetUp();
    checkHeap_ = false;
  }
  bool StartWith(const TCP_MODULE_CONFIG& tcp, const HTTP_MODULE_CONFIG& http) {
    tcp_ = tcp;
    http_ = http;
    modules_[0] = {TCPIP_MODULE_TCP, &tcp_};
    modules_[1] = {TCPIP_MODULE_HTTP_SERVER, &http_};
    return TCPIP_STACK_Init(&netConfig_, 1, modules_, 2);
  }
  TCP_MODULE_CONFIG tcp_{};
  HTTP_MODULE_CONFIG http_{};
  TCPIP_STACK_MODULE_CONFIG modules_[2] = {};
};

TEST_F(Start, TooFewSocketsForTheRecords) {
  EXPECT_FALSE(StartWith({3, 512, 512}, {4, 100, 0, 0, 0}));
  EXPECT_NE(Console().find(" HTTP: Socket creation failed"), std::string::npos) << Console();
  EXPECT_EQ(httpConnNo, 0);
  EXPECT_EQ(httpConnCtrl, nullptr);
  // The stack gave everything back and can start again.
  EXPECT_TRUE(StartWith({6, 512, 512}, {4, 100, 0, 0, 0}));
  EXPECT_EQ(httpConnNo, 4);
}

TEST_F(Start, MoreRecordsThanTheHeapHolds) {
  EXPECT_FALSE(StartWith({6, 512, 512}, {4, 20000, 0, 0, 0}));
  EXPECT_NE(Console().find(" HTTP: Dynamic allocation failed"), std::string::npos) << Console();
  EXPECT_EQ(httpConnNo, 0);
  EXPECT_TRUE(StartWith({6, 512, 512}, {4, 100, 0, 0, 0}));
}

TEST_F(Start, NoRecordsNoSockets) {
  ASSERT_TRUE(StartWith({6, 512, 512}, {0, 100, 0, 0, 0}));
  EXPECT_EQ(httpConnNo, 0);
  EXPECT_NE(TCPOpenServer(IP_ADDRESS_TYPE_ANY, 81, nullptr), TCP_SOCKET_INVALID);
}

TEST_F(Start, AShortDataBufferIsTakenAsTheSmallestTheParserNeeds) {
  ASSERT_TRUE(StartWith({6, 512, 512}, {2, 10, 0, 0, 0}));
  EXPECT_EQ(httpDataLen, HTTP_DATA_LEN_MIN);
}

}  // namespace
