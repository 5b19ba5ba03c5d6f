"""Shared helpers of the system tests.

The firmware binaries are found through SM_BUILD_DIR (set by CTest). Tests
that need a network build it themselves: a network namespace of their own
with a TAP device in it, so that traffic only ever goes to the test's own
namespaces. Everything a test creates is removed when it ends.
"""

import itertools
import os
import re
import shutil
import subprocess
import threading
import time
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("SM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("SM_BUILD_DIR", SOURCE_DIR / "build" / "host"))

_names = itertools.count()


def build_dir() -> Path:
    return BUILD_DIR


# The board's factory address when no --mac is given, as the firmware
# prints it.
DEFAULT_MAC = "02:51:e9:00:90:01"


def app_ready(mac=DEFAULT_MAC) -> bytes:
    """The end of the application tasks' start output, the last line the
    firmware prints as it starts (on the main loop's second pass)."""
    return b"mac address: " + mac.replace(":", "").upper().encode() + b"\r\n\r\n"


def app_started(mac=DEFAULT_MAC) -> bytes:
    """The application tasks' whole start output as a regular expression
    (the build's date and time as they come)."""
    return (rb"\x1b\[2J\x1b\[H\r\n ---  Rondelk Starts!  ---\r\n\r\nversion: 0\.1\r\n"
            rb"build date: [^\r]*\r\nbuild time: [^\r]*\r\nnetBIOS hostname: DUREDUZUR      \r\n"
            rb"interface name: QEL9000\r\n" + re.escape(app_ready(mac)))


def find_binary(name: str) -> Path:
    """The executable `name` somewhere in the build tree; skips the test when
    it has not been built."""
    if BUILD_DIR.is_dir():
        for path in sorted(BUILD_DIR.rglob(name)):
            if path.is_file() and os.access(path, os.X_OK):
                return path
    pytest.skip(f"{name} is not built in {BUILD_DIR}")


def _require_root_tools():
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root")
    if shutil.which("ip") is None:
        pytest.skip("iproute2 (ip) is not installed")


def run(*cmd, ns=None, check=True, timeout=30, **kw):
    """Runs a command (inside namespace `ns` if given) and returns the
    completed process with text output."""
    argv = [str(c) for c in cmd]
    if ns is not None:
        argv = ["ip", "netns", "exec", ns] + argv
    return subprocess.run(argv, check=check, timeout=timeout, capture_output=True, text=True, **kw)


def stop_process(proc, timeout=5.0):
    """Stops a process the test started: politely first, then for sure
    (bounded either way)."""
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=timeout)


class Namespace:
    """A network namespace owned by one test."""

    def __init__(self, name: str):
        self.name = name
        self._procs = []

    def run(self, *cmd, **kw):
        return run(*cmd, ns=self.name, **kw)

    def spawn(self, *cmd, **kw) -> subprocess.Popen:
        """Starts a long-running process in the namespace; it is stopped
        when the test ends."""
        argv = ["ip", "netns", "exec", self.name] + [str(c) for c in cmd]
        proc = subprocess.Popen(argv, **kw)
        self._procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self._procs):
            stop_process(proc)
        self._procs.clear()
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True)


def make_namespace() -> Namespace:
    _require_root_tools()
    name = f"smtest{os.getpid()}n{next(_names)}"
    run("ip", "netns", "add", name)
    ns = Namespace(name)
    ns.run("ip", "link", "set", "lo", "up")
    return ns


class Tap:
    """A TAP device inside a namespace, up, with the peer side's address."""

    def __init__(self, ns: Namespace, name: str, address: str):
        self.ns = ns
        self.name = name
        self.address = address  # CIDR form, e.g. 192.168.77.1/24

    @property
    def ip(self) -> str:
        return self.address.split("/")[0]


def make_tap(ns: Namespace, name: str = "smtap0", address: str = "192.168.77.1/24") -> Tap:
    ns.run("ip", "tuntap", "add", "dev", name, "mode", "tap")
    ns.run("ip", "addr", "add", address, "dev", name)
    ns.run("ip", "link", "set", name, "up")
    return Tap(ns, name, address)


@pytest.fixture
def netns():
    """A fresh network namespace, deleted (with what runs in it) afterwards."""
    ns = make_namespace()
    try:
        yield ns
    finally:
        ns.close()


@pytest.fixture
def tap(netns):
    """A TAP device in the test's namespace with address 192.168.77.1/24."""
    return make_tap(netns)


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls `predicate` until it answers true, for at most `timeout`
    seconds (every wait in a test is bounded)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


# ---- A firmware image on the board ------------------------------------------------


