#include "sim/host/control.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "sim/core/sim.h"
#include "sim/core/wire.h"
#include "sim/devices/board.h"

namespace sim::host {
namespace {

// A line longer than this is not a command: the connection is dropped.
constexpr std::size_t kMaxLine = 1024;

bool ParseUnsigned(const std::string& s, unsigned max, unsigned* out) {
  if (s.empty() || s.size() > 10) return false;
  unsigned long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v > max) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

void WriteAll(int fd, const std::string& s) {
  const char* p = s.data();
  std::size_t n = s.size();
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // a client that does not read its replies loses them
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

ControlServer* ControlServer::Listen(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "control socket " + path + ": " + why;
    return nullptr;
  };
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail("path too long");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("exists and is not a socket");
    (void)::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  // Only the user who runs the board may drive it.
  const mode_t oldMask = ::umask(0077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bindErr = errno;
  ::umask(oldMask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    const int e = bound != 0 ? bindErr : errno;
    ::close(fd);
    return fail(std::strerror(e));
  }
  return new ControlServer(fd, path);
}

ControlServer* ControlServer::Adopt(int listenFd, const std::string& path, const std::vector<int>& clients) {
  (void)::fcntl(listenFd, F_SETFD, FD_CLOEXEC);
  (void)::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
  auto* server = new ControlServer(listenFd, path);
  for (int c : clients) server->AddClient(c);
  return server;
}

ControlServer::ControlServer(int listenFd, std::string path) : listen_(listenFd), path_(std::move(path)) {
  AddBuiltins();
  WatchFd(listen_, [this] { Accept(); });
}

ControlServer::~ControlServer() {
  for (const Client& c : clients_) {
    UnwatchFd(c.fd);
    ::close(c.fd);
  }
  UnwatchFd(listen_);
  ::close(listen_);
}

std::vector<int> ControlServer::clientFds() const {
  std::vector<int> fds;
  for (const Client& c : clients_) fds.push_back(c.fd);
  return fds;
}

void ControlServer::AddCommand(const std::string& name, const std::string& usage, Handler handler) {
  commands_.push_back({name, usage, std::move(handler)});
}

void ControlServer::AddBuiltins() {
  AddCommand("help", "help", [this](const std::vector<std::string>&, std::string* reply) {
    for (const Command& c : commands_) {
      if (!reply->empty()) *reply += " | ";
      *reply += c.usage;
    }
    return true;
  });
  auto button = [](bool press) {
    return [press](const std::vector<std::string>& args, std::string* reply) {
      unsigned n = 0;
      if (args.size() != 2 || !ParseUnsigned(args[1], board::kButtons - 1, &n)) {
        *reply = "a button is 0 to " + std::to_string(board::kButtons - 1);
        return false;
      }
      (void)(press ? board::PressButton(n) : board::ReleaseButton(n));
      return true;
    };
  };
  AddCommand("press", "press N", button(true));
  AddCommand("release", "release N", button(false));
  AddCommand("pot", "pot [0..1023]", [](const std::vector<std::string>& args, std::string* reply) {
    if (args.size() == 1) {
      *reply = std::to_string(board::Potentiometer());
      return true;
    }
    unsigned v = 0;
    if (args.size() != 2 || !ParseUnsigned(args[1], board::kPotentiometerMax, &v)) {
      *reply = "the potentiometer goes from 0 to " + std::to_string(board::kPotentiometerMax);
      return false;
    }
    (void)board::SetPotentiometer(v);
    return true;
  });
  AddCommand("leds", "leds", [](const std::vector<std::string>&, std::string* reply) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", board::Leds());
    *reply = hex;
    return true;
  });
  AddCommand("lcd", "lcd 0|1", [](const std::vector<std::string>& args, std::string* reply) {
    unsigned line = 0;
    if (args.size() != 2 || !ParseUnsigned(args[1], 1, &line)) {
      *reply = "the display has lines 0 and 1";
      return false;
    }
    *reply = board::LcdLine(line);
    return true;
  });
  AddCommand("link", "link [up|down]", [this](const std::vector<std::string>& args, std::string* reply) {
    if (args.size() == 1) {
      *reply = wire::Cable() ? "up" : "down";
      return true;
    }
    if (args.size() != 2 || (args[1] != "up" && args[1] != "down")) {
      *reply = "link up or link down";
      return false;
    }
    const bool up = args[1] == "up";
    wire::SetCable(up);
    if (onLink_) onLink_(up);
    Status("cable %s\n", up ? "plugged in" : "pulled");
    return true;
  });
  AddCommand("reset", "reset", [](const std::vector<std::string>&, std::string*) {
    RequestReset();
    return true;
  });
  AddCommand("time", "time", [](const std::vector<std::string>&, std::string* reply) {
    *reply = std::to_string(Now());
    return true;
  });
  AddCommand("quit", "quit", [](const std::vector<std::string>&, std::string*) { return true; });
}

std::string ControlServer::Execute(const std::string& line, bool* closeConnection) {
  *closeConnection = false;
  const std::vector<std::string> args = Words(line);
  if (args.empty()) return "error: empty command";
  for (const Command& c : commands_) {
    if (c.name != args[0]) continue;
    std::string reply;
    const bool ok = c.handler(args, &reply);
    if (c.name == "quit") *closeConnection = true;
    if (!ok) return "error: " + reply;
    return reply.empty() ? "ok" : "ok " + reply;
  }
  return "error: unknown command '" + args[0] + "' (try help)";
}

void ControlServer::Accept() {
  for (;;) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    AddClient(fd);
  }
}

void ControlServer::AddClient(int fd) {
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  clients_.push_back({fd, std::string()});
  WatchFd(fd, [this, fd] { Readable(fd); });
}

void ControlServer::Drop(int fd) {
  UnwatchFd(fd);
  ::close(fd);
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [fd](const Client& c) { return c.fd == fd; }),
                 clients_.end());
}

void ControlServer::Readable(int fd) {
  char buf[512];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    Drop(fd);
    return;
  }
  auto it = std::find_if(clients_.begin(), clients_.end(), [fd](const Client& c) { return c.fd == fd; });
  if (it == clients_.end()) return;
  it->pending.append(buf, static_cast<std::size_t>(n));
  for (;;) {
    // The client may be gone after a command (quit); look it up again.
    it = std::find_if(clients_.begin(), clients_.end(), [fd](const Client& c) { return c.fd == fd; });
    if (it == clients_.end()) return;
    const std::size_t eol = it->pending.find('\n');
    if (eol == std::string::npos) {
      if (it->pending.size() > kMaxLine) {
        WriteAll(fd, "error: line too long\n");
        Drop(fd);
      }
      return;
    }
    std::string line = it->pending.substr(0, eol);
    it->pending.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool close = false;
    WriteAll(fd, Execute(line, &close) + "\n");
    if (close) {
      Drop(fd);
      return;
    }
  }
}

}  // namespace sim::host
