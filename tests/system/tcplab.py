"""What the TCP system tests share: the tcp_lab image (tests/system/tcp_lab,
a test-only firmware with echo 7, discard 9, qotd 17 and chargen 19 and a
console-driven client; tcp_lab_wifi is the same on the Wi-Fi image's board)
on a TAP device in a namespace of the test's own, and Python run inside
that namespace as the Linux peer.

The board has a static address from a settings file and a known hardware
address; the namespace holds a permanent neighbour entry for it, so every
frame the board receives is one a test caused.
"""

import json
import re
import time

import conftest

BOARD_IP = "192.168.77.2"
BOARD_MAC = "02:00:00:77:00:02"
PEER_CIDR = "192.168.77.1/24"
PEER_IP = "192.168.77.1"
TAP = "smtap0"
READY = "tcp_lab: ready at " + BOARD_IP
ECHO, DISCARD, QOTD, CHARGEN = 7, 9, 17, 19
QUOTE = b"Segments come in order here, or they come again.\r\n"

# Wire impairments for the transfer tests, as the launcher's --impair
# takes them (sim/host/options.cpp); "clean" is the wire as it is.
IMPAIRMENTS = {
    "clean": None,
    "loss": "seed=11,loss=5%",
    "duplicate": "seed=12,duplicate=5%",
    "reorder": "seed=13,reorder=5%",
    "delay": "seed=14,delay=20ms,jitter=10ms",
    "all": "seed=15,loss=5%,duplicate=5%,reorder=5%,delay=20ms,jitter=10ms",
}


def chargen(n):
    """The first n bytes the chargen service sends (RFC 864: lines of 72
    of the 95 printing characters, each starting one further on)."""
    out = bytearray()
    line = 0
    while len(out) < n:
        out += bytes(32 + (line + j) % 95 for j in range(72)) + b"\r\n"
        line += 1
    return bytes(out[:n])


class LabBoard:
    """The tcp_lab image on the namespace's TAP device, console on pipes, a
    control socket."""

    def __init__(self, ns, workdir, impair=None, image="tcp_lab"):
        self.ns = ns
        self.image = image
        self.workdir = workdir
        self.impair = impair
        self.process = None
        self.control = None
        self.heap_at_start = None

    def start(self, timeout=30.0):
        settings = self.workdir / "board-settings.txt"
        settings.write_text(
            "# the board at a fixed address, no DHCP\n"
            f"test.static_address = {BOARD_IP}/24\n"
            f"test.static_gateway = {PEER_IP}\n")
        argv = [conftest.find_binary(self.image), "--net", f"tap:{TAP}", "--settings", settings,
                "--mac", BOARD_MAC, "--console", "pipe", "--time", "live",
                "--control", self.workdir / "control.sock", "--pcap", self.workdir / "wire.pcap"]
        if self.impair:
            argv += ["--impair", self.impair]
        self.process = conftest.BoardProcess(argv, ns=self.ns).start()
        self.process.wait_console(READY, timeout=timeout)
        if self.image.endswith("_wifi"):
            conftest.wait_wifi_joined(self.workdir / "control.sock", timeout=timeout)
        self.control = conftest.ControlClient(self.workdir / "control.sock")

    def console_text(self):
        return self.process.console().decode("utf-8", "replace")

    def command(self, line, reply, timeout=20.0):
        """Types a console command and waits for a line starting with
        `reply` after it; answers that line."""
        start = len(self.process.console())
        self.process.type(line + "\r")
        end = self.process.wait_console(reply, timeout=timeout, start=start)
        stop = self.process.wait_console("\r\n", timeout=timeout, start=end)
        return self.process.console()[end - len(reply):stop - 2].decode("utf-8", "replace")

    def stats(self):
        line = self.command("stats", "stats:")
        return {k: int(v) for k, v in re.findall(r"(\w+) (\d+)", line)}

    def wait_heap(self, value, timeout=15.0):
        """Waits until the stack heap's free bytes are back at `value`
        (connections that are closing still hold theirs)."""
        deadline = time.monotonic() + timeout
        while True:
            now = self.stats()["heap"]
            if now == value or time.monotonic() > deadline:
                return now
            time.sleep(0.2)

    def assert_healthy(self):
        assert self.process.proc.poll() is None, "the board is still running"
        console = self.console_text()
        for bad in ("SYS_ASSERT", "SYS_ERROR", "xception", "Heap allocation"):
            assert bad not in console, console[-3000:]

    def close(self):
        if self.control is not None:
            self.control.close()
        if self.process is not None:
            self.process.stop()


