"""Hostile DHCP and DNS replies from scapy at the test build dns_lab, each
one made for the board's own exchange (its transaction, its query): option
lengths past the end, options without the end option, bad option lengths,
replies without a server identifier or with an unusable address; DNS
replies with compression pointers that loop or point past the end, counts
beyond the data, names without their end, a huge RDLENGTH, a datagram
shorter than the header. None crashes the board or is taken: after the DHCP
ones it still takes a good offer in the same exchange, then leases from
dnsmasq; each DNS one fails its server at once (sooner than the client's
one-second wait) and the second server, dnsmasq, answers.
"""

import json
import subprocess

import pytest

import conftest
import lan

FAKE = "192.168.77.9"  # the scapy server's address, on the TAP device
SENTINEL_ADDRESS = "192.168.77.77"

PRELUDE = r"""
import json, struct, sys, time
from scapy.all import AsyncSniffer, Ether, IP, UDP, Raw, conf, get_if_hwaddr, sendp, sniff
conf.verb = 0
iface, board_mac, fake = sys.argv[1:4]
me = get_if_hwaddr(iface)

def ip4(s):
    return bytes(int(x) for x in s.split("."))

def opt(code, value):
    return bytes([code, len(value)]) + value
"""

DHCP_SCRIPT = PRELUDE + r"""
sentinel = sys.argv[4]
mask, router, server = ip4("255.255.255.0"), ip4("192.168.77.1"), ip4(fake)
offer, sid = opt(53, b"\x02"), opt(54, server)

def message(xid, options, yiaddr=sentinel, op=2, size=300):
    m = bytes([op, 1, 6, 0]) + xid + bytes(8) + ip4(yiaddr) + server + bytes(4)
    m += bytes.fromhex(board_mac.replace(":", "")) + bytes(10) + bytes(192) + bytes([99, 130, 83, 99]) + options
    return m + bytes(max(0, size - len(m)))

# (what, options, yiaddr, op, size: 0 = the options end the datagram)
CASES = [
    ("an option length past the end", offer + sid + bytes([1, 200]) + mask, sentinel, 2, 0),
    ("no end option", offer + sid + opt(1, mask) + opt(3, router), sentinel, 2, 0),
    ("a code without its length", offer + sid + bytes([1]), sentinel, 2, 0),
    ("a mask of length 5", offer + sid + opt(1, mask + b"\0") + b"\xff", sentinel, 2, 300),
    ("a message type of length 0", opt(53, b"") + sid + b"\xff", sentinel, 2, 300),
    ("a router of length 0", offer + sid + opt(3, b"") + b"\xff", sentinel, 2, 300),
    ("a lease option running out", offer + sid + bytes([51, 255]) + bytes(20), sentinel, 2, 0),
    ("no server identifier", offer + opt(1, mask) + b"\xff", sentinel, 2, 300),
    ("yiaddr 255.255.255.255", offer + sid + opt(1, mask) + b"\xff", "255.255.255.255", 2, 300),
    ("yiaddr 0.0.0.0", offer + sid + opt(1, mask) + b"\xff", "0.0.0.0", 2, 300),
    ("1400 bytes of pads", bytes(1160), sentinel, 2, 0),
    ("a truncated fixed part", b"", sentinel, 2, -100),
    ("a BOOTREQUEST", offer + sid + opt(1, mask) + b"\xff", sentinel, 1, 300),
]

def is_discover(p):
    return UDP in p and p[UDP].dport == 67 and bytes(p[UDP].payload)[240:243] == b"\x35\x01\x01"

print("ready", flush=True)
d = sniff(iface=iface, count=1, timeout=60, lfilter=is_discover)
if not d:
    print(json.dumps({"error": "no discovery"}))
    sys.exit(0)
xid = bytes(d[0][UDP].payload)[4:8]

def send(payload):
    sendp(Ether(src=me, dst="ff:ff:ff:ff:ff:ff") / IP(src=fake, dst="255.255.255.255") /
          UDP(sport=67, dport=68) / Raw(payload), iface=iface)

def is_request(p):
    if UDP not in p or p[UDP].dport != 67:
        return False
    b = bytes(p[UDP].payload)
    return b[4:8] == xid and b"\x35\x01\x03" in b[240:] and b"\x32\x04" + ip4(sentinel) in b[240:]

watch = AsyncSniffer(iface=iface, lfilter=is_request, count=1)
watch.start()
time.sleep(0.5)  # the sniffer is up
for what, options, yiaddr, op, size in CASES:
    m = message(xid, options, yiaddr, op, 0)
    if size > 0:
        m += bytes(max(0, size - len(m)))
    elif size < 0:
        m = m[:-size]
    send(m)
send(message(xid, offer + sid + opt(1, mask) + opt(3, router) + b"\xff"))
watch.join(timeout=10)
print(json.dumps({"cases": len(CASES), "request": bool(watch.results)}))
"""

