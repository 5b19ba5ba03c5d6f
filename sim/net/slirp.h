// The wire on user-mode networking (libslirp): no privileges and no
// device. slirp plays the rest of the network: a gateway and host at
// 10.0.2.2, a DNS server at 10.0.2.3 that asks the host's resolver, a DHCP
// server that hands out 10.0.2.15, and NAT of the board's own connections
// through the host's sockets. Host ports forwarded to the board (bound on
// 127.0.0.1 only, so nothing outside this machine reaches the board) make
// its servers reachable from the host. Guest forwards go the other way: an
// address inside the user-mode network whose port leads to a service on
// the host (slirp connects to the service's Unix socket for every
// connection the board opens, and answers ARP for the address).
//
// slirp runs on the board's thread: its descriptors are served from the
// board's idle wait (one epoll descriptor stands for all of them) and its
// timers are board events, so it costs nothing while nothing happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/wire.h"
#include "sim/net/forward.h"

struct Slirp;

namespace sim::net {


inline constexpr const char* kSlirpBoardAddress = "10.0.2.15";
inline constexpr const char* kSlirpHostAddress = "10.0.2.2";
inline constexpr const char* kSlirpDnsAddress = "10.0.2.3";

class SlirpBackend final : public wire::Backend {
 public:
  // Starts user-mode networking with these forwards. A forward whose host
  // port cannot be bound, or a guest forward slirp refuses, is left out and
  // named in `warnings`. Null with a reason when slirp itself cannot start.
  static SlirpBackend* Start(const std::vector<Forward>& forwards, const std::vector<GuestForward>& guestForwards,
                             std::vector<std::string>* warnings, std::string* error);
  ~SlirpBackend() override;
  SlirpBackend(const SlirpBackend&) = delete;
  SlirpBackend& operator=(const SlirpBackend&) = delete;

  void Send(const std::uint8_t* frame, std::size_t len) override;

  [[nodiscard]] const std::vector<Forward>& forwards() const { return active_; }
  [[nodiscard]] const std::vector<GuestForward>& guestForwards() const { return activeGuest_; }

  // libslirp's callbacks (public for the C trampolines).
  struct Timer;
  void Deliver(const std::uint8_t* frame, std::size_t len);
  Timer* NewTimer(void (*cb)(void*), void* cbOpaque);
  void FreeTimer(Timer* t);
  void ModTimer(Timer* t, std::int64_t expireMs);
  int AddPoll(int fd, int events);
  [[nodiscard]] int REvents(int idx) const;

 private:
  SlirpBackend();
  void Service();
  void Refill();

  Slirp* slirp_ = nullptr;
  int epoll_ = -1;
  struct PollFd {
    int fd;
    int events;   // SLIRP_POLL_*
    int revents;  // SLIRP_POLL_*
  };
  std::vector<PollFd> fds_;
  std::vector<std::pair<int, std::uint32_t>> registered_;  // fd, epoll events
  std::uint64_t serviceEvent_ = 0;
  bool inService_ = false;
  std::vector<Forward> active_;
  std::vector<GuestForward> activeGuest_;
};

}  // namespace sim::net