def start_lab(tmp_path_factory, impair=None, image="tcp_lab"):
    """A namespace with the TAP device and the lab board on it, answering
    ARP, with a permanent neighbour entry for it."""
    ns = conftest.make_namespace()
    board = None
    try:
        conftest.make_tap(ns, TAP, PEER_CIDR)
        ns.run("sysctl", "-q", "-w", f"net.ipv6.conf.{TAP}.disable_ipv6=1")
        board = LabBoard(ns, tmp_path_factory.mktemp("lab"), impair, image)
        board.start()
        r = ns.run("arping", "-c", "1", "-w", "10", "-I", TAP, BOARD_IP, check=False, timeout=20)
        assert r.returncode == 0, f"the board never answered ARP:\n{r.stdout}{r.stderr}"
        ns.run("ip", "neigh", "replace", BOARD_IP, "lladdr", BOARD_MAC, "dev", TAP, "nud", "permanent")
        board.heap_at_start = board.stats()["heap"]
        return ns, board
    except BaseException:
        if board is not None:
            board.close()
        ns.close()
        raise


# Python run in the namespace as the Linux peer: the code gets the board's
# address and the extra arguments in sys.argv and prints one JSON
# document last.
PEER_PRELUDE = r"""
import hashlib, json, os, random, select, socket, struct, sys, threading, time
board_ip = sys.argv[1]
args = sys.argv[2:]

def sha1(b):
    return hashlib.sha1(b).hexdigest()

def chargen(n):
    out = bytearray()
    line = 0
    while len(out) < n:
        out += bytes(32 + (line + j) % 95 for j in range(72)) + b"\r\n"
        line += 1
    return bytes(out[:n])

def connect(port, timeout=60, rcvbuf=None):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(timeout)
    s.connect((board_ip, port))
    return s

def tcp_len(p):
    # Payload bytes of a sniffed TCP segment, the frame's padding left out.
    from scapy.all import IP, TCP
    return p[IP].len - 4 * p[IP].ihl - 4 * p[TCP].dataofs

class Sniff:
    # Frames on the TAP device as they come (kept in .frames), from its
    # start until stop().

    def __init__(self, iface, flt):
        from scapy.all import AsyncSniffer, conf
        conf.verb = 0
        self.frames = []
        ready = threading.Event()
        self._sn = AsyncSniffer(iface=iface, store=False, filter=flt, prn=self.frames.append,
                                started_callback=ready.set)
        self._sn.start()
        if not ready.wait(10):
            raise TimeoutError("the sniffer did not start")

    def stop(self):
        self._sn.stop()
        return list(self.frames)

def recv_exact(s, n):
    out = bytearray()
    while len(out) < n:
        b = s.recv(min(65536, n - len(out)))
        if not b:
            break
        out += b
    return bytes(out)

def recv_all(s):
    out = bytearray()
    while True:
        b = s.recv(65536)
        if not b:
            return bytes(out)
        out += b

def echo(port, data, timeout=60):
    # Sends and reads at once, as the echo comes back while we send.
    s = connect(port, timeout)
    got = bytearray()
    sent = 0
    s.setblocking(False)
    deadline = time.monotonic() + timeout
    while len(got) < len(data):
        if time.monotonic() > deadline:
            raise TimeoutError(f"echo: {len(got)} of {len(data)} bytes back")
        want_w = [s] if sent < len(data) else []
        r, w, _ = select.select([s], want_w, [], 1.0)
        if w:
            sent += s.send(data[sent:sent + 4096])
        if r:
            b = s.recv(65536)
            if not b:
                break
            got += b
    s.setblocking(True)
    s.close()
    return bytes(got)
"""


def peer(ns, code, *args, timeout=120):
    """Runs Python in the namespace; answers its last line's JSON."""
    r = ns.run("/usr/bin/python3", "-c", PEER_PRELUDE + code, BOARD_IP, *[str(a) for a in args],
               check=False, timeout=timeout)
    assert r.returncode == 0, f"the peer failed:\n{r.stdout}\n{r.stderr}"
    return json.loads(r.stdout.strip().splitlines()[-1])
