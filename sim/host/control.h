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
//   wire [SPEC|counters]    the wire's impairments (sim/core/wire.h): read or
//                           change them, or read what they did
//   reset                   reset the board (answers first)
//   time                    the board's time in nanoseconds since it started
//   spi                     per SPI channel, the bytes clocked and the time
//                           of one byte: spi1_bytes=N spi1_byte_ns=T ...
//   quit                    close this connection
//
// plus the commands the image adds (the network device's counters).
//
// Every command gets its reply, in order, however many a client writes
// before it reads: replies wait in a queue of the connection's own, and
// while that queue is full the connection's further commands wait unread.
// A line is 1024 bytes at most (without its line end); a longer one is
// answered "error: line too long" and skipped whole. Control characters
// and bytes beyond ASCII in a reply are written \xNN (a backslash \\).
//
// The socket and its connections survive board resets: a restarted
// simulator takes over their descriptors, with the commands a connection
// had sent and the replies it had not read yet. Commands that follow a
// "reset" run on the restarted board.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/core/sim.h"

namespace sim::host {

class ControlServer {
 public:
  static constexpr std::size_t kMaxLine = 1024;
  // Replies a connection may have unread before its commands wait.
  static constexpr std::size_t kMaxQueued = 64 * 1024;

  // The reply to a command (without "ok"/"error"): the handler answers
  // false and a reason for an error.
  using Handler = std::function<bool(const std::vector<std::string>& args, std::string* reply)>;

  // Listens on `path`. A socket file there that no board answers on (left
  // by one that died) is replaced; one that a board answers on is refused.
  // Null with a reason.
  static ControlServer* Listen(const std::string& path, std::string* error);
  // Takes over a listening socket and its connections, with what
  // SaveState said of them. Their commands wait for ServeAdopted, so that
  // those taken over from before a reset find every command the image adds.
  static ControlServer* Adopt(int listenFd, const std::string& path, const std::vector<int>& clients,
                              const std::string& state);
  void ServeAdopted();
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
  // The connections' unread commands and unsent replies, for the
  // simulator that takes them over.
  [[nodiscard]] std::string SaveState() const;

  // Runs one command line and answers the reply line (without its line
  // end); the commands' own tests call it directly.
  [[nodiscard]] std::string Execute(const std::string& line, bool* closeConnection);

 private:
  struct Client {
    int fd;
    std::string in;           // received, not yet run
    std::string out;          // replies not yet sent
    bool discarding = false;  // inside a line too long to keep: dropped up to its end
    bool ended = false;       // the client sent all it will send
    bool closing = false;     // quit: closed once the replies are out
    bool reading = false;     // watched for input
    bool writing = false;     // watched for room to send
  };
  struct Command {
    std::string name;
    std::string usage;
    Handler handler;
  };

  ControlServer(int listenFd, std::string path);
  void AddBuiltins();
  void Accept();
  enum class Refusal : unsigned char { kRefused, kNothingWaiting, kFailed };
  [[nodiscard]] Refusal RefuseOne();
  void PauseAccepting();
  void ResumeAccepting();
  Client* Find(int fd);
  void AddClient(Client client, bool serve = true);
  void Readable(int fd);
  void Serve(int fd);
  void RunLines(Client& c);
  [[nodiscard]] bool Flush(int fd);
  void Rewatch(Client& c);
  void Drop(int fd);
  [[nodiscard]] bool ResetPending() const;

  int listen_;
  int spare_ = -1;  // kept for refusing a connection when descriptors run out
  bool accepting_ = false;
  EventId retry_ = 0;
  bool resetRequested_ = false;
  unsigned resetsAtRequest_ = 0;
  std::string path_;
  std::vector<Client> clients_;
  std::vector<Command> commands_;
  std::function<void(bool)> onLink_;
};

}  // namespace sim::host
