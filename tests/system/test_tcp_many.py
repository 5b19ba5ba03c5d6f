"""A thousand connections one after another from Linux to the board's
qotd service, the ports chosen by the kernel from a range of fifty, so
that every port comes back about twenty times. The board closes first (as
its web server does) and keeps no TIME-WAIT, so a port that comes back
connects at once: no connection may wait for a SYN to be sent again.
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
n = int(args[0])
quote = bytes.fromhex(args[1])
ports = set()
slowest = 0.0
bad = []
t_all = time.monotonic()
for i in range(n):
    t0 = time.monotonic()
    s = socket.socket()
    s.settimeout(10)
    s.connect((board_ip, int(args[2])))
    ports.add(s.getsockname()[1])
    got = recv_all(s)
    s.close()
    slowest = max(slowest, time.monotonic() - t0)
    if got != quote:
        bad.append(i)
print(json.dumps({"ports": len(ports), "slowest": slowest, "bad": bad[:10],
                  "total": time.monotonic() - t_all}))
"""


def test_a_thousand_connections_in_a_row_with_ports_coming_back(lab):
    ns, board = lab
    before = board.stats()["qotd"]
    r = tcplab.peer(ns, SEQUENTIAL, 1000, QUOTE.hex(), QOTD, timeout=600)
    assert r["bad"] == [], f"connections that did not get the quote: {r['bad']}"
    assert r["ports"] <= 50, "the kernel's ports came from the narrow range"
    # A SYN sent again waits a second; nothing here waits that long.
    assert r["slowest"] < 0.8, f"a connection stalled for {r['slowest']:.2f} s"
    assert board.stats()["qotd"] - before == 1000
    board.assert_healthy()
    assert board.wait_heap(board.heap_at_start) == board.heap_at_start
