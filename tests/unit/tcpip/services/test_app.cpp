/*
 * Supplies the HTTP server's application callbacks for tests. The authentication, GET and POST
 * callbacks log each call in one shared record; GET, POST and print then run the function a test
 * has set, or a fixed default. The record and the functions are globals that outlive a test, so
 * Reset has to run between tests, or one test's log and behaviour reach the next.
 */
#include "tests/unit/tcpip/services/test_app.h"

#include <cstring>

namespace testapp {

namespace {

Calls recorded;

}  // namespace

std::function<HTTP_IO_RESULT(HTTP_CONN_HANDLE)> executeGet;
std::function<HTTP_IO_RESULT(HTTP_CONN_HANDLE)> executePost;
std::function<void(HTTP_CONN_HANDLE, std::uint32_t)> print;

Calls& calls() { return recorded; }

void Reset() {
  recorded = Calls{};
  executeGet = nullptr;
  executePost = nullptr;
  print = nullptr;
}

std::string ArgList(const std::uint8_t* data) {
  std::string out;
  const char* p = reinterpret_cast<const char*>(data);
  // The buffer holds name and value strings in turn, each ended by a NUL, and an empty name ends
  // the list: a, 1, b, 2 becomes "a=1&b=2". The guard stops the walk after 50 pairs.
  for (int guard = 0; *p != '\0' && guard < 50; ++guard) {
    const char* value = p + std::strlen(p) + 1;
    if (!out.empty()) out += '&';
    out += std::string(p) + "=" + value;
    p = value + std::strlen(value) + 1;
  }
  return out;
}

}  // namespace testapp

using testapp::calls;

std::uint8_t HTTPNeedsAuth(HTTP_CONN_HANDLE, std::uint8_t* cFile) {
  const std::string name(reinterpret_cast<const char*>(cFile));
  calls().needsAuth.push_back(name);
  // Searching backwards from position 0 matches only at the start, so "protect/a" needs the login
  // and "a/protect" does not.
  return name.rfind("protect", 0) == 0 || name == "nvpkupload" ? 0x00 : 0x80;
}

std::uint8_t HTTPCheckAuth(HTTP_CONN_HANDLE, std::uint8_t* cUser, std::uint8_t* cPass) {
  const std::string user(reinterpret_cast<const char*>(cUser));
  const std::string pass(reinterpret_cast<const char*>(cPass));
  calls().checkAuth.emplace_back(user, pass);
  return user == "u" && pass == "p" ? 0x80 : 0x00;
}

HTTP_IO_RESULT HTTPExecuteGet(HTTP_CONN_HANDLE c) {
  calls().executeGet.push_back(testapp::ArgList(HTTPCurConnectionDataBufferGet(c)));
  calls().fileAtCallbacks.push_back(HTTPCurConnectionFileGet(c));
  calls().order.push_back("get");
  return testapp::executeGet ? testapp::executeGet(c) : HTTP_IO_DONE;
}

HTTP_IO_RESULT HTTPExecutePost(HTTP_CONN_HANDLE c) {
  calls().byteCountAtPost.push_back(HTTPCurConnectionByteCountGet(c));
  calls().fileAtCallbacks.push_back(HTTPCurConnectionFileGet(c));
  calls().order.push_back("post");
  ++calls().executePost;
  return testapp::executePost ? testapp::executePost(c) : HTTP_IO_DONE;
}

void HTTPPrint(HTTP_CONN_HANDLE c, std::uint32_t callbackID) {
  if (testapp::print) {
    testapp::print(c, callbackID);
    return;
  }
  const std::string text = callbackID >= 1000 ? "!DEF" : "<" + std::to_string(callbackID) + ">";
  (void)TCPPutArray(HTTPCurConnectionSocketGet(c),
                    reinterpret_cast<const std::uint8_t*>(text.data()),
                    static_cast<std::uint16_t>(text.size()));
}
