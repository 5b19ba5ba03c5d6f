#include "sim/host/console.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sim/core/sim.h"
#include "sim/devices/uart.h"

namespace sim::console {
namespace {

constexpr unsigned kConsolePort = 1;  // UART 2

struct State {
  bool open = false;
  int in = -1;
  int out = -1;
  int ptySlave = -1;  // kept open so the master never sees a hang-up
  bool termSaved = false;
  termios saved{};
  std::string ptyPath;
};
State st;

void RestoreTerminal() {
  if (st.termSaved) {
    (void)tcsetattr(st.in, TCSAFLUSH, &st.saved);
    st.termSaved = false;
  }
}

void OnFatalSignal(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // the reader went away or stopped reading: the board does not wait for it
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void InputReady() {
  std::uint8_t buf[256];
  ssize_t n = read(st.in, buf, sizeof buf);
  if (n > 0) {
    sim::uart::Feed(kConsolePort, std::string_view(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n)));
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of input (or an error): the receive line goes quiet.
  sim::UnwatchFd(st.in);
}

void Attach() {
  sim::uart::SetSink(kConsolePort, [](std::uint8_t b) { WriteAll(st.out, &b, 1); });
  sim::WatchFd(st.in, InputReady);
  st.open = true;
}

bool OpenTerminal() {
  if (isatty(STDIN_FILENO) == 0) {
    sim::Status("console: stdin is not a terminal\n");
    return false;
  }
  st.in = STDIN_FILENO;
  st.out = STDOUT_FILENO;
  if (tcgetattr(st.in, &st.saved) != 0) {
    sim::Status("console: cannot read the terminal settings: %s\n", std::strerror(errno));
    return false;
  }
  termios raw = st.saved;
  cfmakeraw(&raw);
  raw.c_lflag |= ISIG;  // Ctrl-C still stops the simulator
  if (tcsetattr(st.in, TCSAFLUSH, &raw) != 0) {
    sim::Status("console: cannot set raw mode: %s\n", std::strerror(errno));
    return false;
  }
  st.termSaved = true;
  std::atexit(RestoreTerminal);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, OnFatalSignal);
  return true;
}

bool OpenPty() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    sim::Status("console: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
    if (master >= 0) close(master);
    return false;
  }
  const char* name = ptsname(master);
  int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) {
    sim::Status("console: cannot open the pseudo-terminal's slave: %s\n", std::strerror(errno));
    close(master);
    return false;
  }
  // Bytes pass unchanged both ways, as on a serial line.
  termios raw{};
  if (tcgetattr(slave, &raw) == 0) {
    cfmakeraw(&raw);
    (void)tcsetattr(slave, TCSANOW, &raw);
  }
  (void)fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  st.in = st.out = master;
  st.ptySlave = slave;
  st.ptyPath = name;
  sim::Status("console: %s\n", st.ptyPath.c_str());
  return true;
}

}  // namespace

bool Open(Backend backend) {
  Close();
  signal(SIGPIPE, SIG_IGN);
  bool ok = false;
  switch (backend) {
    case Backend::kTerminal: ok = OpenTerminal(); break;
    case Backend::kPipe:
      st.in = STDIN_FILENO;
      st.out = STDOUT_FILENO;
      ok = true;
      break;
    case Backend::kPty: ok = OpenPty(); break;
  }
  if (ok) Attach();
  return ok;
}

void Close() {
  if (!st.open) return;
  sim::UnwatchFd(st.in);
  sim::uart::SetSink(kConsolePort, nullptr);
  RestoreTerminal();
  if (st.ptySlave >= 0) {
    close(st.in);
    close(st.ptySlave);
  }
  st = State{};
}

std::string PtyPath() { return st.ptyPath; }

int PtyMasterFd() { return st.ptySlave >= 0 ? st.in : -1; }
int PtySlaveFd() { return st.ptySlave; }

bool AdoptPty(int master, int slave) {
  Close();
  signal(SIGPIPE, SIG_IGN);
  const char* name = ptsname(master);
  if (name == nullptr || slave < 0) {
    sim::Status("console: the pseudo-terminal handed over is not one\n");
    return false;
  }
  for (int fd : {master, slave}) (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
  (void)fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  st.in = st.out = master;
  st.ptySlave = slave;
  st.ptyPath = name;
  Attach();
  return true;
}

}  // namespace sim::console
