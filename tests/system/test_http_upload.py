# ctest-cost: 50
"""The page-image upload of each product image (the Ethernet image, and the
Wi-Fi image through its simulated access point) against Linux peers on a
TAP link: images packed with tools/nvpk and posted with curl as the upload
form posts them (-F i=@image, the default login), and through the form in
headless Chromium. A new image is served at once; another version is
refused and the old image stays; without the login GET and POST are
answered 401; a second upload while one is writing is refused and the
first completes; a client killed half-way leaves an empty image (every
page 404 with the link to the upload form, never a half-written image),
after which a new upload works; a blank line split between two segments
is found. The EEPROM file is read back from the host to see what the
partition holds, and that the bytes before it (the Wi-Fi image's
configuration record) are never written.
"""

import json
import subprocess
import sys

import pytest

import conftest
import webboard
from webboard import request

URL = f"http://{webboard.BOARD_IP}"
LOGIN_USER = "admin:pelogarth"
UPLOAD = URL + "/nvpkupload"
# Where each image keeps its page image in the EEPROM, and the packer's
# name for its partition.
PARTITIONS = {"rondelk": (200, "ethernet"), "rondelk_wifi": (480, "wifi")}
PACKER = conftest.SOURCE_DIR / "tools" / "nvpk" / "nvpkpack.py"

OK_PAGE = (b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
           b"<html><body style=\"margin:100px\"><b>NVPK Update Successful</b><p><a href=\"/\">Site main page</a>"
           b"</body></html>")
ERROR_PAGE = (b"HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
              b"<html><body style=\"margin:100px\"><b>NVPK Image Corrupt or Wrong Version</b><p>"
              b"<a href=\"/nvpkupload\">Try again?</a></body></html>")
UNAUTHORIZED = (b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Protected\"\r\n"
                b"Connection: close\r\n\r\n401 Unauthorized: Password required\r\n")
NOT_FOUND = (b"HTTP/1.1 404 Not found\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
             b"404: File not found<br>Use <a href=\"/nvpkupload\">NVPK Upload</a> to program web pages\r\n")


