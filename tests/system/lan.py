"""A user's network in the test's namespace: dnsmasq as its DHCP and DNS
server (as a home router would run it), a packet capture of the TAP device
with tcpdump, and the board started on it with no address of its own, so
that it leases one. Every process started here lives in the namespace and
is stopped with it; every wait is bounded and waits for a line, never for a
fixed time.
"""

import re
import subprocess
import threading
import time

import conftest

TAP = "smtap0"
ROUTER = "192.168.77.1"
ROUTER_CIDR = ROUTER + "/24"
BOARD_MAC = "02:00:00:77:00:02"
POOL = ("192.168.77.50", "192.168.77.99")
LEASED = re.compile(rb"New IP Address is: (192\.168\.77\.\d+)")


class Lines:
    """The lines a process writes, each with the host time it arrived; waits
    for one are bounded."""

    def __init__(self, stream, what):
        self.what = what
        self._lines = []
        self._cond = threading.Condition()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for raw in iter(stream.readline, b""):
            with self._cond:
                self._lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\r\n")))
                self._cond.notify_all()

    def lines(self):
        with self._cond:
            return list(self._lines)

    def text(self):
        return "\n".join(line for _, line in self.lines())

    def wait(self, pattern, timeout=20.0, start=0):
        """The first line at or after index `start` that matches `pattern`
        (a regular expression): (index, arrival time, match)."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(start, len(self._lines)):
                    m = rx.search(self._lines[i][1])
                    if m:
                        return i, self._lines[i][0], m
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    tail = "\n".join(line for _, line in self._lines[-40:])
                    raise AssertionError(f"no {self.what} line matching {pattern!r} within {timeout}s:\n{tail}")
                self._cond.wait(min(remaining, 0.2))

    def count(self, pattern):
        rx = re.compile(pattern)
        return sum(1 for _, line in self.lines() if rx.search(line))


class Dnsmasq:
    """dnsmasq in the namespace, in the foreground, logging every DHCP
    exchange (with the options asked for) and every query on its output."""

    def __init__(self, ns, workdir, *args, name="dnsmasq", listen=ROUTER, dhcp=True):
        argv = ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--group=root",
                f"--listen-address={listen}", "--bind-interfaces", "--no-resolv", "--no-hosts",
                "--no-ping", "--log-queries", "--log-facility=-", f"--pid-file={workdir / (name + '.pid')}"]
        if dhcp:
            argv += [f"--dhcp-range={POOL[0]},{POOL[1]},255.255.255.0,2m", "--log-dhcp",
                     f"--dhcp-leasefile={workdir / (name + '.leases')}", "--dhcp-authoritative"]
        argv += list(args)
        self.proc = ns.spawn(*argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        self.log = Lines(self.proc.stdout, name)
        # Ready once it has read its configuration and bound its sockets.
        self.log.wait(r"dnsmasq\[\d+\]: (started|cleared cache)", timeout=20)

    def reload(self):
        """Makes it read its host files again (SIGHUP); answers once it has."""
        before = len(self.log.lines())
        self.proc.send_signal(1)
        self.log.wait(r"read .*dhcp-hosts", timeout=20, start=before)


class Capture:
    """tcpdump on the TAP device, verbose, so that a BOOTP line shows its
    flags and transaction, and the Ethernet addresses are printed."""

    def __init__(self, ns, expression="udp and (port 67 or port 68)"):
        self.proc = ns.spawn("tcpdump", "-i", TAP, "-n", "-l", "--immediate-mode", "-e", "-v", "-s", "0", expression,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = Lines(self.proc.stdout, "tcpdump")
        self.err = Lines(self.proc.stderr, "tcpdump status")
        self.err.wait(r"listening on", timeout=20)

    def wait_for(self, predicate, what, timeout=20.0):
        """Waits until predicate(packets) answers something true; answers it."""
        return conftest.wait_for(lambda: predicate(self.packets()), timeout=timeout, what=what)

    def packets(self):
        """One text per packet: its header line with the lines that follow."""
        out = []
        for _, line in self.out.lines():
            if line and not line[0].isspace():
                out.append(line)
            elif out:
                out[-1] += "\n" + line
        return out


def make_network():
    ns = conftest.make_namespace()
    try:
        conftest.make_tap(ns, TAP, ROUTER_CIDR)
        ns.run("sysctl", "-q", "-w", f"net.ipv6.conf.{TAP}.disable_ipv6=1")
        return ns
    except BaseException:
        ns.close()
        raise


def start_board(ns, image="rondelk", control=None, extra=()):
    """The image on the TAP device with the factory address BOARD_MAC and no
    settings: the network configuration as it ships, DHCP client on."""
    argv = [conftest.find_binary(image), "--net", f"tap:{TAP}", "--mac", BOARD_MAC, "--console", "pipe",
            "--time", "live"]
    if control is not None:
        argv += ["--control", control]
    argv += list(extra)
    return conftest.BoardProcess(argv, ns=ns).start()


def wait_lease(board, timeout=30.0, start=0):
    """Waits for the board's report of a new address on the test's subnet;
    answers the address and the console offset past its line."""
    at = board.wait_console(b"New IP Address is: 192.168.77.", timeout=timeout, start=start)
    end = board.wait_console(b"\r\n", timeout=5, start=at)
    m = LEASED.search(board.console(), at - len(b"New IP Address is: 192.168.77."), end)
    assert m, board.console()[at - 40:end]
    return m.group(1).decode(), end


def type_line(board, line):
    board.type(line + "\r")


def assert_healthy(board):
    assert board.proc.poll() is None, "the board is still running"
    console = board.console().decode("utf-8", "replace")
    assert "SYS_ASSERT" not in console and "xception" not in console, console[-2000:]
