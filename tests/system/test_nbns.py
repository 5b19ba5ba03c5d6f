"""The NetBIOS name service of each product image (the Ethernet image, and
the Wi-Fi image through its simulated access point) against nmblookup and
hostile queries from scapy, on a TAP device in the test's namespace (the
board at 192.168.77.2/24 from a settings file), and through the port that
user-mode networking forwards to it.

nmblookup finds the board by unicast and by broadcast. Each scapy query is
followed by a sentinel echo request: the board handles frames in order, so
what it sent before the sentinel's reply is its whole answer to the query;
the control socket's drop counters say which check left a question
unanswered.
"""

import socket
import struct

import pytest

import conftest
import test_ping
from test_ping import BOARD_IP, TAP, scapy


IMAGES = ["rondelk", "rondelk_wifi"]


@pytest.fixture(scope="module", params=IMAGES)
def net(tmp_path_factory, request):
    ns, board = test_ping.start_network_and_board(tmp_path_factory, request.param)
    try:
        yield ns, board
    finally:
        board.close()
        ns.close()


def nmblookup(ns, *args):
    r = ns.run("nmblookup", *args, check=False, timeout=30)
    return r.returncode, r.stdout + r.stderr


@pytest.mark.parametrize("how", [("-U", BOARD_IP), ("-B", test_ping.SUBNET_BROADCAST), ()],
                         ids=["unicast", "directed broadcast", "broadcast"])
def test_nmblookup_finds_the_board_by_its_name(net, how):
    ns, board = net
    rc, out = nmblookup(ns, *how, "DUREDUZUR#00")
    assert rc == 0, out
    assert f"{BOARD_IP} DUREDUZUR<00>" in out, out
    board.assert_healthy()


def test_nmblookup_of_another_name_finds_nothing(net):
    ns, board = net
    rc, out = nmblookup(ns, "-U", BOARD_IP, "OTHERBOARD#00")
    assert rc != 0 and "failed to find name OTHERBOARD" in out, out
    board.assert_healthy()


# Runs in the namespace: each query from scapy, then the sentinel; prints
# per case the board's answers and the drop counters that moved.
HOSTILE_QUERIES = r"""
from scapy.all import UDP

def enc(text, suffix=0):
    n = text.ljust(15)[:15].encode() + bytes([suffix])
    return bytes(b for c in n for b in (65 + (c >> 4), 65 + (c & 15)))

def qname(label, scope=()):
    out = bytes([len(label)]) + label
    for s in scope:
        out += bytes([len(s)]) + s
    return out + b"\0"

def question(name, qtype=0x20, qclass=1):
    return name + struct.pack("!HH", qtype, qclass)

def query(qs, count=None, flags=0x0110):
    return struct.pack("!HHHHHH", 0x4A2B, flags, len(qs) if count is None else count, 0, 0, 0) + b"".join(qs)

def frame(payload, src=None, dst=None, dst_mac=None):
    return bytes(Ether(dst=dst_mac or board_mac, src=me_mac) / IP(src=src or me_ip, dst=dst or board_ip) /
                 UDP(sport=40137, dport=137) / Raw(payload))

ours = qname(enc("DUREDUZUR"))
cases = [
    # name, frame, answers due, drop counters that move
    ("our name", frame(query([question(ours)])), 1, {}),
    ("our name to the subnet broadcast",
     frame(query([question(ours)]), dst="192.168.77.255", dst_mac="ff:ff:ff:ff:ff:ff"), 1, {}),
    ("a lower-case name", frame(query([question(qname(enc("dureduzur")))])), 0, {"nbns_unknown_name": 1}),
    ("a label of 31", frame(query([question(qname(b"A" * 31))])), 0, {"nbns_label": 1}),
    # One answer a datagram, however many of its questions ask for the board.
    ("two questions", frame(query([question(ours), question(ours)])), 1, {}),
    ("Questions 65535 with one present", frame(query([question(ours)], count=65535)), 1, {}),
    ("Questions 65535 with none present", frame(query([], count=65535)), 0, {"nbns_truncated": 1}),
    ("type 0x21", frame(query([question(ours, 0x21)])), 0, {"nbns_not_nb": 1}),
    ("a source outside the subnet", frame(query([question(ours)]), src="10.9.8.7"), 0, {"nbns_outside_subnet": 1}),
    ("a response", frame(query([question(ours)], flags=0x8500)), 0, {"nbns_not_query": 1}),
    ("our label with a scope", frame(query([question(qname(enc("DUREDUZUR"), [b"LAB"]))])), 0, {"nbns_scope": 1}),
]

def answers_before_sentinel(wire, f):
    # As board_answer, with the sentinel sent again each second (the
    # board's transmitter may still be busy with its last answer when the
    # first one comes) and its replies, to this sentinel or an earlier
    # one, left out of the answer.
    wire.send(f)
    ident = next(_sentinels)
    sentinel = bytes(Ether(dst=board_mac, src=me_mac) / IP(src=me_ip, dst=board_ip) /
                     ICMP(id=ident, seq=1) / Raw(b"sentinel"))
    got = []
    deadline = time.monotonic() + 20
    resend = 0
    while time.monotonic() < deadline:
        if time.monotonic() >= resend:
            wire.send(sentinel)
            resend = time.monotonic() + 1
        wire.settimeout(0.2)
        try:
            raw, info = wire.recvfrom(65535)
        except socket.timeout:
            continue
        if info[2] == PACKET_OUTGOING or raw[6:12] != BOARD_MAC_BYTES or gratuitous_arp(raw):
            continue
        if sentinel_reply_to(raw, ident):
            return got
        e = Ether(raw)
        if ICMP in e and e[ICMP].type == 0:
            continue
        got.append(e)
    return None

# The port the queries come from is open, as a querier's is: the kernel
# takes the answers instead of telling the board the port is closed.
querier = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
querier.bind(("0.0.0.0", 40137))
wire = open_wire()
ctl = Control()
results = []
for name, f, due, drops in cases:
    before = ctl.drops()
    answer = answers_before_sentinel(wire, f)
    out = None
    if answer is not None:
        out = []
        for e in answer:
            if UDP not in e or e[UDP].sport != 137:
                out.append({"other": e.summary()})
                continue
            p = bytes(e[UDP].payload)
            out.append({"dst": e[IP].dst, "dport": e[UDP].dport, "len": len(p),
                        "id": struct.unpack("!H", p[0:2])[0], "flags": struct.unpack("!H", p[2:4])[0],
                        "name": p[12:46].hex(), "address": socket.inet_ntoa(p[58:62])})
    results.append({"name": name, "due": due, "drops": drops, "moved": moved(before, ctl.drops()), "answer": out,
                    "ours": qname(enc("DUREDUZUR")).hex()})
print(json.dumps(results))
"""


