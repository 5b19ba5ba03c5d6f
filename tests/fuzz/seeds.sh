#!/usr/bin/env bash
# Takes the unit tests' cases as the fuzz targets' seeds. Builds the host
# and fuzz presets, runs the host build's unit tests with SM_FUZZ_SEEDS
# set (tests/unit/support/seed_recorder.h: the frames, console bytes,
# EEPROM contents, page images, settings files and control lines the
# cases hand the board), then merges each target's kind of input into its
# committed corpus, tests/fuzz/corpus/TARGET: libFuzzer's -merge=1 keeps a
# recorded input only for the coverage it adds, under the hash of its
# contents, so the corpus stays small and a second run adds nothing new.
#
#   tests/fuzz/seeds.sh [TARGET...]      (default: every target)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=${SEEDS_JOBS:-6}

nice -n 10 cmake --preset host >/dev/null
nice -n 10 cmake --build --preset host -j "$jobs"
nice -n 10 cmake --preset fuzz >/dev/null
nice -n 10 cmake --build --preset fuzz -j "$jobs"

# Each target, the kind of recorded input it takes and its longest input
# (tests/fuzz/CMakeLists.txt).
declare -A kind maxlen
while read -r t k m; do
  kind[$t]=$k
  maxlen[$t]=$m
done <build/fuzz/tests/fuzz/targets.txt
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${!kind[@]}")

recorded=$(mktemp -d)
trap 'rm -rf "$recorded"' EXIT
SM_FUZZ_SEEDS="$recorded" nice -n 10 ctest --test-dir build/host -j "$jobs" -E '^system\.' >/dev/null ||
  echo "seeds.sh: some unit tests failed; their cases are recorded all the same"

# The frame targets' scenes beyond the unit tests' own (a socket in each
# TCP state): every recorded frame input once more for each of them, its
# records asking for the connection's numbers and fixed checksums
# (tests/unit/support/frame_records.h).
if [ -d "$recorded/frames" ]; then
  mkdir -p "$recorded/frames-scenes"
  /usr/bin/python3 - "$recorded/frames" "$recorded/frames-scenes" <<'PY'
import os, sys
src, dst = sys.argv[1], sys.argv[2]
FIX, GAP, LONG = 0x80, 0x3F, 0x3F
SCENES = range(2, 13)  # tests/fuzz/frames/fuzz_frames.cpp: the TCP scenes and UDP echo
for name in os.listdir(src):
    data = open(os.path.join(src, name), "rb").read()
    out, i = bytearray(), 1
    while i < len(data):
        head = data[i]
        step = 2 if (head & GAP) == LONG else 1
        length = int.from_bytes(data[i + step:i + step + 2], "big")
        out += bytes([head | FIX]) + data[i + 1:i + step + 2 + length]
        i += step + 2 + length
    for scene in SCENES:
        with open(os.path.join(dst, "%s-%d" % (name, scene)), "wb") as f:
            f.write(bytes([scene]) + out)
PY
fi

# The service targets' records are the messages alone: the recorded
# frames' DHCP replies (port 67 to 68), DNS replies (from port 53), NetBIOS
# queries (to port 137), discovery requests (to port 30303) and the data of
# the segments to the web server (TCP to port 80), once for each of the
# targets' scenes (tests/fuzz/dhcp, dns, nbns, announce, http).
if [ -d "$recorded/frames" ]; then
  mkdir -p "$recorded/dhcp" "$recorded/dns" "$recorded/nbns" "$recorded/announce" "$recorded/http"
  /usr/bin/python3 - "$recorded/frames" "$recorded" <<'PY'
import os, sys
src, out = sys.argv[1], sys.argv[2]
FIX, GAP, LONG = 0x80, 0x3F, 0x3F
SCENES = {"dhcp": range(4), "dns": range(2), "nbns": range(5), "announce": range(5), "http": range(1)}
def kind_of(proto, sport, dport):
    if proto == 17:
        if (sport, dport) == (67, 68):
            return "dhcp"
        if sport == 53:
            return "dns"
        if dport == 137:
            return "nbns"
        if dport == 30303:
            return "announce"
    if proto == 6 and dport == 80:
        return "http"
    return None
for name in os.listdir(src):
    data = open(os.path.join(src, name), "rb").read()
    msgs = {k: [] for k in SCENES}
    i = 1
    while i < len(data):
        head = data[i]
        step = 2 if (head & GAP) == LONG else 1
        length = int.from_bytes(data[i + step:i + step + 2], "big")
        frame = data[i + step + 2:i + step + 2 + length]
        i += step + 2 + length
        if len(frame) < 34 or frame[12:14] != b"\x08\x00" or frame[23] not in (6, 17):
            continue
        ihl = (frame[14] & 15) * 4
        total = int.from_bytes(frame[16:18], "big")
        seg = frame[14 + ihl:14 + max(total, ihl)]
        if len(seg) < 8:
            continue
        sport, dport = int.from_bytes(seg[0:2], "big"), int.from_bytes(seg[2:4], "big")
        kind = kind_of(frame[23], sport, dport)
        if kind is None:
            continue
        if kind == "http":
            if len(seg) < 20:
                continue
            payload = seg[(seg[12] >> 4) * 4:]
            if not payload:
                continue
        else:
            payload = seg[8:int.from_bytes(seg[4:6], "big")]
        msgs[kind].append(payload)
    for kind, found in msgs.items():
        if not found:
            continue
        gap = 10 if kind in ("dhcp", "dns") else 1
        records = b"".join(bytes([FIX | gap]) + len(m).to_bytes(2, "big") + m for m in found)
        for scene in SCENES[kind]:
            with open(os.path.join(out, kind, "%s-%d" % (name, scene)), "wb") as f:
                f.write(bytes([scene]) + records)
PY
fi

for t in "${targets[@]}"; do
  k=${kind[$t]:?"unknown target $t"}
  corpus=$root/tests/fuzz/corpus/$t
  mkdir -p "$corpus"
  if [ ! -d "$recorded/$k" ]; then
    echo "$t: no $k recorded"
    continue
  fi
  before=$(ls "$corpus" | wc -l)
  extra=()
  [ "$k" = frames ] && extra=("$recorded/frames-scenes")
  (cd "$recorded" && nice -n 10 "$root/build/fuzz/tests/fuzz/$t" -merge=1 -max_len="${maxlen[$t]}" \
    "$corpus" "$recorded/$k" "${extra[@]}" 2>&1 | grep -E '^MERGE-OUTER: [0-9]+ new files' || true)
  echo "$t: $(ls "$recorded/$k" | wc -l) recorded, $before in the corpus before, $(ls "$corpus" | wc -l) now"
done
