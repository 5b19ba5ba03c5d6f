# ctest-cost: 32
"""The application tasks of the Ethernet image against the cloud and weather
services in the test's namespace, with dnsmasq leasing the board its
address and resolving the services' names: the first request after boot
is the store of the board's real state, a <ledtoggle> of 5 handed out by
the cloud service toggles LEDs 0 and 2, and the weather report, once more
than 30 seconds have passed, shows on the display.
"""

import re

import pytest

import cloud_lab

PUT_FIRST_TIMEOUT = 60.0


@pytest.fixture
def lab(tmp_path):
    lab = cloud_lab.CloudLab(tmp_path, "rondelk")
    yield lab
    lab.close()


def test_store_toggle_and_weather(lab):
    # The potentiometer is turned before the board has an address, so the
    # first record already carries it.
    lab.control.ok("pot 700")
    address, _ = lab.start_dhcp_and_dns()

    _, first = lab.cloud.wait_request(lambda r: True, "the board's first request", timeout=PUT_FIRST_TIMEOUT)
    assert (first["method"], first["path"], first["status"], first["user"]) == ("PUT", cloud_lab.PATH, 200,
                                                                               "ploxur")
    record = cloud_lab.record_fields(first["body"])
    assert record["pot"] == "700"
    assert record["buttons"] == "15", "all four released"
    assert record["macaddr"] == cloud_lab.BOARD_MACADDR
    assert (record["username"], record["collection"], record["board"]) == ("ploxur", "basement", "windoweast")
    assert int(record["leds"]) in (0, 1), "only the heartbeat's LED 0 may be lit"
    assert first["length"] == len(first["body"]), "Content-Length is the body's length"
    # The name was asked of dnsmasq, by the board.
    lab.dns.log.wait(rf"query\[A\] {re.escape(cloud_lab.CLOUD_NAME)} from {re.escape(address)}")

    # Then the record is read back. A toggle mask of 5 goes out with the next
    # read. The service's close ends the board's read of a reply, and on a
    # loaded host the board may not have taken every byte by the time its
    # socket stops counting as connected: a read cut short changes nothing,
    # and the store that follows the read says which it was (LED 2, which
    # only the toggle changes, as before or not). Then the mask is handed
    # out again.
    start, _ = lab.cloud.wait_request(lambda r: r["method"] == "GET", "the board's first read")
    led2 = False
    for _ in range(6):
        steps_before = len(lab.board.status())
        lab.cloud.admin_put("/ledtoggle", 5)
        handed, _ = lab.cloud.wait_request(lambda r: r.get("ledtoggle") == 5, "a read that hands out 5",
                                           start=start + 1)
        start, store = lab.cloud.wait_request(lambda r: r["method"] == "PUT", "the store after it",
                                              start=handed + 1)
        if bool(int(cloud_lab.record_fields(store["body"])["leds"]) & 0x04) == led2:
            continue
        led2 = not led2
        # The toggle's status line: LEDs 0 and 2 changed in one write of the
        # latch. (A heartbeat flip of LED 0 in the same millisecond shows in
        # the same line and cancels LED 0's change there: then once more.)
        step = cloud_lab.conftest.wait_for(lambda: lab.led_change(0x04, steps_before), timeout=10,
                                           what="LED 2's change on the status output")
        if step == 0x05:
            break
    else:
        raise AssertionError("no read of the mask was taken whole, apart from a heartbeat's flip")
    assert bool(int(lab.control.ok("leds"), 16) & 0x04) == led2

    # A push button held through the control socket reads 0 in the records
    # stored from then on (button 2 is the 4 of the sum), and 1 again once
    # it is released. A store already on its way when the button went down
    # carries the state it took before.
    for command, buttons in (("press 2", "11"), ("release 2", "15")):
        lab.control.ok(command)
        after = len(lab.cloud.requests())
        lab.cloud.wait_request(lambda r: r["method"] == "PUT" and
                               cloud_lab.record_fields(r["body"])["buttons"] == buttons,
                               f"a store with buttons {buttons} after {command}", start=after)

    # The weather report: the forecast asked for once more than 30 s have
    # passed since the start, its temperature on the display (a reply read
    # in part shows nothing: the next forecast, 30 s on, does).
    start = 0
    for _ in range(3):
        asked, forecast = lab.weather.wait_request(lambda r: True, "a weather request", start=start, timeout=70)
        assert forecast["path"] == "/forecastrss?w=4118&u=c"
        assert forecast["temp"] == -3
        # The board's next cloud request comes once the weather transaction is over.
        after = len(lab.cloud.requests())
        lab.cloud.wait_request(lambda r: True, "the request after the weather", start=after)
        if lab.lcd(1).rstrip() == "Toronto: -3 degC":
            break
        start = asked + 1
    else:
        raise AssertionError("no weather reply was taken whole")
    assert lab.lcd(0).rstrip() == "Weather Report"
    lab.dns.log.wait(rf"query\[A\] {re.escape(cloud_lab.WEATHER_NAME)} from {re.escape(address)}")
    cloud_lab.lan.assert_healthy(lab.board)
