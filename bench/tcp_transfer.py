#!/usr/bin/python3
"""TCP throughput of the board on the TAP link in live time: 32 KiB to
the board (its discard service), from the board (chargen) and echoed,
against the Linux kernel's TCP in a network namespace of its own, with a
capture of the TAP device (tcpdump) that shows the gaps between segments,
so that stalls of about 40 ms (a delayed ACK) or 200 ms (the board's
window-update and CLOSE-WAIT timers, Linux's minimum retransmission
time-out) can be counted. Root; runs the test-only tcp_lab image.

    bench/tcp_transfer.py [--build-dir build/host] [--runs 10] [--keep DIR]
"""

import argparse
import itertools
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
NS = f"smbench{os.getpid()}"
TAP = "smtap0"
BOARD_IP = "192.168.77.2"
BOARD_MAC = "02:00:00:77:00:02"
SIZE = 32 * 1024

# Runs in the namespace: one transfer, timed from connect to the last byte.
PEER = r"""
import os, select, socket, sys, time
kind, ip, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = os.urandom(size)
t0 = time.monotonic()
s = socket.create_connection((ip, {"to": 9, "from": 19, "echo": 7}[kind]), timeout=120)
port = s.getsockname()[1]
if kind == "to":
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    while s.recv(4096):
        pass
elif kind == "from":
    got = 0
    while got < size:
        got += len(s.recv(min(65536, size - got)))
else:
    got, sent = 0, 0
    s.setblocking(False)
    while got < size:
        r, w, _ = select.select([s], [s] if sent < size else [], [], 5)
        if w:
            sent += s.send(data[sent:sent + 4096])
        if r:
            got += len(s.recv(65536))
print(port, time.monotonic() - t0)
s.close()
"""


def sh(*cmd, ns=False, **kw):
    argv = (["ip", "netns", "exec", NS] if ns else []) + [str(c) for c in cmd]
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw)


def connection(frames, port, kind):
    """From the capture, for the connection on `port`: the time from the
    SYN until the 32 KiB were through (acknowledged by the board, or
    arrived from it), the gaps between frames up to then, and the time the
    close took after."""
    from scapy.all import IP, TCP

    seg = [p for p in frames if TCP in p and port in (p[TCP].sport, p[TCP].dport)]
    syn = next(p for p in seg if p[TCP].flags == "S")
    synack = next(p for p in seg if p[TCP].flags == "SA")
    t0 = float(syn.time)
    linux_isn, board_isn = syn[TCP].seq, synack[TCP].seq
    done = None
    for p in seg:
        n = p[IP].len - 4 * p[IP].ihl - 4 * p[TCP].dataofs
        from_board = p[TCP].sport != port
        if kind == "to" and from_board and (p[TCP].ack - linux_isn - 1) % 2**32 >= SIZE:
            done = float(p.time)
        elif kind != "to" and from_board and n and (p[TCP].seq + n - board_isn - 1) % 2**32 >= SIZE:
            done = float(p.time)
        if done is not None:
            break
    times = [float(p.time) for p in seg if float(p.time) <= done]
    return done - t0, [b - a for a, b in zip(times, times[1:])], float(seg[-1].time) - done


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", default=str(ROOT / "build" / "host"))
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--keep", help="keep the captures in this folder")
    a = p.parse_args()
    if os.geteuid() != 0:
        sys.exit("network namespaces need root")
    binary = next((f for f in Path(a.build_dir).rglob("tcp_lab") if f.is_file() and os.access(f, os.X_OK)), None)
    if binary is None:
        sys.exit(f"tcp_lab is not built in {a.build_dir}")
    work = Path(tempfile.mkdtemp(prefix="tcpbench"))
    board = dump = None
    try:
        sh("ip", "netns", "add", NS)
        sh("ip", "link", "set", "lo", "up", ns=True)
        sh("ip", "tuntap", "add", "dev", TAP, "mode", "tap", ns=True)
        sh("ip", "addr", "add", "192.168.77.1/24", "dev", TAP, ns=True)
        sh("ip", "link", "set", TAP, "up", ns=True)
        settings = work / "settings.txt"
        settings.write_text(f"test.static_address = {BOARD_IP}/24\ntest.static_gateway = 192.168.77.1\n")
        board = subprocess.Popen(["ip", "netns", "exec", NS, binary, "--net", f"tap:{TAP}", "--settings",
                                  settings, "--mac", BOARD_MAC, "--console", "pipe", "--time", "live"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        seen = b""
        deadline = time.monotonic() + 30
        while b"tcp_lab: ready" not in seen:
            if time.monotonic() > deadline:
                sys.exit("the board did not start")
            seen += board.stdout.read1(4096)
        sh("ip", "neigh", "replace", BOARD_IP, "lladdr", BOARD_MAC, "dev", TAP, "nud", "permanent", ns=True)
        sh("arping", "-c", "1", "-w", "10", "-I", TAP, BOARD_IP, ns=True)
        capture = work / "tap.pcap"
        dump = subprocess.Popen(["ip", "netns", "exec", NS, "tcpdump", "-i", TAP, "-U", "-w", capture, "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(1)  # tcpdump opens the device
        runs = {}
        for kind, _ in itertools.product(("to", "from", "echo"), range(a.runs)):
            out = sh("/usr/bin/python3", "-c", PEER, kind, BOARD_IP, SIZE, ns=True, timeout=300).stdout.split()
            runs.setdefault(kind, []).append((int(out[0]), float(out[1])))
        time.sleep(1)
        dump.terminate()
        dump.wait(10)
        from scapy.all import rdpcap

        frames = rdpcap(str(capture))
        print(f"{SIZE // 1024} KiB per transfer, {a.runs} runs each, live time, TAP link;")
        print("time from the SYN until the data is through, from the capture; gaps between frames until then")
        for kind, label in (("to", "to the board (discard)"), ("from", "from the board (chargen)"),
                            ("echo", "echoed (each way at once)")):
            done = [connection(frames, port, kind) for port, _ in runs[kind]]
            secs = [d[0] for d in done]
            all_gaps = [g for d in done for g in d[1]]
            rate = SIZE / 1024 / statistics.median(secs)
            near40 = sum(1 for g in all_gaps if 0.030 <= g < 0.150)
            near200 = sum(1 for g in all_gaps if g >= 0.150)
            close = statistics.median(d[2] for d in done)
            print(f"  {label:26s} {rate:6.1f} KiB/s ({min(secs):.3f} .. {max(secs):.3f} s); largest gap "
                  f"{1000 * max(all_gaps):3.0f} ms; gaps of 30-150 ms: {near40}, of 150 ms or more: {near200}; "
                  f"then the close {1000 * close:.0f} ms")
        if a.keep:
            Path(a.keep).mkdir(parents=True, exist_ok=True)
            shutil.copy(capture, Path(a.keep) / "tap.pcap")
    finally:
        if dump is not None and dump.poll() is None:
            dump.kill()
        if board is not None:
            board.terminate()
            try:
                board.wait(5)
            except subprocess.TimeoutExpired:
                board.kill()
        subprocess.run(["ip", "netns", "del", NS], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
