# ctest-cost: 40
"""The web server of both product images (the Ethernet image, and the Wi-Fi
image through its simulated access point) against Linux peers on a TAP link:
the fixed answers byte for byte and the header lines of every file type,
request lines and headers as a table of cases, a request one byte per
segment, the forms, the cookies, four connections held and a fifth, and a
page of every dynamic variable under a board state set through the
control socket. (Large pages, aborted downloads and load are in
test_http_load.py.)

The board serves the demo site merged with a few test files (tests/system
/site), packed here with the page-image packer.
"""

import hashlib
import re
import time

import pytest

import conftest
import webboard
from webboard import LOGIN, client, curl, request

SITE = webboard.HERE / "site"
WEB = conftest.SOURCE_DIR / "web"
HEADER = (WEB / "header.inc").read_text()
FOOTER = (WEB / "footer.inc").read_text()
URL = f"http://{webboard.BOARD_IP}"


def every_variable_page():
    lines = [f"{n}=[~{spelling}~]" for n, spelling in sorted(
        (v.number, v.spelling) for v in webboard.nv.load_variables().values()) if n != 46]
    # A number the firmware does not know, and the reboot last: it ends the
    # page (and restarts the board).
    return "\n".join(lines + ["58=[~undefined58~]", "46=[~reboot~]", "never sent"]) + "\n"


# Both product images serve the same site with the same bytes: the
# Ethernet image, and the Wi-Fi image through its simulated access point.
@pytest.fixture(scope="module", params=["rondelk", "rondelk_wifi"])
def web(tmp_path_factory, request):
    work = tmp_path_factory.mktemp("site")
    (work / "all.htm").write_text(every_variable_page())
    image = webboard.pack_site_with(work, tmp_path_factory.mktemp("image") / "site.nvpk")
    ns, board = webboard.start(tmp_path_factory, page_image=image, image=request.param)
    try:
        yield ns, board
    finally:
        board.close()
        ns.close()


def head_200(content_type, cache, gzip=False):
    h = "HTTP/1.1 200 OK\r\nConnection: close\r\n"
    if content_type:
        h += f"Content-Type: {content_type}\r\n"
    if gzip:
        h += "Content-Encoding: gzip\r\n"
    return (h + f"Cache-Control: {cache}\r\n\r\n").encode()


def test_fixed_answers_byte_for_byte(web):
    ns, board = web
    cases = [
        ("GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
         b"HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n400 Bad Request: can't handle Content-Length\r\n"),
        ("GET /protect/config.htm HTTP/1.1\r\n\r\n",
         b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Protected\"\r\nConnection: close\r\n\r\n"
         b"401 Unauthorized: Password required\r\n"),
        ("GET /nothing.htm HTTP/1.1\r\n\r\n",
         b"HTTP/1.1 404 Not found\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
         b"404: File not found<br>Use <a href=\"/nvpkupload\">NVPK Upload</a> to program web pages\r\n"),
        ("GET /" + "x" * 90 + " HTTP/1.1\r\n\r\n",
         b"HTTP/1.1 414 Request-URI Too Long\r\nConnection: close\r\n\r\n"
         b"414 Request-URI Too Long: Buffer overflow detected\r\n"),
        ("POST /forms.htm HTTP/1.1\r\nContent-Length: 7\r\n\r\nnolcd=1",
         b"HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n"
         b"500 Internal Server Error: Expected data not present\r\n"),
        ("DELETE / HTTP/1.1\r\n\r\n",
         b"HTTP/1.1 501 Not Implemented\r\nConnection: close\r\n\r\n501 Not Implemented: Only GET and POST supported\r\n"),
        ("POST /forms.htm HTTP/1.1\r\nContent-Length: 9\r\n\r\nlcd=Hello",
         b"HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /forms.htm\r\n\r\n304 Redirect: /forms.htm\r\n"),
        ("GET /nvpkupload HTTP/1.1\r\n" + LOGIN + "\r\n",
         b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
         b"<html><body style=\"margin:100px\"><form method=post action=\"/nvpkupload\" "
         b"enctype=\"multipart/form-data\"><b>NVPK Image Upload</b><p><input type=file name=i size=40> "
         b"&nbsp; <input type=submit value=\"Upload\"></form></body></html>"),
    ]
    for raw, expected in cases:
        assert request(ns, raw) == expected, raw
    board.assert_healthy()


