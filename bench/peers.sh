#!/usr/bin/env bash
# The board beside lwIP and the Linux kernel on one kind of link, in one run
# of the peer harness (its README.md): builds the Ethernet image and the
# bench page image (/s, /m, /l: 1, 8 and 32 KiB) in the release preset and
# hands the harness a command that starts the board on its TAP device, in
# live time, as target "fw". Root. Run it on a quiet machine: the harness
# warns when the host was contended.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: sudo bench/peers.sh [--harness DIR] [--build-dir DIR] [--no-build] [-- run_all.sh options]

  --harness DIR    the peer harness (default: PB_HARNESS, else ../shared/bench-peers
                   beside the main checkout, else /work/shared/bench-peers)
  --build-dir DIR  the build to use (default build/release; built with the
                   release preset unless --no-build)
  --no-build       use what is built
  after --          options for run_all.sh, e.g. -r 1 (one round), -q (smoke run)

The harness prints its Markdown table and leaves results.jsonl and
summary.md in its output folder (-o DIR, default /tmp/pb-results-*).
EOF
}

harness=${PB_HARNESS:-}
build_dir=build/release
build=1
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --harness) harness=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --) shift; args=("$@"); break ;;
    *) echo "bench/peers.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done
if [ -z "$harness" ]; then
  main=$(cd "$(git rev-parse --git-common-dir)/.." 2>/dev/null && pwd || pwd)
  for d in "$main/../shared/bench-peers" /work/shared/bench-peers; do
    [ -f "$d/run_all.sh" ] && { harness=$d; break; }
  done
fi
[ -n "$harness" ] && [ -f "$harness/run_all.sh" ] || { echo "bench/peers.sh: no harness (--harness DIR)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "bench/peers.sh: the harness needs root" >&2; exit 2; }

if [ "$build" -eq 1 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target rondelk nvpk_bench
fi
binary=$(readlink -f "$build_dir/rondelk/rondelk")
image=$(readlink -f "$build_dir/bench/bench.nvpk")
[ -x "$binary" ] && [ -f "$image" ] || { echo "bench/peers.sh: rondelk or bench.nvpk missing in $build_dir" >&2; exit 2; }

work=$(mktemp -d /tmp/peers-fw.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The harness runs this in its client namespace as `bash -c "exec CMD"`,
# with the TAP device and the addresses in its environment; exec keeps the
# board's process the one whose CPU it counts.
cat >"$work/fw" <<EOF
#!/usr/bin/env bash
printf 'test.static_address = %s/24\ntest.static_gateway = %s\n' "\$PB_IP" "\$PB_GW" >"$work/settings.txt"
exec "$binary" --net "tap:\$PB_TAP" --settings "$work/settings.txt" --page-image "$image" \\
  --console pipe --time live --control "$work/control.sock" </dev/null
EOF
chmod +x "$work/fw"

echo "bench/peers.sh: $(uname -srm), $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg); board: $binary" >&2
bash "$harness/run_all.sh" -f "$work/fw" -F fw "${args[@]}"
