# ctest-cost: 13
"""The Ethernet image against the Linux kernel's stack through a TAP device
in a network namespace of the test's own: ARP resolution by arping, ping of
every size up to a full frame answered with the very bytes sent, fragments
and broadcast pings left unanswered.

A frame that must get no answer is followed by a sentinel: an echo request
with an identifier of its own. The board handles frames in the order they
arrive, so what it sent before the sentinel's reply is its whole answer to
the frame, however loaded the machine; the drop counters read back on the
control socket tell which check refused it.

The board gets a static address from a settings file (the DHCP client is
not in the image yet) and a factory hardware address from the command line,
so both are known in advance.
"""

import json
import re

import pytest

import conftest

BOARD_IP = "192.168.77.2"
BOARD_MAC = "02:00:00:77:00:02"
PEER_CIDR = "192.168.77.1/24"
PEER_IP = "192.168.77.1"
SUBNET_BROADCAST = "192.168.77.255"
TAP = "smtap0"
READY_LINE = "New IP Address is: " + BOARD_IP


class Board:
    """A product image (rondelk, or the Wi-Fi image rondelk_wifi on its
    simulated access point) on the namespace's TAP device, console on
    pipes."""

    def __init__(self, ns, workdir, image="rondelk"):
        self.ns = ns
        self.workdir = workdir
        self.image = image
        self.process = None
        self.control = workdir / "control.sock"

    def start(self, timeout=30.0):
        settings = self.workdir / "board-settings.txt"
        settings.write_text(
            "# the board at a fixed address, no DHCP\n"
            f"test.static_address = {BOARD_IP}/24\n"
            f"test.static_gateway = {PEER_IP}\n")
        argv = [conftest.find_binary(self.image), "--net", f"tap:{TAP}", "--settings", settings,
                "--mac", BOARD_MAC, "--console", "pipe", "--time", "live", "--control", self.control]
        self.process = conftest.BoardProcess(argv, ns=self.ns).start()
        self.process.wait_console(READY_LINE, timeout=timeout)
        if self.image.endswith("_wifi"):
            conftest.wait_wifi_joined(self.control, timeout=timeout)

    def assert_healthy(self):
        assert self.process.proc.poll() is None, "the board is still running"
        console = self.process.console().decode("utf-8", "replace")
        assert "SYS_ASSERT" not in console and "xception" not in console, console[-2000:]

    def close(self):
        if self.process is not None:
            self.process.stop()


def start_network_and_board(tmp_path_factory, image="rondelk"):
    """A namespace with the TAP device, the board on it, and a permanent
    neighbour entry for the board so the kernel never asks for it by itself
    (every frame the board sends is then an answer to the test, but the Wi-Fi
    image's periodic gratuitous ARP)."""
    ns = conftest.make_namespace()
    board = None
    try:
        conftest.make_tap(ns, TAP, PEER_CIDR)
        ns.run("sysctl", "-q", "-w", f"net.ipv6.conf.{TAP}.disable_ipv6=1")
        board = Board(ns, tmp_path_factory.mktemp("board"), image)
        board.start()
        # The link poll runs every 100 ms: the board answers once it has seen
        # the link come up.
        r = ns.run("arping", "-c", "1", "-w", "10", "-I", TAP, BOARD_IP, check=False, timeout=20)
        assert r.returncode == 0, f"the board never answered ARP:\n{r.stdout}{r.stderr}"
        ns.run("ip", "neigh", "replace", BOARD_IP, "lladdr", BOARD_MAC, "dev", TAP, "nud", "permanent")
        return ns, board
    except BaseException:
        if board is not None:
            board.close()
        ns.close()
        raise


@pytest.fixture(scope="module")
def net(tmp_path_factory):
    ns, board = start_network_and_board(tmp_path_factory)
    try:
        yield ns, board
    finally:
        board.close()
        ns.close()


def ping(ns, *args, count=1, timeout=20):
    return ns.run("ping", "-n", "-c", str(count), "-W", "2", "-i", "0.2", *args,
                  check=False, timeout=timeout)


def received(output):
    m = re.search(r"(\d+) received", output)
    return int(m.group(1)) if m else 0


