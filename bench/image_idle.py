#!/usr/bin/python3
"""Host CPU of an idle board in live time: the Ethernet image, started as a
person starts it (console on a pipe, user-mode networking or none), left
alone with nothing on the wire. Two runs of different lengths are
subtracted, so start-up (the random service's sampling, the display's
power-up waits) does not count.

    bench/image_idle.py [--build-dir build/host] [--net user|none] [--seconds 20]
"""

import argparse
import resource
import socket
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(binary, net, seconds):
    argv = [str(binary), "--console", "pipe", "--time", "live", "--exit-after", str(seconds)]
    if net == "user":
        argv += ["--net", "user", "--forward", f"tcp:{free_port()}:80"]
    else:
        argv += ["--net", "none"]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=seconds + 60)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", default=str(ROOT / "build" / "host"))
    p.add_argument("--net", choices=("user", "none"), default="user")
    p.add_argument("--seconds", type=float, default=20.0)
    a = p.parse_args()
    binary = next((f for f in Path(a.build_dir).rglob("rondelk") if f.is_file()), None)
    if binary is None:
        sys.exit(f"rondelk is not built in {a.build_dir}")
    short = 2.0
    cpu_short, wall_short = run(binary, a.net, short)
    cpu_long, wall_long = run(binary, a.net, short + a.seconds)
    idle = (cpu_long - cpu_short) / (wall_long - wall_short)
    print(f"start-up: {cpu_short:.2f} s of CPU in the first {wall_short:.1f} s")
    print(f"idle ({a.net} networking): {100 * idle:.2f}% of one core "
          f"({cpu_long - cpu_short:.2f} s of CPU over {wall_long - wall_short:.1f} s)")


if __name__ == "__main__":
    main()
