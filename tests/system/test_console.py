"""The console on a pseudo-terminal: a terminal program attached to it
stays attached across a board reset, and sees the firmware start again.
The console on the user's own terminal: raw while the board runs (also
after a reset), and the terminal as it was once the simulator ends, however
it ends."""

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
READY = b"    Interface QEL9000 on host DUREDUZUR       - NBNS enabled\r\n"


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
