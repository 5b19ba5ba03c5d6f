#include "sim/host/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
constexpr std::uint8_t kDel = 0x7F;
constexpr std::uint8_t kBackspace = 0x08;
// A partial console line longer than this is not written again under a
// status line; the status line starts a line of its own instead.
constexpr std::size_t kMaxPartial = 256;

struct State {
  bool open = false;
  int in = -1;
  int out = -1;
  int ptySlave = -1;  // kept open so the master never sees a hang-up
  bool termSaved = false;
  termios saved{};
  termios raw{};
  std::string ptyPath;
  bool translateDelete = false;
  // Standard error is the console's terminal: status lines share its lines.
  bool sharedTerminal = false;
  // What the firmware has written since its last line feed.
  std::string partial;
  bool partialKnown = true;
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

// Raw mode again, as the firmware's console needs it, when the simulator
// owns the terminal and is in its foreground (a background process that
// set it would be stopped for it).
void ReapplyRaw() {
  if (st.termSaved && tcgetpgrp(st.in) == getpgrp()) (void)tcsetattr(st.in, TCSADRAIN, &st.raw);
}

void OnContinue(int) {
  const int savedErrno = errno;
  ReapplyRaw();
  errno = savedErrno;
}

// Ctrl-Z: the shell gets the terminal as the user had it while the board
// is stopped, and raw mode comes back on fg (SIGCONT), as after a reset.
void OnStop(int) {
  const int savedErrno = errno;
  if (st.termSaved) (void)tcsetattr(st.in, TCSADRAIN, &st.saved);
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  (void)sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  (void)raise(SIGTSTP);
  // Continued here (or not stopped at all: the kernel does not stop an
  // orphaned process group).
  signal(SIGTSTP, OnStop);
  ReapplyRaw();
  errno = savedErrno;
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

void FromFirmware(std::uint8_t b) {
  WriteAll(st.out, &b, 1);
  if (!st.sharedTerminal) return;
  if (b == '\n') {
    st.partial.clear();
    st.partialKnown = true;
  } else if (st.partial.size() < kMaxPartial) {
    st.partial += static_cast<char>(b);
  } else {
    st.partialKnown = false;
  }
}

void InputReady() {
  std::uint8_t buf[256];
  ssize_t n = read(st.in, buf, sizeof buf);
  if (n > 0) {
    if (st.translateDelete)
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == kDel) buf[i] = kBackspace;
    sim::uart::Feed(kConsolePort, std::string_view(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n)));
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of input (or an error): the receive line goes quiet.
  sim::UnwatchFd(st.in);
}

void Attach() {
  sim::uart::SetSink(kConsolePort, FromFirmware);
  sim::WatchFd(st.in, InputReady);
  st.open = true;
}

bool SameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  return isatty(a) != 0 && isatty(b) != 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

bool OpenTerminal(bool rawInput) {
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
  st.raw = st.saved;
  cfmakeraw(&st.raw);
  st.raw.c_lflag |= ISIG;  // Ctrl-C still stops the simulator, Ctrl-Z suspends it
  if (tcsetattr(st.in, TCSAFLUSH, &st.raw) != 0) {
    sim::Status("console: cannot set raw mode: %s\n", std::strerror(errno));
    return false;
  }
  st.termSaved = true;
  st.translateDelete = !rawInput;
  st.sharedTerminal = SameTerminal(STDOUT_FILENO, STDERR_FILENO);
  std::atexit(RestoreTerminal);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, OnFatalSignal);
  signal(SIGTSTP, OnStop);
  signal(SIGCONT, OnContinue);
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

bool Open(Backend backend, bool rawInput) {
  Close();
  signal(SIGPIPE, SIG_IGN);
  bool ok = false;
  switch (backend) {
    case Backend::kTerminal: ok = OpenTerminal(rawInput); break;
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
  signal(SIGTSTP, SIG_DFL);
  signal(SIGCONT, SIG_DFL);
  if (st.ptySlave >= 0) {
    close(st.in);
    close(st.ptySlave);
  }
  st = State{};
}

void ShowStatus(const std::string& text) {
  // A terminal in raw mode does not return the carriage on a line feed.
  const bool raw = st.termSaved && st.sharedTerminal;
  std::string line;
  for (char c : text) {
    if (c == '\n' && raw) line += '\r';
    line += c;
  }
  if (!st.open || !st.sharedTerminal) {
    WriteAll(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    return;
  }
  bool midLine = false;
  for (char c : st.partial) midLine = midLine || c != '\r';
  std::string out;
  if (!midLine) {
    // After a bare line feed the cursor may still stand where the line
    // ended: the status line starts at the margin all the same.
    out = "\r" + line;
  } else {
    winsize ws{};
    const bool fits = st.partialKnown &&
                      (ioctl(st.out, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || st.partial.size() < ws.ws_col);
    if (fits) {
      // Clear the partial line, write the status line in its place, and
      // the partial line again below it, where the firmware goes on.
      out = "\r\x1b[K" + line + st.partial;
    } else {
      out = "\r\n" + line;
      st.partial.clear();
      st.partialKnown = true;
    }
  }
  WriteAll(st.out, reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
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
