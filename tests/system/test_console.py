"""The console on a pseudo-terminal: a terminal program attached to it
stays attached across a board reset, and sees the firmware start again."""

import os
import re
import select
import subprocess
import time
import tty

import conftest

STARTED = b" ---  TCPIP Demo Starts!  --- \r\n"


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
        seen = b""

        def read_until(count, timeout):
            nonlocal seen
            deadline = time.monotonic() + timeout
            while seen.count(STARTED) < count:
                left = deadline - time.monotonic()
                assert left > 0, f"the firmware did not start {count} time(s) within {timeout}s: {seen[-300:]!r}"
                ready, _, _ = select.select([fd], [], [], min(left, 0.2))
                if ready:
                    seen += os.read(fd, 4096)

        def type_slowly(text):
            # As a person types: a board busy in its network driver's
            # start-up waits overruns the UART's 4-byte receive FIFO on a
            # paste, as the board itself would.
            for c in text:
                os.write(fd, bytes([c]))
                time.sleep(0.02)

        read_until(1, 20)
        time.sleep(0.5)
        type_slowly(b"reset\r")
        read_until(2, 20)
        assert b" *** System Reboot ***\r\n" in seen
        time.sleep(0.5)
        type_slowly(b"help\r")
        deadline = time.monotonic() + 10
        while b"help: help" not in seen:
            assert time.monotonic() < deadline, "the restarted firmware does not answer on the same terminal"
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                seen += os.read(fd, 4096)
    finally:
        if fd >= 0:
            os.close(fd)
        proc.terminate()
        proc.wait(timeout=10)
