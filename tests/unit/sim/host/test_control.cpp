// The control socket: the commands on a real UNIX socket, served from the
// board's idle wait.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/vrx.h"
#include "sim/core/sim.h"
#include "sim/core/wire.h"
#include "sim/devices/board.h"
#include "sim/host/control.h"
#include "tests/unit/support/board_test.h"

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

TEST_F(ControlTest, LongLineDropsTheConnection) {
  client_ = Connect();
  const std::string junk(2000, 'x');
  ASSERT_EQ(::send(client_, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
  std::string got;
  bool closed = false;
  for (int i = 0; i < 1000 && !closed; ++i) {
    PLAT_Idle();
    char buf[256];
    const ssize_t n = ::recv(client_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    closed = n == 0;
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, "error: line too long\n");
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
