// The control socket: the commands on a real UNIX socket, served from the
// board's idle wait.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/vrx.h"
#include "sim/core/sim.h"
#include "platform/regs/spi.h"
#include "sim/core/wire.h"
#include "sim/devices/board.h"
#include "sim/host/control.h"
#include "tests/unit/support/board_test.h"
#include "tests/unit/support/seed_recorder.h"

namespace sim::host {
namespace {

class ControlTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    char dir[] = "/tmp/sm-control-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/control.sock";
    std::string error;
    server_.reset(ControlServer::Listen(path_, &error));
    ASSERT_NE(server_, nullptr) << error;
  }
  void TearDown() override {
    if (client_ >= 0) ::close(client_);
    server_.reset();
    (void)::unlink(path_.c_str());
    (void)::rmdir(dir_.c_str());
    wire::SetCable(true);
    BoardTest::TearDown();
  }

  int Connect() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    return fd;
  }

  // Sends the lines and collects one reply line each, letting the board
  // idle (which serves the socket) in between; bounded.
  std::vector<std::string> Exchange(const std::vector<std::string>& lines) {
    if (client_ < 0) client_ = Connect();
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    smtest::seeds::Whole("control", out.data(), out.size());
    EXPECT_EQ(::send(client_, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    std::string got;
    std::vector<std::string> replies;
    for (int i = 0; i < 1000 && replies.size() < lines.size(); ++i) {
      PLAT_Idle();
      char buf[1024];
      const ssize_t n = ::recv(client_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) break;
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      std::size_t eol;
      while ((eol = got.find('\n')) != std::string::npos) {
        replies.push_back(got.substr(0, eol));
        got.erase(0, eol + 1);
      }
    }
    return replies;
  }

  std::string dir_, path_;
  std::unique_ptr<ControlServer> server_;
  int client_ = -1;
};

TEST_F(ControlTest, BoardCommands) {
  const std::vector<std::string> replies =
      Exchange({"leds", "pot", "pot 700", "pot", "pot 1024", "press 2", "release 2", "press 4", "lcd 0", "lcd 2",
                "link", "link down", "link", "link up", "link sideways", "time", "", "bogus"});
  const std::vector<std::string> expected = {
      "ok 0x00",
      "ok 512",
      "ok",
      "ok 700",
      "error: the potentiometer goes from 0 to 1023",
      "ok",
      "ok",
      "error: a button is 0 to 3",
      "ok " + board::LcdLine(0),
      "error: the display has lines 0 and 1",
      "ok up",
      "ok",
      "ok down",
      "ok",
      "error: link up or link down",
      replies.size() > 15 ? replies[15] : std::string(),
      "error: empty command",
      "error: unknown command 'bogus' (try help)",
  };
  EXPECT_EQ(replies, expected);
  ASSERT_GT(replies.size(), 15u);
  EXPECT_EQ(replies[15].rfind("ok ", 0), 0u) << "time answers a number";
  EXPECT_EQ(board::Potentiometer(), 700u);
  EXPECT_FALSE(board::ButtonPressed(2));
  EXPECT_TRUE(wire::Cable());
}

// The SPI channels' byte counts move by the bytes clocked, whoever is
// selected; the byte time follows the divisor (BRG 1 at 80 MHz: 400 ns).
TEST_F(ControlTest, SpiTellsTheBytesClockedAndTheByteTime) {
  SPI1CON = 0;
  SPI1BRG = 1;
  SPI1CON = SPICON_ON | SPICON_MSTEN | SPICON_CKE;
  const std::string before = Exchange({"spi"}).at(0);
  for (int i = 0; i < 3; ++i) {
    SPI1BUF = 0x55;
    AdvanceUs(1);
    (void)static_cast<std::uint32_t>(SPI1BUF);
  }
  const std::string after = Exchange({"spi"}).at(0);
  auto field = [](const std::string& reply, const std::string& name) {
    const std::size_t at = reply.find(name + "=");
    return at == std::string::npos ? -1LL : std::stoll(reply.substr(at + name.size() + 1));
  };
  EXPECT_EQ(field(after, "spi1_bytes") - field(before, "spi1_bytes"), 3);
  EXPECT_EQ(field(after, "spi2_bytes"), field(before, "spi2_bytes"));
  EXPECT_EQ(field(after, "spi1_byte_ns"), 400);
  EXPECT_GE(field(after, "spi2_byte_ns"), 0);
}

TEST_F(ControlTest, ButtonHeldAcrossCommands) {
  EXPECT_EQ(Exchange({"press 1"}), std::vector<std::string>{"ok"});
  EXPECT_TRUE(board::ButtonPressed(1));
  EXPECT_EQ(Exchange({"release 1"}), std::vector<std::string>{"ok"});
  EXPECT_FALSE(board::ButtonPressed(1));
}

TEST_F(ControlTest, ImageCommandsAndHelp) {
  server_->AddCommand("counters", "counters", [](const std::vector<std::string>&, std::string* reply) {
    *reply = "rx_frames=3";
    return true;
  });
  const std::vector<std::string> replies = Exchange({"counters", "help"});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], "ok rx_frames=3");
  for (const char* c : {"press N", "release N", "pot", "leds", "lcd 0|1", "link", "reset", "counters"})
    EXPECT_NE(replies[1].find(c), std::string::npos) << c;
}

