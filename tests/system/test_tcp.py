# ctest-cost: 35
"""The board's TCP against the Linux kernel's on a TAP device: the
handshake with Linux's default options, a half-close by nc -N, a client
that never closes while others come and go, eight connections at once for
four listeners, a reader that stops (the board probes the zero window) and
resumes, and the heap back where it started.
"""

import subprocess

import pytest

import conftest
import tcplab
from tcplab import BOARD_IP, CHARGEN, ECHO, TAP


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    ns, board = tcplab.start_lab(tmp_path_factory)
    try:
        yield ns, board
    finally:
        board.close()
        ns.close()


# Sniffs the TAP device while the kernel connects with its own options;
# prints the handshake as seen on the wire.
HANDSHAKE = r"""
from scapy.all import TCP, IP
sn = Sniff(args[0], "tcp port 7")
got = echo(7, b"hello, board")
segs = [p for p in sn.stop() if TCP in p]
syn = next(p for p in segs if p[TCP].flags == "S")
synack = next(p for p in segs if p[TCP].flags == "SA")
print(json.dumps({
    "echo": got.decode(),
    "syn_options": [o[0] for o in syn[TCP].options],
    "synack_options": [[o[0], o[1]] for o in synack[TCP].options],
    "synack_ack_ok": synack[TCP].ack == syn[TCP].seq + 1,
    "synack_window": synack[TCP].window,
    "synack_src": synack[IP].src,
}))
"""


def test_the_handshake_with_linuxs_default_options(lab):
    ns, board = lab
    r = tcplab.peer(ns, HANDSHAKE, TAP)
    assert r["echo"] == "hello, board"
    # Linux offers its usual options; the board takes the MSS, and offers
    # only its own (so Linux uses neither window scaling, timestamps nor
    # selective acknowledgements with it).
    assert {"MSS", "SAckOK", "Timestamp", "WScale"} <= set(r["syn_options"])
    assert r["synack_options"] == [["MSS", 1460]]
    assert r["synack_ack_ok"]
    assert r["synack_window"] == 512
    assert r["synack_src"] == BOARD_IP
    board.assert_healthy()


def test_a_half_close_by_nc_gets_every_byte_back(lab, tmp_path):
    ns, board = lab
    data = __import__("random").Random(5).randbytes(16 * 1024)
    src = tmp_path / "data.bin"
    src.write_bytes(data)
    with open(src, "rb") as f:
        r = subprocess.run(["ip", "netns", "exec", ns.name, "nc", "-N", BOARD_IP, str(ECHO)], stdin=f,
                           capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout == data
    board.assert_healthy()


NEVER_CLOSES = r"""
# One client connects and stays; others come and go on the remaining
# listeners until the board has sent two keep-alives on the first (10 s
# and 20 s of idleness), which then still echoes.
from scapy.all import TCP
stay = connect(7, timeout=10)
port = stay.getsockname()[1]
sn = Sniff(args[0], f"tcp port {port}")
stay.sendall(b"first")
first = recv_exact(stay, 5)

def keepalives():
    # No data, one below the next sequence number, which the first echo gave.
    from_board = [p for p in list(sn.frames) if TCP in p and p[TCP].sport == 7]
    echoed = [p for p in from_board if tcp_len(p) > 0]
    if not echoed:
        return 0
    nxt = echoed[0][TCP].seq + tcp_len(echoed[0])
    return sum(1 for p in from_board if tcp_len(p) == 0 and p[TCP].flags == "A"
               and p[TCP].seq == (nxt - 1) & 0xFFFFFFFF)

others = 0
deadline = time.monotonic() + 60
while keepalives() < 2 and time.monotonic() < deadline:
    data = os.urandom(2000)
    if echo(7, data) == data:
        others += 1
    time.sleep(0.5)
stay.sendall(b"still")
later = recv_exact(stay, 5)
found = keepalives()
sn.stop()
stay.close()
print(json.dumps({"first": first.decode(), "later": later.decode(), "others": others,
                  "keepalives": found}))
"""


def test_a_client_that_never_closes_keeps_its_connection_and_the_others_are_served(lab):
    ns, board = lab
    r = tcplab.peer(ns, NEVER_CLOSES, TAP, timeout=90)
    assert r["first"] == "first"
    assert r["later"] == "still"
    assert r["others"] >= 10
    assert r["keepalives"] >= 2, "the board checked on the idle connection (Linux answered)"
    board.assert_healthy()


PARALLEL = r"""
results = [None] * 8
def one(i):
    data = random.Random(i).randbytes(8192)
    t0 = time.monotonic()
    try:
        results[i] = {"ok": echo(7, data, timeout=60) == data, "s": time.monotonic() - t0}
    except Exception as e:
        results[i] = {"ok": False, "error": repr(e)}
threads = [threading.Thread(target=one, args=(i,)) for i in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(json.dumps(results))
"""


def test_eight_connections_at_once_for_four_listeners(lab):
    ns, board = lab
    before = board.stats()["echo"]
    results = tcplab.peer(ns, PARALLEL, timeout=120)
    assert all(r["ok"] for r in results), results
    # Four at a time: the others' SYNs go unanswered (there is no backlog)
    # until a listener is free and Linux sends them again.
    assert board.stats()["echo"] - before == 8
    board.assert_healthy()


ZERO_WINDOW = r"""
# A reader with a small receive buffer stops: its window closes. The
# board probes it; the reader resumes and the stream goes on unbroken.
from scapy.all import TCP
s = connect(19, timeout=30, rcvbuf=2048)
port = s.getsockname()[1]
sn = Sniff(args[0], f"tcp port {port}")
got = bytearray(recv_exact(s, 4096))
# Stop reading until the window has been closed and probed a few times.
def zero_windows():
    return [p for p in list(sn.frames) if TCP in p and p[TCP].dport == 19 and p[TCP].window == 0]
def probes():
    return [p for p in list(sn.frames) if TCP in p and p[TCP].sport == 19 and tcp_len(p) == 1]
deadline = time.monotonic() + 20
while time.monotonic() < deadline and not (zero_windows() and len(probes()) >= 2):
    time.sleep(0.2)
closed, probed = len(zero_windows()), len(probes())
got += recv_exact(s, 65536 - len(got))
s.close()
sn.stop()
print(json.dumps({"closed": closed, "probes": probed, "ok": bytes(got) == chargen(65536)}))
"""


def test_a_reader_that_stops_and_resumes_gets_the_stream_unbroken(lab):
    ns, board = lab
    r = tcplab.peer(ns, ZERO_WINDOW, TAP, timeout=90)
    assert r["closed"] > 0, "the reader's window closed"
    assert r["probes"] >= 2, "the board probed the zero window"
    assert r["ok"]
    board.assert_healthy()


def test_the_heap_is_back_at_its_start(lab):
    ns, board = lab
    assert board.wait_heap(board.heap_at_start) == board.heap_at_start
