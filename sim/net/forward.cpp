/*
 * Parses the text of port forwards and guest forwards, and prints the structs back in the form the
 * parsers read. Both parsers fill a local struct and assign it to the output only once every check
 * has passed, so a false return leaves the caller's value as it was. The error pointer may be
 * null.
 */
#include "sim/net/forward.h"

#include <sys/un.h>

namespace sim::net {
namespace {

// The five-character limit keeps v at 99999 or less, so the sum cannot overflow before the range
// check. Leading zeros count towards it: "00080" gives 80, "000080" is refused.
bool ParsePort(const std::string& s, std::uint16_t* out) {
  if (s.empty() || s.size() > 5) return false;
  unsigned long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  *out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

bool ParseForward(const std::string& text, Forward* out, std::string* error) {
  const std::size_t a = text.find(':');
  const std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  Forward f;
  const std::string proto = text.substr(0, a);
  // The test of b comes first because the substr calls need both colons. For "tcp:8080:80", a is 3
  // and b is 8, which leaves "8080" and "80"; a third colon would stay in the last piece and fail
  // as a non-digit.
  if (b == std::string::npos || (proto != "tcp" && proto != "udp") ||
      !ParsePort(text.substr(a + 1, b - a - 1), &f.hostPort) || !ParsePort(text.substr(b + 1), &f.boardPort)) {
    if (error != nullptr)
      *error = "a forward is tcp:HOSTPORT:BOARDPORT or udp:HOSTPORT:BOARDPORT, not '" + text + "'";
    return false;
  }
  f.udp = proto == "udp";
  *out = f;
  return true;
}

bool ParseGuestForward(const std::string& text, GuestForward* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "a guest forward is ADDRESS:PORT=SOCKET, " + why + ", not '" + text + "'";
    return false;
  };
  const std::size_t eq = text.find('=');
  const std::size_t colon = text.rfind(':', eq);
  if (eq == std::string::npos || colon == std::string::npos) return fail("with a Unix socket's path");
  GuestForward g;
  g.address = text.substr(0, colon);
  g.socketPath = text.substr(eq + 1);
  if (!ParsePort(text.substr(colon + 1, eq - colon - 1), &g.port)) return fail("with a port from 1 to 65535");
  // 10.0.2.N with N from 1 to 254, other than the gateway (2), the DNS
  // server (3) and the board (15): only those reach slirp's forwards.
  unsigned n = 0;
  const std::string prefix = "10.0.2.";
  const std::string last = g.address.rfind(prefix, 0) == 0 ? g.address.substr(prefix.size()) : std::string();
  // One to three digits are established here, so stoul below can neither throw nor overflow.
  if (last.empty() || last.size() > 3 || last.find_first_not_of("0123456789") != std::string::npos ||
      (last.size() > 1 && last[0] == '0')) {
    return fail("the address in 10.0.2.0/24");
  }
  n = static_cast<unsigned>(std::stoul(last));
  if (n == 0 || n > 254 || n == 2 || n == 3 || n == 15)
    return fail("the address in 10.0.2.0/24 and none of 10.0.2.2, .3 and .15");
  // A path as long as sun_path is refused too, which leaves room for the terminating NUL.
  if (g.socketPath.empty() || g.socketPath.size() >= sizeof(sockaddr_un::sun_path))
    return fail("a socket path shorter than " + std::to_string(sizeof(sockaddr_un::sun_path)) + " bytes");
  *out = std::move(g);
  return true;
}

std::string GuestForwardText(const GuestForward& g) {
  return g.address + ":" + std::to_string(g.port) + "=" + g.socketPath;
}

std::string ForwardText(const Forward& f) {
  return std::string(f.udp ? "udp:" : "tcp:") + std::to_string(f.hostPort) + ":" + std::to_string(f.boardPort);
}

}  // namespace sim::net
