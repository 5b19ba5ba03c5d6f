// The console: UART 2's line on the host. What the firmware sends goes to
// the backend's output as it leaves the UART; what the user types arrives on
// the receive line at the line's pace (so a fast paste can overrun a busy
// firmware, as on the board).
//
//   kTerminal  the controlling terminal (stdin/stdout) in raw mode, restored
//              at exit and on SIGINT/SIGTERM/SIGHUP, and while the simulator
//              is stopped (Ctrl-Z: raw again on fg); Ctrl-C still stops the
//              simulator. The Backspace key's DEL reaches the board as BS,
//              the key its console erases with, unless asked otherwise.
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
// `rawInput` passes the terminal's DEL on unchanged.
[[nodiscard]] bool Open(Backend backend, bool rawInput = false);
// Detaches and restores the terminal. Safe to call more than once.
void Close();
// Writes a status line (sim::Status) on standard error. When standard
// error is the console's own terminal, the line never lands inside a line
// of the firmware's: one that comes while the firmware is in the middle of
// a line (a prompt, an echo) is put above it, and that partial line is
// written again below.
void ShowStatus(const std::string& text);

// The pseudo-terminal's slave path (kPty), else empty.
[[nodiscard]] std::string PtyPath();

// A restarted simulator keeps the pseudo-terminal its predecessor opened
// (a terminal program attached to it stays attached): the descriptors to
// pass on (-1 without a pseudo-terminal), and the attachment to them.
[[nodiscard]] int PtyMasterFd();
[[nodiscard]] int PtySlaveFd();
[[nodiscard]] bool AdoptPty(int master, int slave);

}  // namespace sim::console
