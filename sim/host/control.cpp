/*
 * Runs a line-based command server on a UNIX socket, driven by the simulator's descriptor watches.
 * Readiness leads to Readable, which appends bytes to a connection's input and hands over to
 * Serve; Serve alternates between running lines and sending replies until neither can go on, then
 * sets the watches for what the connection waits for. Connections sit in one vector and are known
 * by descriptor number, because any send may drop one and shift the rest. A reset command holds
 * back the input of all connections until the reset count changes, and SaveState and Adopt carry
 * that input and the unsent replies over to another server object. An adopted server has to be
 * given its commands before ServeAdopted runs the waiting lines.
 */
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
#include "sim/devices/spi.h"

namespace sim::host {
namespace {

constexpr Nanos kAcceptRetryNs = 1000000000;  // a listener paused for want of descriptors looks again
constexpr std::size_t kEchoedPrefix = 32;      // of an unknown command, in its error reply

// Takes plain decimal digits only: no sign, no blanks, no empty string. `out` is written only on
// success, so a caller's default survives a refusal.
bool ParseUnsigned(const std::string& s, unsigned max, unsigned* out) {
  // Ten digits are enough for any 32-bit value, and 9999999999 still fits a 64-bit unsigned long,
  // so the sum below cannot wrap there before it is compared with `max`. Leading zeros count
  // towards the ten.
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

// A reply stays one printable line whatever a handler or a client put in
// it: control characters, bytes beyond ASCII and the backslash itself are
// written as escapes.
std::string Printable(const std::string& s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // The backslash is doubled so that a reader can tell an escape from text: a line feed becomes
    // \x0a, while a literal \x0a in the text becomes \\x0a.
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c > 0x7E) {
      // Room for the backslash, the x, two hex digits and the terminating zero.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

// Whether a board answers on the socket at `addr` (a stale file left by
// one that died refuses the connection).
bool Answers(const sockaddr_un& addr) {
  // Non-blocking, so that a listener with a full backlog cannot hold up the start of this board.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // Saved before close, which may change errno.
  const int e = errno;
  ::close(fd);
  // A full backlog (EAGAIN) still has a listener behind it.
  return r == 0 || (e != ECONNREFUSED && e != ENOENT);
}

int OpenSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

ControlServer* ControlServer::Listen(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "control socket " + path + ": " + why;
    return nullptr;
  };
  sockaddr_un addr{};
  // A path that fills sun_path is refused as well: the last byte has to stay zero, as the
  // initialisation of `addr` left it, to end the string. An empty path gets the same message.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail("path too long");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link counts as something that is not a socket
  // and is neither followed nor removed.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("exists and is not a socket");
    // Two boards on one socket would each get half of the connections.
    if (Answers(addr)) return fail("another board is using it; give this board its own with --control PATH");
    (void)::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  // Only the user who runs the board may drive it.
  const mode_t oldMask = ::umask(0077);
  // bind creates the socket file, with its mode cut by the umask set just before; the old mask
  // comes back straight after, since it applies to the whole process.
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bindErr = errno;
  ::umask(oldMask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    // listen is not tried when bind failed, so errno belongs to listen only if bind succeeded. It
    // is read before close can change it.
    const int e = bound != 0 ? bindErr : errno;
    ::close(fd);
    return fail(std::strerror(e));
  }
  return new ControlServer(fd, path);
}

// Takes ownership of the descriptors. `clients` decides which connections exist: a saved record
// whose descriptor is not among them is ignored, and a client without a record starts with empty
// queues. For example, "7 5 3 0\nhelp\nok\n" gives descriptor 7 five bytes of input, "help\n", and
// three of output, "ok\n".
ControlServer* ControlServer::Adopt(int listenFd, const std::string& path, const std::vector<int>& clients,
                                    const std::string& state) {
  (void)::fcntl(listenFd, F_SETFD, FD_CLOEXEC);
  (void)::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
  auto* server = new ControlServer(listenFd, path);
  // The state: per connection a header line "fd in out flags" and then the
  // unread commands and unsent replies, byte for byte.
  std::vector<Client> saved;
  std::size_t at = 0;
  while (at < state.size()) {
    const std::size_t eol = state.find('\n', at);
    if (eol == std::string::npos) break;
    int fd = -1;
    unsigned long in = 0, out = 0;
    unsigned flags = 0;
    if (std::sscanf(state.substr(at, eol - at).c_str(), "%d %lu %lu %u", &fd, &in, &out, &flags) != 4) break;
    at = eol + 1;
    // `in` is checked first, so the second subtraction cannot go below zero and wrap. A record
    // that claims more bytes than are left ends the parsing; the records before it are kept.
    if (in > state.size() - at || out > state.size() - at - in) break;
    Client c{fd};
    c.in = state.substr(at, in);
    c.out = state.substr(at + in, out);
    c.discarding = (flags & 1u) != 0;
    c.ended = (flags & 2u) != 0;
    c.closing = (flags & 4u) != 0;
    at += in + out;
    saved.push_back(std::move(c));
  }
  for (int fd : clients) {
    auto it = std::find_if(saved.begin(), saved.end(), [fd](const Client& c) { return c.fd == fd; });
    // Added without being served: nothing is run, sent or watched on the connection until
    // ServeAdopted.
    server->AddClient(it != saved.end() ? std::move(*it) : Client{fd}, false);
  }
  return server;
}

void ControlServer::ServeAdopted() {
  // The numbers are copied first, because Serve may drop a connection and erase it from clients_
  // during the walk.
  std::vector<int> fds;
  for (const Client& c : clients_) fds.push_back(c.fd);
  for (int fd : fds) Serve(fd);
}

ControlServer::ControlServer(int listenFd, std::string path) : listen_(listenFd), path_(std::move(path)) {
  spare_ = OpenSpare();
  AddBuiltins();
  ResumeAccepting();
}

// The retry event and the watches hold `this`, so they have to go before the object does. The
// socket file stays on disk; a later Listen on the path finds that nobody answers there and
// replaces it.
ControlServer::~ControlServer() {
  for (const Client& c : clients_) {
    UnwatchFd(c.fd);
    UnwatchFdWritable(c.fd);
    ::close(c.fd);
  }
  Cancel(retry_);
  UnwatchFd(listen_);
  ::close(listen_);
  if (spare_ >= 0) ::close(spare_);
}

std::vector<int> ControlServer::clientFds() const {
  std::vector<int> fds;
  for (const Client& c : clients_) fds.push_back(c.fd);
  return fds;
}

// Writes the format that Adopt parses; the flag bits 1, 2 and 4 must agree in both. The lengths
// are byte counts, so line feeds inside the queues do not matter. `reading` and `writing` are left
// out, because AddClient clears them and Rewatch works them out again.
std::string ControlServer::SaveState() const {
  std::string state;
  for (const Client& c : clients_) {
    const unsigned flags = (c.discarding ? 1u : 0u) | (c.ended ? 2u : 0u) | (c.closing ? 4u : 0u);
    state += std::to_string(c.fd) + " " + std::to_string(c.in.size()) + " " + std::to_string(c.out.size()) + " " +
             std::to_string(flags) + "\n" + c.in + c.out;
  }
  return state;
}

// Names are not checked for duplicates. Execute takes the first match, so a later command under a
// built-in's name would be listed by help but not run.
void ControlServer::AddCommand(const std::string& name, const std::string& usage, Handler handler) {
  commands_.push_back({name, usage, std::move(handler)});
}

void ControlServer::AddBuiltins() {
  AddCommand("help", "help", [this](const std::vector<std::string>&, std::string* reply) {
    // Walks the table when asked, so commands added after construction are listed too.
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
    // Called on each accepted "link up" or "link down", even when the cable was already in that
    // state, and after the cable itself has been set.
    if (onLink_) onLink_(up);
    Status("cable %s\n", up ? "plugged in" : "pulled");
    return true;
  });
  AddCommand("wire", "wire [SPEC|counters] (impairments)", [](const std::vector<std::string>& args,
                                                               std::string* reply) {
    if (args.size() == 2 && args[1] == "counters") {
      *reply = wire::FormatCounters();
      return true;
    }
    if (args.size() > 1) {
      std::string spec;
      // Words has split the specification at its blanks; it is put together again with single
      // spaces for the parser.
      for (std::size_t i = 1; i < args.size(); ++i) spec += args[i] + " ";
      // Parsing works on a copy of the current settings, which is put in force only if the whole
      // specification is accepted.
      wire::Impairments next = wire::CurrentImpairments();
      if (!wire::ParseImpairments(spec, &next, reply)) return false;
      wire::SetImpairments(next);
    }
    *reply = wire::FormatImpairments(wire::CurrentImpairments());
    return true;
  });
  AddCommand("reset", "reset", [this](const std::vector<std::string>&, std::string*) {
    // What the connections send after this is for the restarted board.
    resetRequested_ = true;
    // Noted before the request is made, so that ResetPending compares with the count from before
    // this reset.
    resetsAtRequest_ = Resets();
    RequestReset();
    return true;
  });
  AddCommand("time", "time (board time in ns)", [](const std::vector<std::string>&, std::string* reply) {
    *reply = std::to_string(Now());
    return true;
  });
  AddCommand("spi", "spi (bytes clocked and byte time per channel)", [](const std::vector<std::string>&,
                                                                          std::string* reply) {
    for (unsigned ch = 1; ch <= spi::kChannels; ++ch) {
      if (!reply->empty()) *reply += ' ';
      *reply += "spi" + std::to_string(ch) + "_bytes=" + std::to_string(spi::BytesClocked(ch)) + " spi" +
                std::to_string(ch) + "_byte_ns=" + std::to_string(spi::ByteTime(ch));
    }
    return true;
  });
  // The handler has nothing to do: Execute recognises the name and asks for the connection to be
  // closed.
  AddCommand("quit", "quit", [](const std::vector<std::string>&, std::string*) { return true; });
}

// A handler that succeeds with an empty reply gives "ok", as "press 0" does; one with text gives
// "ok " and the text; a failure gives "error: " and the reason.
std::string ControlServer::Execute(const std::string& line, bool* closeConnection) {
  *closeConnection = false;
  const std::vector<std::string> args = Words(line);
  if (args.empty()) return "error: empty command";
  for (const Command& c : commands_) {
    if (c.name != args[0]) continue;
    std::string reply;
    // `c` refers into commands_ and is used again after the call, so a handler must not add
    // commands: the vector could move its elements.
    const bool ok = c.handler(args, &reply);
    if (c.name == "quit") *closeConnection = true;
    if (!ok) return "error: " + Printable(reply);
    return reply.empty() ? "ok" : "ok " + Printable(reply);
  }
  const std::string& word = args[0];
  // Cut before escaping, so an escape is never split. The 32 bytes may grow to 128 characters at
  // four per byte.
  const std::string shown = word.size() > kEchoedPrefix ? Printable(word.substr(0, kEchoedPrefix)) + "..." : Printable(word);
  return "error: unknown command '" + shown + "' (try help)";
}

// Holds for the whole server, not just for the connection that asked: until the reset count moves
// on, no connection's commands are run and no more input is read.
bool ControlServer::ResetPending() const { return resetRequested_ && Resets() == resetsAtRequest_; }

// ---- Connections ----------------------------------------------------------------

void ControlServer::Accept() {
  for (;;) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      AddClient(Client{fd});
      continue;
    }
    // A connection that was given up while it waited says nothing about the next one, so the loop
    // goes on.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // Out of descriptors: the waiting connection would keep the listener
    // readable, and the board would spin on it. It is taken with the spare
    // descriptor, told why and closed, so the connections already open
    // are served on.
    // (Linux answers EMFILE before it looks whether anything waits.)
    if (errno == EMFILE || errno == ENFILE) {
      switch (RefuseOne()) {
        case Refusal::kRefused: continue;
        case Refusal::kNothingWaiting: return;
        // Leaves only the switch, and so reaches PauseAccepting below.
        case Refusal::kFailed: break;
      }
    }
    PauseAccepting();
    return;
  }
}

// Closing the spare frees one descriptor for accept4. The spare has to be reopened before
// returning, or the next refusal would have nothing to give up.
ControlServer::Refusal ControlServer::RefuseOne() {
  if (spare_ < 0) return Refusal::kFailed;
  ::close(spare_);
  spare_ = -1;
  const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  const int e = errno;
  if (fd >= 0) {
    static constexpr char kRefused[] = "error: the board has no descriptor left for another connection\n";
    (void)!::send(fd, kRefused, sizeof kRefused - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
  }
  spare_ = OpenSpare();
  // Without a new spare the result is a failure even if a connection was just refused; the caller
  // then pauses, and ResumeAccepting tries to open the spare again.
  if (spare_ < 0) return Refusal::kFailed;
  if (fd >= 0) return Refusal::kRefused;
  return e == EAGAIN || e == EWOULDBLOCK ? Refusal::kNothingWaiting : Refusal::kFailed;
}

// Stops looking at the listener until a connection closes or a while has
// passed, whichever comes first.
void ControlServer::PauseAccepting() {
  if (!accepting_) return;
  accepting_ = false;
  UnwatchFd(listen_);
  retry_ = Schedule(Now() + kAcceptRetryNs, [this] {
    // The event has fired, so its id is forgotten before ResumeAccepting cancels whatever retry_
    // names.
    retry_ = 0;
    ResumeAccepting();
  });
}

void ControlServer::ResumeAccepting() {
  // Tried even when the listener is already watched, so each dropped connection is a chance to
  // regain a lost spare.
  if (spare_ < 0) spare_ = OpenSpare();
  if (accepting_) return;
  Cancel(retry_);
  retry_ = 0;
  accepting_ = true;
  WatchFd(listen_, [this] { Accept(); });
}

// The pointer is good only until clients_ changes; callers look the descriptor up again after
// anything that may drop or add a connection.
ControlServer::Client* ControlServer::Find(int fd) {
  auto it = std::find_if(clients_.begin(), clients_.end(), [fd](const Client& c) { return c.fd == fd; });
  return it == clients_.end() ? nullptr : &*it;
}

void ControlServer::AddClient(Client client, bool serve) {
  const int fd = client.fd;
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Nothing watches this descriptor yet, whatever the record said; Rewatch acts only on
  // differences from these flags.
  client.reading = client.writing = false;
  clients_.push_back(std::move(client));
  if (serve) Serve(fd);
}

// The watches go before close, since the number may be reused at once by the next connection.
// Accepting resumes last, when the descriptor is free again. Pointers and references to clients
// are invalid afterwards.
void ControlServer::Drop(int fd) {
  UnwatchFd(fd);
  UnwatchFdWritable(fd);
  ::close(fd);
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [fd](const Client& c) { return c.fd == fd; }),
                 clients_.end());
  ResumeAccepting();
}