DNS_SCRIPT = PRELUDE + r"""
answer = ip4("192.0.2.66")

def rr(owner, rtype, data, rdlen=None):
    return owner + struct.pack("!HHIH", rtype, 1, 60, len(data) if rdlen is None else rdlen) + data

def header(qid, qd, an, ns=0, ar=0):
    return struct.pack("!HHHHHH", qid, 0x8180, qd, an, ns, ar)

PTR = b"\xc0\x0c"  # the question's name
# Each builds the reply from the query's id and question (name, type, class).
CASES = [
    ("a pointer to itself", lambda i, q: header(i, 1, 1) + q + rr(struct.pack("!H", 0xC000 | (12 + len(q))), 1, answer)),
    ("a pointer into the header", lambda i, q: header(i, 1, 1) + q + rr(b"\xc0\x02", 1, answer)),
    ("a pointer past the end", lambda i, q: header(i, 1, 1) + q + rr(b"\xc3\xff", 1, answer)),
    ("answers beyond the data", lambda i, q: header(i, 1, 65535) + q + rr(b"\x05other\x00", 1, answer)),
    ("questions beyond the data", lambda i, q: header(i, 65535, 1) + q + rr(PTR, 1, answer)),
    ("a name without its end", lambda i, q: header(i, 1, 1) + q + b"\x05board\x03lab"),
    ("a huge RDLENGTH", lambda i, q: header(i, 1, 1) + q + rr(PTR, 1, answer, 0xFFFF)),
    ("a datagram of 11 bytes", lambda i, q: header(i, 1, 1)[:11]),
    ("a reserved label type", lambda i, q: header(i, 1, 1) + q + rr(b"\x80\x00", 1, answer)),
    ("glue only", lambda i, q: header(i, 1, 0, 0, 1) + q + rr(PTR, 1, answer)),
]

# One sniffer answers each query to the scapy server at once with the next
# case, and notes when the board turns to the second server.
replied = []    # when each case went out
fallbacks = []  # when the board asked the second server after it

def on_packet(p):
    if UDP not in p or IP not in p or p[UDP].dport != 53:
        return
    if p[IP].dst == fake and len(replied) < len(CASES):
        payload = bytes(p[UDP].payload)
        qid = struct.unpack("!H", payload[:2])[0]
        reply = CASES[len(replied)][1](qid, payload[12:])
        replied.append(time.time())
        sendp(Ether(src=me, dst=p[Ether].src) / IP(src=fake, dst=p[IP].src) /
              UDP(sport=53, dport=p[UDP].sport) / Raw(reply), iface=iface)
    elif p[IP].dst == "192.168.77.1" and len(fallbacks) < len(replied):
        fallbacks.append(float(p.time))

sniffer = AsyncSniffer(iface=iface, prn=on_packet, store=False)
sniffer.start()
time.sleep(0.5)
print("ready", flush=True)
deadline = time.time() + 120
while len(fallbacks) < len(CASES) and time.time() < deadline:
    time.sleep(0.05)
sniffer.stop()
gaps = [f - r for r, f in zip(replied, fallbacks)]
print(json.dumps({"cases": [w for w, _ in CASES], "gaps": gaps}))
"""


