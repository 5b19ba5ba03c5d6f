// A host port forwarded to one of the board's ports (user-mode networking).
#pragma once

#include <cstdint>
#include <string>

namespace sim::net {

struct Forward {
  bool udp = false;
  std::uint16_t hostPort = 0;
  std::uint16_t boardPort = 0;
};

// "tcp:8080:80" or "udp:30303:30303". False with a reason.
[[nodiscard]] bool ParseForward(const std::string& text, Forward* out, std::string* error);
[[nodiscard]] std::string ForwardText(const Forward& f);

}  // namespace sim::net
