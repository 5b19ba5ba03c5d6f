#!/usr/bin/env bash
# A soak of the Ethernet image in live time on a TAP link through the
# wire's impairments: page loads (/s, /m, /l of the bench page image, one
# connection each), pings and hostile frames (lying IPv4 headers,
# fragments, bad checksums, junk ARP, stray TCP segments, random bytes) at
# once, for as long as asked. Every 10 s it samples the stack heap (the
# control socket's "heap") and the board process's memory.
#
# At the end the loads stop, the wire is made whole, and the board must
# come back: the stack heap at its free bytes after start-up, every
# page and ping answered, the process alive with no assertion on its
# console, and its own memory (RssAnon: heap, stacks, data) no larger
# than once it had warmed up (a tenth of the run, from 30 s to a minute).
# Root. Exits non-zero on any failure, after printing the figures.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: sudo bench/soak.sh [--minutes M] [--impair SPEC] [--build-dir DIR] [--no-build]

  --minutes M      how long the loads run (default 30)
  --impair SPEC    the wire's impairments during the loads (the board's
                   --impair; default loss=1%,duplicate=1%,reorder=1%,corrupt=0.5%,delay=2ms,jitter=1ms,seed=17)
  --build-dir DIR  the build to use (default build/release; built with the
                   release preset unless --no-build)
  --no-build       use what is built
EOF
}

minutes=30
impair="loss=1%,duplicate=1%,reorder=1%,corrupt=0.5%,delay=2ms,jitter=1ms,seed=17"
build_dir=build/release
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --minutes) minutes=$2; shift 2 ;;
    --impair) impair=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    *) echo "bench/soak.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "bench/soak.sh: network namespaces need root" >&2; exit 2; }