void ControlServer::Readable(int fd) {
  Client* c = Find(fd);
  if (c == nullptr) return;
  char buf[4096];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n < 0) {
    Drop(fd);
    return;
  }
  if (n == 0) {
    // The client has said all it will say; it may still read its replies.
    c->ended = true;
  } else {
    c->in.append(buf, static_cast<std::size_t>(n));
  }
  Serve(fd);
}

// Each round runs lines until the reply queue is full or no line is left, then sends. If the
// socket takes enough to bring the queue below its limit, another round runs; otherwise the
// remaining lines wait until the socket is writable.
void ControlServer::Serve(int fd) {
  for (;;) {
    Client* c = Find(fd);
    if (c == nullptr) return;
    RunLines(*c);
    if (!Flush(fd)) return;
    c = Find(fd);
    // The socket took the replies: the commands still waiting run now.
    const bool more = c->out.size() < kMaxQueued && !c->closing && !ResetPending() &&
                      (c->in.find('\n') != std::string::npos || c->ended);
    if (!more) {
      Rewatch(*c);
      return;
    }
  }
}

void ControlServer::RunLines(Client& c) {
  // The limit is checked before a command, not after it, so the last reply may take the queue past
  // kMaxQueued.
  while (c.out.size() < kMaxQueued && !c.closing && !ResetPending()) {
    std::size_t eol = c.in.find('\n');
    if (eol == std::string::npos) {
      // A partial line longer than any command (a line end may still
      // follow a 1024-byte line) is not kept: the rest of it is dropped.
      if (c.in.size() > kMaxLine + 1) {
        c.discarding = true;
        c.in.clear();
      }
      if (!c.ended) return;
      // The last line of a client that has stopped sending needs no line
      // end.
      if (c.in.empty() && !c.discarding) {
        c.closing = true;
        return;
      }
      // Supplying the line end sends the rest through the normal path. A client that stops inside
      // a discarded line has an empty `in` here and still gets its error reply.
      c.in += '\n';
      eol = c.in.size() - 1;
    }
    std::string line = c.in.substr(0, eol);
    c.in.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (c.discarding || line.size() > kMaxLine) {
      c.discarding = false;
      c.out += "error: line too long (a command is " + std::to_string(kMaxLine) + " bytes at most)\n";
      continue;
    }
    bool close = false;
    c.out += Execute(line, &close) + "\n";
    if (close) {
      c.closing = true;
      // Whatever was sent after quit is thrown away without replies.
      c.in.clear();
    }
  }
}

