// The console: UART 2's line on the host. What the firmware sends goes to
// the backend's output as it leaves the UART; what the user types arrives on
// the receive line at the line's pace (so a fast paste can overrun a busy
// firmware, as on the board).
//
//   kTerminal  the controlling terminal (stdin/stdout) in raw mode, restored
//              at exit and on SIGINT/SIGTERM/SIGHUP; Ctrl-C still stops the
//              simulator.
//   kPipe      stdin and stdout as they are (tests, scripts); end of input
//              just stops the receive line.
//   kPty       a new pseudo-terminal; a terminal program attaches to the
//              path that PtyPath() answers (also shown on the status output).
#pragma once

#include <cstdint>
#include <string>

namespace sim::console {

enum class Backend : std::uint8_t { kTerminal, kPipe, kPty };

// Attaches UART 2 to the backend. False (with a status message) if the
// backend cannot be opened, e.g. kTerminal when stdin is not a terminal.
[[nodiscard]] bool Open(Backend backend);
// Detaches and restores the terminal. Safe to call more than once.
void Close();
// The pseudo-terminal's slave path (kPty), else empty.
[[nodiscard]] std::string PtyPath();

// A restarted simulator keeps the pseudo-terminal its predecessor opened
// (a terminal program attached to it stays attached): the descriptors to
// pass on (-1 without a pseudo-terminal), and the attachment to them.
[[nodiscard]] int PtyMasterFd();
[[nodiscard]] int PtySlaveFd();
[[nodiscard]] bool AdoptPty(int master, int slave);

}  // namespace sim::console
