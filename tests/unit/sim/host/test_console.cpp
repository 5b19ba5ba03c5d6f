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
  if (isatty(STDIN_FILENO) != 0) GTEST_SKIP() << "stdin is a terminal here";
  std::string status;
  sim::SetStatusSink([&](const std::string& s) { status += s; });
  EXPECT_FALSE(sim::console::Open(sim::console::Backend::kTerminal));
  EXPECT_NE(status.find("not a terminal"), std::string::npos);
}

}  // namespace