if [ "$build" -eq 1 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target rondelk nvpk_bench
fi
binary=$(readlink -f "$build_dir/rondelk/rondelk")
image=$(readlink -f "$build_dir/bench/bench.nvpk")
[ -x "$binary" ] && [ -f "$image" ] || { echo "bench/soak.sh: rondelk or bench.nvpk missing in $build_dir" >&2; exit 2; }

py=/usr/bin/python3
ns=smsoak$$
tap=smsoak0
peer_ip=192.168.78.1
board_ip=192.168.78.2
board_mac=02:00:00:78:00:02
seconds=$((minutes * 60))
work=$(mktemp -d /tmp/soak.XXXXXX)
board_pid=
load_pids=()

cleanup() {
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$board_pid" ]; then
    kill "$board_pid" 2>/dev/null || true
    wait "$board_pid" 2>/dev/null || true
  fi
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

in_ns() { ip netns exec "$ns" "$@"; }

# One command on the control socket; prints its answer without the "ok".
ctl() {
  "$py" - "$work/control.sock" "$*" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
b = b""
while not b.endswith(b"\n"):
    chunk = s.recv(4096)
    if not chunk:
        break
    b += chunk
line = b.decode().strip()
if not line.startswith("ok"):
    sys.exit(f"control socket: {sys.argv[2]}: {line}")
print(line[2:].strip())
EOF
}

field() { sed -nE "s/.*(^| )$1=([0-9]+).*/\\2/p" <<<"$2"; }
# The process's own memory (its heap, stacks and data), without the pages
# of the program's code, which are read in as paths run for the first time.
anon_kib() { awk '/^RssAnon/ {print $2}' "/proc/$board_pid/status"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$board_pid/status"; }
hwm_kib() { awk '/^VmHWM/ {print $2}' "/proc/$board_pid/status"; }
cpu_s() { awk -v hz="$(getconf CLK_TCK)" '{sub(/.*\) /, ""); print ($12 + $13) / hz}' "/proc/$board_pid/stat"; }

ip netns add "$ns"
in_ns ip link set lo up
in_ns ip tuntap add dev "$tap" mode tap
in_ns ip addr add "$peer_ip/24" dev "$tap"
in_ns ip link set "$tap" up
in_ns sysctl -q -w "net.ipv6.conf.$tap.disable_ipv6=1"
printf 'test.static_address = %s/24\ntest.static_gateway = %s\n' "$board_ip" "$peer_ip" >"$work/settings.txt"
# The C library's allocator keeps up to seven freed blocks of each of its
# small sizes per thread for reuse. Frames of every length from 14 to 1514
# bytes fill those caches over many minutes, so that the process's memory
# climbs by up to about 230 KiB with nothing lost: the caches are off
# here, and what the process holds is what it uses.
ip netns exec "$ns" env GLIBC_TUNABLES=glibc.malloc.tcache_count=0 "$binary" --net "tap:$tap" --settings "$work/settings.txt" --page-image "$image" --mac "$board_mac" \
  --console pipe --time live --control "$work/control.sock" </dev/null >"$work/console.txt" 2>"$work/status.txt" &
# `ip netns exec` and env become the board (they exec), so the PID started
# here is the board process's own.
board_pid=$!
for _ in $(seq 300); do
  grep -q "New IP Address is: $board_ip" "$work/console.txt" 2>/dev/null && break
  kill -0 "$board_pid" 2>/dev/null || { echo "bench/soak.sh: the board stopped" >&2; cat "$work/console.txt"; exit 1; }
  sleep 0.1
done
grep -q "New IP Address is: $board_ip" "$work/console.txt" || { echo "bench/soak.sh: the board did not come up" >&2; exit 1; }
in_ns ip neigh replace "$board_ip" lladdr "$board_mac" dev "$tap" nud permanent
# The baseline: the heap as start-up left it, before any traffic.
baseline=$(field free "$(ctl heap)")
in_ns ping -n -q -c 20 -i 0.01 "$board_ip" >/dev/null
for p in s m l; do in_ns curl -s -o /dev/null --max-time 10 "http://$board_ip/$p"; done

ctl heap restart >/dev/null
rss0=$(rss_kib)
anon0=$(anon_kib)
cpu0=$(cpu_s)
ctl wire "$impair" >/dev/null
echo "bench/soak.sh: $(uname -srm), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "board: $binary, live time, TAP link; wire: $impair; $minutes minutes"
echo "stack heap after start-up: $baseline bytes free; board RSS $rss0 KiB, of which its own memory $anon0 KiB"

end=$(($(date +%s) + seconds))

# Page loads from two clients, each one after the other: each answer's
# status and body size.
for client in 1 2; do
  (
    declare -A size=([s]=1024 [m]=8192 [l]=32768)
    while [ "$(date +%s)" -lt "$end" ]; do
      for p in s m l; do
        got=$(in_ns curl -s -o /dev/null --max-time 30 -w '%{http_code} %{size_download} %{time_total}' \
          "http://$board_ip/$p") && rc=0 || rc=$?
        case "$got" in "200 ${size[$p]} "*) echo "ok $p" ;; *) echo "fail $p $got (curl exit $rc)" ;; esac
      done
    done >"$work/pages.$client.log"
  ) &
  load_pids+=($!)
done

# Pings every 20 ms: the wire loses some, the board must answer the rest.
ip netns exec "$ns" ping -n -q -i 0.02 -W 1 -w "$seconds" "$board_ip" >"$work/ping.log" 2>&1 &
load_pids+=($!)

# Hostile frames, about a hundred a second, from a seeded table and random
# bytes, through the same wire.
ip netns exec "$ns" "$py" - "$tap" "$board_ip" "$board_mac" "$peer_ip" "$seconds" >"$work/hostile.log" 2>&1 <<'EOF' &
import random, socket, struct, sys, time

tap, board_ip, board_mac, me_ip, seconds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
rnd = random.Random(17)
wire = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
wire.bind((tap, 0))
me_mac = ":".join(f"{b:02x}" for b in wire.getsockname()[4])
BCAST = "ff:ff:ff:ff:ff:ff"
net = board_ip.rsplit(".", 1)[0]

def mac(s): return bytes(int(x, 16) for x in s.split(":"))
def ip4(s): return bytes(int(x) for x in s.split("."))

def csum(data):
    if len(data) % 2: data += b"\0"
    s = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while s >> 16: s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF

def eth(dst, payload, etype=0x0800):
    return mac(dst) + mac(me_mac) + struct.pack("!H", etype) + payload

def ipv4(payload, src=None, dst=None, proto=1, version=4, ihl=None, total=None, frag=0, bad=False):
    vihl = (version << 4) | (5 if ihl is None else ihl)
    tl = 20 + len(payload) if total is None else total
    h = struct.pack("!BBHHHBBH4s4s", vihl, 0, tl & 0xFFFF, rnd.getrandbits(16), frag, 64, proto, 0,
                    ip4(src or me_ip), ip4(dst or board_ip))
    c = csum(h) ^ (0x0101 if bad else 0)
    return h[:10] + struct.pack("!H", c) + h[12:] + payload

def icmp(type_=8, code=0, data=b"hostile", bad=False):
    h = struct.pack("!BBHHH", type_, code, 0, 0x4444, rnd.getrandbits(16)) + data
    c = csum(h) ^ (0x0F0F if bad else 0)
    return h[:2] + struct.pack("!H", c) + h[4:]

def tcp(flags, dport=80, offset=5, data=b"", bad=False, src=None):
    sport = rnd.randrange(1024, 65536)
    h = struct.pack("!HHIIBBHHH", sport, dport, rnd.getrandbits(32), rnd.getrandbits(32), offset << 4, flags,
                    rnd.randrange(0, 65536), 0, 0) + data
    pseudo = ip4(src or me_ip) + ip4(board_ip) + struct.pack("!BBH", 0, 6, len(h))
    c = csum(pseudo + h) ^ (0x0F0F if bad else 0)
    return h[:16] + struct.pack("!H", c) + h[18:]

def udp(dport, data):
    h = struct.pack("!HHHH", rnd.randrange(1024, 65536), dport, 8 + len(data), 0) + data
    return h

def arp(op=1, sha=None, spa=None, tpa=None, htype=1, ptype=0x0800, hlen=6, plen=4):
    return struct.pack("!HHBBH", htype, ptype, hlen, plen, op) + mac(sha or me_mac) + ip4(spa or me_ip) + \
        b"\0" * 6 + ip4(tpa or board_ip)

def stranger(): return f"{net}.{rnd.randrange(100, 200)}"
def junk(n): return bytes(rnd.getrandbits(8) for _ in range(n))

makers = [
    lambda: eth(board_mac, ipv4(icmp(), version=6)),
    lambda: eth(board_mac, ipv4(icmp(), ihl=rnd.randrange(0, 5))),
    lambda: eth(board_mac, ipv4(icmp(), ihl=15)),
    lambda: eth(board_mac, ipv4(icmp(), total=rnd.choice([0, 19, 1000, 65535]))),
    lambda: eth(board_mac, ipv4(icmp(data=b"F" * 64), frag=rnd.choice([0x2000, 0x0003, 0x2005]))),
    lambda: eth(board_mac, ipv4(icmp(), bad=True)),
    lambda: eth(board_mac, ipv4(icmp(), src=rnd.choice(["255.255.255.255", f"{net}.255", "224.0.0.5", "0.0.0.0"]))),
    lambda: eth(board_mac, ipv4(icmp(bad=True))),
    lambda: eth(board_mac, ipv4(icmp()[:rnd.randrange(0, 8)])),
    lambda: eth(board_mac, ipv4(icmp(type_=rnd.randrange(0, 256), code=rnd.randrange(0, 256)))),
    lambda: eth(board_mac, ipv4(junk(rnd.randrange(0, 200)), proto=rnd.randrange(0, 256))),
    # An echo from a host the board has not seen: its reply waits on ARP
    # that nobody answers.
    lambda: eth(board_mac, ipv4(icmp(data=junk(rnd.randrange(0, 1400))), src=stranger())),
    lambda: eth(BCAST, arp(ptype=rnd.choice([0x86DD, 0x0801])), 0x0806),
    lambda: eth(BCAST, arp(htype=6), 0x0806),
    lambda: eth(BCAST, arp(hlen=8), 0x0806),
    lambda: eth(BCAST, arp(sha=rnd.choice(["01:00:5e:00:00:fb", BCAST])), 0x0806),
    lambda: eth(BCAST, arp(spa=rnd.choice(["255.255.255.255", "224.0.0.251"])), 0x0806),
    lambda: eth(BCAST, arp(tpa=stranger()), 0x0806),
    lambda: eth(BCAST, arp()[:rnd.randrange(0, 28)], 0x0806),
    lambda: eth(board_mac, ipv4(icmp())[:rnd.randrange(0, 20)]),
    # Segments that belong to no connection, with every combination of
    # flags but a lone SYN, lying data offsets and bad checksums.
    lambda: eth(board_mac, ipv4(tcp(rnd.choice([0x10, 0x11, 0x04, 0x14, 0x03, 0x29, 0x3F, 0x00]),
                                    dport=rnd.choice([80, 80, 7, 23, 1234])), proto=6)),
    lambda: eth(board_mac, ipv4(tcp(0x18, data=b"GET /s HTTP/1.0\r\n\r\n", offset=rnd.choice([0, 4, 15])), proto=6)),
    lambda: eth(board_mac, ipv4(tcp(0x02, bad=True), proto=6)),
    lambda: eth(board_mac, ipv4(tcp(0x10)[:rnd.randrange(0, 20)], proto=6)),
    lambda: eth(board_mac, ipv4(udp(rnd.choice([137, 30303, 53, 68, 9]), junk(rnd.randrange(0, 300))), proto=17)),
    lambda: eth(board_mac, junk(rnd.randrange(0, 1500)), rnd.choice([0x0800, 0x0806, 0x86DD, 0x88B5])),
    lambda: eth(rnd.choice([board_mac, BCAST]), junk(rnd.randrange(0, 60)), 0x0800)[:rnd.randrange(14, 40)],
]
sent, t_end = 0, time.monotonic() + seconds
while time.monotonic() < t_end:
    frame = rnd.choice(makers)()
    try:
        wire.send(frame)
        sent += 1
    except OSError:
        pass  # a frame shorter than an Ethernet header
    time.sleep(0.01)
print(f"hostile frames sent: {sent}")
EOF
load_pids+=($!)

# Samples: heap and memory every 10 s; the process's own memory after the
# warm-up (a tenth of the run, from 30 s to a minute) is the reference for
# growth.
warm=$((seconds / 10 < 30 ? 30 : seconds / 10 > 60 ? 60 : seconds / 10))
anon_warm=
anon_max=0
samples=0
start=$(date +%s)
while [ "$(date +%s)" -lt "$end" ]; do
  sleep 10
  kill -0 "$board_pid" 2>/dev/null || break
  a=$(anon_kib)
  [ "$a" -gt "$anon_max" ] && anon_max=$a
  if [ -z "$anon_warm" ] && [ $(($(date +%s) - start)) -ge "$warm" ]; then anon_warm=$a; fi
  samples=$((samples + 1))
  line="$(($(date +%s) - start)) s: heap $(ctl heap); own memory $a KiB, rss $(rss_kib) KiB"
  echo "$line" >>"$work/samples.log"
  [ $((samples % 6)) -eq 0 ] && echo "  $line"
done
for p in "${load_pids[@]}"; do wait "$p" || true; done
load_pids=()

failures=()
kill -0 "$board_pid" 2>/dev/null || { echo "the board process ended during the soak"; tail -20 "$work/console.txt"; exit 1; }
wire_counters=$(ctl wire counters)
ctl wire off >/dev/null
heap_load=$(ctl heap)
cpu1=$(cpu_s)

# The board must come back to where it was: connections that the loss left
# behind close by their own timers, replies waiting on ARP for strangers
# give up. Up to two minutes of waiting for the heap's state. (Start-up may
# have left a transaction of the image's own holding a block: more free
# than then is back too.)
back=0
for _ in $(seq 240); do
  [ "$(field free "$(ctl heap)")" -ge "$baseline" ] && { back=1; break; }
  sleep 0.5
done
heap_end=$(ctl heap)
[ "$back" -eq 1 ] || failures+=("the stack heap did not come back: $heap_end, $baseline free before")
for p in s m l; do
  got=$(in_ns curl -s -o /dev/null --max-time 10 -w '%{http_code} %{size_download}' "http://$board_ip/$p" || true)
  case "$p:$got" in s:"200 1024"|m:"200 8192"|l:"200 32768") ;; *) failures+=("/$p after the soak: $got") ;; esac
