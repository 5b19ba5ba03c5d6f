# ctest-cost: 50
"""The web server under load from Linux on the TAP link, with the
kernel's own TCP and source ports: a 20 KiB page with dynamic variables
through a slow reader with a small receive buffer (so variables fall on
the transmit space's edges), twenty downloads cut off by resets, a
thousand requests in a row and bursts of eight at once. Nothing fails,
no request stalls, and the stack heap is back at its baseline after each.

A stall on this clean link is a segment sent again after a time-out (the
board's first is a second, the kernel's 200 ms at least), so it is
counted, not timed: the kernel's count of what each client connection
sent again, and the board's own count of its retransmissions, read
before and after.

Four connection records serve four requests at once. The SYN of a fifth
finds no listener and is dropped (TCP keeps no backlog); the kernel sends
it again a second later, so in a burst of eight, four connections are
only set up then: one SYN sent again, and nothing else.
"""

import pytest

import webboard
from webboard import client, request

VERSION = "v6.0.04-Beta"


def twenty_k_page():
    out, n = [], 0
    while sum(map(len, out)) < 20 * 1024:
        # Variables of different output lengths at every distance from
        # each other: some fall on the edge of the transmit space.
        out.append(f"<p>{n:05d} {'-' * (n % 53)}~version~{'.' * (n % 7)}~~ ~led(7)~ {'=' * (n % 37)}</p>\n")
        n += 1
    return "".join(out)


def one_k_page():
    return "<!DOCTYPE html><title>k</title>" + "".join(f"<p>{i:04d} " + "x" * 60 + "</p>\n" for i in range(15))


@pytest.fixture(scope="module")
def web(tmp_path_factory):
    site = tmp_path_factory.mktemp("site")
    (site / "big.htm").write_text(twenty_k_page())
    (site / "k.htm").write_text(one_k_page())
    web_dir = webboard.conftest.SOURCE_DIR / "web"
    for name in ("index.htm", "header.inc", "footer.inc"):
        (site / name).write_text((web_dir / name).read_text())
    image = tmp_path_factory.mktemp("image") / "load.nvpk"
    image.write_bytes(webboard.nv.pack([str(site)], partition=webboard.nv.PARTITIONS["ethernet"]))
    ns, board = webboard.start(tmp_path_factory, page_image=image)
    # The records' sockets are all listening: this is the baseline.
    request(ns, "GET /k.htm HTTP/1.1\r\n\r\n")
    board.baseline = board.heap()
    try:
        yield ns, board
    finally:
        board.close()
        ns.close()


def settle_heap(board):
    # A connection's last segments may still be on their way when the
    # client has its answer: the heap is read once the board has closed
    # them all (bounded).
    webboard.conftest.wait_for(lambda: board.heap() == board.baseline, timeout=10,
                               what=f"the stack heap back at {board.baseline} (now {board.heap()})")


def test_a_20k_page_through_a_slow_reader(web):
    ns, board = web
    expected = twenty_k_page().replace("~version~", VERSION).replace("~~", "~").replace("~led(7)~", "0")
    for rcvbuf, read_size, pause in ((2048, 300, 3), (1024, 97, 1)):
        got = client(ns, "request", raw="GET /big.htm HTTP/1.1\r\n\r\n", rcvbuf=rcvbuf, read_size=read_size,
                     read_pause_ms=pause, timeout=120)
        reply = got["reply"].encode("latin-1")
        head = b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\n\r\n"
        assert reply.startswith(head)
        assert reply[len(head):].decode() == expected
    settle_heap(board)


def test_twenty_aborted_downloads_leave_every_image_handle_free(web):
    ns, board = web
    client(ns, "abort", raw="GET /big.htm HTTP/1.1\r\n\r\n", n=20, after=500, timeout=120)
    # Four pages with an index file and two includes each, at once: they
    # need twelve of the image reader's sixteen handles, so handles that
    # aborted downloads had kept would show as failures here.
    got = client(ns, "burst", raw="GET /index.htm HTTP/1.1\r\n\r\n", expect="HTTP/1.1 200 OK", parallel=4,
                 rounds=5)
    assert got["failures"] == []
    page = request(ns, "GET /index.htm HTTP/1.1\r\n\r\n")
    assert page.rstrip().endswith(b"</html>") and b"!DEF" not in page
    settle_heap(board)
    board.assert_healthy()


def test_a_thousand_requests_in_a_row(web):
    ns, board = web
    before = board.retransmissions()
    got = client(ns, "sequential", raw="GET /k.htm HTTP/1.1\r\n\r\n", expect="HTTP/1.1 200 OK", n=1000,
                 timeout=600)
    assert got["failures"] == []
    assert got["resent"] == [], f"connections that sent a segment again: {got['resent'][:10]}"
    assert board.retransmissions() == before, f"the board resent {board.retransmissions() - before} segments"
    settle_heap(board)
    board.assert_healthy()


def test_bursts_of_eight_at_once(web):
    ns, board = web
    before = board.retransmissions()
    got = client(ns, "burst", raw="GET /k.htm HTTP/1.1\r\n\r\n", expect="HTTP/1.1 200 OK", parallel=8,
                 rounds=25, timeout=600)
    assert got["failures"] == [] and got["served"] == 200
    # At most the one SYN sent again a second later, and no data.
    again = [(tag, r) for tag, r in got["resent"] if r[0] > 1 or r[1] != 0]
    assert again == [], f"connections that sent more than a SYN again: {again[:10]}"
    assert board.retransmissions() == before, f"the board resent {board.retransmissions() - before} segments"
    settle_heap(board)
    board.assert_healthy()


def test_through_every_load_above_the_heap_kept_two_kib_free(web):
    # The tests above ran the heaviest loads the server sees (four
    # connections held at once, slow readers, aborted downloads); the
    # stack's heap came no closer than 2 KiB to running out.
    ns, board = web
    settle_heap(board)
    lowest = board.heap_lowest()
    assert 2048 <= lowest <= board.baseline, f"the heap came down to {lowest} bytes free"
