"""The discovery announcement of the firmware images, on a TAP device in
the test's namespace with dnsmasq giving the board its lease: the lease
sends one record, and a discovery tool's "D" to port 30303 from port 30303
is answered by exactly one record on the subnet broadcast, which a UDP
client on port 30303 receives; a "d", a "D" from another port get none.
The record is 44 bytes from the Ethernet image, 43 from the Wi-Fi image
(its driver's name is one character shorter); both images take the same
tests. The renewal has a file of its own (test_announce_renewal.py).

What the board sends for a request is decided by order: the board handles
frames in order and one UDP datagram per pass, so a sentinel echo request
behind the request's datagram is answered only after the pass that served
it (and its record) is over; for an event of the DHCP client, which the
board acts on in the pass after the one that took the reply, a datagram the
board ignores goes between the reply and the sentinel.
"""

import json
import signal
import socket
import subprocess

import pytest

import conftest
import lan
import test_ping

ANNOUNCE_PORT = 30303
SUBNET_BROADCAST = "192.168.77.255"
# The image's application tasks run beside the announcement. Here their two
# services are dotted addresses of the subnet that nobody holds: the tasks
# ask for them by ARP, get no answer and time out, so that nothing comes
# to the board for them (no DNS reply or TCP segment between the frames
# whose order a test decides) and the board sends nothing for them but
# those ARP requests, which are left out of what it sent.
NOBODYS = ("192.168.77.250", "192.168.77.251")
TASKS_SETTINGS = ("--setting", f"cloud.host={NOBODYS[0]}", "--setting", f"weather.host={NOBODYS[1]}")


# (image, its driver's name, the record's size).
IMAGES = [("rondelk", "QEL9000", 44), ("rondelk_wifi", "WRX700", 43)]


def parse_record(payload):
    """The record's fields, or None when it is not one: a field type, the
    value and CR LF for each of the hardware address, the driver's name, the
    host name and the IPv4 address."""
    if len(payload) < 22 or payload[0] != 2 or payload[7:9] != b"\r\n" or payload[9] != 3:
        return None
    rest = payload[10:]
    mac_type, sep, rest = rest.partition(b"\r\n")
    if not sep or not rest or rest[0] != 4:
        return None
    host, sep, rest = rest[1:].partition(b"\r\n")
    if not sep or len(rest) != 7 or rest[0] != 5 or rest[5:] != b"\r\n":
        return None
    return {"mac": payload[1:7].hex(":"), "mac_type": mac_type.decode(), "host": host.decode(),
            "ip": socket.inet_ntoa(rest[1:5])}


def assert_one_record(records, image, address, mac):
    _, mac_type, size = image
    assert len(records) == 1, records
    r = records[0]
    assert (r["dst"], r["dst_mac"], r["dport"]) == (SUBNET_BROADCAST, "ff:ff:ff:ff:ff:ff", ANNOUNCE_PORT), r
    assert r["src"] == address and r["src_mac"] == mac, r
    payload = bytes.fromhex(r["payload"])
    assert len(payload) == size, r
    assert parse_record(payload) == {"mac": mac, "mac_type": mac_type, "host": "DUREDUZUR      ", "ip": address}, r