TEST_F(ControlTest, LinkChangesReachTheHook) {
  std::vector<bool> seen;
  server_->OnLinkChange([&](bool up) { seen.push_back(up); });
  (void)Exchange({"link down", "link up"});
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

TEST_F(ControlTest, QuitClosesOnlyThatConnection) {
  EXPECT_EQ(Exchange({"quit"}), std::vector<std::string>{"ok"});
  char c;
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    PLAT_Idle();
    closed = ::recv(client_, &c, 1, MSG_DONTWAIT) == 0;
  }
  EXPECT_TRUE(closed);
  ::close(client_);
  client_ = -1;
  EXPECT_EQ(Exchange({"leds"}), std::vector<std::string>{"ok 0x00"}) << "the socket still takes connections";
}

TEST_F(ControlTest, ResetIsAnsweredThenCarriedOut) {
  bool close = false;
  EXPECT_EQ(server_->Execute("reset", &close), "ok");
  const unsigned before = sim::Resets();
  EXPECT_EQ(Run([] { vrx::Poll(); }), sim::Stop::kReset);
  EXPECT_EQ(sim::Resets(), before + 1);
}

// Reads until `count` reply lines have come or the server closed the
// connection, letting the board idle in between; bounded.
std::vector<std::string> ReadReplies(int fd, std::size_t count, bool* closed = nullptr) {
  std::string got;
  std::vector<std::string> replies;
  bool eof = false;
  for (int i = 0; i < 200000 && replies.size() < count && !eof; ++i) {
    PLAT_Idle();
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    eof = n == 0;
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = got.find('\n')) != std::string::npos) {
      replies.push_back(got.substr(0, eol));
      got.erase(0, eol + 1);
    }
  }
  if (closed != nullptr) {
    for (int i = 0; i < 1000 && !eof; ++i) {
      PLAT_Idle();
      char c;
      eof = ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
    *closed = eof;
  }
  return replies;
}

TEST_F(ControlTest, ALineTooLongIsAnsweredAndSkippedWhole) {
  client_ = Connect();
  // More than a line may hold, arriving in pieces: the rest of it is
  // dropped up to its end, and the connection goes on.
  const std::string junk(3000, 'x');
  for (std::size_t at = 0; at < junk.size(); at += 700) {
    ASSERT_GT(::send(client_, junk.data() + at, std::min<std::size_t>(700, junk.size() - at), 0), 0);
    for (int i = 0; i < 5; ++i) PLAT_Idle();
  }
  const std::string tail = "yyy\nleds\n";
  const std::string whole = junk + tail;
  smtest::seeds::Whole("control", whole.data(), whole.size());
  ASSERT_EQ(::send(client_, tail.data(), tail.size(), 0), static_cast<ssize_t>(tail.size()));
  EXPECT_EQ(ReadReplies(client_, 2),
            (std::vector<std::string>{"error: line too long (a command is 1024 bytes at most)", "ok 0x00"}));
}