def scapy_job(ns, script, *args):
    proc = ns.spawn("/usr/bin/python3", "-c", script, lan.TAP, lan.BOARD_MAC, FAKE, *map(str, args),
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = lan.Lines(proc.stdout, "scapy")
    out.wait(r"^ready$", timeout=60)
    return proc, out


def result(proc, out, timeout=120):
    proc.wait(timeout=timeout)
    lines = [line for _, line in out.lines() if line.startswith("{")]
    assert lines, f"scapy printed no result:\n{out.text()}\n{proc.stderr.read().decode()}"
    return json.loads(lines[-1])


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    workdir = tmp_path_factory.mktemp("hostile")
    ns = lan.make_network()
    board = None
    try:
        ns.run("ip", "addr", "add", f"{FAKE}/24", "dev", lan.TAP)
        board = lan.start_board(ns, image="dns_lab", control=workdir / "control.sock")
        yield ns, board, workdir
    finally:
        if board is not None:
            board.stop()
        ns.close()


# Which check refuses each DHCP case of DHCP_SCRIPT, in its order; a reply
# shorter than 250 bytes is not read at all.
DHCP_DROPS = ["dhcp_short", "dhcp_short", "dhcp_short", "dhcp_option_length", "dhcp_option_length",
              "dhcp_option_length", "dhcp_short", "dhcp_no_server_id", "dhcp_bad_address", "dhcp_bad_address",
              "dhcp_short", None, "dhcp_not_reply"]
DNS_DROPS = ["dns_malformed"] * 9 + ["dns_no_answer"]


def drops(control):
    client = conftest.ControlClient(control)
    try:
        return {k: int(v) for k, v in (item.split("=", 1) for item in client.ok("drops").split())}
    finally:
        client.close()


def moved(before, after):
    return {k: after[k] - before.get(k, 0) for k in after if after[k] != before.get(k, 0)}


def expected(names):
    out = {}
    for n in names:
        if n is not None:
            out[n] = out.get(n, 0) + 1
    return out


def test_hostile_dhcp_replies_are_refused_and_the_board_leases_after_them(lab):
    ns, board, workdir = lab
    before = drops(workdir / "control.sock")
    proc, out = scapy_job(ns, DHCP_SCRIPT, SENTINEL_ADDRESS)
    r = result(proc, out)
    assert moved(before, drops(workdir / "control.sock")) == expected(DHCP_DROPS)
    assert "error" not in r, r
    assert r["request"], "after the hostile replies the good offer of the same exchange was taken"
    lan.assert_healthy(board)
    assert b"New IP Address" not in board.console(), "no hostile reply gave an address"

    # Its request is never answered; the next discovery meets dnsmasq, whose
    # first DNS server is the scapy one (next test).
    lan.Dnsmasq(ns, workdir, "--dhcp-option=option:router,192.168.77.1",
                f"--dhcp-option=option:dns-server,{FAKE},192.168.77.1", "--local=/test/",
                "--address=/board-lab.test/192.0.2.77")
    address, _ = lan.wait_lease(board)
    assert address.startswith("192.168.77.")


def test_hostile_dns_replies_fail_their_server_at_once_and_the_second_answers(lab):
    ns, board, workdir = lab
    assert b"New IP Address is: 192.168.77." in board.console(), "leased by the test before"
    before = drops(workdir / "control.sock")
    proc, out = scapy_job(ns, DNS_SCRIPT)
    cases = len(DNS_DROPS)
    for _ in range(cases):
        start = len(board.console())
        lan.type_line(board, "dnslab board-lab.test")
        at = board.wait_console(b"lab: board-lab.test ", timeout=15, start=start)
        end = board.wait_console(b"\r\n", timeout=5, start=at)
        assert board.console()[at:end] == b"is 192.0.2.77\r\n", board.console()[start:end]
    r = result(proc, out)
    dns = {k: v for k, v in moved(before, drops(workdir / "control.sock")).items() if k.startswith("dns_")}
    assert dns == expected(DNS_DROPS)
    assert len(r["gaps"]) == cases, r
    for what, gap in zip(r["cases"], r["gaps"]):
        # The client waits more than a second for a reply: a fall-back that
        # soon came from judging the hostile one.
        assert gap is not None and gap < 0.9, f"{what}: {gap}"
    lan.assert_healthy(board)
    # Still bound and still resolving.
    assert board.console().count(b"New IP Address is:") == 1
