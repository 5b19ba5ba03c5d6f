"""The wire's impairment stage against the Linux kernel through a TAP
device in a namespace of the test's own: pings lost on the wire are the
pings the wire's counters say it lost, read on the control socket;
corrupted frames are dropped by the receiving side's checksum, never
answered with wrong data; a delay on the live clock shows in the round
trip."""

import re

import pytest

import conftest

BOARD_IP = "192.168.77.2"
BOARD_MAC = "02:00:00:77:00:02"
PEER_IP = "192.168.77.1"
TAP = "smtap0"
PINGS = 20


@pytest.fixture
def board(tap, tmp_path, board_processes):
    settings = tmp_path / "settings.txt"
    settings.write_text(f"test.static_address = {BOARD_IP}/24\ntest.static_gateway = {PEER_IP}\n")
    control = tmp_path / "control.sock"
    b = board_processes([conftest.find_binary("rondelk"), "--net", f"tap:{TAP}", "--settings", settings,
                         "--mac", BOARD_MAC, "--console", "pipe", "--time", "live", "--control", control],
                        ns=tap.ns)
    b.wait_console("New IP Address is: " + BOARD_IP, timeout=30)
    ns = tap.ns
    ns.run("sysctl", "-q", "-w", f"net.ipv6.conf.{TAP}.disable_ipv6=1")
    # ping on an ICMP datagram socket: the kernel checks each reply's
    # checksum before ping sees it (a raw socket gets frames unchecked).
    ns.run("sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647")
    # Both sides know each other before the wire is impaired: the board
    # learns Linux's address from the first ping, and Linux never asks
    # for the board's, so only echo requests go to the board and only
    # replies come back.
    r = ns.run("arping", "-c", "1", "-w", "10", "-I", TAP, BOARD_IP, check=False, timeout=20)
    assert r.returncode == 0, r.stdout + r.stderr
    ns.run("ip", "neigh", "replace", BOARD_IP, "lladdr", BOARD_MAC, "dev", TAP, "nud", "permanent")
    assert received(ping(ns, 1)) == 1
    ctl = conftest.ControlClient(control)
    yield ns, ctl
    ctl.close()


def ping(ns, count, interval="0.05"):
    # A late reply still counts: ping waits 3 s for the last one.
    r = ns.run("ping", "-n", "-c", str(count), "-W", "3", "-i", interval, BOARD_IP, check=False, timeout=90)
    return r.stdout


def received(output):
    m = re.search(r"(\d+) received", output)
    return int(m.group(1)) if m else 0


def wire_counters(ctl):
    return {k: int(v) for k, v in (item.split("=") for item in ctl.ok("wire counters").split())}


def delta(before, after, key):
    return after[key] - before[key]


@pytest.mark.parametrize("spec, counted", [
    ("seed=11,loss=30%", "lost"),
    ("seed=12,corrupt=30%", "corrupted"),
])
def test_what_the_wire_did_is_what_ping_saw(board, spec, counted):
    ns, ctl = board
    assert ctl.ok("wire " + spec) == spec
    before = wire_counters(ctl)
    out = ping(ns, PINGS)
    after = wire_counters(ctl)
    assert ctl.ok("wire off").endswith(",off")

    assert delta(before, after, "to_board_frames") == PINGS, "only the echo requests went to the board"
    to_board, from_board = delta(before, after, f"to_board_{counted}"), delta(before, after, f"from_board_{counted}")
    assert to_board > 0 and from_board > 0, (to_board, from_board)
    # A request lost or caught by the board's checksum gets no reply; a
    # reply lost or caught by Linux's is not seen by ping.
    assert delta(before, after, "from_board_frames") == PINGS - to_board
    assert received(out) == PINGS - to_board - from_board, out
    assert "wrong data" not in out and "DUP!" not in out
    # Service is back once the wire is whole again.
    assert received(ping(ns, 3)) == 3


def test_a_delay_is_on_the_live_clock(board):
    ns, ctl = board
    ctl.ok("wire delay=40ms")
    out = ping(ns, 3, interval="0.3")
    ctl.ok("wire off")
    assert received(out) == 3, out
    rtt_min = float(re.search(r"rtt min/avg/max/mdev = ([\d.]+)/", out).group(1))
    assert rtt_min >= 80.0, out