// Sends what the socket takes now; false when the connection is gone.
bool ControlServer::Flush(int fd) {
  Client* c = Find(fd);
  if (c == nullptr) return false;
  while (!c->out.empty()) {
    const ssize_t w = ::send(fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) {
      if (errno == EINTR) continue;
      // What is left stays in `out`, and Rewatch then waits for room to send.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Drop(fd);  // the client went away without its replies
      return false;
    }
    c->out.erase(0, static_cast<std::size_t>(w));
  }
  // A closing connection is dropped only when its last reply byte has been handed to the socket.
  if (c->closing && c->out.empty()) {
    Drop(fd);
    return false;
  }
  return true;
}

// Input is read only while the connection has room for the replies and
// no command waiting; room to send is waited for while replies wait.
void ControlServer::Rewatch(Client& c) {
  const int fd = c.fd;
  // Input that is not read stays in the socket, so a client that sends without reading its replies
  // is slowed down instead of filling memory here. During a pending reset, the bytes left there
  // are for whoever serves the descriptor next.
  const bool read = !c.ended && !c.closing && !ResetPending() && c.out.size() < kMaxQueued &&
                    c.in.find('\n') == std::string::npos;
  const bool write = !c.out.empty();
  // The watch is touched only on a change. The callbacks capture the descriptor number and not the
  // Client, which moves when the vector grows or shrinks.
  if (read != c.reading) {
    if (read)
      WatchFd(fd, [this, fd] { Readable(fd); });
    else
      UnwatchFd(fd);
    c.reading = read;
  }
  if (write != c.writing) {
    if (write)
      WatchFdWritable(fd, [this, fd] { Serve(fd); });
    else
      UnwatchFdWritable(fd);
    c.writing = write;
  }
}

}  // namespace sim::host