# A scapy run inside the namespace: the code gets iface, board MAC, board IP,
# the board's control socket and the extra arguments in sys.argv and prints
# one JSON document last.
SCAPY_PRELUDE = r"""
import itertools, json, random, socket, struct, sys, time
from scapy.all import conf, get_if_addr, get_if_hwaddr, Ether, IP, ICMP, Raw, srp1
from scapy.utils import checksum  # the Internet checksum (RFC 1071), scapy's own
conf.verb = 0
iface, board_mac, board_ip, control_path = sys.argv[1:5]
args = sys.argv[5:]
me_mac = get_if_hwaddr(iface)
me_ip = get_if_addr(iface)
BOARD_MAC_BYTES = bytes(int(x, 16) for x in board_mac.split(":"))
PACKET_OUTGOING = 4

def open_wire():
    # Every frame on the TAP device, queued from now on: nothing the board
    # sends after this can be missed, however late it comes.
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    s.bind((iface, 0))
    return s

_sentinels = itertools.count(0x7000)

def sentinel_reply_to(frame, ident):
    if len(frame) < 14 + 20 + 8 or frame[12:14] != b"\x08\x00" or frame[23] != 1:
        return False
    at = 14 + (frame[14] & 0x0F) * 4
    return len(frame) >= at + 8 and frame[at] == 0 and struct.unpack_from("!H", frame, at + 4)[0] == ident

BOARD_IP_BYTES = bytes(int(x) for x in board_ip.split("."))

def gratuitous_arp(frame):
    # The board's request for its own address, which the Wi-Fi image sends
    # every few seconds on its own: no answer to anything.
    return (len(frame) >= 42 and frame[12:14] == b"\x08\x06" and frame[20:22] == b"\x00\x01" and
            frame[28:32] == BOARD_IP_BYTES and frame[38:42] == BOARD_IP_BYTES)

def board_answer(wire, send=(), run=None, timeout=20.0):
    # Sends the frames (or runs `run`, which makes the kernel send them),
    # then the sentinel: an echo request with an identifier of its own.
    # Answers the frames the board sent before the sentinel's reply, or
    # None when that reply never came.
    for f in send:
        wire.send(f)
    if run is not None:
        run()
    ident = next(_sentinels)
    wire.send(bytes(Ether(dst=board_mac, src=me_mac) / IP(src=me_ip, dst=board_ip) /
                    ICMP(id=ident, seq=1) / Raw(b"sentinel")))
    got = []
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        wire.settimeout(left)
        try:
            frame, info = wire.recvfrom(65535)
        except socket.timeout:
            return None
        if info[2] == PACKET_OUTGOING or frame[6:12] != BOARD_MAC_BYTES or gratuitous_arp(frame):
            continue
        if sentinel_reply_to(frame, ident):
            return got
        got.append(frame)

def summary(frame):
    return Ether(frame).summary()

class Control:
    # The board's control socket (a file: reachable from any namespace).
    def __init__(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(20)
        self.sock.connect(control_path)
        self.buf = b""

    def command(self, line):
        self.sock.sendall(line.encode() + b"\n")
        while b"\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise SystemExit("the control socket closed")
            self.buf += chunk
        reply, self.buf = self.buf.split(b"\n", 1)
        reply = reply.decode()
        if reply != "ok" and not reply.startswith("ok "):
            raise SystemExit(f"{line!r} answered {reply!r}")
        return reply[3:]

    def drops(self):
        # The stack's drop counters and the controller's own (a frame its
        # receive filter refuses never reaches the stack).
        found = {k: int(v) for k, v in (item.split("=") for item in self.command("drops").split())}
        for item in self.command("counters").split():
            k, v = item.split("=")
            if k.startswith("rx_dropped_"):
                found[k] = int(v)
        return found

def moved(before, after):
    return {k: after[k] - before[k] for k in after if after[k] != before[k]}

def ip_payload(rep):
    # The IP datagram's upper-layer bytes, without the frame's padding.
    raw = bytes(rep[IP])
    return raw[rep[IP].ihl * 4:rep[IP].len]
"""


def scapy(ns, board, code, *args, timeout=120):
    r = ns.run("/usr/bin/python3", "-c", SCAPY_PRELUDE + code, TAP, BOARD_MAC, BOARD_IP, board.control,
               *[str(a) for a in args], check=False, timeout=timeout)
    assert r.returncode == 0, f"scapy run failed:\n{r.stdout}\n{r.stderr}"
    return json.loads(r.stdout.strip().splitlines()[-1])


ECHO_EXACT = r"""
out = []
for i, size in enumerate(int(a) for a in args):
    # Bytes no pattern would give, the same on every run (seeded by size).
    data = random.Random(size).randbytes(size)
    req = Ether(dst=board_mac) / IP(dst=board_ip) / ICMP(id=0x5a5a, seq=i + 1) / Raw(data)
    rep = srp1(req, iface=iface, timeout=3)
    if rep is None or ICMP not in rep:
        out.append({"size": size, "reply": False})
        continue
    icmp = rep[ICMP]
    wire = ip_payload(rep)
    payload = wire[8:]
    out.append({
        "size": size, "reply": True, "type": icmp.type, "code": icmp.code,
        "id": icmp.id, "seq": icmp.seq, "same": payload == data, "len": len(payload),
        "src": rep[IP].src, "checksum_ok": checksum(wire) == 0,
    })
print(json.dumps(out))
"""


