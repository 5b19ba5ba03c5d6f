"""A thousand connections one after another from Linux to the board's
qotd service, the ports chosen by the kernel from a range of fifty, so
that every port comes back about twenty times. The board closes first (as
its web server does) and keeps no TIME-WAIT, so a port that comes back
connects at once: no connection may wait for a SYN to be sent again,
which the kernel's own count of each connection's retransmissions shows
(a time would also count the loaded host's pauses).
"""

import pytest

import tcplab
from tcplab import QOTD, QUOTE


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    ns, board = tcplab.start_lab(tmp_path_factory)
    try:
        ns.run("sysctl", "-q", "-w", "net.ipv4.ip_local_port_range=40000 40049")
        yield ns, board
    finally:
        board.close()
        ns.close()


SEQUENTIAL = r"""
import struct
n = int(args[0])
quote = bytes.fromhex(args[1])
ports = set()
slowest = 0.0
bad = []
resent = []
t_all = time.monotonic()
for i in range(n):
    t0 = time.monotonic()
    s = socket.socket()
    s.settimeout(10)
    s.connect((board_ip, int(args[2])))
    # struct tcp_info: tcpi_total_retrans, the SYN's among them, at byte 100.
    if struct.unpack_from("I", s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104), 100)[0]:
        resent.append(i)
    ports.add(s.getsockname()[1])
    got = recv_all(s)
    s.close()
    slowest = max(slowest, time.monotonic() - t0)
    if got != quote:
        bad.append(i)
print(json.dumps({"ports": len(ports), "slowest": slowest, "bad": bad[:10], "resent": resent[:10],
                  "total": time.monotonic() - t_all}))
"""


def test_a_thousand_connections_in_a_row_with_ports_coming_back(lab):
    ns, board = lab
    before = board.stats()["qotd"]
    r = tcplab.peer(ns, SEQUENTIAL, 1000, QUOTE.hex(), QOTD, timeout=600)
    assert r["bad"] == [], f"connections that did not get the quote: {r['bad']}"
    assert r["ports"] <= 50, "the kernel's ports came from the narrow range"
    assert r["resent"] == [], f"connections whose SYN was sent again: {r['resent']} (slowest {r['slowest']:.2f} s)"
    assert board.stats()["qotd"] - before == 1000
    board.assert_healthy()
    assert board.wait_heap(board.heap_at_start) == board.heap_at_start