done
after=$(in_ns ping -n -q -c 20 -i 0.05 -W 2 "$board_ip" | grep -o '[0-9]* received' || true)
[ "$after" = "20 received" ] || failures+=("pings after the soak: $after of 20")
if grep -qE 'SYS_ASSERT|xception' "$work/console.txt"; then failures+=("the console shows an assertion"); fi
rss_end=$(rss_kib)
anon_end=$(anon_kib)
[ -n "$anon_warm" ] || anon_warm=$anon0
[ "$anon_end" -le "$anon_warm" ] || failures+=("the board's memory grew: $anon_warm KiB after the warm-up, $anon_end KiB at the end")

cat "$work"/pages.*.log >"$work/pages.log"
ok=$(grep -c '^ok' "$work/pages.log" || true)
bad=$(grep -c '^fail' "$work/pages.log" || true)
echo "page loads: $ok answered in full, $bad failed ($(for p in s m l; do printf '/%s %s ' "$p" "$(grep -c "^ok $p\$" "$work/pages.log" || true)"; done| sed 's/ $//'))"
[ "$bad" -eq 0 ] || { failures+=("$bad page loads failed"); grep '^fail' "$work/pages.log" | sort | uniq -c | head; }
echo "pings: $(grep -E 'packets transmitted' "$work/ping.log" || cat "$work/ping.log")"
echo "$(cat "$work/hostile.log")"
echo "wire: $wire_counters"
echo "drops: $(ctl drops)"
echo "stack heap: $baseline free after start-up, $(field lowest "$heap_load") at the lowest, $(field free "$heap_load") when they stopped, $(field free "$heap_end") once quiet"
echo "board's own memory: $anon0 KiB before the loads, $anon_warm KiB after the warm-up, $anon_max KiB at most ($samples samples), $anon_end KiB at the end"
echo "board RSS: $rss0 KiB before the loads, $rss_end KiB at the end (high-water $(hwm_kib) KiB)"
echo "board CPU: $(awk -v a="$cpu0" -v b="$cpu1" -v s="$seconds" 'BEGIN {printf "%.1f s over the loads, %.0f %% of a core", b - a, 100 * (b - a) / s}')"
if [ "${#failures[@]}" -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "no failure"
