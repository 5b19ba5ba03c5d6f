#!/usr/bin/python3
"""The board against the limit its modelled hardware sets, in live time on
the TAP link: for each phase, the SPI bytes the board moved (the SPI model
counts them per channel: the Ethernet controller on 1, the EEPROM with the
pages on 2), their time at the clocks the drivers set, plus the frames'
time on the 100 Mbit/s line, is the bound; the phase's measured time over
it is the ratio. Root.

    bench/bound.py [--build-dir build/release] [--pings 2000] [--requests 500] [--downloads 20] [--rt] [--keep DIR]
                   [--intervals]

Phases:
  ping   echo requests of 56 bytes: flood (-f) and 200 at 10 ms. Measured
         from the board's side (its own capture of the wire: from the
         request's first bit in to the reply's last bit out) and from
         Linux's (ping's round trip, which adds the host's TAP path).
  /s     requests for the 1 KiB page, one connection each, one after the
         other: requests per second against 1 / (the bound per request).
  /l     downloads of the 32 KiB page, one after the other: the time of one
         against its bound; and the gaps between frames in the board's
         capture of each (a delayed ACK would show as 40 ms, a timer as
         200 ms).

--intervals adds, after the phases, 200 pings at each of 0.5, 1, 2, 5, 10
and 20 ms: the board's median turnaround at each, from its capture, against
the flood's. It shows how much of a slow ping's time is the host's, not the
board's: the board's own work a ping is the same at every interval.

The board's capture is written to /dev/shm where there is one: the request's
record is written before the controller has the frame, so a slow file system
under the capture would count against the board.

The wire time counts the preamble, the frame (padded to 60 bytes) and its
FCS at 80 ns a byte, for every frame of the phase in the board's capture.
The SPI bytes of a phase are the channels' counts over it less what the
idle board moves in that time (its receive poll on every pass), measured
beforehand. The board serves the bench page image (bench/pages, built as
bench/bench.nvpk). Also printed: the stack heap's free bytes after start-up
and at its lowest over the run, and the board process's CPU per request.
"""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
NS = f"smbound{os.getpid()}"
TAP = "smtap0"
PEER_IP = "192.168.76.1"
BOARD_IP = "192.168.76.2"
BOARD_MAC = "02:00:00:76:00:02"
WIRE_NS_PER_BYTE = 80  # 100 Mbit/s
ICMP_FRAME = 14 + 20 + 8 + 56

# Runs in the namespace: `n` requests for `path`, one connection each, one
# after the other; prints the time of each and the bytes of each reply.
CLIENT = r"""
import json, socket, sys, time
ip, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
times, sizes = [], []
t_all = time.monotonic()
for _ in range(n):
    t0 = time.monotonic()
    s = socket.create_connection((ip, 80), timeout=10)
    s.sendall(b"GET /" + path.encode() + b" HTTP/1.0\r\n\r\n")
    got = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        got += b
    s.close()
    times.append(time.monotonic() - t0)
    sizes.append(len(got) - (got.find(b"\r\n\r\n") + 4))
print(json.dumps({"times": times, "sizes": sizes, "total": time.monotonic() - t_all}))
"""


# The least SPI traffic the controller's command set allows for a frame
# besides its own bytes: a received one costs the pending count's read (3
# bytes), the read command and the 8-byte header stored before the frame
# (9), the new receive tail (3) and the release that counts the frame off
# (3); a sent one the write command (1), the transmit start and length (3
# each) and the request (3).
RX_FIXED = 18
TX_FIXED = 10


def spi_per_frame(spi_bytes, rx, tx):
    """The controller's SPI bytes against the frames' own bytes plus the
    fixed cost of each; rx and tx are lists of frame lengths."""
    least = sum(rx) + sum(tx) + RX_FIXED * len(rx) + TX_FIXED * len(tx)
    n = len(rx) + len(tx)
    return (f"controller SPI {spi_bytes / n:.0f} bytes a frame for {(sum(rx) + sum(tx)) / n:.0f} of frame: "
            f"{spi_bytes / least:.2f} x the frames plus their fixed cost")


def wire_ns(frame_len):
    return (8 + max(frame_len, 60) + 4) * WIRE_NS_PER_BYTE


def sh(*cmd, ns=False, **kw):
    argv = (["ip", "netns", "exec", NS] if ns else []) + [str(c) for c in cmd]
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw)