# Shared by the scripts that run in the namespace (after test_ping's
# prelude): the board's frames up to a sentinel's reply, and its records.
ANNOUNCE_PRELUDE = f"TASKS_ARP_TARGETS = {NOBODYS!r}\n" + r"""
from scapy.all import ARP, UDP, BOOTP

def set_board(mac, ip):
    global board_mac, board_ip, BOARD_MAC_BYTES
    board_mac, board_ip = mac, ip
    BOARD_MAC_BYTES = bytes(int(x, 16) for x in mac.split(":"))

def dhcp_type(e):
    if UDP not in e or BOOTP not in e:
        return 0
    opts = bytes(e[UDP].payload)[240:]
    i = 0
    while i + 1 < len(opts) and opts[i] != 255:
        if opts[i] == 0:
            i += 1
            continue
        if opts[i] == 53 and i + 2 < len(opts):
            return opts[i + 2]
        i += 2 + opts[i + 1]
    return 0

def wait_for(wire, want, timeout):
    # The first frame on the wire for which want(frame, outgoing) holds.
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        wire.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            raw, info = wire.recvfrom(65535)
        except socket.timeout:
            break
        e = Ether(raw)
        if want(e, info[2] == PACKET_OUTGOING):
            return e
    return None

def sentinel_frame(ident):
    return bytes(Ether(dst=board_mac, src=me_mac) / IP(src=me_ip, dst=board_ip) / ICMP(id=ident, seq=1) /
                 Raw(b"sentinel"))

def until_sentinel(wire, ident, timeout=20):
    # The board's frames up to the reply to sentinel `ident` (sent again
    # each second: the transmitter may be busy with a record when the first
    # comes), replies to sentinels left out; None without the reply.
    got = []
    deadline = time.monotonic() + timeout
    resend = 0
    while time.monotonic() < deadline:
        if time.monotonic() >= resend:
            wire.send(sentinel_frame(ident))
            resend = time.monotonic() + 1
        wire.settimeout(0.2)
        try:
            raw, info = wire.recvfrom(65535)
        except socket.timeout:
            continue
        if info[2] == PACKET_OUTGOING or raw[6:12] != BOARD_MAC_BYTES:
            continue
        if sentinel_reply_to(raw, ident):
            return got
        e = Ether(raw)
        if ICMP in e and e[ICMP].type == 0:
            continue
        if ARP in e and e[ARP].op == 1 and e[ARP].pdst in TASKS_ARP_TARGETS:
            continue  # the application tasks' services
        got.append(e)
    return None

def records(frames):
    out = []
    for e in frames:
        if UDP in e and e[UDP].dport == 30303:
            out.append({"src": e[IP].src, "src_mac": e.src, "dst": e[IP].dst, "dst_mac": e.dst,
                        "sport": e[UDP].sport, "dport": e[UDP].dport, "payload": bytes(e[UDP].payload).hex()})
        else:
            out.append({"other": e.summary()})
    return out

def datagram(payload, sport=30303, dst=None, dst_mac=None):
    return bytes(Ether(dst=dst_mac or board_mac, src=me_mac) / IP(src=me_ip, dst=dst or board_ip) /
                 UDP(sport=sport, dport=30303) / Raw(payload))
"""

# From before the board starts: the lease's acknowledgement on the wire,
# then a datagram the board ignores ("d" to the limited broadcast) and the
# sentinel; what the board sent up to the sentinel's reply.
THE_LEASE = ANNOUNCE_PRELUDE + r"""
wire = open_wire()
print("ready", flush=True)
ack = wait_for(wire, lambda e, out: out and dhcp_type(e) == 5, 60)
if ack is None:
    print(json.dumps({"error": "no acknowledgement"}))
    sys.exit(0)
set_board(":".join(f"{b:02x}" for b in bytes(ack[BOOTP].chaddr)[:6]), ack[BOOTP].yiaddr)
ctl = Control()
before = ctl.drops()
wire.send(datagram(b"d", dst="255.255.255.255", dst_mac="ff:ff:ff:ff:ff:ff"))
frames = until_sentinel(wire, next(_sentinels))
print(json.dumps({"mac": board_mac, "address": board_ip, "moved": moved(before, ctl.drops()),
                  "records": None if frames is None else records(frames)}))
"""

# Requests to the leased board, each with the sentinel behind it; the "D"s
# from a discovery tool's UDP socket on port 30303, which must receive the
# record itself, on the subnet broadcast.
REQUESTS = ANNOUNCE_PRELUDE + r"""
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
tool = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
tool.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
tool.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
tool.bind(("0.0.0.0", 30303))

def tool_received():
    # What the tool's socket holds from the board: payload and the address
    # the datagram was sent to.
    got = []
    tool.setblocking(False)
    while True:
        try:
            data, anc, _, sender = tool.recvmsg(2048, socket.CMSG_SPACE(12))
        except BlockingIOError:
            return got
        if sender[0] != board_ip:
            continue  # the tool's own broadcast, looped back
        to = None
        for level, kind, value in anc:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                to = socket.inet_ntoa(value[8:12])
        got.append({"payload": data.hex(), "to": to})

cases = [
    # name, how it is sent, records due, drop counters that move
    ("D from the tool", lambda: tool.sendto(b"D", (board_ip, 30303)), 1, {}),
    ("D to the subnet broadcast", lambda: tool.sendto(b"D", ("192.168.77.255", 30303)), 1, {}),
    ("D and more", lambda: tool.sendto(b"Discovery", (board_ip, 30303)), 1, {}),
    ("d", lambda: tool.sendto(b"d", (board_ip, 30303)), 0, {"announce_not_request": 1}),
    ("D from port 5000", lambda: wire.send(datagram(b"D", sport=5000)), 0, {"udp_no_socket": 1}),
]
wire = open_wire()
ctl = Control()
results = []
for name, send, due, drops in cases:
    tool_received()
    before = ctl.drops()
    send()
    frames = until_sentinel(wire, next(_sentinels))
    results.append({"name": name, "due": due, "drops": drops, "moved": moved(before, ctl.drops()),
                    "records": None if frames is None else records(frames), "tool": tool_received()})
print(json.dumps(results))
"""