def test_arping_resolves_the_board(net):
    ns, board = net
    r = ns.run("arping", "-c", "3", "-w", "5", "-I", TAP, BOARD_IP, check=False, timeout=15)
    assert r.returncode == 0, r.stdout + r.stderr
    replies = re.findall(r"reply from 192\.168\.77\.2 \[([0-9A-Fa-f:]+)\]", r.stdout)
    assert len(replies) == 3, r.stdout
    assert {m.lower() for m in replies} == {BOARD_MAC}
    board.assert_healthy()


@pytest.mark.parametrize("size", [0, 56, 57, 1472])
def test_ping_of_each_size_is_answered(net, size):
    ns, board = net
    r = ping(ns, "-s", str(size), "-p", "a55a0ff0", BOARD_IP, count=3)
    assert received(r.stdout) == 3, r.stdout + r.stderr
    # ping checks the bytes it sent came back; it says so when they did not.
    assert "wrong data" not in r.stdout
    assert "DUP!" not in r.stdout
    board.assert_healthy()


def test_replies_carry_the_very_bytes_sent(net):
    ns, board = net
    sizes = [0, 1, 56, 57, 1000, 1472]
    results = scapy(ns, board, ECHO_EXACT, *sizes)
    for res in results:
        assert res["reply"], f"no reply to a {res['size']}-byte echo"
        assert (res["type"], res["code"]) == (0, 0)
        assert (res["id"], res["seq"]) == (0x5A5A, sizes.index(res["size"]) + 1)
        assert res["same"] and res["len"] == res["size"], res
        assert res["src"] == BOARD_IP
        assert res["checksum_ok"], res
    board.assert_healthy()


# The kernel's own ping sends what the board must not answer; the sentinel
# after it closes the board's answer.
KERNEL_PING_UNANSWERED = r"""
import subprocess
wire = open_wire()
ctl = Control()
before = ctl.drops()
ping = []
answer = board_answer(wire, run=lambda: ping.append(subprocess.run(
    ["ping", "-n", "-c", "2", "-i", "0.2", "-W", "0.2", *args], capture_output=True, text=True, timeout=30)))
print(json.dumps({"answer": None if answer is None else [summary(f) for f in answer],
                  "moved": moved(before, ctl.drops()), "ping": ping[0].stdout}))
"""


def test_a_fragmented_ping_gets_no_reply_and_the_next_one_does(net):
    ns, board = net
    # 1473 bytes of data do not fit one 1500-byte frame: Linux sends two
    # fragments for each of the two pings, and the board reassembles
    # nothing. The sentinel behind them is answered.
    r = scapy(ns, board, KERNEL_PING_UNANSWERED, "-M", "dont", "-s", "1473", BOARD_IP)
    assert r["answer"] == [], r
    assert r["moved"] == {"ipv4_fragment": 4}, r
    board.assert_healthy()


def test_a_ping_with_ip_options_is_answered(net):
    ns, board = net
    r = ping(ns, "-R", BOARD_IP)
    assert received(r.stdout) == 1, r.stdout + r.stderr
    board.assert_healthy()


NO_REPLY_TO_GROUP_ECHOES = r"""
frames = [bytes(Ether(dst=dst_mac, src=me_mac) / IP(src=me_ip, dst=dst_ip) / ICMP(id=7, seq=1) / Raw(b"x" * 32))
          for dst_mac, dst_ip in [("ff:ff:ff:ff:ff:ff", "255.255.255.255"),
                                  ("ff:ff:ff:ff:ff:ff", "192.168.77.255"),
                                  ("01:00:5e:00:00:01", "224.0.0.1")]]
wire = open_wire()
ctl = Control()
before = ctl.drops()
answer = board_answer(wire, send=frames)
print(json.dumps({"answer": None if answer is None else [summary(f) for f in answer],
                  "moved": moved(before, ctl.drops())}))
"""


def test_a_broadcast_ping_is_ignored(net):
    ns, board = net
    # The kernel's broadcast ping (two of them), then echo requests to the
    # limited and the directed broadcast and to a group from scapy: the
    # group's frame the controller's receive filter already refuses.
    r = scapy(ns, board, KERNEL_PING_UNANSWERED, "-b", SUBNET_BROADCAST)
    assert r["answer"] == [], r
    assert r["moved"] == {"icmp_destination": 2}, r
    r = scapy(ns, board, NO_REPLY_TO_GROUP_ECHOES)
    assert r["answer"] == [], f"the board answered a broadcast or multicast echo: {r}"
    assert r["moved"] == {"icmp_destination": 2, "rx_dropped_filter": 1}, r
    board.assert_healthy()