class ControlClient:
    """One connection to a board's control socket: a command line out, one
    reply line back."""

    def __init__(self, path, timeout=10.0):
        import socket

        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.settimeout(timeout)
                self.sock.connect(str(path))
                break
            except (FileNotFoundError, ConnectionRefusedError, BlockingIOError):
                # Not there yet, or its backlog full until the board accepts.
                self.sock.close()
                if time.monotonic() >= deadline:
                    raise AssertionError(f"no control socket at {path} within {timeout}s")
                time.sleep(0.05)
        self._buf = b""

    def command(self, line):
        self.sock.sendall(line.encode() + b"\n")
        return self.reply(line)

    def reply(self, line=""):
        """The next reply line (to `line`, for the message should the
        socket close first)."""
        while b"\n" not in self._buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError(f"the control socket closed while waiting for the reply to {line!r}")
            self._buf += chunk
        reply, self._buf = self._buf.split(b"\n", 1)
        return reply.decode()

    def ok(self, line):
        """The reply's text after "ok"; fails on an error reply."""
        reply = self.command(line)
        assert reply == "ok" or reply.startswith("ok "), f"{line!r} answered {reply!r}"
        return reply[3:]

    def counters(self):
        return dict(item.split("=", 1) for item in self.ok("counters").split())

    def close(self):
        self.sock.close()


class BoardProcess:
    """A firmware image started with its console on pipes: what it sends on
    the console is kept byte for byte, its status output (standard error)
    line by line; waits for either are bounded."""

    def __init__(self, argv, ns=None, cwd=None):
        self.argv = [str(a) for a in argv]
        self.ns = ns
        self.cwd = cwd
        self.proc = None
        self._console = bytearray()
        self._status = []
        self._pumps_done = 0  # console and status readers that reached the end
        self._cond = threading.Condition()

    def start(self):
        kw = dict(stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.cwd)
        if self.ns is not None:
            self.proc = self.ns.spawn(*self.argv, **kw)
        else:
            self.proc = subprocess.Popen(self.argv, **kw)
        threading.Thread(target=self._pump_console, daemon=True).start()
        threading.Thread(target=self._pump_status, daemon=True).start()
        return self

    def _pump_console(self):
        for chunk in iter(lambda: self.proc.stdout.read1(4096), b""):
            with self._cond:
                self._console += chunk
                self._cond.notify_all()
        with self._cond:
            self._pumps_done += 1
            self._cond.notify_all()

    def _pump_status(self):
        for raw in iter(self.proc.stderr.readline, b""):
            with self._cond:
                self._status.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self._cond.notify_all()
        with self._cond:
            self._pumps_done += 1
            self._cond.notify_all()

    def console(self):
        with self._cond:
            return bytes(self._console)

    def status(self):
        with self._cond:
            return list(self._status)

    def _wait(self, found, timeout, what):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                value = found()
                if value is not None:
                    return value
                remaining = deadline - time.monotonic()
                # A board that has exited is given up on only once all it
                # wrote has been read.
                if remaining <= 0 or (self.proc.poll() is not None and self._pumps_done == 2):
                    tail_console = bytes(self._console[-1500:]).decode("utf-8", "replace")
                    tail_status = "\n".join(self._status[-30:])
                    state = "running" if self.proc.poll() is None else f"exited with {self.proc.returncode}"
                    raise AssertionError(
                        f"no {what} within {timeout}s (board {state})\n--- console:\n{tail_console}\n"
                        f"--- status:\n{tail_status}")
                self._cond.wait(min(remaining, 0.2))

    def wait_console(self, text, timeout=20.0, start=0):
        """Waits for `text` (bytes or str) on the console at or after offset
        `start`; answers the offset just past it."""
        needle = text.encode() if isinstance(text, str) else text

        def found():
            at = self._console.find(needle, start)
            return None if at < 0 else at + len(needle)

        return self._wait(found, timeout, f"console text {needle!r}")

    def wait_status(self, text, timeout=20.0, start=0):
        """Waits for a status line containing `text`, at or after line
        `start`; answers the index just past it."""

        def found():
            for i in range(start, len(self._status)):
                if text in self._status[i]:
                    return i + 1
            return None

        return self._wait(found, timeout, f"status line with {text!r}")

    def type(self, text, timeout=10.0):
        """Types a command line on the console a character at a time, each
        once the command processor has echoed the one before: the firmware
        polls its UART, and a paste into a busy loop overruns the 4-byte
        receive FIFO as it would on the board. The line's last character
        (its Enter) is not waited for: the caller waits for what it does."""
        data = text.encode()
        for i, c in enumerate(data):
            at = len(self.console())
            self.proc.stdin.write(bytes([c]))
            self.proc.stdin.flush()
            if i + 1 < len(data):
                self.wait_console(bytes([c]), timeout=timeout, start=at)

    def wait_exit(self, timeout=30.0):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc is not None:
            stop_process(self.proc)


def wait_wifi_joined(control_path, timeout=20.0):
    """For a Wi-Fi image: waits until its module has joined the simulated
    access point (the module's connection state 3 in the control socket's
    counters); before that the access point carries nothing to the board."""
    control = ControlClient(control_path)
    try:
        wait_for(lambda: control.counters().get("state") == "3", timeout=timeout,
                 what="the Wi-Fi module to join its access point")
    finally:
        control.close()


def demo_image() -> Path:
    """The demo page image the build packs from web/; skips without it."""
    image = build_dir() / "web" / "demo.nvpk"
    if not image.is_file():
        pytest.skip(f"the demo page image is not built ({image})")
    return image


@pytest.fixture
def board_processes():
    """Starts firmware images (BoardProcess arguments) and stops every one
    of them when the test ends, however it ends."""
    started = []

    def start(argv, **kw):
        board = BoardProcess(argv, **kw).start()
        started.append(board)
        return board

    yield start
    for b in started:
        b.stop()