def scapy_job(ns, control, script, mac=lan.BOARD_MAC, address="0.0.0.0"):
    """A scapy script run in the namespace beside the test; answers once it
    has printed "ready"."""
    proc = ns.spawn("/usr/bin/python3", "-c", test_ping.SCAPY_PRELUDE + script, lan.TAP, mac, address, control,
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = lan.Lines(proc.stdout, "scapy")
    out.wait(r"^ready$", timeout=60)
    return proc, out


def job_result(proc, out, timeout=180):
    proc.wait(timeout=timeout)
    lines = [line for _, line in out.lines() if line.startswith("{") or line.startswith("[")]
    assert lines, f"scapy printed no result:\n{out.text()}\n{proc.stderr.read().decode()}"
    r = json.loads(lines[-1])
    assert not (isinstance(r, dict) and "error" in r), r
    return r


class LeasedBoard:
    """An image leasing its address from dnsmasq in the namespace, with a
    scapy job that watched the lease."""

    def __init__(self, image, workdir):
        self.image = image
        self.workdir = workdir
        self.control = workdir / "control.sock"
        self.ns = lan.make_network()
        self.board = None
        self.dnsmasq = None

    def start(self):
        self.dnsmasq = lan.Dnsmasq(self.ns, self.workdir, "--dhcp-option=option:router,192.168.77.1")
        proc, out = scapy_job(self.ns, self.control, THE_LEASE)
        self.board = lan.start_board(self.ns, image=self.image[0], control=self.control, extra=TASKS_SETTINGS)
        self.address, _ = lan.wait_lease(self.board)
        self.lease = job_result(proc, out)
        self.mac = self.lease["mac"]
        # A permanent neighbour entry: the kernel never asks for the board by
        # itself, and its replies to the board's renewal need no ARP.
        self.ns.run("ip", "neigh", "replace", self.address, "lladdr", self.mac, "dev", lan.TAP, "nud", "permanent")

    def scapy(self, script, *args):
        r = self.ns.run("/usr/bin/python3", "-c", test_ping.SCAPY_PRELUDE + script, lan.TAP, self.mac,
                        self.address, self.control, *map(str, args), check=False, timeout=120)
        assert r.returncode == 0, f"scapy run failed:\n{r.stdout}\n{r.stderr}"
        return json.loads(r.stdout.strip().splitlines()[-1])

    @staticmethod
    def pause(proc):
        proc.send_signal(signal.SIGSTOP)

    @staticmethod
    def resume(proc):
        proc.send_signal(signal.SIGCONT)

    def close(self):
        for p in (self.board.proc if self.board else None, self.dnsmasq.proc if self.dnsmasq else None):
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGCONT)
        if self.board is not None:
            self.board.stop()
        self.ns.close()


@pytest.fixture(scope="module", params=IMAGES, ids=[i[0] for i in IMAGES])
def leased(request, tmp_path_factory):
    lb = LeasedBoard(request.param, tmp_path_factory.mktemp(request.param[0]))
    try:
        lb.start()
        yield lb
    finally:
        lb.close()


def test_the_lease_sends_one_record(leased):
    records = leased.lease["records"]
    assert records is not None, "no reply to the sentinel behind the lease"
    assert leased.lease["address"] == leased.address
    assert leased.lease["moved"] == {"announce_not_request": 1}, leased.lease
    assert_one_record(records, leased.image, leased.address, leased.mac)
    lan.assert_healthy(leased.board)


def test_requests_get_one_record_on_the_subnet_broadcast_or_none(leased):
    results = leased.scapy(REQUESTS)
    wrong = []
    for r in results:
        if r["records"] is None:
            wrong.append(f"{r['name']}: no reply to the sentinel echo behind it")
            continue
        if r["moved"] != r["drops"]:
            wrong.append(f"{r['name']}: drop counters {r['drops']} expected to move, moved {r['moved']}")
        if len(r["records"]) != r["due"]:
            wrong.append(f"{r['name']}: {r['due']} record(s) due, the board sent {r['records']}")
            continue
        if r["due"] == 1:
            try:
                assert_one_record(r["records"], leased.image, leased.address, leased.mac)
            except AssertionError as e:
                wrong.append(f"{r['name']}: {e}")
            # The tool on port 30303 has it, sent to the subnet broadcast.
            if r["tool"] != [{"payload": r["records"][0]["payload"], "to": SUBNET_BROADCAST}]:
                wrong.append(f"{r['name']}: the tool received {r['tool']}")
        elif r["tool"]:
            wrong.append(f"{r['name']}: the tool received {r['tool']}")
    assert not wrong, "\n".join(wrong)
    lan.assert_healthy(leased.board)
