// The application the HTTP server's own tests run it with: the five
// callbacks record how they were called and do what the test says.
//
// By default a name that begins with "protect" needs the login "u" and
// "p", a query or a POST changes nothing, and dynamic variable N prints
// "<N>" (numbers from 1000 on print "!DEF", as an application prints for
// a number it does not know).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tcpip/services/http.h"

namespace testapp {

struct Calls {
  std::vector<std::string> needsAuth;  // the names asked about
  std::vector<std::pair<std::string, std::string>> checkAuth;
  // For each call of HTTPExecuteGet: the argument list, as "name=value"
  // pairs joined by '&'.
  std::vector<std::string> executeGet;
  int executePost = 0;
  std::vector<std::uint32_t> byteCountAtPost;  // the body's unread length at each call
  std::vector<NVPK_HANDLE> fileAtCallbacks;    // HTTPCurConnectionFileGet at each call
  std::vector<std::string> order;              // "get" and "post" in the order of the calls
};

Calls& calls();
// Back to the defaults (calls forgotten too).
void Reset();

// The test's behaviour, when it sets one.
extern std::function<HTTP_IO_RESULT(HTTP_CONN_HANDLE)> executeGet;
extern std::function<HTTP_IO_RESULT(HTTP_CONN_HANDLE)> executePost;
extern std::function<void(HTTP_CONN_HANDLE, std::uint32_t)> print;

// The argument list of a data buffer as "name=value&name=value".
std::string ArgList(const std::uint8_t* data);

}  // namespace testapp
