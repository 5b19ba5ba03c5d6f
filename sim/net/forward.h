// Forwards of user-mode networking: a host port forwarded to one of the
// board's ports, and an address and port inside the user-mode network that
// leads to a service on the host (a guest forward).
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

// The board's TCP connections to `address`:`port` reach whatever listens
// on the host's Unix socket `socketPath` (libslirp connects to it for each
// connection). The address lies in the user-mode network, 10.0.2.0/24, and
// is none of the gateway's, the DNS server's and the board's own.
struct GuestForward {
  std::string address;
  std::uint16_t port = 0;
  std::string socketPath;
};

// "10.0.2.100:80=PATH". False with a reason.
[[nodiscard]] bool ParseGuestForward(const std::string& text, GuestForward* out, std::string* error);
[[nodiscard]] std::string GuestForwardText(const GuestForward& g);

}  // namespace sim::net
