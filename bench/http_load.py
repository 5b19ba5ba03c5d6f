#!/usr/bin/python3
"""Web server throughput of the Ethernet image on the TAP link in live time:
a 1 KiB page fetched again and again by 1 and by 4 clients at once (each
client one request after another, a connection per request, as the server
closes every one), against the Linux kernel's TCP in a network namespace of
its own. Reports requests per second and the board process's CPU time per
request (user and system time of the simulator process, which runs the
firmware, the board's models and the TAP device's I/O). Root.

    bench/http_load.py [--build-dir build/host] [--requests 500] [--clients 1,4]
"""

import argparse
import os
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
PAGE = "k.htm"

# Runs in the namespace: `clients` threads, each `per_client` requests in a
# row; prints the failures and the wall time.
PEER = r"""
import socket, sys, threading, time
ip, clients, per_client = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
request = b"GET /%s HTTP/1.1\r\nHost: board\r\n\r\n" % sys.argv[4].encode()
failures = []
def client():
    for _ in range(per_client):
        try:
            s = socket.create_connection((ip, 80), timeout=20)
            s.sendall(request)
            got = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
            s.close()
            if not got.startswith(b"HTTP/1.1 200 OK"):
                failures.append(got[:60])
        except OSError as e:
            failures.append(str(e))
threads = [threading.Thread(target=client) for _ in range(clients)]
t0 = time.monotonic()
for t in threads:
    t.start()
for t in threads:
    t.join()
print(len(failures), time.monotonic() - t0)
"""


def sh(*cmd, ns=False, **kw):
    argv = (["ip", "netns", "exec", NS] if ns else []) + [str(c) for c in cmd]
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw)


def cpu_seconds(pid):
    """User and system time of the process so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_k_page():
    return "<!DOCTYPE html><title>k</title>\n" + "".join(f"<p>{i:04d} " + "x" * 60 + "</p>\n" for i in range(14))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build-dir", default=str(ROOT / "build" / "host"))
    ap.add_argument("--requests", type=int, default=500, help="requests per run")
    ap.add_argument("--clients", default="1,4", help="client counts, comma separated")
    a = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench/http_load.py: needs root (a network namespace and a TAP device)")
    binary = Path(a.build_dir) / "rondelk" / "rondelk"
    if not binary.is_file():
        sys.exit(f"{binary} is not built")

    sys.path.insert(0, str(ROOT / "tools" / "nvpk"))
    import nvpkpack as nv

    work = Path(tempfile.mkdtemp(prefix="smbench"))
    (work / "site").mkdir()
    (work / "site" / PAGE).write_text(one_k_page())
    image = work / "bench.nvpk"
    image.write_bytes(nv.pack([str(work / "site")], partition=nv.PARTITIONS["ethernet"]))
    (work / "settings.txt").write_text(f"test.static_address = {BOARD_IP}/24\ntest.static_gateway = 192.168.77.1\n")

    sh("ip", "netns", "add", NS)
    board = None
    try:
        sh("ip", "link", "set", "lo", "up", ns=True)
        sh("ip", "tuntap", "add", "dev", TAP, "mode", "tap", ns=True)
        sh("ip", "addr", "add", "192.168.77.1/24", "dev", TAP, ns=True)
        sh("ip", "link", "set", TAP, "up", ns=True)
        board = subprocess.Popen(["ip", "netns", "exec", NS, binary, "--net", f"tap:{TAP}", "--settings",
                                  work / "settings.txt", "--mac", BOARD_MAC, "--console", "pipe", "--time", "live",
                                  "--page-image", image, "--eeprom", work / "eeprom.bin", "--status", "none"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # `ip netns exec` replaces itself with the program: the pid is the board's.
        deadline = time.monotonic() + 30
        seen = b""
        while b"New IP Address is: " + BOARD_IP.encode() not in seen:
            if time.monotonic() > deadline:
                sys.exit("the board did not come up")
            seen += os.read(board.stdout.fileno(), 4096)
        sh("arping", "-c", "1", "-w", "10", "-I", TAP, BOARD_IP, ns=True)
        sh("ip", "neigh", "replace", BOARD_IP, "lladdr", BOARD_MAC, "dev", TAP, "nud", "permanent", ns=True)
        size = len(sh("curl", "-s", f"http://{BOARD_IP}/{PAGE}", ns=True).stdout)

        print(f"{PAGE}: {size} bytes of body; {a.requests} requests per run, a connection each, live time, TAP link")
        for clients in (int(c) for c in a.clients.split(",")):
            per_client = max(1, a.requests // clients)
            total = per_client * clients
            cpu0 = cpu_seconds(board.pid)
            out = sh(sys.executable, "-c", PEER, BOARD_IP, clients, per_client, PAGE, ns=True, timeout=600).stdout
            cpu = cpu_seconds(board.pid) - cpu0
            failures, seconds = out.split()
            print(f"  {clients} client{'s' if clients > 1 else ' '}: {total / float(seconds):6.1f} requests/s "
                  f"({total} in {float(seconds):.2f} s, {failures} failed); board CPU {1000 * cpu / total:.2f} ms "
                  f"per request")
    finally:
        if board is not None:
            board.terminate()
            try:
                board.wait(timeout=5)
            except subprocess.TimeoutExpired:
                board.kill()
        subprocess.run(["ip", "netns", "del", NS], capture_output=True)


if __name__ == "__main__":
    main()
