// The control socket's lines: the input arrives on a connection to a real
// UNIX socket, the server reads it from the board's idle wait as the
// launcher's does, and the input's end closes the sending side. Every line
// gets exactly one reply, in order, until "quit": "ok", "ok " and the
// answer, or "error: " and a reason, printable characters only; a line of
// more than 1024 bytes is answered as too long and skipped; a blank line is
// an empty command and only a word that names no command is unknown. The
// connection is gone from the server once it closed, the board's inputs
// stay in their ranges, and the socket still answers a new connection.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/vrx.h"
#include "sim/core/sim.h"
#include "sim/core/wire.h"
#include "sim/devices/board.h"
#include "sim/host/control.h"
#include "tests/fuzz/support/fuzz_board.h"
#include "tests/fuzz/support/fuzz_check.h"

namespace {

constexpr std::size_t kMaxInput = 8192;
constexpr std::size_t kMaxLine = sim::host::ControlServer::kMaxLine;
constexpr int kMaxIdles = 20000;

std::string socketPath;
sim::host::ControlServer* server = nullptr;

sim::host::ControlServer& Server() {
  if (server == nullptr) {
    char dir[] = "/tmp/sm-fuzz-control-XXXXXX";
    FUZZ_CHECK(::mkdtemp(dir) != nullptr, "no folder for the socket");
    socketPath = std::string(dir) + "/control.sock";
    std::string error;
    server = sim::host::ControlServer::Listen(socketPath, &error);
    FUZZ_CHECK(server != nullptr, "%s", error.c_str());
    std::atexit([] {
      (void)::unlink(socketPath.c_str());
      (void)::rmdir(socketPath.substr(0, socketPath.rfind('/')).c_str());
    });
  }
  return *server;
}

// A reset restarts the simulator, which takes over the socket and its
// connections under the same descriptors, with what they had sent and
// not been answered yet (sim/host/control.h): as the launcher's successor
// does.
void TakeOver() {
  const std::string state = server->SaveState();
  const int listen = ::dup(server->listenFd());
  const std::vector<int> fds = server->clientFds();
  std::vector<int> kept;
  for (int fd : fds) kept.push_back(::dup(fd));
  delete server;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    FUZZ_CHECK(::dup2(kept[i], fds[i]) == fds[i], "a connection lost across the reset");
    ::close(kept[i]);
  }
  server = sim::host::ControlServer::Adopt(listen, socketPath, fds, state);
  server->ServeAdopted();
}

int Connect() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
  FUZZ_CHECK(fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0,
             "no connection: %d", errno);
  return fd;
}

// Lets the board idle, which serves the socket; a reset asked for on the
// socket happens on the way.
void Idle() {
  const sim::Stop s = sim::RunGuarded([] { PLAT_Idle(); });
  FUZZ_CHECK(s != sim::Stop::kHalted, "the board halted while it idled");
  if (s == sim::Stop::kReset) TakeOver();
}

// Sends everything and closes the sending side; answers what came back
// until the server closed the connection.
std::string Converse(const std::string& bytes) {
  const int fd = Connect();
  std::size_t sent = 0;
  bool finished = false;
  std::string got;
  bool closed = false;
  for (int i = 0; i < kMaxIdles && !closed; ++i) {
    if (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (sent == bytes.size() && !finished) {
      (void)::shutdown(fd, SHUT_WR);
      finished = true;
    }
    Idle();
    for (;;) {
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
  }
  ::close(fd);
  FUZZ_CHECK(closed, "the server never closed a connection whose sender had finished");
  return got;
}

std::vector<std::string> Lines(const std::string& s, std::string* rest) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t eol; (eol = s.find('\n', at)) != std::string::npos; at = eol + 1) {
    lines.push_back(s.substr(at, eol - at));
  }
  *rest = s.substr(at);
  return lines;
}

// The first word as the server splits a line (on white space).
std::string FirstWord(const std::string& line) {
  std::size_t a = 0;
  while (a < line.size() && std::isspace(static_cast<unsigned char>(line[a]))) ++a;
  std::size_t b = a;
  while (b < line.size() && !std::isspace(static_cast<unsigned char>(line[b]))) ++b;
  return line.substr(a, b - a);
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

bool EndsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The commands the server has (the board's; the image adds none here).
bool Known(const std::string& word) {
  static const char* const kCommands[] = {"help", "press", "release", "pot", "leds", "lcd",
                                          "link", "wire", "reset", "time", "spi", "quit"};
  for (const char* c : kCommands) {
    if (word == c) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)Server();
  fuzzboard::PowerOn();
  sim::wire::SetCable(true);
  const std::string input(reinterpret_cast<const char*>(data), size < kMaxInput ? size : kMaxInput);

  std::string rest;
  const std::vector<std::string> replies = Lines(Converse(input), &rest);
  FUZZ_CHECK(rest.empty(), "a reply without its line end: '%s'", rest.c_str());
  // The commands: every line, and the last one without its line end.
  std::string unfinished;
  std::vector<std::string> lines = Lines(input, &unfinished);
  if (!unfinished.empty()) lines.push_back(unfinished);

  std::size_t answered = 0;
  bool quit = false;
  for (const std::string& r : replies) {
    FUZZ_CHECK(answered < lines.size(), "the reply '%s' answers no line", r.c_str());
    for (char c : r) FUZZ_CHECK(c >= 0x20 && c < 0x7F, "a reply with the byte %02x", c & 0xFF);
    FUZZ_CHECK(r == "ok" || StartsWith(r, "ok ") || (StartsWith(r, "error: ") && r.size() > 7),
               "the reply '%s'", r.c_str());
    std::string line = lines[answered++];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) {
      FUZZ_CHECK(r == "error: line too long (a command is 1024 bytes at most)",
                 "'%s' to a line of %zu bytes", r.c_str(), line.size());
      continue;
    }
    const std::string word = FirstWord(line);
    if (word.empty()) {
      FUZZ_CHECK(r == "error: empty command", "'%s' to a blank line", r.c_str());
      continue;
    }
    const bool unknown = StartsWith(r, "error: unknown command '") && EndsWith(r, "' (try help)");
    FUZZ_CHECK(unknown == !Known(word), "'%s' to the word '%s'", r.c_str(), word.c_str());
    if (word == "quit") {
      FUZZ_CHECK(r == "ok", "'%s' to quit", r.c_str());
      quit = true;
      break;
    }
  }
  FUZZ_CHECK(replies.size() == answered, "%zu replies after quit", replies.size() - answered);
  if (!quit) FUZZ_CHECK(answered == lines.size(), "%zu replies to %zu lines", answered, lines.size());
  FUZZ_CHECK(Server().clientFds().empty(), "the server still holds %zu closed connections",
             Server().clientFds().size());
  FUZZ_CHECK(sim::board::Potentiometer() <= sim::board::kPotentiometerMax, "the potentiometer at %u",
             sim::board::Potentiometer());

  std::string none;
  const std::vector<std::string> help = Lines(Converse("help\n"), &none);
  FUZZ_CHECK(help.size() == 1 && StartsWith(help[0], "ok "), "help no longer answers");
  fuzzboard::CheckNoMisuse("while the socket was served");
  return 0;
}
