// The control socket: a UNIX stream socket on which a test or a person
// drives the board's outside, one command per line, one reply line per
// command ("ok" with the answer, or "error: " and the reason):
//
//   help                    the commands
//   press N | release N     push button N (0 to 3) down or up
//   pot [V]                 the potentiometer (0 to 1023): set it, or read it
//   leds                    the LEDs lit, as a hex mask (bit k: LED k)
//   lcd N                   the 16 characters of display line N (0 top, 1)
//   link [up|down]          plug or pull the network cable, or read it
//   reset                   reset the board (answers first)
//   time                    the board's time in nanoseconds
//   quit                    close this connection
//
// plus the commands the image adds (the network device's counters). The
// socket and its connections survive board resets: a restarted simulator
// takes over their descriptors.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sim::host {

class ControlServer {
 public:
  // The reply to a command (without "ok"/"error"): the handler answers
  // false and a reason for an error.
  using Handler = std::function<bool(const std::vector<std::string>& args, std::string* reply)>;

  // Listens on `path` (a stale socket file there is replaced). Null with a
  // reason.
  static ControlServer* Listen(const std::string& path, std::string* error);
  // Takes over a listening socket and its connections.
  static ControlServer* Adopt(int listenFd, const std::string& path, const std::vector<int>& clients);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  void AddCommand(const std::string& name, const std::string& usage, Handler handler);
  // What the link command does besides the cable itself (the TAP device's
  // carrier).
  void OnLinkChange(std::function<void(bool up)> fn) { onLink_ = std::move(fn); }

  [[nodiscard]] int listenFd() const { return listen_; }
  [[nodiscard]] std::vector<int> clientFds() const;
  [[nodiscard]] const std::string& path() const { return path_; }

  // Runs one command line and answers the reply line (without its line
  // end); the commands' own tests call it directly.
  [[nodiscard]] std::string Execute(const std::string& line, bool* closeConnection);

 private:
  struct Client {
    int fd;
    std::string pending;
  };
  struct Command {
    std::string name;
    std::string usage;
    Handler handler;
  };

  ControlServer(int listenFd, std::string path);
  void AddBuiltins();
  void Accept();
  void AddClient(int fd);
  void Readable(int fd);
  void Drop(int fd);

  int listen_;
  std::string path_;
  std::vector<Client> clients_;
  std::vector<Command> commands_;
  std::function<void(bool)> onLink_;
};

}  // namespace sim::host
