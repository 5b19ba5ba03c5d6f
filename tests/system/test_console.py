"""The console on a pseudo-terminal: a terminal program attached to it
stays attached across a board reset, and sees the firmware start again.
The console on the user's own terminal: raw while the board runs (also
after a reset and after Ctrl-Z and fg), and the terminal as it was once
the simulator ends, however it ends; the Backspace key erases; status lines
on the same terminal never split a console line."""

import fcntl
import os
import re
import select
import signal
import subprocess
import termios
import time
import tty

import pytest

import conftest

STARTED = b" ---  TCPIP Demo Starts!  --- \r\n"
# The last start-up line: the main loop, and with it the command processor,
# runs from here on.
READY = conftest.app_ready()  # the last start-up line: the application tasks' start


def read_until(fd, seen, needle, count, timeout):
    """Reads the terminal into `seen` until `needle` is in it `count`
    times (bounded); answers what was seen."""
    deadline = time.monotonic() + timeout
    while seen.count(needle) < count:
        left = deadline - time.monotonic()
        assert left > 0, f"{needle!r} not seen {count} time(s) within {timeout}s: {seen[-300:]!r}"
        ready, _, _ = select.select([fd], [], [], min(left, 0.2))
        if ready:
            seen += os.read(fd, 4096)
    return seen


def type_line(fd, seen, text, timeout=10):
    """Types a command line a character at a time, each once the command
    processor has echoed the one before (a paste into a busy loop overruns
    the UART's 4-byte receive FIFO, as on the board); the Enter at its end is
    not waited for. Answers what was seen."""
    for i, c in enumerate(text):
        at = len(seen)
        os.write(fd, bytes([c]))
        if i + 1 < len(text):
            deadline = time.monotonic() + timeout
            while bytes([c]) not in seen[at:]:
                left = deadline - time.monotonic()
                assert left > 0, f"no echo of {bytes([c])!r} within {timeout}s: {seen[-300:]!r}"
                ready, _, _ = select.select([fd], [], [], min(left, 0.2))
                if ready:
                    seen += os.read(fd, 4096)
    return seen


