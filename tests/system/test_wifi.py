# ctest-cost: 30
"""The Wi-Fi image through its simulated access point, on a TAP device in
the test's namespace with dnsmasq behind the access point as the user's
router: it joins (with the default configuration, and with a stored
configuration record of each security family), leases its address,
answers ping and arping, and after the access point falls silent and
speaks again it is back: reconnected, leased again, answering and serving
its pages.

The board's hardware address is known in advance (--mac gives the module
its factory address); the configuration records are written into the
EEPROM file before the board starts, in the layout of the Wi-Fi settings
partition (rondelk/SETTINGS.md names the settings the defaults come from).
"""

import re
import struct

import pytest

import conftest
import lan

PASSPHRASE = "tide-Pool47"  # the wifi.passphrase setting's default
WPS_PIN = "58064731"        # the wifi.wps_pin setting's default
CONNECTED = b"Event: Connection Successful\r\n"


def record(ssid, mode, key=b""):
    """A stored Wi-Fi configuration record (138 bytes): infrastructure, the
    SSID with its terminator, the security mode and key, DHCP on."""
    r = bytearray(b"\xff" * 138)
    r[0] = 1
    r[1:33] = ssid.encode().ljust(32, b"\0")
    r[33] = len(ssid)
    r[34] = mode
    r[35] = 0
    r[36:100] = key.ljust(64, b"\0")
    r[100] = len(key)
    r[101] = 1
    struct.pack_into("<H", r, 104, 0x0040)
    return bytes(r)


def eeprom_with(path, rec):
    image = bytearray(b"\xff" * 32768)
    image[0:len(rec)] = rec
    path.write_bytes(bytes(image))
    return path


@pytest.fixture
def net():
    ns = lan.make_network()
    try:
        yield ns
    finally:
        ns.close()


def start(net, tmp_path, *extra):
    control = tmp_path / "control.sock"
    board = lan.start_board(net, image="rondelk_wifi", control=control,
                            extra=("--page-image", conftest.demo_image()) + tuple(extra))
    return board, control


def page(ns, address):
    """The board's index page as curl gets it, or None. LED 0 blinks while
    the board runs, so its state is left out: two fetches of the page
    otherwise match byte for byte."""
    r = ns.run("curl", "-s", "-S", "--max-time", "10", f"http://{address}/", check=False, timeout=20)
    if r.returncode != 0:
        return None
    blinking = re.compile(r'(data-led="0" data-on=")[01]"')
    assert len(blinking.findall(r.stdout)) == 1, r.stdout
    return blinking.sub(r'\1?"', r.stdout)


def answers_ping(ns, address, count=3):
    r = ns.run("ping", "-n", "-c", str(count), "-W", "2", "-i", "0.2", address, check=False, timeout=30)
    m = re.search(r"(\d+) received", r.stdout)
    return int(m.group(1)) if m else 0


# (the case, the stored record or none, the access point's options)
JOINS = [
    ("the default configuration: WPA2 with the default pass phrase", None, ()),
    ("open", record("lab-open", 0), ("--ap-ssid", "lab-open", "--ap-security", "open")),
    ("WEP-104", record("lab-wep", 2, b"thirteen-keys"),
     ("--ap-ssid", "lab-wep", "--ap-security", "wep104", "--ap-key", "thirteen-keys")),
    ("WPA with a pass phrase", record("lab-wpa", 4, b"correct horse battery"),
     ("--ap-ssid", "lab-wpa", "--ap-security", "wpa", "--ap-key", "correct horse battery")),
    ("WPS with the PIN", record("BENCHAP_8", 10), ()),
]


@pytest.mark.parametrize("case,rec,ap", JOINS, ids=[j[0] for j in JOINS])
def test_it_joins_leases_and_answers(net, tmp_path, case, rec, ap):
    dnsmasq = lan.Dnsmasq(net, tmp_path)
    extra = list(ap)
    if rec is not None:
        extra += ["--eeprom", eeprom_with(tmp_path / "eeprom.bin", rec)]
    board, _ = start(net, tmp_path, *extra)
    try:
        board.wait_console(CONNECTED, timeout=30)
        address, _ = lan.wait_lease(board)
        dnsmasq.log.wait(rf"DHCPACK\({lan.TAP}\) {re.escape(address)} {lan.BOARD_MAC}")
        assert answers_ping(net, address) == 3
        r = net.run("arping", "-c", "3", "-w", "10", "-I", lan.TAP, address, check=False, timeout=20)
        replies = re.findall(rf"reply from {re.escape(address)} \[([0-9A-Fa-f:]+)\]", r.stdout)
        assert len(replies) == 3 and {m.lower() for m in replies} == {lan.BOARD_MAC}, r.stdout
        console = board.console().decode("utf-8", "replace")
        # Keys, pass phrases and PINs are never shown.
        for secret in (PASSPHRASE, WPS_PIN, "thirteen-keys", "correct horse"):
            assert secret not in console
        lan.assert_healthy(board)
    finally:
        board.stop()


def test_service_comes_back_after_the_access_point_falls_silent(net, tmp_path):
    lan.Dnsmasq(net, tmp_path)
    board, control_path = start(net, tmp_path)
    try:
        board.wait_console(CONNECTED, timeout=30)
        address, at = lan.wait_lease(board)
        assert answers_ping(net, address) == 3
        before = page(net, address)
        assert before and "Strandmesh" in before
        control = conftest.ControlClient(control_path)
        control.ok("ap silence")
        # After its beacon time-out (40 units of 102.4 ms) the module
        # reports the loss; meanwhile nothing reaches the board.
        at = board.wait_console(b"Event: Connection Temporarily Lost  -- eventInfo = 1, WF_BEACON_TIMEOUT\r\n",
                                timeout=30, start=at)
        assert answers_ping(net, address, count=1) == 0
        control.ok("ap restore")
        at = board.wait_console(b"Event: Connection Reestablished\r\n", timeout=30, start=at)
        # The link came back: the DHCP client asks again and service is
        # restored.
        conftest.wait_for(lambda: answers_ping(net, address, count=1) == 1, timeout=30,
                          what="the board to answer again")
        assert page(net, address) == before, "the site is served again, as it was"
        assert "state=joined" in control.ok("ap")
        control.close()
        lan.assert_healthy(board)
    finally:
        board.stop()


def test_a_deauthentication_is_reported_and_the_module_reconnects(net, tmp_path):
    lan.Dnsmasq(net, tmp_path)
    board, control_path = start(net, tmp_path)
    try:
        at = board.wait_console(CONNECTED, timeout=30)
        address, at = lan.wait_lease(board, start=at)
        control = conftest.ControlClient(control_path)
        control.ok("ap deauth 3")
        at = board.wait_console(
            b"Event: Connection Temporarily Lost  -- eventInfo = Received deauth : WF_DEAUTH_LEAVING\r\n",
            timeout=30, start=at)
        board.wait_console(b"Event: Connection Reestablished\r\n", timeout=30, start=at)
        conftest.wait_for(lambda: answers_ping(net, address, count=1) == 1, timeout=30,
                          what="the board to answer again")
        # A new key: the station is put off and cannot come back with the
        # old one; the key itself is never echoed.
        reply = control.command("ap key another-phrase")
        assert reply == "ok", reply
        board.wait_console(
            b"Event: Connection Temporarily Lost  -- eventInfo = Received deauth : WF_PREV_AUTH_NOT_VALID\r\n",
            timeout=30, start=at)
        assert "another-phrase" not in control.ok("ap")
        control.close()
        lan.assert_healthy(board)
    finally:
        board.stop()
