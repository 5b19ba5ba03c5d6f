"""The outside services of the board's application tasks in the test's
namespace: the cloud service and the weather service (tools/) on
addresses of their own on port 80, and dnsmasq as the board's DHCP server
and as the DNS server that knows their default names. Every wait is
bounded and waits for a line or a state, never for a fixed time.
"""

import json
import re
import subprocess

import conftest
import lan

CLOUD = "192.168.77.10"
WEATHER = "192.168.77.11"
CLOUD_NAME = "cloud.rondelk.test"
WEATHER_NAME = "weather.rondelk.test"
PATH = "/xml/ploxur/basement/windoweast/"
BOARD_MACADDR = lan.BOARD_MAC.replace(":", "").upper()
LEDS = re.compile(r"leds: 0x([0-9a-f]{2}) ")


class Service:
    """One of the tools' services in the namespace, its request log (one
    JSON line per request) read as it comes."""

    def __init__(self, ns, tool, address, *args):
        self.ns = ns
        argv = ["/usr/bin/python3", "-B", conftest.SOURCE_DIR / "tools" / tool, "--address", address,
                "--port", "80", "--admin-port", "0", *args]
        self.proc = ns.spawn(*argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        self.log = lan.Lines(self.proc.stdout, tool)
        _, _, _ = self.log.wait(r'^\{"listening"', timeout=20)
        self.admin = json.loads(self.log.lines()[0][1])["admin"]

    def requests(self):
        """The requests logged so far, in order."""
        return [json.loads(line) for _, line in self.log.lines()[1:] if line.startswith("{")]

    def wait_request(self, predicate, what, start=0, timeout=30.0):
        """The first logged request from index `start` on that satisfies
        `predicate`; answers (index, request)."""
        def found():
            for i, r in enumerate(self.requests()[start:], start):
                if predicate(r):
                    return i, r
            return None
        return conftest.wait_for(found, timeout=timeout, what=what)

    def admin_put(self, path, value):
        self.ns.run("curl", "-sf", "-X", "PUT", "--data", str(value), f"http://127.0.0.1:{self.admin}{path}")


class CloudLab:
    """The namespace with the services and dnsmasq, and the board on it."""

    def __init__(self, tmp_path, image, *extra):
        self.ns = lan.make_network()
        self.board = None
        try:
            for address in (CLOUD, WEATHER):
                self.ns.run("ip", "addr", "add", f"{address}/24", "dev", lan.TAP)
            self.cloud = Service(self.ns, "cloud-service", CLOUD)
            self.weather = Service(self.ns, "weather-service", WEATHER, "--temp", "-3")
            self.control_path = tmp_path / "control.sock"
            # Every LED change on the status output, the heartbeat's too.
            self.board = lan.start_board(self.ns, image=image, control=self.control_path,
                                         extra=("--status", "all", *extra))
            self.control = conftest.ControlClient(self.control_path)
            self.tmp_path = tmp_path
            self.dns = None
        except BaseException:
            self.close()
            raise

    def start_dhcp_and_dns(self):
        """dnsmasq: the board's lease and the services' names. Until it runs
        the board has no address, so it sends nothing to the services."""
        self.dns = lan.Dnsmasq(self.ns, self.tmp_path, "--local=/test/",
                               f"--address=/{CLOUD_NAME}/{CLOUD}", f"--address=/{WEATHER_NAME}/{WEATHER}")
        return lan.wait_lease(self.board)

    def led_steps(self, start=0):
        """The LED states of the status lines from index `start` on, each
        with its status line index."""
        out = []
        for i, line in enumerate(self.board.status()[start:], start):
            m = LEDS.search(line)
            if m:
                out.append((i, int(m.group(1), 16)))
        return out

    def led_change(self, bits, start=0):
        """The first change between two LED status lines from line `start`
        on that touches `bits`, as the mask of what changed; none yet."""
        steps = self.led_steps()
        for (_, before), (j, after) in zip(steps, steps[1:]):
            if j >= start and (before ^ after) & bits:
                return before ^ after
        return None

    def lcd(self, line):
        return self.control.ok(f"lcd {line}")

    def close(self):
        if getattr(self, "control", None) is not None:
            self.control.close()
        if self.board is not None:
            self.board.stop()
        self.ns.close()


def record_fields(body):
    """The elements of an XML record body as a dict of texts."""
    return dict(re.findall(r"<(\w+)>([^<]*)</\1>", body))
