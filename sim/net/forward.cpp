#include "sim/net/forward.h"

namespace sim::net {
namespace {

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

std::string ForwardText(const Forward& f) {
  return std::string(f.udp ? "udp:" : "tcp:") + std::to_string(f.hostPort) + ":" + std::to_string(f.boardPort);
}

}  // namespace sim::net