def pack(tmp, partition, name, home, big=0):
    """A site of its own (a home page with a dynamic variable, a text file
    and, with `big`, a large file that makes the upload take seconds),
    packed by the packer's command line."""
    folder = tmp / name
    folder.mkdir()
    (folder / "index.htm").write_text(f"<html><body><h1>{home}</h1>~~</body></html>\n")
    (folder / "t.txt").write_text(f"text of {name}\n")
    if big:
        (folder / "big.txt").write_text("".join(f"line {i:06d} of the large file\n" for i in range(big // 28)))
    image = tmp / f"{name}.nvpk"
    subprocess.run([sys.executable, PACKER, "pack", folder, "-o", image, "--partition", partition], check=True,
                   capture_output=True, timeout=60)
    return image


def upload_request(image, boundary=b"----upload8b1c"):
    """The POST the upload form sends, with the login, as bytes."""
    body = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"i\"; filename=\"site.nvpk\"\r\n"
            b"Content-Type: application/octet-stream\r\n\r\n" + image + b"\r\n--" + boundary + b"--\r\n")
    head = (f"POST /nvpkupload HTTP/1.1\r\nHost: {webboard.BOARD_IP}\r\n" + webboard.LOGIN +
            "Content-Type: multipart/form-data; boundary=" + boundary.decode() +
            f"\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    return head + body


class Web:
    def __init__(self, ns, board, images, offset):
        self.ns, self.board, self.images, self.offset = ns, board, images, offset
        self.before = self.below_partition()

    def partition(self, n):
        """The first `n` bytes the image partition holds (the EEPROM file)."""
        with open(self.board.workdir / "eeprom.bin", "rb") as f:
            f.seek(self.offset)
            return f.read(n)

    def below_partition(self):
        with open(self.board.workdir / "eeprom.bin", "rb") as f:
            return f.read(self.offset)

    def curl(self, *args, timeout=120):
        """curl's output, the answer's bytes as they came (status line and
        headers included)."""
        argv = ["ip", "netns", "exec", self.ns.name, "curl", "-s", "-S", "-i", "--max-time", str(timeout)]
        r = subprocess.run(argv + [str(a) for a in args], capture_output=True, timeout=timeout + 10)
        return r.stdout

    def upload(self, image, *extra, login=True):
        auth = ["-u", LOGIN_USER] if login else []
        return self.curl(*auth, "-H", "Expect:", *extra, "-F", f"i=@{image}", UPLOAD)

    def get(self, path):
        return request(self.ns, f"GET {path} HTTP/1.1\r\n\r\n")

    def serves(self, image_name, home):
        """The site packed as `image_name` is served, whole."""
        body = self.get("/")
        assert body.startswith(b"HTTP/1.1 200 OK\r\n") and f"<h1>{home}</h1>".encode() in body, body[:300]
        assert self.get("/t.txt").endswith(f"\r\n\r\ntext of {image_name}\n".encode())
        image = self.images[image_name].read_bytes()
        assert self.partition(len(image)) == image
        assert self.below_partition() == self.before, "the upload wrote before its partition"

    def wait_writing(self):
        """Until an upload writes: the reader is stopped meanwhile, so the
        home page is answered 404."""
        conftest.wait_for(lambda: self.get("/").startswith(b"HTTP/1.1 404"), timeout=30,
                          what="the upload to begin writing")

    def settle(self):
        conftest.wait_for(lambda: self.board.heap() == self.board.baseline, timeout=10,
                          what=f"the stack heap back at {self.board.baseline} (now {self.board.heap()})")


@pytest.fixture(scope="module", params=list(PARTITIONS))
def web(tmp_path_factory, request):
    offset, partition = PARTITIONS[request.param]
    tmp = tmp_path_factory.mktemp("images")
    images = {
        "old": pack(tmp, partition, "old", "The old site"),
        "new": pack(tmp, partition, "new", "The new site"),
        "first": pack(tmp, partition, "first", "The first upload", big=12000),
        "second": pack(tmp, partition, "second", "The second upload"),
        "killed": pack(tmp, partition, "killed", "Never served", big=20000),
        "again": pack(tmp, partition, "again", "Uploaded again"),
        "browser": pack(tmp, partition, "browser", "Uploaded by Chromium"),
    }
    other = bytearray(images["new"].read_bytes())
    other[5] = 0  # version 2.0
    images["v20"] = tmp / "v20.nvpk"
    images["v20"].write_bytes(bytes(other))
    ns, board = webboard.start(tmp_path_factory, page_image=images["old"], image=request.param)
    webboard.request(ns, "GET / HTTP/1.1\r\n\r\n")
    board.baseline = board.heap()
    try:
        yield Web(ns, board, images, offset)
    finally:
        board.close()
        ns.close()


def test_curl_upload_is_served_at_once(web):
    web.serves("old", "The old site")
    assert web.upload(web.images["new"]) == OK_PAGE
    web.serves("new", "The new site")
    assert web.get("/old.txt").startswith(b"HTTP/1.1 404")
    web.settle()
    web.board.assert_healthy()


def test_another_version_and_no_login_are_refused(web):
    assert web.upload(web.images["old"]) == OK_PAGE
    assert web.upload(web.images["v20"]) == ERROR_PAGE
    web.serves("old", "The old site")

    assert web.curl(UPLOAD) == UNAUTHORIZED
    assert web.curl("-u", "admin:wrong", UPLOAD) == UNAUTHORIZED
    assert web.upload(web.images["new"], login=False) == UNAUTHORIZED
    assert web.upload(web.images["new"], "-u", "admin:wrong", login=False) == UNAUTHORIZED
    web.serves("old", "The old site")
    # With the login the form is served.
    assert web.curl("-u", LOGIN_USER, UPLOAD).startswith(b"HTTP/1.1 200 OK\r\n")
    web.settle()


def test_a_blank_line_split_across_segments(web):
    raw = upload_request(web.images["new"].read_bytes())
    # CR LF ends one segment, CR LF starts the next (sent once the board
    # has acknowledged the first).
    blank = raw.index(b"\r\n\r\n", raw.index(b"\r\n\r\n") + 4) + 2
    assert web.upload(web.images["old"]) == OK_PAGE
    reply = request(web.ns, raw.decode("latin-1"), cuts=[blank], timeout=60)
    assert reply == OK_PAGE
    web.serves("new", "The new site")
    web.settle()


def test_a_second_upload_during_the_first(web):
    # The first upload stops half-way, writing, until the second has had
    # its answer; then it sends the rest.
    raw = upload_request(web.images["first"].read_bytes())
    half = len(raw) // 2
    args = json.dumps({"raw": raw[:half].decode("latin-1"), "rest": raw[half:].decode("latin-1"), "hold_s": 90})
    first = web.ns.spawn("/usr/bin/python3", "-B", webboard.HERE / "webclient.py", "partial", webboard.BOARD_IP,
                         args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert json.loads(first.stdout.readline())["sent"] == half
        web.wait_writing()
        assert web.upload(web.images["second"]) == ERROR_PAGE
        # The second's refusal left the partition to the first: the reader
        # is still stopped.
        assert web.get("/").startswith(b"HTTP/1.1 404")
        out, _ = first.communicate("go\n", timeout=120)
    finally:
        conftest.stop_process(first)
    result = json.loads(out.strip().splitlines()[-1])
    assert result.get("reply", "").encode("latin-1") == OK_PAGE, result
    web.serves("first", "The first upload")
    web.settle()
    web.board.assert_healthy()


def test_a_client_killed_half_way(web):
    assert web.upload(web.images["old"]) == OK_PAGE
    # A client that has sent half of its upload, then is killed.
    raw = upload_request(web.images["killed"].read_bytes())
    args = json.dumps({"raw": raw[:len(raw) // 2].decode("latin-1"), "hold_s": 60})
    killed = web.ns.spawn("/usr/bin/python3", "-B", webboard.HERE / "webclient.py", "partial", webboard.BOARD_IP,
                          args, stdout=subprocess.PIPE)
    sent = json.loads(killed.stdout.readline())
    assert sent["sent"] == len(raw) // 2
    web.wait_writing()
    killed.kill()
    killed.wait(timeout=10)
    # The kernel ends the dead client's connection (FIN after what was
    # queued) and the board closes its side. Once the client's end is in
    # TIME-WAIT the board has only the last acknowledgement to read, so the
    # next request's answer comes after the record has let the partition
    # go and restarted the reader.
    def closed():
        states = [line.split()[0] for line in web.ns.run("ss", "-tanH", "sport", "=", f":{sent['port']}"
                                                        ).stdout.splitlines() if line.strip()]
        return all(s == "TIME-WAIT" for s in states)
    conftest.wait_for(closed, timeout=30, what="the killed client's connection to end")
    # An empty image: the header's signature and version are zeros, so the
    # reader serves no file of the half-written image.
    home = web.get("/")
    assert home == NOT_FOUND, home
    assert web.get("/t.txt") == NOT_FOUND
    assert web.partition(6) == bytes(6)
    # The reader runs and the partition is free again: a new upload works.
    assert web.upload(web.images["again"]) == OK_PAGE
    web.serves("again", "Uploaded again")
    web.settle()
    web.board.assert_healthy()


def test_chromium_uploads_through_the_form(web):
    assert webboard.browser_available(), "chromium and chromedriver are not installed (tools/setup-deps does)"
    assert web.upload(web.images["old"]) == OK_PAGE
    r = web.ns.run("/usr/bin/python3", "-B", webboard.HERE / "upload_browser_session.py", webboard.BOARD_IP,
                   web.images["v20"], web.images["browser"], check=False, timeout=240)
    assert r.returncode == 0, f"the browser session failed:\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}"
    found = json.loads(r.stdout.strip().splitlines()[-1])
    assert found["form_fields"] == 1
    assert "NVPK Image Corrupt or Wrong Version" in found["wrong_version"]
    assert found["old_after_wrong"]
    assert "NVPK Update Successful" in found["uploaded"]
    assert found["main_page"] == "Uploaded by Chromium"
    web.serves("browser", "Uploaded by Chromium")
    web.settle()
    web.board.assert_healthy()