@pytest.mark.parametrize("path, content_type, cache, gzip", [
    ("/t/a.txt", "text/plain", "max-age=600", False),
    ("/t/b.html", "text/html", "max-age=600", False),
    ("/t/c.cgi", "text/html", "max-age=600", False),
    ("/t/d.xml", "text/xml", "max-age=600", False),
    ("/t/e.css", "text/css", "max-age=600", False),
    ("/t/f.gif", "image/gif", "max-age=600", False),
    ("/t/g.png", "image/png", "max-age=600", False),
    ("/t/h.jpg", "image/jpeg", "max-age=600", False),
    ("/t/i.cla", "application/java-vm", "max-age=600", False),
    ("/t/j.wav", "audio/x-wave", "max-age=600", False),
    ("/t/k.bin", "", "max-age=600", False),
    ("/t/z.css", "text/css", "max-age=600", True),
    ("/status.xml", "text/xml", "no-cache", False),
])
def test_every_file_type_and_the_cache_rules(web, path, content_type, cache, gzip):
    ns, _ = web
    reply = request(ns, f"GET {path} HTTP/1.1\r\nHost: board\r\n\r\n")
    head = head_200(content_type, cache, gzip)
    assert reply.startswith(head), reply[:200]
    if not path.endswith(".xml"):
        stored = (SITE / path[1:]).read_bytes()
        body = reply[len(head):]
        assert (webboard.gunzip(body) if gzip else body) == stored


@pytest.mark.parametrize("raw, status, body", [
    ("GET / HTTP/1.1\r\n\r\n", b"200 OK", "index"),
    ("GET /protect/ HTTP/1.1\r\n" + LOGIN + "\r\n", b"200 OK", "protect/index.htm"),
    ("GET /t HTTP/1.1\r\n\r\n", b"200 OK", "t/index.htm"),    # not a file: the folder's index
    ("GET /t/a%2Etxt HTTP/1.1\r\n\r\n", b"200 OK", "t/a.txt"),  # decoded
    ("GET /t/a.txt=x HTTP/1.1\r\n\r\n", b"200 OK", "t/a.txt"),  # '=' ends the path
    ("GET  HTTP/1.1\r\n\r\n", b"200 OK", "index"),             # empty: the root
    ("GET %00 HTTP/1.1\r\n\r\n", b"200 OK", "index"),
    ("GET &x HTTP/1.1\r\n\r\n", b"200 OK", "index"),
    ("HEAD / HTTP/1.1\r\n\r\n", b"501 Not Implemented", None),
    ("GETX /t/a.txt HTTP/1.1\r\n\r\n", b"200 OK", "t/a.txt"),
    ("GET /t/" + "p" * 82 + ".txt HTTP/1.1\r\n\r\n", b"404 Not found", None),  # 89 bytes: read, not there
    ("GET /t/" + "p" * 83 + ".txt HTTP/1.1\r\n\r\n", b"414 Request-URI Too Long", None),  # 90
    ("GET /t/a.txt?" + "q" * 97 + " HTTP/1.1\r\n\r\n", b"200 OK", "t/a.txt"),
    ("GET /t/a.txt?" + "q" * 98 + " HTTP/1.1\r\n\r\n", b"414 Request-URI Too Long", None),
    # Without the space the value is still whole: 5 is the body's length.
    ("POST /forms.htm HTTP/1.1\r\nContent-Length:5\r\n\r\nlcd=x", b"302 Found", None),
    ("GET /t/a.txt HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", b"400 Bad Request", None),
    ("GET /t/a.txt HTTP/1.1\r\nAuthorization: B\r\nCookie: name=x\r\n\r\n", b"200 OK", "t/a.txt"),
    ("GET /protect/config.htm HTTP/1.1\r\nAuthorization: Basic YWRtaW4=\r\n\r\n", b"401 Unauthorized", None),
    # The right password with something after it is not the right password.
    ("GET /protect/config.htm HTTP/1.1\r\nAuthorization: Basic YWRtaW46cGVsb2dhcnRoMTIzNDU2Nzg5MDEyMzQ1Ng==\r\n\r\n",
     b"401 Unauthorized", None),
    ("GET /protect/config.htm HTTP/1.1\r\nauthorization: Basic YWRtaW46cGVsb2dhcnRo\r\n\r\n",
     b"401 Unauthorized", None),  # header names are matched with their case
])
def test_request_lines_and_headers(web, raw, status, body):
    ns, _ = web
    reply = request(ns, raw)
    assert reply.startswith(b"HTTP/1.1 " + status + b"\r\n"), (raw, reply[:120])
    if body == "index":
        assert b"Board overview" in reply  # the demo's own index page
    elif body is not None:
        assert reply.endswith((SITE / body).read_bytes())


