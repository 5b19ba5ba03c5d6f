#!/usr/bin/env bash
# One fuzz target's regression run (CTest's fuzz.NAME): every input of its
# corpus, the findings among them, then a fixed number of executions
# mutated from the corpus with a fixed seed, so that a run repeats. What the run finds new stays in the work folder, never in
# the committed corpus; a crash leaves its input there as crash-*.
#
#   regression.sh TARGET CORPUS WORK RUNS MAX_LEN
set -euo pipefail
target=$1 corpus=$2 work=$3 runs=$4 maxlen=$5
rm -rf "$work"
mkdir -p "$work/new"
[ -d "$corpus" ] || { echo "no corpus at $corpus"; exit 1; }
# Reports name files and lines.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}
exec "$target" -seed=1 -runs="$runs" -max_len="$maxlen" -timeout=60 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/new" "$corpus"