class Control:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(str(path))
        self.buf = b""

    def ask(self, line):
        self.sock.sendall(line.encode() + b"\n")
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the control socket closed")
            self.buf += chunk
        reply, self.buf = self.buf.split(b"\n", 1)
        text = reply.decode()
        if not text.startswith("ok"):
            raise RuntimeError(f"{line}: {text}")
        return text[2:].strip()

    def fields(self, line):
        return {k: int(v) if v.isdigit() else v for k, v in (w.split("=", 1) for w in self.ask(line).split())}


class Board:
    def __init__(self, ctl, pid):
        self.ctl = ctl
        self.pid = pid

    def spi_ns(self):
        """Time the SPI bytes clocked so far take, both channels, in ns;
        and the bytes of each."""
        f = self.ctl.fields("spi")
        return (f["spi1_bytes"] * f["spi1_byte_ns"] + f["spi2_bytes"] * f["spi2_byte_ns"],
                f["spi1_bytes"], f["spi2_bytes"], f["spi1_byte_ns"], f["spi2_byte_ns"])

    def cpu_s(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Phase:
    """SPI and CPU over a stretch of the run, less the idle board's SPI."""

    def __init__(self, board, idle_ns_per_s):
        self.board, self.idle = board, idle_ns_per_s

    def __enter__(self):
        self.spi0, self.cpu0 = self.board.spi_ns(), self.board.cpu_s()
        self.t0, self.wall0 = time.monotonic(), time.time()
        return self

    def __exit__(self, *exc):
        self.t1, self.wall1 = time.monotonic(), time.time()
        self.spi1, self.cpu1 = self.board.spi_ns(), self.board.cpu_s()

    def spi_ns(self):
        return self.spi1[0] - self.spi0[0] - self.idle * (self.t1 - self.t0)

    def spi_bytes(self):
        return self.spi1[1] - self.spi0[1], self.spi1[2] - self.spi0[2]

    def eth_bytes(self):
        """The controller's bytes less the idle board's receive poll (all
        of the idle SPI is on the controller's channel)."""
        return self.spi_bytes()[0] - self.idle * (self.t1 - self.t0) / self.spi1[3]

    def cpu(self):
        return self.cpu1 - self.cpu0


def idle_spi(board, seconds=2.0):
    """SPI time a second of the idle board (its receive poll on every pass),
    which a phase's count includes for as long as the phase lasts."""
    a, t0 = board.spi_ns()[0], time.monotonic()
    time.sleep(seconds)
    return (board.spi_ns()[0] - a) / (time.monotonic() - t0)


def capture(pcap):
    from scapy.all import rdpcap

    return rdpcap(str(pcap))


def frames_between(frames, t0, t1):
    return [p for p in frames if t0 <= float(p.time) <= t1]


def ping_phase(board, idle, label, args, count):
    with Phase(board, idle) as ph:
        out = sh("ping", "-n", "-q", "-s", "56", *args, "-c", count, BOARD_IP, ns=True, timeout=600).stdout
    rtt = next(line for line in out.splitlines() if "min/avg" in line).split("=")[1].split()[0].split("/")
    lost = next(line for line in out.splitlines() if "packet loss" in line)
    bound_us = (ph.spi_ns() / count + 2 * wire_ns(ICMP_FRAME)) / 1000
    return {"label": label, "count": count, "phase": ph, "rtt_us": [float(x) * 1000 for x in rtt], "lost": lost,
            "spi_per_ping": sum(ph.spi_bytes()) / count, "bound_us": bound_us,
            "per_frame": spi_per_frame(ph.eth_bytes() / count, [ICMP_FRAME], [ICMP_FRAME])}


def ping_turnarounds(frames):
    """Per ping run (in order), the board's turnaround of each request."""
    from scapy.all import ICMP

    runs, last_id, asked = [], None, {}
    for p in frames:
        if ICMP not in p:
            continue
        key = (p[ICMP].id, p[ICMP].seq)
        if p[ICMP].type == 8:
            if p[ICMP].id != last_id:
                last_id = p[ICMP].id
                runs.append([])
            asked[key] = (float(p.time), runs[-1])
        elif p[ICMP].type == 0 and key in asked:
            t, run = asked.pop(key)
            run.append(float(p.time) - t)
    return runs


def http_phase(board, idle, path, count):
    with Phase(board, idle) as ph:
        out = sh("/usr/bin/python3", "-c", CLIENT, BOARD_IP, path, count, ns=True, timeout=1200).stdout
    r = json.loads(out)
    r["phase"] = ph
    return r


def connections(frames):
    """The board's TCP connections on port 80 in the capture, each its
    frames in order (a SYN from a port starts a new one)."""
    from scapy.all import TCP

    conns, current = [], {}
    for p in frames:
        if TCP not in p or 80 not in (p[TCP].sport, p[TCP].dport):
            continue
        to_board = p[TCP].dport == 80
        port = p[TCP].sport if to_board else p[TCP].dport
        syn = to_board and p[TCP].flags & 0x02 and not p[TCP].flags & 0x10
        if syn or port not in current:
            current[port] = []
            conns.append(current[port])
        current[port].append(p)
    return conns


def report_http(label, r, frames, size):
    ph = r["phase"]
    n = len(r["times"])
    mine = frames_between(frames, ph.wall0, ph.wall1)
    wire = sum(wire_ns(len(p)) for p in mine)
    bound_s = (ph.spi_ns() + wire) / n / 1e9
    eth, eeprom = ph.spi_bytes()
    bad = sum(1 for s in r["sizes"] if s != size)
    med = statistics.median(r["times"])
    line = (f"  {label:4s} {n} requests, {bad} with a wrong body; SPI {eth / n:.0f} bytes (controller) + "
            f"{eeprom / n:.0f} (EEPROM) and {len(mine) / n:.1f} frames a request; bound {bound_s * 1e3:.2f} ms\n"
            f"       {spi_per_frame(ph.eth_bytes(), [len(p) for p in mine if p.dst == BOARD_MAC], [len(p) for p in mine if p.dst != BOARD_MAC])}")
    gaps = []
    for c in connections(mine):
        t = [float(p.time) for p in c]
        gaps += [b - a for a, b in zip(t, t[1:])]
    return line, bound_s, med, n / r["total"], gaps, ph.cpu() / n


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", default=str(ROOT / "build" / "release"))
    p.add_argument("--pings", type=int, default=2000, help="flood pings (default 2000)")
    p.add_argument("--requests", type=int, default=500, help="/s requests (default 500)")
    p.add_argument("--downloads", type=int, default=20, help="/l downloads (default 20)")
    p.add_argument("--keep", help="keep the board's capture in this folder")
    p.add_argument("--intervals", action="store_true",
                   help="also pings at intervals from 0.5 to 20 ms: the board's turnaround against the interval")
    p.add_argument("--rt", action="store_true",
                   help="run the board at real-time priority (chrt -f 10): on a loaded machine this measures the "
                        "simulator rather than the machine's other work")
    a = p.parse_args()
    if os.geteuid() != 0:
        sys.exit("network namespaces need root")
    build = Path(a.build_dir)
    binary = next((f for f in build.rglob("rondelk") if f.is_file() and os.access(f, os.X_OK)), None)
    image = build / "bench" / "bench.nvpk"
    if binary is None or not image.is_file():
        sys.exit(f"rondelk or bench/bench.nvpk is not built in {a.build_dir}")
    work = Path(tempfile.mkdtemp(prefix="bound", dir="/dev/shm" if os.path.isdir("/dev/shm") else None))
    proc = None
    try:
        sh("ip", "netns", "add", NS)
        sh("ip", "link", "set", "lo", "up", ns=True)
        sh("ip", "tuntap", "add", "dev", TAP, "mode", "tap", ns=True)
        sh("ip", "addr", "add", f"{PEER_IP}/24", "dev", TAP, ns=True)
        sh("ip", "link", "set", TAP, "up", ns=True)
        sh("sysctl", "-q", "-w", f"net.ipv6.conf.{TAP}.disable_ipv6=1", ns=True)
        settings = work / "settings.txt"
        settings.write_text(f"test.static_address = {BOARD_IP}/24\ntest.static_gateway = {PEER_IP}\n")
        pcap, control = work / "board.pcap", work / "control.sock"
        rt = ["chrt", "-f", "10"] if a.rt else []
        proc = subprocess.Popen(["ip", "netns", "exec", NS, *rt, binary, "--net", f"tap:{TAP}", "--settings", settings,
                                 "--page-image", image, "--mac", BOARD_MAC, "--console", "pipe", "--time", "live",
                                 "--control", control, "--pcap", pcap],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        seen = b""
        deadline = time.monotonic() + 30
        while f"New IP Address is: {BOARD_IP}".encode() not in seen:
            if time.monotonic() > deadline or proc.poll() is not None:
                sys.exit("the board did not come up")
            seen += proc.stdout.read1(4096)
        sh("ip", "neigh", "replace", BOARD_IP, "lladdr", BOARD_MAC, "dev", TAP, "nud", "permanent", ns=True)
        board = Board(Control(control), proc.pid)
        heap_start = board.ctl.fields("heap")
        board.ctl.ask("heap restart")
        sh("ping", "-n", "-q", "-c", "20", "-i", "0.01", BOARD_IP, ns=True)  # warm-up
        idle = idle_spi(board)
        load = os.getloadavg()[0]
        pings = [ping_phase(board, idle, "flood", ["-f"], a.pings),
                 ping_phase(board, idle, "200 at 10 ms", ["-i", "0.01"], 200)]
        http_phase(board, idle, "s", 20)  # warm-up
        small = http_phase(board, idle, "s", a.requests)
        large = http_phase(board, idle, "l", a.downloads)
        heap_end = board.ctl.fields("heap")
        intervals = ["0.0005", "0.001", "0.002", "0.005", "0.01", "0.02"] if a.intervals else []
        for iv in intervals:
            sh("ping", "-n", "-q", "-s", "56", "-i", iv, "-c", 200, BOARD_IP, ns=True, timeout=600)
        time.sleep(0.5)
        proc.terminate()
        proc.wait(10)
        proc = None
        frames = capture(pcap)

        spi = pings[0]["phase"].spi1
        name = binary.relative_to(ROOT) if binary.is_relative_to(ROOT) else binary
        print(f"{name}{' at real-time priority' if a.rt else ''}, live time, TAP link; load average {load:.1f}")
        print(f"SPI byte {spi[3]} ns (controller), {spi[4]} ns (EEPROM); line 100 Mbit/s; the idle board's SPI "
              f"({idle / 1e3:.0f} us a second) is not counted to the phases")
        runs = ping_turnarounds(frames)
        turns = runs[1:]  # the first run is the warm-up
        for ph, t in zip(pings, turns):
            board_us = statistics.median(t) * 1e6
            print(f"  ping {ph['label']:13s} SPI {ph['spi_per_ping']:.0f} bytes a ping; bound {ph['bound_us']:.1f} us; "
                  f"board median {board_us:.1f} us ({board_us / ph['bound_us']:.2f} x the bound); Linux rtt "
                  f"min/avg {ph['rtt_us'][0]:.0f}/{ph['rtt_us'][1]:.0f} us ({ph['rtt_us'][1] / ph['bound_us']:.2f} x)")
            print(f"       {ph['per_frame']}")
        line, bound_s, med, rate, gaps, cpu = report_http("/s", small, frames, 1024)
        print(line)
        print(f"       {rate:.0f} requests/s against a bound of {1 / bound_s:.0f}: {rate * bound_s * 100:.0f} % of it; "
              f"median request {med * 1e3:.2f} ms; board CPU {cpu * 1e3:.2f} ms a request")
        line, bound_s, med, rate, gaps, cpu = report_http("/l", large, frames, 32768)
        print(line)
        print(f"       median download {med * 1e3:.1f} ms ({32 / med:.0f} KiB/s) against a bound of "
              f"{bound_s * 1e3:.1f} ms: {bound_s / med * 100:.0f} % of it; largest gap between frames "
              f"{max(gaps) * 1e3:.1f} ms, gaps of 30 ms or more: {sum(1 for g in gaps if g >= 0.030)}")
        print(f"stack heap: {heap_start['free']} bytes free after start-up, {heap_end['lowest']} at the lowest over "
              f"the run, {heap_end['free']} at its end")
        if intervals:
            flood = statistics.median(turns[0]) * 1e6
            print(f"pings of 56 bytes, 200 at each interval: the board's median turnaround (flood {flood:.1f} us)")
            for iv, t in zip(intervals, runs[-len(intervals):]):
                us = statistics.median(t) * 1e6
                print(f"  {float(iv) * 1e3:4.1f} ms  {us:6.1f} us  ({us / flood:.2f} x the flood's)")
        if a.keep:
            Path(a.keep).mkdir(parents=True, exist_ok=True)
            shutil.copy(pcap, Path(a.keep) / "board.pcap")
    finally:
        if proc is not None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        subprocess.run(["ip", "netns", "del", NS], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