@pytest.mark.parametrize("path, without, with_login", [
    ("/protect/config.htm", b"401 Unauthorized", b"200 OK"),
    ("/protect/", b"401 Unauthorized", b"200 OK"),
    ("/%70rotect/config.htm", b"401 Unauthorized", b"200 OK"),   # decoded before it is judged
    ("/protect/nothing.htm", b"401 Unauthorized", b"404 Not found"),  # the login is asked first
    ("/snmp/nothing.htm", b"401 Unauthorized", b"404 Not found"),
    ("/nvpkupload", b"401 Unauthorized", b"200 OK"),
    ("/nvpkupload?x=1", b"401 Unauthorized", b"200 OK"),
    ("/Protect/config.htm", b"404 Not found", b"404 Not found"),  # case-sensitive: not protected
    ("/forms.htm", b"200 OK", b"200 OK"),
])
def test_which_names_need_the_login(web, path, without, with_login):
    ns, _ = web
    assert request(ns, f"GET {path} HTTP/1.1\r\n\r\n").startswith(b"HTTP/1.1 " + without + b"\r\n")
    assert request(ns, f"GET {path} HTTP/1.1\r\n{LOGIN}\r\n").startswith(b"HTTP/1.1 " + with_login + b"\r\n")


def test_one_byte_per_segment_gives_the_same_bytes(web):
    ns, _ = web
    raw = "GET /t/a.txt?x=1 HTTP/1.1\r\nHost: board\r\nUser-Agent: test\r\nCookie: a=b\r\n\r\n"
    whole = request(ns, raw)
    bytewise = request(ns, raw, segment=1, pause_ms=2)
    assert whole.startswith(b"HTTP/1.1 200 OK") and bytewise == whole


def test_forms_set_leds_lcd_and_check_settings(web):
    ns, board = web
    ctl = board.control

    def leds():
        return int(ctl.ok("leds"), 16) & 0x7E  # LED 0 is the heartbeat, LED 7 never lights

    request(ns, "GET /forms.htm?led1=1&led2=0&led3=1&led4=0 HTTP/1.1\r\n\r\n")
    assert leds() == 0x0A
    request(ns, "GET /forms.htm?led1=1&led3=0 HTTP/1.1\r\n\r\n")
    assert leds() == 0x02, "LED 1 on, LED 3 off, LEDs 2 and 4 as they were"
    before = leds()
    request(ns, "GET /leds.cgi?led=3 HTTP/1.1\r\n\r\n")
    assert leds() == before ^ 0x08
    request(ns, "GET /leds.cgi?led=3 HTTP/1.1\r\n\r\n")
    assert leds() == before
    for q in ("led=8", "led=0", "x=3"):
        request(ns, f"GET /leds.cgi?{q} HTTP/1.1\r\n\r\n")
        assert leds() == before

    r = curl(ns, "-i", "--data-urlencode", "lcd=Hello there", f"{URL}/forms.htm")
    assert "HTTP/1.1 302 Found" in r.stdout and "Location: /forms.htm" in r.stdout
    assert ctl.ok("lcd 0").rstrip() == "Hello there"

    # The upload form: the MD5 sum of the file, from curl's multipart body.
    for content in (b"abc", bytes(range(256)) * 20):
        f = board.workdir / "upload.bin"
        f.write_bytes(content)
        r = curl(ns, "-H", "Expect:", "-F", f"file=@{f}", f"{URL}/upload.htm")
        digest = hashlib.md5(content).hexdigest()
        shown = " ".join(digest[i:i + 8] for i in range(0, 32, 8)) + " "
        assert f"<b>Uploaded File's MD5 was:</b><br />{shown}" in r.stdout, r.stdout[-600:]

    # The settings form: a bad address comes back with the failure shown
    # once; good ones lead to the reboot page.
    auth = ["-u", "admin:pelogarth"]
    r = curl(ns, "-i", *auth, "-d", "ip=192.168.1.300&gw=192.168.1.1", f"{URL}/protect/config.htm")
    assert "Location: /protect/config.htm\n" in r.stdout  # (curl's output read as text)
    page = curl(ns, *auth, f"{URL}/protect/config.htm").stdout
    assert 'style="display:block">An address was not valid' in page
    page = curl(ns, *auth, f"{URL}/protect/config.htm").stdout
    assert 'style="display:none">An address was not valid' in page
    good = ("host=BOARD&mac=02:00:00:77:00:02&ip=192.168.1.30&gw=192.168.1.1&sub=255.255.255.0&"
            "dns1=192.168.1.1&dns2=0.0.0.0")
    r = curl(ns, "-i", *auth, "-d", good, f"{URL}/protect/config.htm")
    assert "Location: /protect/reboot.htm?DUREDUZUR\n" in r.stdout
    board.assert_healthy()


