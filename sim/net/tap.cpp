#include "sim/net/tap.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sim/core/sim.h"

namespace sim::net {
namespace {

// Frames are at most an Ethernet frame without FCS, but a device with a
// larger MTU must not have its frames cut silently: read into room for the
// largest, and drop (and say so) what the board could never take.
constexpr std::size_t kReadBuffer = 65536;
constexpr std::size_t kMaxBoardFrame = 1518;
constexpr unsigned kFramesPerWake = 64;

}  // namespace

TapBackend* TapBackend::Open(const std::string& name, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "tap " + name + ": " + why;
    return nullptr;
  };
  if (name.empty() || name.size() >= IFNAMSIZ) return fail("not a device name");
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::string("/dev/net/tun: ") + std::strerror(errno));
  ifreq ifr{};
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
    const int e = errno;
    ::close(fd);
    return fail(std::strerror(e));
  }
  return new TapBackend(fd, name);
}

TapBackend* TapBackend::Adopt(int fd, const std::string& name) {
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return new TapBackend(fd, name);
}

TapBackend::TapBackend(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  WatchFd(fd_, [this] { Readable(); });
}

TapBackend::~TapBackend() {
  UnwatchFd(fd_);
  ::close(fd_);
}

void TapBackend::Readable() {
  static std::uint8_t buf[kReadBuffer];
  for (unsigned i = 0; i < kFramesPerWake; ++i) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) Status("tap %s: read: %s\n", name_.c_str(), std::strerror(errno));
      return;
    }
    if (n == 0) return;
    if (static_cast<std::size_t>(n) > kMaxBoardFrame) {
      Status("tap %s: a %zd-byte frame is larger than an Ethernet frame; dropped\n", name_.c_str(), n);
      continue;
    }
    wire::Receive(buf, static_cast<std::size_t>(n));
  }
}

void TapBackend::Send(const std::uint8_t* frame, std::size_t len) {
  for (;;) {
    if (::write(fd_, frame, len) >= 0) return;
    if (errno == EINTR) continue;
    // With the device down, or its queue full, the frame is lost, as on a
    // real segment.
    return;
  }
}

void TapBackend::SetCarrier(bool on) {
#ifdef TUNSETCARRIER
  int value = on ? 1 : 0;
  (void)::ioctl(fd_, TUNSETCARRIER, &value);
#else
  (void)on;
#endif
}

}  // namespace sim::net
