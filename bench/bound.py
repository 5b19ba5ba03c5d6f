#!/usr/bin/python3
"""The board against the limit its modelled hardware sets, in live time on
the TAP link: for each phase, the SPI bytes the Ethernet driver moved (the
controller model counts them), their time at the SPI clock the driver set,
plus the frames' time on the 100 Mbit/s line, is the bound; the phase's
measured time over it is the ratio. Root.

    bench/bound.py [--build-dir build/release] [--pings 2000] [--rt] [--keep DIR]

Phases:
  ping   echo requests of 56 bytes: flood (-f) and 200 at 10 ms. Measured
         from the board's side (its own capture of the wire: from the
         request's first bit in to the reply's last bit out) and from
         Linux's (ping's round trip, which adds the host's TAP path).

The wire time counts the preamble, the frame (padded to 60 bytes) and its
FCS at 80 ns a byte, once for the request and once for the reply. The SPI
bytes of a phase are the controller's count over the phase less what the
idle board moves in that time (its receive poll on every pass), measured
beforehand.
"""

import argparse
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

    def counters(self):
        return {k: int(v) if v.isdigit() else v for k, v in (w.split("=", 1) for w in self.ask("counters").split())}


def idle_spi_rate(ctl, seconds=2.0):
    """SPI bytes a second of the idle board (its receive poll on every pass),
    which a phase's count includes for as long as the phase lasts."""
    before, t0 = ctl.counters(), time.monotonic()
    time.sleep(seconds)
    after, t1 = ctl.counters(), time.monotonic()
    return (after["spi_bytes"] - before["spi_bytes"]) / (t1 - t0), (after["spi_frames"] - before["spi_frames"]) / (t1 - t0)


def ping_phase(ctl, label, args, count, idle):
    before, t0 = ctl.counters(), time.monotonic()
    out = sh("ping", "-n", "-q", "-s", "56", *args, "-c", count, BOARD_IP, ns=True, timeout=600).stdout
    after, t1 = ctl.counters(), time.monotonic()
    rtt = next(line for line in out.splitlines() if "min/avg" in line).split("=")[1].split()[0].split("/")
    lost = next(line for line in out.splitlines() if "packet loss" in line)
    n_rx = after["rx_frames"] - before["rx_frames"]
    n_tx = after["tx_frames"] - before["tx_frames"]
    # The receive poll of the passes the idle board would have made anyway
    # is not the echo's.
    spi = (after["spi_bytes"] - before["spi_bytes"] - idle[0] * (t1 - t0)) / count
    frames = (after["spi_frames"] - before["spi_frames"] - idle[1] * (t1 - t0)) / count
    byte_ns = after["spi_byte_ns"]
    bound_us = (spi * byte_ns + 2 * wire_ns(ICMP_FRAME)) / 1000
    return {"label": label, "count": count, "rtt": [float(x) for x in rtt], "lost": lost, "rx": n_rx,
            "tx": n_tx, "spi_per_ping": spi, "spi_frames_per_ping": frames, "byte_ns": byte_ns,
            "bound_us": bound_us}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", default=str(ROOT / "build" / "release"))
    p.add_argument("--pings", type=int, default=2000, help="flood pings (default 2000)")
    p.add_argument("--keep", help="keep the board's capture in this folder")
    p.add_argument("--rt", action="store_true",
                   help="run the board at real-time priority (chrt -f 10): on a loaded machine this measures the "
                        "simulator rather than the machine's other work")
    a = p.parse_args()
    if os.geteuid() != 0:
        sys.exit("network namespaces need root")
    binary = next((f for f in Path(a.build_dir).rglob("rondelk") if f.is_file() and os.access(f, os.X_OK)), None)
    if binary is None:
        sys.exit(f"rondelk is not built in {a.build_dir}")
    work = Path(tempfile.mkdtemp(prefix="bound"))
    board = None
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
        board = subprocess.Popen(["ip", "netns", "exec", NS, *rt, binary, "--net", f"tap:{TAP}", "--settings", settings,
                                  "--mac", BOARD_MAC, "--console", "pipe", "--time", "live", "--control", control,
                                  "--pcap", pcap],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        seen = b""
        deadline = time.monotonic() + 30
        while f"New IP Address is: {BOARD_IP}".encode() not in seen:
            if time.monotonic() > deadline or board.poll() is not None:
                sys.exit("the board did not come up")
            seen += board.stdout.read1(4096)
        sh("ip", "neigh", "replace", BOARD_IP, "lladdr", BOARD_MAC, "dev", TAP, "nud", "permanent", ns=True)
        ctl = Control(control)
        sh("ping", "-n", "-q", "-c", "20", "-i", "0.01", BOARD_IP, ns=True)  # warm-up
        idle = idle_spi_rate(ctl)
        load = os.getloadavg()[0]
        phases = [ping_phase(ctl, "flood", ["-f"], a.pings, idle),
                  ping_phase(ctl, "200 at 10 ms", ["-i", "0.01"], 200, idle)]
        time.sleep(0.5)
        board.terminate()
        board.wait(10)
        board = None
        # Sequence numbers restart with each ping run: the flood's run is
        # told apart from the next by the identifier order in the capture.
        turn = board_side(pcap, [ph["count"] for ph in phases])
        print(f"ping of 56 bytes, live time, TAP link; {binary.relative_to(ROOT) if binary.is_relative_to(ROOT) else binary}"
              f"{' at real-time priority' if a.rt else ''}; load average {load:.1f}")
        print(f"SPI byte {phases[0]['byte_ns']} ns; wire 2 x {wire_ns(ICMP_FRAME) / 1000:.2f} us (100 Mbit/s); "
              f"idle board {idle[0]:.0f} SPI bytes/s (not counted to the pings)")
        for ph, t in zip(phases, turn):
            board_us = statistics.median(t) * 1e6 if t else float("nan")
            print(f"  {ph['label']:13s} SPI {ph['spi_per_ping']:.1f} bytes in {ph['spi_frames_per_ping']:.1f} frames "
                  f"per ping; bound {ph['bound_us']:.1f} us; board median {board_us:.1f} us "
                  f"({board_us / ph['bound_us']:.2f} x the bound); Linux rtt min/avg {ph['rtt'][0] * 1000:.0f}/"
                  f"{ph['rtt'][1] * 1000:.0f} us ({ph['rtt'][1] * 1000 / ph['bound_us']:.2f} x); {ph['lost']}")
        if a.keep:
            Path(a.keep).mkdir(parents=True, exist_ok=True)
            shutil.copy(pcap, Path(a.keep) / "board.pcap")
    finally:
        if board is not None:
            board.terminate()
            try:
                board.wait(5)
            except subprocess.TimeoutExpired:
                board.kill()
        subprocess.run(["ip", "netns", "del", NS], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


def board_side(pcap, counts):
    """Per ping run (in order), the board's turnaround of each request."""
    from scapy.all import ICMP, rdpcap

    runs, current, last_id = [], None, None
    asked = {}
    for p in rdpcap(str(pcap)):
        if ICMP not in p:
            continue
        key = (p[ICMP].id, p[ICMP].seq)
        if p[ICMP].type == 8:
            if p[ICMP].id != last_id:
                last_id = p[ICMP].id
                current = []
                runs.append(current)
            asked[key] = (float(p.time), current)
        elif p[ICMP].type == 0 and key in asked:
            t, run = asked.pop(key)
            run.append(float(p.time) - t)
    # The first run is the warm-up.
    return runs[1:1 + len(counts)]


if __name__ == "__main__":
    main()
