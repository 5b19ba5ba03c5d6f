// The console on a pseudo-terminal: typed bytes reach UART 2's receiver,
// what the firmware sends comes out on the terminal byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/regs/uart.h"
#include "sim/devices/uart.h"
#include "sim/host/console.h"
#include "tests/unit/support/board_test.h"

namespace {

class ConsoleTest : public smtest::BoardTest {
 protected:
  void TearDown() override {
    sim::console::Close();
    if (term_ >= 0) close(term_);
    BoardTest::TearDown();
  }

  int term_ = -1;
};

std::string ReadSome(int fd, std::size_t want) {
  std::string got;
  for (int tries = 0; tries < 50 && got.size() < want; ++tries) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST_F(ConsoleTest, PtyCarriesBothDirections) {
  ASSERT_TRUE(sim::console::Open(sim::console::Backend::kPty));
  const std::string path = sim::console::PtyPath();
  ASSERT_FALSE(path.empty());
  term_ = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(term_, 0);

  U2BRG = 172;
  U2MODE = UMODE_ON | UMODE_BRGH;
  U2STA = USTA_UTXEN | USTA_URXEN;

  ASSERT_EQ(write(term_, "ok\r", 3), 3);
  std::string received;
  EXPECT_TRUE(RunUntil([&] { return received.size() >= 3; },
                       [&] {
                         PLAT_Idle();  // the idle loop looks at the host's input
                         while ((U2STA & USTA_URXDA) != 0) received.push_back(static_cast<char>(U2RXREG));
                       }));
  EXPECT_EQ(received, "ok\r");

  for (char c : std::string("\r\n>")) {
    while ((U2STA & USTA_UTXBF) != 0) {
    }
    U2TXREG = static_cast<std::uint8_t>(c);
  }
  AdvanceMs(1);
  EXPECT_EQ(ReadSome(term_, 3), "\r\n>") << "raw: no translation on the way out";
}

TEST_F(ConsoleTest, TerminalBackendNeedsATerminal) {
  // Standard input is /dev/null for the case, whatever the test runner
  // was started from, and given back afterwards.
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  ASSERT_EQ(::dup2(null, STDIN_FILENO), STDIN_FILENO);
  ::close(null);
  std::string status;
  sim::SetStatusSink([&](const std::string& s) { status += s; });
  const bool opened = sim::console::Open(sim::console::Backend::kTerminal);
  ASSERT_EQ(::dup2(saved, STDIN_FILENO), STDIN_FILENO);
  ::close(saved);
  EXPECT_FALSE(opened);
  EXPECT_NE(status.find("not a terminal"), std::string::npos);
}

}  // namespace