def test_hostile_queries_get_the_right_answers_or_silence(net):
    ns, board = net
    results = scapy(ns, board, HOSTILE_QUERIES)
    wrong = []
    for r in results:
        if r["answer"] is None:
            wrong.append(f"{r['name']}: no reply to the sentinel echo behind it")
            continue
        if len(r["answer"]) != r["due"]:
            wrong.append(f"{r['name']}: {r['due']} answer(s) due, the board sent {r['answer']}")
        for a in r["answer"]:
            want = {"dst": test_ping.PEER_IP, "dport": 40137, "len": 62, "id": 0x4A2B, "flags": 0x8400,
                    "name": r["ours"], "address": BOARD_IP}
            if a != want:
                wrong.append(f"{r['name']}: answer {a}, expected {want}")
        if r["moved"] != r["drops"]:
            wrong.append(f"{r['name']}: drop counters {r['drops']} expected to move, moved {r['moved']}")
    assert not wrong, "\n".join(wrong)
    board.assert_healthy()


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("image", IMAGES)
def test_on_user_mode_networking_the_forwarded_port_reaches_the_name_service(board_processes, tmp_path, image):
    # No namespace, no privileges: slirp leases 10.0.2.15, and a query sent
    # to the host port forwarded to board port 137 comes back answered.
    names, discovery = free_udp_port(), free_udp_port()
    board = board_processes([conftest.find_binary(image), "--net", "user", "--console", "pipe", "--time", "live",
                             "--control", tmp_path / "control.sock", "--forward", f"udp:{names}:137",
                             "--forward", f"udp:{discovery}:30303"])
    board.wait_console(b"New IP Address is: 10.0.2.15\r\n", timeout=30)
    status = "\n".join(board.status())
    assert f"NetBIOS name service: udp 127.0.0.1:{names} is forwarded to board port 137" in status, status
    assert f"discovery: udp 127.0.0.1:{discovery} is forwarded to board port 30303;" in status, status

    label = bytes(b for c in b"DUREDUZUR      \0" for b in (65 + (c >> 4), 65 + (c & 15)))
    query = struct.pack("!HHHHHH", 0x1234, 0x0100, 1, 0, 0, 0) + b"\x20" + label + b"\0" + struct.pack("!HH", 0x20, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(10)
        s.sendto(query, ("127.0.0.1", names))
        answer, _ = s.recvfrom(2048)
    assert len(answer) == 62, answer
    assert answer[:4] == b"\x12\x34\x84\x00" and answer[13:45] == label, answer
    assert socket.inet_ntoa(answer[58:62]) == "10.0.2.15"
