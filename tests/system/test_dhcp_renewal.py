# ctest-cost: 130
"""The renewal of a lease from dnsmasq: dnsmasq's shortest lease is two
minutes, which the client counts as 120 - 120/32 = 117 seconds, so it asks
again at about 97 % of the lease. By then it is past T2 (rebinding, RFC
2131 4.4.5): the request is broadcast from the leased address with ciaddr
set and neither a server identifier nor a requested address, and the
server's acknowledgement keeps the address.

Its own file, so that CTest runs its two minutes beside the other tests.
"""

import re

import pytest

import lan


@pytest.fixture
def net():
    ns = lan.make_network()
    try:
        yield ns
    finally:
        ns.close()


def test_the_lease_is_renewed_at_about_97_percent(net, tmp_path):
    dnsmasq = lan.Dnsmasq(net, tmp_path, "--dhcp-option=option:router,192.168.77.1")
    capture = lan.Capture(net)
    board = lan.start_board(net, image="dns_lab")
    try:
        address, at = lan.wait_lease(board)
        i, bound_at, _ = dnsmasq.log.wait(rf"DHCPACK\({lan.TAP}\) {re.escape(address)} {lan.BOARD_MAC}")
        at = board.wait_console(b"lab: DHCP lease expired\r\n", timeout=150, start=at)
        j, asked_at, _ = dnsmasq.log.wait(rf"DHCPREQUEST\({lan.TAP}\) {re.escape(address)} {lan.BOARD_MAC}",
                                          timeout=10, start=i + 1)
        dnsmasq.log.wait(rf"DHCPACK\({lan.TAP}\) {re.escape(address)} {lan.BOARD_MAC}", timeout=10, start=j)
        board.wait_console(b"lab: DHCP bound\r\n", timeout=10, start=at)
        elapsed = asked_at - bound_at
        # 117 s counted; the request comes within the pass after that.
        assert 110 <= elapsed < 120, f"renewal {elapsed:.1f} s into a 120 s lease"

        renewal = capture.wait_for(
            lambda ps: [p for p in ps if "DHCP-Message (53), length 1: Request" in p and f"Client-IP {address}" in p],
            "the renewing request in the capture")[0]
        assert f"{address}.68 > 255.255.255.255.67" in renewal, renewal
        assert "Server-ID" not in renewal and "Requested-IP" not in renewal, renewal
        assert b"New IP Address" not in board.console()[at:], "the address stayed"
        lan.assert_healthy(board)
    finally:
        board.stop()