def test_pseudo_terminal_survives_a_reset():
    binary = conftest.find_binary("rondelk")
    proc = subprocess.Popen([str(binary), "--console", "pty", "--net", "none", "--exit-after", "30"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    fd = -1
    try:
        line = proc.stderr.readline().decode()
        m = re.search(r"console: (/dev/pts/\d+)", line)
        assert m, f"no pseudo-terminal named on the status output: {line!r}"
        fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        seen = read_until(fd, b"", READY, 1, 20)
        seen = type_line(fd, seen, b"reset\r")
        seen = read_until(fd, seen, READY, 2, 20)
        assert b" *** System Reboot ***\r\n" in seen
        assert seen.count(STARTED) == 2
        seen = type_line(fd, seen, b"help\r")
        # The restarted firmware answers on the same terminal.
        read_until(fd, seen, b"help: help", 1, 10)
    finally:
        if fd >= 0:
            os.close(fd)
        conftest.stop_process(proc)


def raw(attrs):
    lflag = attrs[3]
    return not lflag & termios.ICANON and not lflag & termios.ECHO


@pytest.mark.parametrize("ending", ["exit time", "SIGTERM", "SIGINT after a reset"])
def test_the_terminal_is_raw_while_the_board_runs_and_as_it_was_afterwards(ending):
    binary = conftest.find_binary("rondelk")
    master, slave = os.openpty()
    before = termios.tcgetattr(slave)
    assert not raw(before)
    exit_after = "3" if ending == "exit time" else "60"
    # Standard input a terminal: the console takes it over (the default).
    proc = subprocess.Popen([str(binary), "--net", "none", "--exit-after", exit_after], stdin=slave, stdout=slave,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        seen = read_until(master, b"", STARTED, 1, 20)
        assert raw(termios.tcgetattr(slave)), "the console puts the terminal in raw mode"
        if ending == "exit time":
            assert proc.wait(timeout=20) == 0
        elif ending == "SIGTERM":
            proc.terminate()
            assert proc.wait(timeout=10) == -signal.SIGTERM
        else:
            seen = read_until(master, seen, READY, 1, 20)
            seen = type_line(master, seen, b"reset\r")
            read_until(master, seen, READY, 2, 20)
            assert raw(termios.tcgetattr(slave)), "raw again after the reset"
            proc.send_signal(signal.SIGINT)
            assert proc.wait(timeout=10) == -signal.SIGINT
        assert termios.tcgetattr(slave) == before
    finally:
        conftest.stop_process(proc)
        os.close(master)
        os.close(slave)


def screen(stream):
    """The lines a terminal shows for `stream` (raw mode: a line feed only
    moves down, a carriage return only to the margin): enough of a VT100
    for the firmware's console and the simulator's status lines."""
    lines, row, col = [[]], 0, 0
    i = 0
    while i < len(stream):
        c = stream[i]
        if stream.startswith(b"\x1b[K", i):
            del lines[row][col:]
            i += 3
            continue
        if stream.startswith(b"\x1b[C", i) or stream.startswith(b"\x1b[D", i):
            col += 1 if stream[i + 2] == ord("C") else -1
            i += 3
            continue
        if c == 0x0A:
            row += 1
            if row == len(lines):
                lines.append([])
        elif c == 0x0D:
            col = 0
        elif c == 0x08:
            col = max(0, col - 1)
        else:
            line = lines[row]
            line.extend([" "] * (col - len(line) + 1))
            line[col] = chr(c)
            col += 1
        i += 1
    return ["".join(line).rstrip() for line in lines]


def start_on_terminal(slave, *args):
    """The image with its console and its status lines on one terminal."""
    binary = conftest.find_binary("rondelk")
    return subprocess.Popen([str(binary), "--net", "none", *map(str, args)], stdin=slave, stdout=slave,
                            stderr=slave, start_new_session=True)


def test_status_lines_never_split_a_console_line(tmp_path):
    master, slave = os.openpty()
    control = tmp_path / "control.sock"
    proc = start_on_terminal(slave, "--exit-after", "60", "--control", control)
    try:
        seen = read_until(master, b"", READY, 1, 20)
        # Half a command typed (the firmware echoes it), then a status line.
        seen = type_line(master, seen, b"hel")
        seen = read_until(master, seen, b"hel", 1, 10)
        ctl = conftest.ControlClient(control)
        ctl.ok("link down")
        seen = read_until(master, seen, b"cable pulled", 1, 10)
        seen = type_line(master, seen, b"p\r")
        seen = read_until(master, seen, b"help: help", 1, 10)
        ctl.close()
    finally:
        conftest.stop_process(proc)
        os.close(master)
        os.close(slave)
    shown = screen(seen)
    # Each status line on a line of its own, each console line whole.
    for line in shown:
        assert "sim:" not in line or line.startswith("sim: "), shown
    for whole in ("TCP/IP Stack Initialization Started", "TCP/IP Stack Initialization Ended - success",
                  "sim: lcd: [Strandmesh v6.0.] [                ]", "sim: cable pulled"):
        assert whole in shown, shown
    # The line typed around the status line reads as one, below it.
    assert shown.index("sim: cable pulled") < shown.index("help")


def test_ctrl_z_and_fg_bring_raw_mode_back(tmp_path):
    """A person's shell with job control: Ctrl-Z gives it the terminal as it
    was, fg gives the board its raw terminal again."""
    binary = conftest.find_binary("rondelk")
    master, slave = os.openpty()
    env = {"PATH": os.environ["PATH"], "PS1": "shell$ ", "TERM": "dumb", "HOME": str(tmp_path)}
    shell = subprocess.Popen(["bash", "--norc", "--noprofile", "--noediting", "-i"], stdin=slave, stdout=slave,
                             stderr=slave, env=env, start_new_session=True,
                             preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    try:
        seen = read_until(master, b"", b"shell$ ", 1, 20)
        cooked = termios.tcgetattr(slave)
        assert not raw(cooked)
        os.write(master, f"{binary} --net none --exit-after 120\n".encode())
        seen = read_until(master, seen, READY, 1, 20)
        conftest.wait_for(lambda: raw(termios.tcgetattr(slave)), timeout=10, what="raw mode")

        os.write(master, b"\x1a")  # Ctrl-Z
        seen = read_until(master, seen, b"shell$ ", 2, 20)
        assert b"Stopped" in seen
        assert not raw(termios.tcgetattr(slave)), "the shell has its terminal back"

        os.write(master, b"fg\n")
        conftest.wait_for(lambda: raw(termios.tcgetattr(slave)), timeout=10, what="raw mode after fg")
        at = len(seen)
        seen = type_line(master, seen, b"help\r")
        seen = read_until(master, seen, b"help: help", 1, 10)
        assert b"\r\r\n" not in seen[at:], "output is not cooked again"

        os.write(master, b"\x03")  # Ctrl-C
        seen = read_until(master, seen, b"shell$ ", 3, 20)
        assert termios.tcgetattr(slave) == cooked
        os.write(master, b"exit\n")
        shell.wait(timeout=10)
    finally:
        conftest.stop_process(shell)
        os.close(master)
        os.close(slave)


@pytest.mark.parametrize("extra, erased", [((), True), (("--raw-console",), False)])
def test_the_backspace_key_erases(extra, erased):
    # Terminals send DEL for Backspace; the board's console erases on BS.
    master, slave = os.openpty()
    proc = start_on_terminal(slave, "--exit-after", "60", *extra)
    try:
        seen = read_until(master, b"", READY, 1, 20)
        seen = type_line(master, seen, b"hex\x7f")
        # The firmware erases with "\b \b"; a DEL it does not know it keeps
        # and echoes.
        seen = read_until(master, seen, b"x\b \b" if erased else b"x\x7f", 1, 10)
        seen = type_line(master, seen, b"lp\r")
        answer = b"help: help" if erased else b"unknown command: hex\x7flp"
        read_until(master, seen, answer, 1, 10)
    finally:
        conftest.stop_process(proc)
        os.close(master)
        os.close(slave)
