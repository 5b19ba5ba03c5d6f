"""The DNS client of the test build dns_lab against dnsmasq, on a board
that leased its address and its two DNS servers from dnsmasq: a name given
with --address, an alias given with --cname (the answer is the CNAME and
its target's address), and a name the primary server does not know
(NXDOMAIN), which the secondary server answers.
"""

import re

import pytest

import lan

SECOND = "192.168.77.3"


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    workdir = tmp_path_factory.mktemp("dns")
    ns = lan.make_network()
    board = None
    try:
        ns.run("ip", "addr", "add", f"{SECOND}/24", "dev", lan.TAP)
        primary = lan.Dnsmasq(ns, workdir, "--dhcp-option=option:router,192.168.77.1",
                              f"--dhcp-option=option:dns-server,192.168.77.1,{SECOND}",
                              "--local=/test/", "--address=/board-lab.test/192.0.2.77",
                              "--host-record=real-lab.test,192.0.2.78", "--cname=alias-lab.test,real-lab.test")
        secondary = lan.Dnsmasq(ns, workdir, "--local=/test/", "--address=/only-second.test/192.0.2.88",
                                name="second", listen=SECOND, dhcp=False)
        board = lan.start_board(ns, image="dns_lab")
        address, _ = lan.wait_lease(board)
        yield board, address, primary, secondary
    finally:
        if board is not None:
            board.stop()
        ns.close()


def resolve(board, name, timeout=10.0):
    """Types the lab's command; answers the outcome it prints ("is A.B.C.D"
    or "failed N"). The echo and "lab: resolving NAME" come first."""
    start = len(board.console())
    lan.type_line(board, f"dnslab {name}")
    at = board.wait_console(f"lab: {name} ".encode(), timeout=timeout, start=start)
    end = board.wait_console(b"\r\n", timeout=timeout, start=at)
    return board.console()[at:end - 2].decode()


def test_an_address_name_and_a_cname_alias_resolve(lab):
    board, address, primary, _ = lab
    assert resolve(board, "board-lab.test") == "is 192.0.2.77"
    primary.log.wait(rf"query\[A\] board-lab.test from {re.escape(address)}")
    assert resolve(board, "alias-lab.test") == "is 192.0.2.78"
    primary.log.wait(r"alias-lab.test is <CNAME>")
    lan.assert_healthy(board)


def test_nxdomain_from_the_primary_moves_to_the_secondary(lab):
    board, address, primary, secondary = lab
    assert resolve(board, "only-second.test") == "is 192.0.2.88"
    i, _, _ = primary.log.wait(rf"query\[A\] only-second.test from {re.escape(address)}")
    primary.log.wait(r"config only-second.test is NXDOMAIN", start=i)
    secondary.log.wait(rf"query\[A\] only-second.test from {re.escape(address)}")
    # Known to neither: every server failed.
    assert resolve(board, "nowhere.test") == "failed -4"
    lan.assert_healthy(board)
