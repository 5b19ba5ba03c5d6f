"""What the web server's system tests share: a product image (rondelk, or
the Wi-Fi image rondelk_wifi on its simulated access point) on a TAP
device in a namespace of the test's own, with a static address from a
settings file, a known hardware address, a control socket, and a page
image of the test's choosing; and the Linux peer, a Python client run
inside the namespace (webclient.py) that speaks to the board over real
kernel sockets and answers in JSON.

The namespace holds a permanent neighbour entry for the board, so what
the board receives is only what a test sent.
"""

import gzip
import json
import shutil
import sys
from pathlib import Path

import conftest

BOARD_IP = "192.168.77.2"
BOARD_MAC = "02:00:00:77:00:02"
PEER_CIDR = "192.168.77.1/24"
PEER_IP = "192.168.77.1"
TAP = "smtap0"
READY = "New IP Address is: " + BOARD_IP
# admin:pelogarth, the default login.
LOGIN = "Authorization: Basic YWRtaW46cGVsb2dhcnRo\r\n"
HERE = Path(__file__).resolve().parent

sys.path.insert(0, str(conftest.SOURCE_DIR / "tools" / "nvpk"))
import nvpkpack as nv  # noqa: E402


TEST_SITE = HERE / "site"


def pack_site_with(folder: Path, out: Path, partition="wifi"):
    """The demo site, the test files of tests/system/site (t/z.css stored
    gzip-compressed) and the pages in `folder`, packed into one image that
    fits the partition (the Wi-Fi image's, the smaller, by default: the same
    image then serves both). The
    variable table has one number more than the firmware knows,
    "undefined58", to see what it prints for it."""
    table = nv.load_variables()
    table["undefined58"] = nv.Variable(58, "undefined58", "none")
    sources = [str(conftest.SOURCE_DIR / "web"), str(TEST_SITE), str(folder)]
    out.write_bytes(nv.pack(sources, table, gzip_patterns=["t/z.css"], partition=nv.PARTITIONS[partition]))
    return out


def gunzip(data):
    return gzip.decompress(data)


class WebBoard:
    """A product image on the namespace's TAP device, console on pipes."""

    def __init__(self, ns, workdir: Path, page_image: Path = None, settings: str = "", image="rondelk"):
        self.ns = ns
        self.image = image
        self.workdir = workdir
        self.page_image = page_image or conftest.demo_image()
        self.settings = settings
        self.process = None
        self.control = None

    @property
    def control_path(self):
        return self.workdir / "control.sock"

    def start(self, timeout=30.0):
        settings = self.workdir / "board-settings.txt"
        settings.write_text(
            "# the board at a fixed address, no DHCP\n"
            f"test.static_address = {BOARD_IP}/24\n"
            f"test.static_gateway = {PEER_IP}\n" + self.settings)
        argv = [conftest.find_binary(self.image), "--net", f"tap:{TAP}", "--settings", settings,
                "--mac", BOARD_MAC, "--console", "pipe", "--time", "live", "--eeprom",
                self.workdir / "eeprom.bin", "--page-image", self.page_image, "--control", self.control_path]
        self.process = conftest.BoardProcess(argv, ns=self.ns).start()
        self.process.wait_console(READY, timeout=timeout)
        if self.image.endswith("_wifi"):
            conftest.wait_wifi_joined(self.control_path, timeout=timeout)
        self.control = conftest.ControlClient(self.control_path)

    def heap(self):
        """The stack heap's free bytes."""
        return int(dict(w.split("=") for w in self.control.ok("heap").split())["free"])

    def retransmissions(self):
        """The segments the board's TCP sent again on a time-out, ever."""
        return int(self.control.ok("tcp").split("=", 1)[1])

    def heap_lowest(self):
        """The fewest bytes the stack heap has had free since the stack
        started."""
        return int(dict(w.split("=") for w in self.control.ok("heap").split())["lowest"])

    def assert_healthy(self):
        assert self.process.proc.poll() is None, "the board is still running"
        console = self.process.console().decode("utf-8", "replace")
        assert "SYS_ASSERT" not in console and "xception" not in console, console[-2000:]
        assert "SYS_ERROR" not in console, console[-2000:]

    def close(self):
        if self.control is not None:
            self.control.close()
        if self.process is not None:
            self.process.stop()


def start(tmp_path_factory, page_image=None, settings="", image="rondelk"):
    """A namespace with the TAP device and the board on it, its neighbour
    entry permanent. Answers (ns, board)."""
    ns = conftest.make_namespace()
    board = None
    try:
        conftest.make_tap(ns, TAP, PEER_CIDR)
        ns.run("sysctl", "-q", "-w", f"net.ipv6.conf.{TAP}.disable_ipv6=1")
        board = WebBoard(ns, tmp_path_factory.mktemp("board"), page_image, settings, image)
        board.start()
        r = ns.run("arping", "-c", "1", "-w", "10", "-I", TAP, BOARD_IP, check=False, timeout=20)
        assert r.returncode == 0, f"the board never answered ARP:\n{r.stdout}{r.stderr}"
        ns.run("ip", "neigh", "replace", BOARD_IP, "lladdr", BOARD_MAC, "dev", TAP, "nud", "permanent")
        return ns, board
    except BaseException:
        if board is not None:
            board.close()
        ns.close()
        raise


def client(ns, command, timeout=300, **args):
    """Runs one command of webclient.py inside the namespace; its JSON
    answer."""
    r = ns.run("/usr/bin/python3", "-B", HERE / "webclient.py", command, BOARD_IP, json.dumps(args),
               check=False, timeout=timeout)
    assert r.returncode == 0, f"webclient {command} failed:\n{r.stdout}\n{r.stderr}"
    return json.loads(r.stdout.strip().splitlines()[-1])


def request(ns, raw, **kw):
    """One request on a connection of its own: the bytes the board sent
    before it closed."""
    return client(ns, "request", raw=raw, **kw)["reply"].encode("latin-1")


def curl(ns, *args, timeout=30):
    return ns.run("curl", "-s", "-S", "--max-time", "20", *args, check=False, timeout=timeout)


def browser_available():
    return shutil.which("chromium") is not None and shutil.which("chromedriver") is not None
