# ctest-cost: 75
"""32 KiB through the board's TCP each way and back again, against the
Linux kernel's TCP on a TAP device, with SHA-1 compared: echoed (7), sent
to the board (9, which reports the digest of what it read on its
console), and sent by the board (19, the RFC 864 lines). Each on a clean
wire and through the simulated wire's impairments, one board per wire.
"""

import hashlib

import pytest

import tcplab
from tcplab import CHARGEN, DISCARD, ECHO

SIZE = 32 * 1024

# The wires the transfers run on: clean, and through the simulator's
# impairment stage (--impair, seeded so that a failing run replays): 5 %
# loss, duplication and reordering, 20 ms +- 10 ms of delay, each alone
# and all together.
WIRES = list(tcplab.IMPAIRMENTS)


# What each wire's counters must show it did, in both directions.
DONE = {"clean": [], "loss": ["lost"], "duplicate": ["duplicated"], "reorder": ["reordered"],
        "delay": ["delayed"], "all": ["lost", "duplicated", "reordered", "delayed"]}


@pytest.fixture(scope="module", params=WIRES)
def lab(request, tmp_path_factory):
    ns, board = tcplab.start_lab(tmp_path_factory, tcplab.IMPAIRMENTS[request.param])
    board.wire = request.param
    try:
        yield ns, board
    finally:
        board.close()
        ns.close()


def payload(seed):
    import random

    return random.Random(seed).randbytes(SIZE)


ECHO_32K = r"""
import random
data = random.Random(int(args[1])).randbytes(int(args[2]))
got = echo(int(args[0]), data, timeout=300)
print(json.dumps({"sent": sha1(data), "got": sha1(got), "len": len(got)}))
"""

SEND_32K = r"""
import random
data = random.Random(int(args[1])).randbytes(int(args[2]))
s = connect(int(args[0]), timeout=300)
s.sendall(data)
s.shutdown(socket.SHUT_WR)
rest = recv_all(s)
s.close()
print(json.dumps({"sent": sha1(data), "answered": len(rest)}))
"""

RECV_32K = r"""
s = connect(int(args[0]), timeout=300)
got = recv_exact(s, int(args[1]))
s.close()
print(json.dumps({"got": sha1(got), "len": len(got), "want": sha1(chargen(int(args[1])))}))
"""


def test_32k_echoed(lab):
    ns, board = lab
    r = tcplab.peer(ns, ECHO_32K, ECHO, 1, SIZE, timeout=360)
    assert r["len"] == SIZE
    assert r["got"] == r["sent"]
    board.assert_healthy()


def test_32k_to_the_board(lab):
    ns, board = lab
    start = len(board.process.console())
    r = tcplab.peer(ns, SEND_32K, DISCARD, 2, SIZE, timeout=360)
    assert r["answered"] == 0, "discard sends nothing"
    line = f"discard: {SIZE} bytes sha1 {r['sent']}"
    board.process.wait_console(line, timeout=30, start=start)
    assert hashlib.sha1(payload(2)).hexdigest() == r["sent"]
    board.assert_healthy()


def test_32k_from_the_board(lab):
    ns, board = lab
    r = tcplab.peer(ns, RECV_32K, CHARGEN, SIZE, timeout=360)
    assert r["len"] == SIZE
    assert r["got"] == r["want"]
    board.assert_healthy()


def test_the_heap_is_back_at_its_start_after_the_transfers(lab):
    ns, board = lab
    # Every connection has ended: the services' sockets listen again, each
    # with its buffers and packet, and nothing else is held.
    assert board.wait_heap(board.heap_at_start) == board.heap_at_start


def test_the_wire_did_what_it_was_set_to(lab):
    ns, board = lab
    counters = dict(item.split("=") for item in board.control.ok("wire counters").split())
    for what in DONE[board.wire]:
        for direction in ("to_board_", "from_board_"):
            assert int(counters[direction + what]) > 0, f"{direction}{what}: {counters}"
