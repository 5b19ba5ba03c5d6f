"""The Ethernet image's control socket as clients really use it: out of
descriptors it refuses new connections with a reason and keeps serving the
open ones without spinning; a client that writes thousands of commands
before it reads gets every reply, in order; every line is held to the
1024-byte limit and an unknown command is echoed short and printable."""

import os
import socket
import time

import pytest

import conftest

INTERFACE = conftest.app_ready()  # the last start-up line: the application tasks' start
REFUSED = "error: the board has no descriptor left for another connection"
TOO_LONG = "error: line too long (a command is 1024 bytes at most)"


@pytest.fixture
def board(board_processes, tmp_path):
    """The image without a network, its control socket in tmp_path; the
    command line can be put under a wrapper (prlimit)."""

    def start(*wrapper):
        path = tmp_path / "control.sock"
        b = board_processes([*wrapper, conftest.find_binary("rondelk"), "--console", "pipe", "--net", "none",
                             "--time", "live", "--control", path])
        b.wait_console(INTERFACE)
        b.control_path = path
        return b

    return start


class Line:
    """A raw client: bytes out, reply lines back (bounded waits)."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(20)
        # A full backlog refuses at once: try again until the board has
        # accepted what waits (bounded).
        deadline = time.monotonic() + 20
        while True:
            try:
                self.sock.connect(str(path))
                break
            except BlockingIOError:
                assert time.monotonic() < deadline, "the board never accepted"
                time.sleep(0.01)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def replies(self, count):
        while self.buf.count(b"\n") < count:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                break
            self.buf += chunk
        lines = self.buf.split(b"\n")
        got, self.buf = lines[:count], b"\n".join(lines[count:])
        return [g.decode("utf-8", "replace") for g in got]

    def closed(self):
        """True once the server has closed its side (after what it sent;
        a close with our command unread resets the connection)."""
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_out_of_descriptors_new_connections_are_refused_and_open_ones_served(board):
    b = board("prlimit", "--nofile=32:32")
    pid = b.proc.pid
    clients = [Line(b.control_path) for _ in range(36)]
    for c in clients:
        try:
            c.send(b"leds\n")
        except BrokenPipeError:
            pass  # refused already: its reason is waiting to be read
    answers = [c.replies(1) for c in clients]
    served = [c for c, a in zip(clients, answers) if a and a[0].startswith("ok 0x")]
    refused = [c for c, a in zip(clients, answers) if a == [REFUSED]]
    assert len(served) + len(refused) == len(clients), answers
    assert served and refused, f"{len(served)} served, {len(refused)} refused"
    assert all(c.closed() for c in refused)

    # Nothing is left waiting on the listener: the board idles instead of
    # spinning on it (it took 3 s of CPU in 3 s before).
    before = cpu_seconds(pid)
    time.sleep(2)
    assert cpu_seconds(pid) - before < 0.5
    for c in served:
        c.send(b"time\n")
        assert c.replies(1)[0].startswith("ok ")

    # A descriptor given back makes room for the next connection.
    served[0].close()
    conftest.wait_for(lambda: len(os.listdir(f"/proc/{pid}/fd")) < 32, timeout=10, what="the closed connection")
    late = Line(b.control_path)
    late.send(b"leds\n")
    assert late.replies(1)[0].startswith("ok 0x")
    for c in clients + [late]:
        c.close()


def test_five_thousand_commands_written_before_reading_are_all_answered_in_order(board):
    b = board()
    c = Line(b.control_path)
    # The potentiometer set and read back: the replies' order shows.
    lines = b"".join(b"pot %d\npot\n" % (i % 1024) for i in range(2500))
    c.send(lines)
    replies = c.replies(5000)
    expected = [r for i in range(2500) for r in ("ok", f"ok {i % 1024}")]
    assert replies == expected
    c.close()


LONG_LINES = [
    # (what is sent, the reply)
    (b"x" * 1024 + b"\n", "error: unknown command '" + "x" * 32 + "...' (try help)"),
    (b"x" * 1024 + b"\r\n", "error: unknown command '" + "x" * 32 + "...' (try help)"),
    (b"x" * 1025 + b"\n", TOO_LONG),
    (b"x" * 1500 + b"\n", TOO_LONG),
    (b"x" * 5000 + b"\n", TOO_LONG),
    (b"leds " + b"x" * 1019 + b"\n", None),  # 1024 bytes: a command
    (b"\x00\xff\x1b[2J\x07 leds\n", "error: unknown command '\\x00\\xff\\x1b[2J\\x07' (try help)"),
    (b"\xc3\xa9t\xc3\xa9\n", "error: unknown command '\\xc3\\xa9t\\xc3\\xa9' (try help)"),
]


def test_every_line_is_held_to_the_limit(board):
    b = board()
    c = Line(b.control_path)
    # All in one burst, each followed by a command: one reply each, in
    # order, and the connection goes on.
    c.send(b"".join(sent + b"leds\n" for sent, _ in LONG_LINES))
    got = c.replies(2 * len(LONG_LINES))
    for k, (sent, reply) in enumerate(LONG_LINES):
        first, after = got[2 * k], got[2 * k + 1]
        if reply is None:
            assert first.startswith("ok 0x"), (sent[:40], first)
        else:
            assert first == reply, sent[:40]
        assert after.startswith("ok 0x"), (sent[:40], after)
    c.send(b"leds\n")
    assert c.replies(1)[0].startswith("ok 0x")
    c.close()
