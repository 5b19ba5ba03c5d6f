# ctest-cost: 35
"""The Ethernet debug image (rondelk_debug): its tracing application tasks
against the cloud and weather services in the test's namespace. The cloud
service is reached by the dotted address of the settings (no DNS), the
weather service by its name; each step is traced on the console, and the
request and the reply are echoed there, without the account's credentials.
"""

import re
import subprocess

import pytest

import cloud_lab
import conftest


@pytest.fixture
def lab(tmp_path):
    lab = cloud_lab.CloudLab(tmp_path, "rondelk_debug", "--setting", f"cloud.address={cloud_lab.CLOUD}")
    yield lab
    lab.close()


def test_the_trace_of_the_store_and_the_weather(lab):
    lab.board.wait_status("rondelk_debug: ")
    address, offset = lab.start_dhcp_and_dns()

    at = lab.board.wait_console(b"\r\nDHCP process complete...beginning DNS process...\r\n", start=offset, timeout=30)
    at = lab.board.wait_console(b"Client socket created...waiting for server to accept\r\n", start=at)
    at = lab.board.wait_console(b"Server accepted our connection!\r\n", start=at)
    _, put = lab.cloud.wait_request(lambda r: True, "the store")
    assert put["method"] == "PUT"
    head = ("\r\nPUT /xml/ploxur/basement/windoweast/ HTTP/1.1\r\n"
            "Host: cloud.rondelk.test\r\n"
            "User-Agent: QuintrelHTTPClient/0.1\r\n"
            "Content-Type: text/xml\r\n"
            "Connection: close\r\n"
            f"Content-Length: {put['length']}\r\n"
            "Authorization: Basic (not shown)\r\n"
            "\r\n").encode() + put["body"].encode()
    at = lab.board.wait_console(head, start=at)
    # The reply, byte for byte as the service sent it, follows.
    at = lab.board.wait_console(b"HTTP/1.1 200 OK\r\n", start=at)
    lab.board.wait_console(b'<?xml version="1.0"?><record></record>', start=at)

    # The weather service by name, after more than 30 s.
    weather_at = lab.board.wait_console(
        b"Resolving DNS name...DNS Resolved!...creating TCP Socket to " + cloud_lab.WEATHER.encode() + b"\r\n",
        start=at, timeout=60)
    at = lab.board.wait_console(b"GET /forecastrss?w=4118&u=c HTTP/1.1\r\nHost: weather.rondelk.test\r\n",
                                start=weather_at)
    # A reply is read until the service's close; on a loaded host the board
    # may not take every byte of one before its socket stops counting as
    # connected, and then the next forecast, 30 s on, shows the temperature.
    lab.board.wait_console(b'temp="-3"', start=at, timeout=75)
    cloud_lab.conftest.wait_for(lambda: lab.lcd(1).rstrip() == "Toronto: -3 degC", timeout=75,
                                what="the temperature")

    console = lab.board.console()
    assert b"cGxveHVy" not in console and b"ploxur:ploxur" not in console, "no credentials on the console"
    log = lab.dns.log.text()
    assert re.search(rf"query\[A\] {re.escape(cloud_lab.WEATHER_NAME)} from {re.escape(address)}", log)
    assert cloud_lab.CLOUD_NAME not in log, "the cloud service by its address, without DNS"
    cloud_lab.lan.assert_healthy(lab.board)


@pytest.mark.parametrize("image, accepted", [("rondelk", True), ("rondelk_debug", False)])
def test_each_image_holds_host_names_its_records_fit(image, accepted):
    # 58 characters: within the production records' 63, beyond the tracing
    # records' 57 ("Host: " and the name in a 64-byte line).
    host = "h" * 53 + ".test"
    assert len(host) == 58
    r = subprocess.run([str(conftest.find_binary(image)), "--console", "pipe", "--net", "none", "--time",
                        "virtual", "--exit-after", "0.1", "--setting", f"cloud.host={host}"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if accepted:
        assert r.returncode == 0, r.stderr
    else:
        assert r.returncode != 0
        assert b"--setting: the value of 'cloud.host' is not valid" in r.stderr
        assert host.encode() not in r.stderr
