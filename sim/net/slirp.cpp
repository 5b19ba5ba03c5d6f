/*
 * Runs libslirp inside the board's event loop and carries frames between the two. A board frame
 * enters through Send; slirp's frames come back through SendPacket and Deliver to wire::Receive.
 * Service polls the descriptors recorded in fds_ and lets slirp act on them, and Refill then asks
 * slirp afresh which descriptors and timeout to wait for. Whatever runs slirp has to be followed
 * by Refill, or the epoll set and the service event go stale.
 */
#include "sim/net/slirp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <libslirp.h>

#include "sim/core/sim.h"

namespace sim::net {
namespace {

constexpr Nanos kNsPerMs = 1000000;
// Without TCP connections slirp has no timeout of its own: look again at
// least this often anyway.
constexpr std::uint32_t kIdleLookMs = 1000;

// The opaque pointer is the backend that Start hands to slirp_new, and that Service and Refill
// pass along with their own callbacks.
SlirpBackend* Self(void* opaque) { return static_cast<SlirpBackend*>(opaque); }

// Returning the full length tells slirp that the frame was taken whole.
ssize_t SendPacket(const void* buf, size_t len, void* opaque) {
  Self(opaque)->Deliver(static_cast<const std::uint8_t*>(buf), len);
  return static_cast<ssize_t>(len);
}

void GuestError(const char* msg, void*) { Status("slirp: the board sent something odd: %s\n", msg); }

// Slirp reads the same clock that Schedule uses, so the expiry times it passes to ModTimer are on
// the board's time scale.
std::int64_t ClockNs(void*) { return static_cast<std::int64_t>(Now()); }

void* TimerNew(SlirpTimerCb cb, void* cbOpaque, void* opaque) { return Self(opaque)->NewTimer(cb, cbOpaque); }
void TimerFree(void* timer, void* opaque) { Self(opaque)->FreeTimer(static_cast<SlirpBackend::Timer*>(timer)); }
void TimerMod(void* timer, std::int64_t expireMs, void* opaque) {
  Self(opaque)->ModTimer(static_cast<SlirpBackend::Timer*>(timer), expireMs);
}
// These three can be empty because Refill rebuilds the whole descriptor list after slirp has run.
void RegisterPollFd(int, void*) {}
void UnregisterPollFd(int, void*) {}
void Notify(void*) {}

int AddPollCb(int fd, int events, void* opaque) { return Self(opaque)->AddPoll(fd, events); }
int GetREventsCb(int idx, void* opaque) { return Self(opaque)->REvents(idx); }

std::uint32_t ToEpoll(int events) {
  std::uint32_t e = 0;
  if ((events & SLIRP_POLL_IN) != 0) e |= EPOLLIN;
  if ((events & SLIRP_POLL_OUT) != 0) e |= EPOLLOUT;
  if ((events & SLIRP_POLL_PRI) != 0) e |= EPOLLPRI;
  return e;
}

int FromPoll(short revents) {
  int r = 0;
  if ((revents & POLLIN) != 0) r |= SLIRP_POLL_IN;
  if ((revents & POLLOUT) != 0) r |= SLIRP_POLL_OUT;
  if ((revents & POLLPRI) != 0) r |= SLIRP_POLL_PRI;
  if ((revents & POLLERR) != 0) r |= SLIRP_POLL_ERR;
  if ((revents & POLLHUP) != 0) r |= SLIRP_POLL_HUP;
  return r;
}

// Errors and hang-ups need no request bit: poll reports them unasked, and FromPoll passes them on.
short ToPoll(int events) {
  short e = 0;
  if ((events & SLIRP_POLL_IN) != 0) e |= POLLIN;
  if ((events & SLIRP_POLL_OUT) != 0) e |= POLLOUT;
  if ((events & SLIRP_POLL_PRI) != 0) e |= POLLPRI;
  return e;
}

in_addr Addr(const char* dotted) {
  in_addr a{};
  (void)inet_pton(AF_INET, dotted, &a);
  return a;
}

}  // namespace

// A slirp timer backed by a board event; event is 0 while none is pending.
struct SlirpBackend::Timer {
  void (*cb)(void*);
  void* cbOpaque;
  EventId event;
};

SlirpBackend::SlirpBackend() = default;

SlirpBackend* SlirpBackend::Start(const std::vector<Forward>& forwards, const std::vector<GuestForward>& guestForwards,
                                  std::vector<std::string>* warnings, std::string* error) {
  auto* self = new SlirpBackend();
  self->epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (self->epoll_ < 0) {
    if (error != nullptr) *error = std::string("slirp: epoll: ") + std::strerror(errno);
    delete self;
    return nullptr;
  }

  SlirpConfig cfg{};
  cfg.version = 1;
  cfg.restricted = 0;
  cfg.in_enabled = true;
  cfg.vnetwork = Addr("10.0.2.0");
  cfg.vnetmask = Addr("255.255.255.0");
  cfg.vhost = Addr(kSlirpHostAddress);
  cfg.in6_enabled = false;
  cfg.vhostname = "strandmesh-host";
  cfg.vdhcp_start = Addr(kSlirpBoardAddress);
  cfg.vnameserver = Addr(kSlirpDnsAddress);
  cfg.if_mtu = 1500;
  cfg.if_mru = 1500;
  cfg.disable_host_loopback = false;
  cfg.enable_emu = false;

  // Static because libslirp keeps the pointer to this table for as long as the instance lives.
  static const SlirpCb callbacks = {
      SendPacket, GuestError, ClockNs, TimerNew, TimerFree, TimerMod, RegisterPollFd, UnregisterPollFd, Notify,
      nullptr,    nullptr,
  };
  self->slirp_ = slirp_new(&cfg, &callbacks, self);
  if (self->slirp_ == nullptr) {
    if (error != nullptr) *error = "slirp: cannot start user-mode networking";
    delete self;
    return nullptr;
  }
  for (const Forward& f : forwards) {
    if (slirp_add_hostfwd(self->slirp_, f.udp ? 1 : 0, Addr("127.0.0.1"), f.hostPort, Addr(kSlirpBoardAddress),
                          f.boardPort) == 0) {
      // Only forwards slirp accepted are recorded, so forwards() can be shorter than the list
      // passed in.
      self->active_.push_back(f);
    } else if (warnings != nullptr) {
      warnings->push_back("host port " + std::string(f.udp ? "udp " : "tcp ") + std::to_string(f.hostPort) +
                          " cannot be bound (" + std::strerror(errno) + "); forward " + ForwardText(f) +
                          " left out");
    }
  }
  for (const GuestForward& g : guestForwards) {
    in_addr address = Addr(g.address.c_str());
    if (slirp_add_unix(self->slirp_, g.socketPath.c_str(), &address, g.port) == 0) {
      self->activeGuest_.push_back(g);
    } else if (warnings != nullptr) {
      warnings->push_back("guest forward " + GuestForwardText(g) + " refused (the address and port are taken)");
    }
  }
  // The epoll descriptor turns readable when a descriptor in its set is ready, so this one watch
  // covers them all. The set is empty until Refill makes its first registration.
  WatchFd(self->epoll_, [self] { self->Service(); });
  self->Refill();
  return self;
}

SlirpBackend::~SlirpBackend() {
  // The pending event's callback holds this object's pointer, so it must not outlive the object.
  Cancel(serviceEvent_);
  if (epoll_ >= 0) {
    UnwatchFd(epoll_);
    ::close(epoll_);
  }
  // Closes every socket slirp holds (a restarted simulator binds the
  // forwarded ports again).
  if (slirp_ != nullptr) slirp_cleanup(slirp_);
}

void SlirpBackend::Send(const std::uint8_t* frame, std::size_t len) {
  slirp_input(slirp_, frame, static_cast<int>(len));
  // The frame may have made slirp open or close sockets or want a different timeout.
  Refill();
}

void SlirpBackend::Deliver(const std::uint8_t* frame, std::size_t len) { wire::Receive(frame, len); }

SlirpBackend::Timer* SlirpBackend::NewTimer(void (*cb)(void*), void* cbOpaque) {
  return new Timer{cb, cbOpaque, 0};
}

void SlirpBackend::FreeTimer(Timer* t) {
  if (t == nullptr) return;
  Cancel(t->event);
  delete t;
}

// Re-arming replaces the earlier event, so a timer has at most one pending. An expiry of 1500 ms
// becomes 1500000000 ns; one that is zero, negative or already past is scheduled for the current
// time.
void SlirpBackend::ModTimer(Timer* t, std::int64_t expireMs) {
  Cancel(t->event);
  const Nanos at = expireMs <= 0 ? Now() : static_cast<Nanos>(expireMs) * kNsPerMs;
  t->event = Schedule(std::max(at, Now()), [this, t] {
    // Cleared before the callback, which may re-arm the timer through ModTimer and store a new
    // event here. The timer is not touched after the callback returns.
    t->event = 0;
    t->cb(t->cbOpaque);
    Refill();
  });
}

// The returned index is the handle slirp later gives to REvents; it holds until Refill next clears
// fds_.
int SlirpBackend::AddPoll(int fd, int events) {
  fds_.push_back({fd, events, 0});
  return static_cast<int>(fds_.size() - 1);
}

int SlirpBackend::REvents(int idx) const {
  return idx >= 0 && static_cast<std::size_t>(idx) < fds_.size() ? fds_[static_cast<std::size_t>(idx)].revents : 0;
}

// Looks at slirp's descriptors now and lets it do what they allow (and
// whatever its own clock says is due), then asks it what to wait for next.
void SlirpBackend::Service() {
  // While slirp works through the results, a delivered frame may lead to Send and so to Refill.
  // The flag makes Refill return at once, which keeps fds_ and its indices unchanged until slirp
  // is done.
  if (inService_) return;
  inService_ = true;
  std::vector<pollfd> p;
  p.reserve(fds_.size());
  for (const PollFd& f : fds_) p.push_back({f.fd, ToPoll(f.events), 0});
  // The zero timeout makes this a snapshot that never blocks the board's thread.
  const int n = p.empty() ? 0 : ::poll(p.data(), p.size(), 0);
  for (std::size_t i = 0; i < fds_.size(); ++i) fds_[i].revents = n > 0 ? FromPoll(p[i].revents) : 0;
  // Called even with nothing ready, since slirp also does its timed work here. The second argument
  // reports a failed poll.
  slirp_pollfds_poll(slirp_, n < 0 ? 1 : 0, GetREventsCb, this);
  // Must be cleared before Refill, which would otherwise return without doing anything.
  inService_ = false;
  Refill();
}

// slirp's descriptors change whenever it runs: the epoll set follows them,
// and a board event stands for slirp's next timeout.
void SlirpBackend::Refill() {
  if (inService_) return;
  fds_.clear();
  // This is the upper limit handed to slirp, which may lower it: 200 would put the next service
  // 200000000 ns from now.
  std::uint32_t timeoutMs = kIdleLookMs;
  slirp_pollfds_fill(slirp_, &timeoutMs, AddPollCb, this);

  std::vector<std::pair<int, std::uint32_t>> want;
  want.reserve(fds_.size());
  for (const PollFd& f : fds_) {
    // An epoll set holds a descriptor once, so a second add would fail. If slirp lists one for
    // input and again for output, the two requests merge into one entry.
    auto it = std::find_if(want.begin(), want.end(), [&](const auto& w) { return w.first == f.fd; });
    if (it == want.end())
      want.emplace_back(f.fd, ToEpoll(f.events));
    else
      it->second |= ToEpoll(f.events);
  }
  // Registered afresh each time: a descriptor slirp closed has left the
  // set by itself, and its number may already be back as a new socket.
  for (const auto& r : registered_) (void)epoll_ctl(epoll_, EPOLL_CTL_DEL, r.first, nullptr);
  for (const auto& w : want) {
    epoll_event ev{};
    ev.events = w.second;
    ev.data.fd = w.first;
    (void)epoll_ctl(epoll_, EPOLL_CTL_ADD, w.first, &ev);
  }
  registered_ = std::move(want);

  // The new deadline replaces the old one, so only one service event is pending however often
  // slirp runs.
  Cancel(serviceEvent_);
  serviceEvent_ = Schedule(Now() + static_cast<Nanos>(timeoutMs) * kNsPerMs, [this] {
    // The event has fired, so its id is dropped before Service reaches Refill, which cancels
    // whatever id is stored and schedules the next.
    serviceEvent_ = 0;
    Service();
  });
}

}  // namespace sim::net