def test_cookies_round_trip(web):
    ns, board = web
    jar = board.workdir / "cookies.txt"
    r = curl(ns, "-i", "-c", jar, f"{URL}/cookies.htm?name=Bob")
    assert "\nSet-Cookie: name=Bob\n" in r.stdout
    page = curl(ns, "-b", jar, f"{URL}/cookies.htm").stdout
    assert "<b>Bob</b>" in page and "Hello, Bob" in page
    # What comes back from a request is written as text, not markup.
    page = curl(ns, f"{URL}/cookies.htm?name=%3Cscript%3Ex%3C%2Fscript%3E").stdout
    assert "<script>x" not in page and "&lt;script&gt;x&lt;/script&gt;" in page
    assert "not set" in curl(ns, f"{URL}/cookies.htm").stdout


def test_four_held_connections_and_a_fifth_after_one_closes(web):
    ns, board = web
    got = client(ns, "hold", k=4, partial="GET /t/a.txt HTTP/1.1\r\n", rest="\r\n", retries=2, timeout=120)
    assert got["sentinel"], "no reply to the echo sent behind the fifth's SYNs"
    assert not got["extra_done_while_held"], "a fifth request was served while four records were busy"
    expected = head_200("text/plain", "max-age=600").decode() + (SITE / "t/a.txt").read_text()
    assert got["held_replies"] == [expected] * 4
    assert got.get("reply") == expected, got
    board.assert_healthy()


def test_every_variable_under_a_set_board_state(web):
    """Last in the module: the page ends with the reboot variable."""
    ns, board = web
    ctl = board.control
    # The settings page shows (and clears) a refused form's failure.
    request(ns, "GET /protect/config.htm HTTP/1.1\r\n" + LOGIN + "\r\n")
    request(ns, "GET /forms.htm?led1=1&led2=0&led3=1&led4=0 HTTP/1.1\r\n\r\n")
    # LED 6 on, LED 5 off (leds.cgi toggles; "leds" shows the latch).
    for led, want in ((6, True), (5, False)):
        if bool(int(ctl.ok("leds"), 16) & (1 << led)) != want:
            request(ns, f"GET /leds.cgi?led={led} HTTP/1.1\r\n\r\n")
    ctl.ok("press 0")
    ctl.ok("press 2")
    ctl.ok("pot 777")
    # The page shows what the firmware has debounced and converted: wait
    # until its status says so.
    deadline = time.monotonic() + 30
    while True:
        status = request(ns, "GET /status.xml HTTP/1.1\r\n\r\n").decode("latin-1")
        if all(t in status for t in ("<btn0>dn</btn0>", "<btn2>dn</btn2>", "<pot>777</pot>")):
            break
        assert time.monotonic() < deadline, f"the board never showed the buttons and potentiometer: {status}"
    at = len(board.process.console())
    body = request(ns, "GET /all.htm?name=Bob HTTP/1.1\r\nCookie: c=1\r\n\r\n").decode("latin-1")
    body = body[body.index("\r\n\r\n") + 4:]
    body = re.sub(r"^5=\[[A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d\]$", "5=[<build date>]", body, flags=re.M)
    body = re.sub(r"^23=\[[01]\]$", "23=[<heartbeat>]", body, flags=re.M)
    expected = {
        0: HEADER, 1: "Hello, Bob", 2: FOOTER, 3: "Bob", 4: "~", 5: "<build date>",
        6: "0", 7: "1", 8: "0", 9: "0", 10: "1", 11: "0", 12: "1", 13: "",
        14: "", 15: "SELECTED", 16: "SELECTED", 17: "", 18: "", 19: "SELECTED", 20: "SELECTED", 21: "",
        22: "v6.0.04-Beta", 23: "<heartbeat>", 24: "dn", 25: "up", 26: "dn", 27: "up", 28: "777",
        29: "<b>Upload a File</b>", 30: "block", 31: "", 32: "", 33: "", 34: "", 35: "", 36: "", 37: "none",
        38: "02:00:00:77:00:02", 39: "DUREDUZUR      ", 40: "", 41: "192.168.77.2", 42: "192.168.77.1",
        43: "255.255.255.0", 44: "192.168.77.1", 45: "0.0.0.0", 47: "name", 48: "none", 49: "none",
        50: "fail", 51: "The Dynamic DNS Client is not enabled.", 52: "", 53: "", 54: "", 55: "", 56: "",
        57: "", 58: "!DEF",
    }
    golden = "".join(f"{n}=[{expected[n]}]\n" for n in list(range(46)) + list(range(47, 59))) + "46=["
    assert body == golden
    ctl.ok("release 0")
    ctl.ok("release 2")
    # The reboot variable restarts the board once the page is out.
    board.process.wait_console("TCPIP Demo Starts!", start=at, timeout=30)
    board.process.wait_console(webboard.READY, start=at, timeout=30)
