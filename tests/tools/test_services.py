"""The cloud and weather services that stand in for the board's outside
services: what the board sends is answered as its application expects."""

import base64
import http.client
import json
import socket
import subprocess
import sys

import pytest

from conftest import REPO

RECORD = ('<?xml version="1.0"?><record><username>ploxur</username><collection>basement'
          '</collection><board>windoweast</board><macaddr>028A5C000000</macaddr><pot>512</pot>'
          '<leds>3</leds><buttons>15</buttons></record>')
PATH = "/xml/ploxur/basement/windoweast/"


def start(name, *args):
    proc = subprocess.Popen([sys.executable, "-B", str(REPO / "tools" / name), "--port", "0",
                             "--admin-port", "0", *args],
                            stdout=subprocess.PIPE, text=True)
    first = json.loads(proc.stdout.readline())
    return proc, first["listening"], first["admin"]


@pytest.fixture
def cloud():
    proc, port, admin = start("cloud-service")
    yield port, admin, proc
    proc.kill()
    proc.wait(timeout=5)


@pytest.fixture
def weather():
    proc, port, admin = start("weather-service")
    yield port, admin
    proc.kill()
    proc.wait(timeout=5)


def request(port, method, path, body=None, auth=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    headers = {"Connection": "close"}
    if auth is not None:
        headers["Authorization"] = "Basic " + base64.b64encode(auth.encode()).decode()
    conn.request(method, path, body=body, headers=headers)
    resp = conn.getresponse()
    data = resp.read().decode()
    conn.close()
    return resp.status, resp.getheader("Connection"), data


@pytest.mark.parametrize("auth", [None, "ploxur:wrong", "other:ploxur", "ploxur", "ploxur:ploxurx"])
def test_cloud_refuses_bad_credentials(cloud, auth):
    port, _, _ = cloud
    for method, body in (("PUT", RECORD), ("GET", None)):
        status, connection, _ = request(port, method, PATH, body, auth)
        assert (status, connection) == (401, "close")


def test_cloud_stores_the_record_and_hands_out_a_toggle_once(cloud):
    port, admin, proc = cloud
    assert request(port, "PUT", PATH, RECORD, "ploxur:ploxur")[0] == 200
    assert request(admin, "PUT", "/ledtoggle", "5")[0] == 200
    status, connection, body = request(port, "GET", PATH, None, "ploxur:ploxur")
    assert (status, connection) == (200, "close")
    assert body == RECORD.replace("</record>", "<ledtoggle>5</ledtoggle></record>")
    assert "<ledtoggle>0</ledtoggle>" in request(port, "GET", PATH, None, "ploxur:ploxur")[2]
    log = json.loads(request(admin, "GET", "/records")[2])
    assert log["records"] == {"ploxur/basement/windoweast": RECORD}
    assert [e["method"] for e in log["log"]] == ["PUT", "GET", "GET"]
    assert "ploxur:ploxur" not in json.dumps(log)


def test_cloud_answers_an_unknown_board_with_a_toggle_only(cloud):
    port, _, _ = cloud
    status, _, body = request(port, "GET", "/xml/ploxur/attic/door/", None, "ploxur:ploxur")
    assert status == 200 and "<ledtoggle>0</ledtoggle>" in body


def test_weather_carries_the_temperature_and_closes(weather):
    port, admin = weather
    status, connection, body = request(port, "GET", "/forecastrss?w=4118&u=c")
    assert (status, connection) == (200, "close")
    assert 'temp="-3"' in body
    assert request(admin, "PUT", "/temp", "21")[0] == 200
    assert 'temp="21"' in request(port, "GET", "/forecastrss?w=4118&u=c")[2]
    assert request(port, "GET", "/other")[0] == 404


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost", timeout=10)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(self.path)


@pytest.mark.parametrize("name,path,auth", [
    ("cloud-service", PATH, "ploxur:ploxur"),
    ("weather-service", "/forecastrss?w=4118&u=c", None),
])
def test_a_unix_socket_answers_like_the_port(tmp_path, name, path, auth):
    """What ./run's board reaches through user-mode networking: the same
    service on a Unix socket (a stale socket of an earlier run is replaced)."""
    sock = tmp_path / "service.sock"
    stale = socket.socket(socket.AF_UNIX)
    stale.bind(str(sock))
    stale.close()
    proc, port, _ = start(name, "--unix", str(sock))
    try:
        conn = UnixConnection(str(sock))
        headers = {"Connection": "close"}
        if auth:
            headers["Authorization"] = "Basic " + base64.b64encode(auth.encode()).decode()
        conn.request("GET", path, headers=headers)
        resp = conn.getresponse()
        body = resp.read().decode()
        conn.close()
        assert (resp.status, resp.getheader("Connection")) == (200, "close")
        assert request(port, "GET", path, None, auth)[2] == body
    finally:
        proc.kill()
        proc.wait(timeout=5)