TEST_F(ControlTest, RepliesArePrintableLinesAndUnknownCommandsEchoedShort) {
  // A reply is one line whatever its text holds (the display's memory may
  // hold any byte).
  server_->AddCommand("odd", "odd", [](const std::vector<std::string>&, std::string* reply) {
    *reply = "a\nb\r\x01\\";
    return true;
  });
  EXPECT_EQ(Exchange({"odd"}), std::vector<std::string>{"ok a\\x0ab\\x0d\\x01\\\\"});
  const std::string longWord(100, 'z');
  EXPECT_EQ(Exchange({std::string("\x01\x7f\xe9q\\ 1"), longWord}),
            (std::vector<std::string>{"error: unknown command '\\x01\\x7f\\xe9q\\\\' (try help)",
                                      "error: unknown command '" + std::string(32, 'z') + "...' (try help)"}));
}

// A client that writes far more than the socket holds before it reads
// anything: every command is answered, in order.
TEST_F(ControlTest, EveryCommandIsAnsweredInOrderHoweverManyComeUnread) {
  server_->AddCommand("big", "big N", [](const std::vector<std::string>& args, std::string* reply) {
    *reply = args.at(1) + std::string(4000, '.');
    return true;
  });
  client_ = Connect();
  constexpr unsigned kCommands = 2000;  // 8 MB of replies
  std::string all;
  for (unsigned i = 0; i < kCommands; ++i) all += "big " + std::to_string(i) + "\n";
  std::size_t sent = 0;
  std::vector<std::string> replies;
  std::string got;
  // Write everything before reading: the server stops reading while its
  // replies wait, so this only gets through when the client reads too;
  // read only once the socket refuses more.
  for (int i = 0; i < 200000 && replies.size() < kCommands; ++i) {
    if (sent < all.size()) {
      const ssize_t n = ::send(client_, all.data() + sent, all.size() - sent, MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        PLAT_Idle();
        continue;
      }
    }
    PLAT_Idle();
    char buf[65536];
    const ssize_t n = ::recv(client_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    while ((eol = got.find('\n')) != std::string::npos) {
      replies.push_back(got.substr(0, eol));
      got.erase(0, eol + 1);
    }
  }
  ASSERT_EQ(replies.size(), kCommands);
  for (unsigned i = 0; i < kCommands; ++i)
    ASSERT_EQ(replies[i], "ok " + std::to_string(i) + std::string(4000, '.')) << i;
}

TEST_F(ControlTest, AClientThatStopsSendingStillGetsItsReplies) {
  client_ = Connect();
  const std::string lines = "pot 3\npot";  // the last line without its end
  ASSERT_EQ(::send(client_, lines.data(), lines.size(), 0), static_cast<ssize_t>(lines.size()));
  ASSERT_EQ(::shutdown(client_, SHUT_WR), 0);
  bool closed = false;
  EXPECT_EQ(ReadReplies(client_, 2, &closed), (std::vector<std::string>{"ok", "ok 3"}));
  EXPECT_TRUE(closed) << "then the server closes its side";
}

// After "reset" the commands that follow are for the restarted board: the
// successor (a simulator started again in place) takes them over with the
// connection, and answers them on it.
TEST_F(ControlTest, CommandsAfterAResetGoToTheSuccessor) {
  client_ = Connect();
  const std::string lines = "reset\nlater\npot 9\npot\n";
  ASSERT_EQ(::send(client_, lines.data(), lines.size(), 0), static_cast<ssize_t>(lines.size()));
  // The board idles, serves the socket, and resets at its next poll point.
  EXPECT_EQ(Run([] {
              for (int i = 0; i < 1000; ++i) PLAT_Idle();
            }),
            sim::Stop::kReset);
  char reply[16] = {};
  EXPECT_EQ(::recv(client_, reply, sizeof reply, MSG_DONTWAIT), 3);
  EXPECT_STREQ(reply, "ok\n") << "answered before the reset";
  const std::string state = server_->SaveState();
  EXPECT_NE(state.find("later\npot 9\npot\n"), std::string::npos) << state;

  const int listen = ::dup(server_->listenFd());
  const std::vector<int> fds = server_->clientFds();
  ASSERT_EQ(fds.size(), 1u);
  // The successor finds the connection under the same number.
  const int kept = ::dup(fds[0]);
  server_.reset();
  ASSERT_EQ(::dup2(kept, fds[0]), fds[0]);
  ::close(kept);
  server_.reset(ControlServer::Adopt(listen, path_, fds, state));
  // A command the image adds once the server is up is there for them.
  server_->AddCommand("later", "later", [](const std::vector<std::string>&, std::string* reply) {
    *reply = "later";
    return true;
  });
  server_->ServeAdopted();
  EXPECT_EQ(ReadReplies(client_, 3), (std::vector<std::string>{"ok later", "ok", "ok 9"}));
  EXPECT_EQ(board::Potentiometer(), 9u);
}

TEST_F(ControlTest, WireImpairmentsAreReadChangedAndCounted) {
  const std::vector<std::string> replies =
      Exchange({"wire", "wire from-board.loss=100% seed=3", "wire to-board.delay=2ms", "wire drop=1", "wire"});
  EXPECT_EQ(replies, (std::vector<std::string>{
                         "ok seed=1,off",
                         "ok seed=3,from-board.loss=100%",
                         "ok seed=3,to-board.delay=2ms,from-board.loss=100%",
                         "error: impairment 'drop=1': no such impairment (loss, duplicate, reorder, corrupt, delay, "
                         "jitter, seed, off; to-board. or from-board. before a name for one direction)",
                         "ok seed=3,to-board.delay=2ms,from-board.loss=100%",
                     }));
  const std::uint8_t frame[60] = {};
  for (int i = 0; i < 3; ++i) wire::Transmit(frame, sizeof frame);
  const std::vector<std::string> counters = Exchange({"wire counters", "wire off"});
  ASSERT_EQ(counters.size(), 2u);
  EXPECT_NE(counters[0].find(" from_board_frames=3 from_board_lost=3 "), std::string::npos) << counters[0];
  EXPECT_EQ(counters[0].rfind("ok to_board_frames=0 ", 0), 0u) << counters[0];
  EXPECT_EQ(counters[1], "ok seed=3,off");
}

TEST_F(ControlTest, ASocketABoardAnswersOnIsRefusedAStaleOneReplaced) {
  std::string error;
  EXPECT_EQ(ControlServer::Listen(path_, &error), nullptr);
  EXPECT_NE(error.find("another board is using it; give this board its own with --control PATH"), std::string::npos)
      << error;
  EXPECT_EQ(Exchange({"leds"}), std::vector<std::string>{"ok 0x00"}) << "the first one still serves";

  // A board that died leaves its socket file behind, with nobody on it.
  const std::string stale = dir_ + "/stale.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  stale.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  std::unique_ptr<ControlServer> second(ControlServer::Listen(stale, &error));
  EXPECT_NE(second, nullptr) << error;
  second.reset();
  (void)::unlink(stale.c_str());
}

// Whoever may connect can press the board's buttons and reset it: the
// socket is its owner's alone, whatever umask the program was started with,
// and that umask is the program's again afterwards.
TEST(ControlSocket, OnlyItsOwnerMayConnect) {
  char dir[] = "/tmp/sm-control-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/control.sock";
  const mode_t callers = ::umask(0);
  std::string error;
  std::unique_ptr<ControlServer> server(ControlServer::Listen(path, &error));
  EXPECT_EQ(::umask(callers), 0u);
  ASSERT_NE(server, nullptr) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077u, 0u);
  server.reset();
  (void)::unlink(path.c_str());
  (void)::rmdir(dir);
}

TEST(ControlSocket, RefusesAPathThatIsNotASocket) {
  char dir[] = "/tmp/sm-control-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/plain";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  std::string error;
  EXPECT_EQ(ControlServer::Listen(file, &error), nullptr);
  EXPECT_NE(error.find("not a socket"), std::string::npos);
  (void)::unlink(file.c_str());
  (void)::rmdir(dir);
}

}  // namespace
}  // namespace sim::host
