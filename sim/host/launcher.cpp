// The image program's own main: it builds the board around the firmware
// (console, network backend, capture, control socket, EEPROM file,
// settings), starts the firmware through the board's start-up and, when the
// board resets, starts itself again in place with the same arguments and
// the descriptors it must keep, so that the firmware restarts with every
// static initialised and every peripheral at reset, and nothing but the
// firmware's RAM is lost.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vrx.h"
#include "sim/core/sim.h"
#include "sim/core/wire.h"
#include "sim/devices/board.h"
#include "sim/devices/eeprom.h"
#include "sim/host/console.h"
#include "sim/host/control.h"
#include "sim/host/image.h"
#include "sim/host/options.h"
#include "sim/host/settings_file.h"
#include "sim/net/pcap.h"
#include "sim/net/tap.h"
#if SM_HAVE_SLIRP
#include "sim/net/slirp.h"
#endif

namespace sim::host {
namespace {

constexpr int kUsageExit = 2;
constexpr int kSetupExit = 1;
constexpr Nanos kNsPerSecond = 1000000000u;

struct Launcher {
  Options opt;
  std::vector<std::string> argv0;  // the program as started
  Eeprom* eeprom = nullptr;
  int eepromMemory = -1;  // without an EEPROM file: the memory file that stands in
  int eepromLock = -1;    // with one: the descriptor that holds its lock
  net::TapBackend* tap = nullptr;
#if SM_HAVE_SLIRP
  net::SlirpBackend* slirp = nullptr;
#endif
  net::PcapRecorder* pcap = nullptr;
  ControlServer* control = nullptr;
};
Launcher L;

void StatusToStderr(const std::string& msg) { console::ShowStatus("sim: " + msg); }

[[noreturn]] void Fail(const std::string& why) {
  Status("%s: %s\n", kImage.name, why.c_str());
  console::Close();
  std::exit(kSetupExit);
}

void KeepAcrossExec(int fd) {
  if (fd >= 0) (void)::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
}

// The board has reset: start again in place. What the successor takes
// over is named on its command line; everything else closes.
[[noreturn]] void Restart() {
  std::vector<std::string> args = {L.argv0.empty() ? std::string(kImage.name) : L.argv0[0]};
  args.insert(args.end(), L.opt.carried.begin(), L.opt.carried.end());
  args.push_back("--restarts");
  args.push_back(std::to_string(L.opt.restarts + 1));
  if (L.tap != nullptr) {
    KeepAcrossExec(L.tap->fd());
    args.push_back("--fd-tap");
    args.push_back(std::to_string(L.tap->fd()));
  }
  if (L.control != nullptr) {
    KeepAcrossExec(L.control->listenFd());
    args.push_back("--fd-control");
    args.push_back(std::to_string(L.control->listenFd()));
    for (int c : L.control->clientFds()) {
      KeepAcrossExec(c);
      args.push_back("--fd-control-client");
      args.push_back(std::to_string(c));
    }
    // Commands the connections sent after the reset and replies they have
    // not read yet go to the successor in a memory file.
    const std::string state = L.control->SaveState();
    const int fd = state.empty() ? -1 : ::memfd_create("control", 0);
    if (fd >= 0 && ::pwrite(fd, state.data(), state.size(), 0) == static_cast<ssize_t>(state.size())) {
      args.push_back("--fd-control-state");
      args.push_back(std::to_string(fd));
    }
  }
  // The wire is not the board: its impairments go on as they were.
  args.push_back("--wire-state");
  args.push_back(wire::SaveImpairmentState());
  if (L.pcap != nullptr) {
    KeepAcrossExec(L.pcap->fd());
    args.push_back("--fd-pcap");
    args.push_back(std::to_string(L.pcap->fd()));
  }
  if (L.eepromMemory >= 0) {
    KeepAcrossExec(L.eepromMemory);
    args.push_back("--fd-eeprom");
    args.push_back(std::to_string(L.eepromMemory));
  }
  // The EEPROM file stays locked through the restart, so that no other
  // board can take it in between.
  if (L.eepromLock >= 0) {
    KeepAcrossExec(L.eepromLock);
    args.push_back("--fd-eeprom-lock");
    args.push_back(std::to_string(L.eepromLock));
  }
  if (L.opt.exitAfter >= 0) {
    const double left = L.opt.exitAfter - static_cast<double>(Now()) / static_cast<double>(kNsPerSecond);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", left > 0 ? left : 0.0);
    args.push_back("--exit-after");
    args.push_back(buf);
  }
#if SM_HAVE_SLIRP
  // slirp's sockets (the forwarded ports among them) close, so that the
  // successor can bind the ports again.
  delete L.slirp;
  L.slirp = nullptr;
#endif
  // A pseudo-terminal is handed on as it is; the terminal goes back to how
  // the user had it, and the successor takes it over as it finds it.
  if (console::PtyMasterFd() >= 0) {
    KeepAcrossExec(console::PtyMasterFd());
    KeepAcrossExec(console::PtySlaveFd());
    args.push_back("--fd-pty-master");
    args.push_back(std::to_string(console::PtyMasterFd()));
    args.push_back("--fd-pty-slave");
    args.push_back(std::to_string(console::PtySlaveFd()));
  } else {
    console::Close();
  }
  std::fflush(nullptr);

  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  ::execv("/proc/self/exe", cargs.data());
  const std::string why = std::strerror(errno);
  StatusToStderr("cannot restart after the reset: " + why + "\n");
  std::_Exit(kResetExitStatus);
}

[[noreturn]] void ExitAfter() {
  Status("%s: %.3f s of board time are over; stopping\n", kImage.name,
         static_cast<double>(Now()) / static_cast<double>(kNsPerSecond));
  // A reset of the board lets the bytes still in the UART's transmitter
  // reach the console, as they would on the line.
  ResetBoard();
  console::Close();
  std::fflush(nullptr);
  std::_Exit(0);
}

// The settings file's lines, then the --setting options, each applied over
// what came before; the record is judged as a whole once all are in.
void ApplySettings() {
  std::vector<Setting> settings;
  std::string error;
  if (!L.opt.settings.empty() && !ReadSettingsFile(L.opt.settings, &settings, &error)) Fail(error);
  const std::size_t fromFile = settings.size();
  std::vector<Setting> given;
  if (!ParseSettings(L.opt.settingLines, "--setting", &given, &error)) Fail(error);
  settings.insert(settings.end(), given.begin(), given.end());
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const Setting& s = settings[i];
    const std::string where =
        i < fromFile ? L.opt.settings + ":" + std::to_string(s.line) : std::string("--setting");
    // The value is never shown: some settings are secrets.
    switch (kImage.applySetting(s.key.c_str(), s.value.c_str())) {
      case SettingResult::kOk: break;
      case SettingResult::kUnknownKey: Fail(where + ": unknown setting '" + s.key + "'");
      case SettingResult::kBadValue: Fail(where + ": the value of '" + s.key + "' is not valid");
    }
  }
  if (settings.empty()) return;
  const std::string source = L.opt.settings.empty() ? std::string("--setting") : L.opt.settings;
  const char* problem = kImage.settingsProblem != nullptr ? kImage.settingsProblem() : nullptr;
  if (problem != nullptr) Fail(source + ": " + problem);
}

// Without a file of the user's, the EEPROM still outlives board resets, as
// the part does: it lives in an anonymous memory file that each restarted
// simulator inherits.
std::string EepromMemoryFile() {
  if (L.opt.fdEeprom >= 0) {
    L.eepromMemory = L.opt.fdEeprom;
    (void)::fcntl(L.eepromMemory, F_SETFD, FD_CLOEXEC);
  } else {
    L.eepromMemory = ::memfd_create("eeprom", MFD_CLOEXEC);
    if (L.eepromMemory < 0) Fail(std::string("eeprom: memory file: ") + std::strerror(errno));
    // Erased: a missing file is the only other start an EEPROM file has.
    const std::vector<std::uint8_t> erased(Eeprom::kSize, 0xFF);
    if (::pwrite(L.eepromMemory, erased.data(), erased.size(), 0) != static_cast<ssize_t>(erased.size()))
      Fail(std::string("eeprom: memory file: ") + std::strerror(errno));
  }
  return "/proc/self/fd/" + std::to_string(L.eepromMemory);
}

// Two boards on one EEPROM file would overwrite each other's writes: the
// file is locked (flock, as ./run's --fresh checks it) for as long as the
// board runs, resets included.
void LockEepromFile() {
  if (L.opt.fdEepromLock >= 0) {
    L.eepromLock = L.opt.fdEepromLock;
    (void)::fcntl(L.eepromLock, F_SETFD, FD_CLOEXEC);
    return;
  }
  const int fd = ::open(L.opt.eeprom.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("eeprom: " + L.opt.eeprom + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK)
      Fail("the EEPROM file " + L.opt.eeprom +
           " is in use by another board; give this board its own with --eeprom FILE (and --control PATH)");
    Fail("eeprom: " + L.opt.eeprom + ": cannot lock it: " + std::strerror(e));
  }
  L.eepromLock = fd;
}

void SetUpEeprom() {
  L.eeprom = new Eeprom();
  std::string error;
  const std::string file = L.opt.eeprom.empty() ? EepromMemoryFile() : L.opt.eeprom;
  if (!L.eeprom->OpenFile(file, &error)) Fail(error);
  if (!L.opt.eeprom.empty()) LockEepromFile();
  // The page image is programmed once, as a programmer would before the
  // board first starts; a reset keeps whatever the EEPROM holds by then.
  if (!L.opt.pageImage.empty() && L.opt.restarts == 0 &&
      !L.eeprom->ProgramImageFile(L.opt.pageImage, kImage.pageImageOffset, kImage.pageImageSize, &error)) {
    Fail(error);
  }
}

void SetUpConsole() {
  console::Backend backend = L.opt.console;
  if (!L.opt.consoleGiven) backend = ::isatty(STDIN_FILENO) != 0 ? console::Backend::kTerminal : console::Backend::kPipe;
  const bool opened = L.opt.fdPtyMaster >= 0 ? console::AdoptPty(L.opt.fdPtyMaster, L.opt.fdPtySlave)
                                             : console::Open(backend, L.opt.rawConsole);
  if (!opened) Fail("the console cannot be opened");
}

void SetUpNetwork() {
  std::string error;
  switch (L.opt.net) {
    case NetBackend::kTap:
      L.tap = L.opt.fdTap >= 0 ? net::TapBackend::Adopt(L.opt.fdTap, L.opt.tap)
                               : net::TapBackend::Open(L.opt.tap, &error);
      if (L.tap == nullptr) Fail(error);
      // The carrier follows the cable, which a reset leaves as it was.
      L.tap->SetCarrier(wire::Cable());
      wire::SetBackend(L.tap);
      break;
    case NetBackend::kUser: {
#if SM_HAVE_SLIRP
      std::vector<std::string> warnings;
      L.slirp = net::SlirpBackend::Start(L.opt.forwards, L.opt.guestForwards, &warnings, &error);
      if (L.slirp == nullptr) Fail(error);
      for (const std::string& w : warnings) Status("%s: %s\n", kImage.name, w.c_str());
      wire::SetBackend(L.slirp);
#else
      Fail("this build has no user-mode networking (libslirp was not found); use --net tap:NAME or --net none");
#endif
      break;
    }
    case NetBackend::kNone:
      wire::SetCable(false);
      break;
  }
  if (L.opt.fdPcap >= 0) {
    (void)::fcntl(L.opt.fdPcap, F_SETFD, FD_CLOEXEC);
    L.pcap = net::PcapRecorder::Adopt(L.opt.fdPcap);
  } else if (!L.opt.pcap.empty()) {
    L.pcap = net::PcapRecorder::Create(L.opt.pcap, &error);
    if (L.pcap == nullptr) Fail(error);
  }
  if (!kImage.setUpDevices(L.opt, &error)) Fail(error);
}

// What the predecessor left in the control state's memory file.
std::string TakeControlState() {
  std::string state;
  const int fd = L.opt.fdControlState;
  if (fd < 0) return state;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    state.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(fd);
  return state;
}

void SetUpControl() {
  if (L.opt.control.empty()) return;
  std::string error;
  L.control = L.opt.fdControl >= 0
                  ? ControlServer::Adopt(L.opt.fdControl, L.opt.control, L.opt.fdControlClients, TakeControlState())
                  : ControlServer::Listen(L.opt.control, &error);
  if (L.control == nullptr) Fail(error);
  kImage.addControlCommands(*L.control);
  L.control->OnLinkChange([](bool up) {
    if (L.tap != nullptr) L.tap->SetCarrier(up);
  });
  L.control->ServeAdopted();
}

void Banner() {
  if (L.opt.restarts != 0) {
    Status("%s: restarted after a board reset (%u so far)\n", kImage.name, L.opt.restarts);
    return;
  }
  // Only what is true for this image: a forward leads to the board's port
  // whether or not anything listens there.
  switch (L.opt.net) {
    case NetBackend::kUser:
#if SM_HAVE_SLIRP
      if (kImage.dhcpClient)
        Status("%s: user-mode networking: the board gets %s by DHCP; gateway %s, DNS %s\n", kImage.name,
               net::kSlirpBoardAddress, net::kSlirpHostAddress, net::kSlirpDnsAddress);
      else
        Status("%s: user-mode networking: gateway %s, DNS %s; this image has no DHCP client, so the board has "
               "an address only from a settings file\n",
               kImage.name, net::kSlirpHostAddress, net::kSlirpDnsAddress);
      for (const net::Forward& f : L.slirp->forwards()) {
        if (!f.udp && f.boardPort == 80 && kImage.webServer)
          Status("%s: web server: http://127.0.0.1:%u/\n", kImage.name, f.hostPort);
        else if (f.udp && f.boardPort == 137 && kImage.nameService)
          Status("%s: NetBIOS name service: udp 127.0.0.1:%u is forwarded to board port 137\n", kImage.name,
                 f.hostPort);
        else if (f.udp && f.boardPort == 30303 && kImage.announcement)
          // The request goes in; the record the board answers with is a
          // broadcast on its subnet, which stays inside the user-mode network.
          Status("%s: discovery: udp 127.0.0.1:%u is forwarded to board port 30303; its answers are subnet "
                 "broadcasts, which stay inside user-mode networking\n",
                 kImage.name, f.hostPort);
        else
          Status("%s: %s 127.0.0.1:%u is forwarded to board port %u\n", kImage.name, f.udp ? "udp" : "tcp",
                 f.hostPort, f.boardPort);
      }
      for (const net::GuestForward& g : L.slirp->guestForwards()) {
        Status("%s: the board's connections to %s:%u reach %s\n", kImage.name, g.address.c_str(), g.port,
               g.socketPath.c_str());
      }
#endif
      break;
    case NetBackend::kTap:
      Status("%s: the board is on TAP device %s\n", kImage.name, L.opt.tap.c_str());
      break;
    case NetBackend::kNone:
      Status("%s: no network\n", kImage.name);
      break;
  }
  if (L.control != nullptr) Status("%s: control socket %s\n", kImage.name, L.control->path().c_str());
  if (!L.opt.pcap.empty()) Status("%s: recording the wire to %s\n", kImage.name, L.opt.pcap.c_str());
  if (!L.opt.eeprom.empty()) Status("%s: EEPROM kept in %s\n", kImage.name, L.opt.eeprom.c_str());
  const wire::Impairments impairments = wire::CurrentImpairments();
  if (!impairments.Off())
    Status("%s: wire impairments: %s\n", kImage.name, wire::FormatImpairments(impairments).c_str());
}

void SetUpStatus() {
  switch (L.opt.status) {
    case StatusLevel::kAll: board::SetStatusReports(0xFF, true); break;
    case StatusLevel::kNoHeartbeat:
      board::SetStatusReports(
          kImage.heartbeatLed >= 0 ? static_cast<std::uint8_t>(~(1u << kImage.heartbeatLed)) : std::uint8_t{0xFF},
          true);
      break;
    case StatusLevel::kNone: board::SetStatusReports(0, false); break;
  }
}

void SetUpWire() {
  if (L.opt.wireState.empty()) {
    wire::SetImpairments(L.opt.impairments);
  } else if (!wire::RestoreImpairmentState(L.opt.wireState)) {
    Fail("the wire's state handed over is not one: " + L.opt.wireState);
  }
}

// The chip's start-up: the firmware's main, and an endless loop should it
// ever return (a failed start), in which interrupts are still served.
[[noreturn]] void StartFirmware() {
  const int result = kImage.firmwareMain();
  Status("%s: the firmware's main returned %d; the board loops\n", kImage.name, result);
  for (;;) PLAT_Idle();
}

}  // namespace
}  // namespace sim::host

int main(int argc, char** argv) {
  using namespace sim::host;
  bool help = false;
  std::string error;
  if (!ParseOptions(argc, argv, &L.opt, &help, &error)) {
    std::fprintf(stderr, "%s: %s\n", kImage.name, error.c_str());
    return kUsageExit;
  }
  if (help) {
    std::fputs(Usage(kImage.name).c_str(), stdout);
    return 0;
  }
  L.argv0.emplace_back(argv[0]);
  sim::SetStatusSink(StatusToStderr);

  sim::PowerOn();
  SetUpWire();
  SetUpStatus();
  ApplySettings();
  SetUpEeprom();
  SetUpConsole();
  SetUpNetwork();
  SetUpControl();
  sim::SetResetHandler(Restart);
  if (L.opt.liveTime) sim::SetTimeMode(sim::TimeMode::kLive);
  if (L.opt.exitAfter >= 0) {
    (void)sim::Schedule(static_cast<sim::Nanos>(L.opt.exitAfter * 1e9), [] { ExitAfter(); });
  }
  Banner();
  StartFirmware();
}
