# ctest-cost: 28
"""The board as a TCP client of a Linux server (the tcp_lab client, typed
on its console): it connects (ARP, then the handshake), echoes 32 KiB the
server sends; a server that is down refuses with a RST, which ends the
attempt at once; an idle connection is kept with keep-alives that Linux
answers.
"""

import json
import subprocess

import pytest

import tcplab
from tcplab import PEER_IP, TAP


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    ns, board = tcplab.start_lab(tmp_path_factory)
    try:
        yield ns, board
    finally:
        board.close()
        ns.close()


# A Linux server for one connection: prints "listening", then, once the
# board has connected, does as its mode says and prints a JSON result.
SERVER = r"""
mode, port = args[0], int(args[1])
ls = socket.socket()
ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(("0.0.0.0", port))
ls.listen(1)
print("listening", flush=True)
ls.settimeout(60)
c, peer_addr = ls.accept()
c.settimeout(60)
out = {"peer": peer_addr[0]}
if mode == "echo":
    data = random.Random(7).randbytes(32 * 1024)
    def feed():
        c.sendall(data)
    t = threading.Thread(target=feed)
    t.start()
    got = recv_exact(c, len(data))
    t.join()
    out.update(sent=sha1(data), got=sha1(got), len=len(got))
elif mode == "idle":
    from scapy.all import TCP
    sn = Sniff(args[2], f"tcp port {port}")
    time.sleep(float(args[3]))
    c.sendall(b"still there?")
    out["later"] = recv_exact(c, 12).decode()
    frames = sn.stop()
    from_board = [p for p in frames if TCP in p and p[TCP].dport == port]
    to_board = [p for p in frames if TCP in p and p[TCP].sport == port]
    keepalives = [p for p in from_board if tcp_len(p) == 0 and p[TCP].flags == "A"
                  and any(q[TCP].ack == p[TCP].seq + 1 for q in to_board)]
    out["keepalives"] = len(keepalives)
    # Linux answers each with an ACK of the next byte.
    out["answered"] = sum(1 for k in keepalives
                          if any(q[TCP].ack == k[TCP].seq + 1 and q.time >= k.time for q in to_board))
c.close()
print(json.dumps(out), flush=True)
"""


def start_server(ns, *args):
    proc = ns.spawn("/usr/bin/python3", "-c", tcplab.PEER_PRELUDE + SERVER, tcplab.BOARD_IP,
                    *[str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    assert line.strip() == "listening", f"the server did not start: {line}{proc.stderr.read()}"
    return proc


def server_result(proc, timeout=90):
    out, err = proc.communicate(timeout=timeout)
    assert proc.returncode == 0, err
    return json.loads(out.strip().splitlines()[-1])


def test_the_board_connects_and_echoes_32k(lab):
    ns, board = lab
    server = start_server(ns, "echo", 5000)
    start = len(board.process.console())
    board.command(f"connect {PEER_IP} 5000", "client: connecting")
    board.process.wait_console("client: connected", timeout=20, start=start)
    r = server_result(server)
    assert r["peer"] == tcplab.BOARD_IP
    assert r["len"] == 32 * 1024
    assert r["got"] == r["sent"]
    # The server closed: the board's client is done with it.
    board.process.wait_console("client: closed", timeout=20, start=start)
    assert board.command("status", "client:") == "client: none"
    board.assert_healthy()


def test_a_server_that_is_down_refuses_and_the_attempt_ends(lab):
    ns, board = lab
    start = len(board.process.console())
    board.command(f"connect {PEER_IP} 5001", "client: connecting")
    # Linux answers the SYN with a RST; the attempt ends long before the
    # SYN would be sent again (1 s).
    board.process.wait_console("client: closed", timeout=5, start=start)
    assert b"client: connected" not in board.process.console()[start:]
    assert board.command("status", "client:") == "client: none"
    board.assert_healthy()


def test_an_idle_connection_is_kept_with_keep_alives_linux_answers(lab):
    ns, board = lab
    server = start_server(ns, "idle", 5002, TAP, 22)
    start = len(board.process.console())
    board.command(f"connect {PEER_IP} 5002", "client: connecting")
    board.process.wait_console("client: connected", timeout=20, start=start)
    r = server_result(server)
    assert r["later"] == "still there?", "the connection lived through the idle time"
    assert r["keepalives"] >= 2
    assert r["answered"] == r["keepalives"]
    board.process.wait_console("client: closed", timeout=20, start=start)
    board.assert_healthy()


def test_the_heap_is_back_at_its_start(lab):
    ns, board = lab
    assert board.wait_heap(board.heap_at_start) == board.heap_at_start
