"""The Ethernet image leases its address from dnsmasq in the test's
namespace, as it would from a user's router: the lease is applied and shown
on the console and the display, the messages carry what the client asks
for, the server's replies reach it broadcast and unicast (the client's
broadcast flag alternates between discoveries), and a pulled and replugged
cable makes it start again, asking for the address it had.

dnsmasq's shortest lease is two minutes, so the renewal has a file of its
own (test_dhcp_renewal.py) that runs beside this one.
"""

import re

import pytest

import conftest
import lan

ROUTER_OPTIONS = ("--dhcp-option=option:router,192.168.77.1", "--dhcp-option=option:dns-server,192.168.77.1")


@pytest.fixture
def net():
    ns = lan.make_network()
    try:
        yield ns
    finally:
        ns.close()


def bootp(packets, kind):
    """The captured DHCP messages of a kind (Discover, Offer, Request, ACK)."""
    return [p for p in packets if f"DHCP-Message (53), length 1: {kind}" in p]


def test_the_lease_is_applied_and_shown_on_the_console_and_the_display(net, tmp_path):
    dnsmasq = lan.Dnsmasq(net, tmp_path, *ROUTER_OPTIONS)
    capture = lan.Capture(net)
    control = tmp_path / "control.sock"
    board = lan.start_board(net, control=control)
    try:
        address, _ = lan.wait_lease(board)
        log = dnsmasq.log
        i, _, _ = log.wait(rf"DHCPDISCOVER\({lan.TAP}\) {lan.BOARD_MAC}")
        i, _, _ = log.wait(rf"DHCPOFFER\({lan.TAP}\) {re.escape(address)} {lan.BOARD_MAC}", start=i)
        i, _, _ = log.wait(rf"DHCPREQUEST\({lan.TAP}\) {re.escape(address)} {lan.BOARD_MAC}", start=i)
        log.wait(rf"DHCPACK\({lan.TAP}\) {re.escape(address)} {lan.BOARD_MAC}", start=i)
        assert log.count(r"requested options: 1:netmask, 3:router, 6:dns-server, 12:hostname") >= 2, log.text()

        # The first discovery asks for broadcast replies; all go to everyone.
        packets = capture.wait_for(lambda ps: len(bootp(ps, "ACK")) and ps, "the exchange in the capture")
        discover = bootp(packets, "Discover")[0]
        assert "0.0.0.0.68 > 255.255.255.255.67" in discover and "Flags [Broadcast]" in discover, discover
        assert "Requested-IP" not in discover, "nothing to ask for yet"
        request = bootp(packets, "Request")[0]
        assert "0.0.0.0.68 > 255.255.255.255.67" in request, request
        assert f"Requested-IP (50), length 4: {address}" in request and "Server-ID (54)" in request, request
        for reply in bootp(packets, "Offer") + bootp(packets, "ACK"):
            assert "> 255.255.255.255.68" in reply, reply

        client = conftest.ControlClient(control)
        assert client.ok("lcd 1").strip() == address
        client.close()
        # The kernel's stack reaches the board at its new address.
        r = net.run("ping", "-n", "-c", "1", "-W", "5", address, check=False, timeout=20)
        assert r.returncode == 0, r.stdout + r.stderr
        lan.assert_healthy(board)
    finally:
        board.stop()


def test_with_the_broadcast_flag_clear_the_replies_come_by_unicast(net, tmp_path):
    # The board is ignored until it has sent a discovery with the broadcast
    # flag set; its next one, 2 s later, has the flag clear, and dnsmasq
    # then sends the offer and the acknowledgement to the offered address
    # and the board's hardware address (RFC 2131 4.1), which the interface
    # does not have yet.
    hosts = tmp_path / "dhcp-hosts"
    hosts.write_text(f"{lan.BOARD_MAC},ignore\n")
    dnsmasq = lan.Dnsmasq(net, tmp_path, *ROUTER_OPTIONS, f"--dhcp-hostsfile={hosts}")
    capture = lan.Capture(net)
    board = lan.start_board(net, image="dns_lab")
    try:
        dnsmasq.log.wait(rf"DHCPDISCOVER\({lan.TAP}\) {lan.BOARD_MAC} ignored")
        conftest.wait_for(lambda: any("Flags [Broadcast]" in d for d in bootp(capture.packets(), "Discover")),
                          what="a discovery with the broadcast flag set")
        seen = len(bootp(capture.packets(), "Discover"))
        hosts.write_text("")
        dnsmasq.reload()
        address, _ = lan.wait_lease(board)

        packets = capture.wait_for(lambda ps: len(bootp(ps, "ACK")) and ps, "the exchange in the capture")
        answered = bootp(packets, "Discover")[seen]
        assert "Flags [none]" in answered, answered
        offer = bootp(packets, "Offer")[0]
        ack = bootp(packets, "ACK")[0]
        for reply in (offer, ack):
            assert f"{lan.ROUTER}.67 > {address}.68" in reply, reply
            assert f"> {lan.BOARD_MAC}," in reply, reply
        request = bootp(packets, "Request")[0]
        assert "Flags [none]" in request, request
        lan.assert_healthy(board)
    finally:
        board.stop()


def test_a_pulled_cable_loses_the_connection_and_the_next_discovery_asks_for_the_address(net, tmp_path):
    dnsmasq = lan.Dnsmasq(net, tmp_path, *ROUTER_OPTIONS)
    control = tmp_path / "control.sock"
    board = lan.start_board(net, image="dns_lab", control=control)
    try:
        address, at = lan.wait_lease(board)
        client = conftest.ControlClient(control)
        client.ok("link down")
        at = board.wait_console(b"lab: DHCP connection lost\r\n", start=at)
        before = len(dnsmasq.log.lines())
        client.ok("link up")
        board.wait_console(b"lab: DHCP discover\r\n", start=at)
        # The discovery names the address it had (option 50), which dnsmasq
        # logs with the message, and the lease is the same.
        i, _, _ = dnsmasq.log.wait(rf"DHCPDISCOVER\({lan.TAP}\) {re.escape(address)} {lan.BOARD_MAC}", start=before)
        dnsmasq.log.wait(rf"DHCPACK\({lan.TAP}\) {re.escape(address)} {lan.BOARD_MAC}", start=i)
        board.wait_console(b"lab: DHCP bound\r\n", start=at)
        assert b"New IP Address" not in board.console()[at:], "the address stayed"
        client.close()
        lan.assert_healthy(board)
    finally:
        board.stop()
