#!/usr/bin/python3
"""Host CPU of an idle board in live time: the Ethernet image, started as a
person starts it (console on a pipe, user-mode networking or none), left
alone with nothing on the wire. Once it has started (the stack's start-up
line, then a second more) the board process's own CPU time and its
wake-ups (voluntary context switches) are read from /proc over the run.

    bench/image_idle.py [--build-dir build/host] [--net user|none] [--seconds 20] [--runs 3]
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
STARTED = b"TCP/IP Stack Initialization Ended"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_and_wakeups(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    with open(f"/proc/{pid}/status") as f:
        wakeups = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
    return ticks / os.sysconf("SC_CLK_TCK"), wakeups


def run(binary, net, seconds):
    argv = [str(binary), "--console", "pipe", "--time", "live"]
    if net == "user":
        argv += ["--net", "user", "--forward", f"tcp:{free_port()}:80"]
    else:
        argv += ["--net", "none"]
    board = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        seen = b""
        deadline = time.monotonic() + 30
        while STARTED not in seen:
            if time.monotonic() > deadline or board.poll() is not None:
                sys.exit("the board did not start")
            seen += board.stdout.read1(4096)
        time.sleep(1.0)
        cpu0, wake0 = cpu_and_wakeups(board.pid)
        t0 = time.monotonic()
        time.sleep(seconds)
        cpu1, wake1 = cpu_and_wakeups(board.pid)
        wall = time.monotonic() - t0
        return (cpu1 - cpu0) / wall, (wake1 - wake0) / wall
    finally:
        board.terminate()
        board.wait(10)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", default=str(ROOT / "build" / "host"))
    p.add_argument("--net", choices=("user", "none"), default="user")
    p.add_argument("--seconds", type=float, default=20.0)
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    binary = next((f for f in Path(a.build_dir).rglob("rondelk") if f.is_file() and os.access(f, os.X_OK)), None)
    if binary is None:
        sys.exit(f"rondelk is not built in {a.build_dir}")
    results = [run(binary, a.net, a.seconds) for _ in range(a.runs)]
    cpu = [r[0] for r in results]
    print(f"idle board ({binary.relative_to(ROOT) if binary.is_relative_to(ROOT) else binary}, {a.net} networking, "
          f"{a.runs} runs of {a.seconds:.0f} s, load average {os.getloadavg()[0]:.1f}): "
          f"{100 * statistics.median(cpu):.2f}% of one core (runs {', '.join(f'{100 * c:.2f}' for c in cpu)}), "
          f"{statistics.median(r[1] for r in results):.0f} wake-ups a second")


if __name__ == "__main__":
    main()
