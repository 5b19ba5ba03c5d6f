#!/usr/bin/env bash
# Runs the fuzz targets (tests/fuzz) for longer than ./test's regression
# runs, by hand: every target, or those named, each with PROCS worker
# processes (libFuzzer's fork mode: a finding is kept and the run goes on),
# all side by side at nice 15, for SECONDS each. Builds the fuzz preset
# first.
#
#   bench/fuzz.sh [-t SECONDS] [-p PROCS] [-o FOLDER] [-w] [TARGET[:PROCS]...]
#
# Defaults: an hour, one process per target, build/fuzz/bench. -w runs
# whole libFuzzer processes on one shared folder instead (-jobs/-workers):
# a finding ends its process, but a target whose inputs are slow runs
# about 1.4 times as many (fork mode's short jobs run their seeds again and
# again). In FOLDER, per target: new/ (inputs that added coverage, not the
# committed corpus), findings/ (crash-*, leak-*, timeout-*, oom-*: each one
# is a fault to mend, then a unit-test case and a file of
# tests/fuzz/corpus/TARGET) and the run's log (with -w, one a process:
# fuzz-N.log). The last lines give each target's executions and findings.
set -euo pipefail

# All in one function, read whole before it runs: a run takes hours, and
# the script may change meanwhile.
main() {
  cd "$(dirname "$0")/.."
  root=$PWD
  seconds=3600
  procs=1
  out=$root/build/fuzz/bench
  workers=0
  while getopts "t:p:o:w" opt; do
    case $opt in
      t) seconds=$OPTARG ;;
      p) procs=$OPTARG ;;
      o) out=$OPTARG ;;
      w) workers=1 ;;
      *) sed -n '2,18p' "$0"; exit 2 ;;
    esac
  done
  shift $((OPTIND - 1))

  nice -n 10 cmake --preset fuzz >/dev/null
  nice -n 10 cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-6}" >/dev/null
  declare -A maxlen
  while read -r t _ m; do maxlen[$t]=$m; done <build/fuzz/tests/fuzz/targets.txt
  requests=("$@")
  [ ${#requests[@]} -gt 0 ] || requests=("${!maxlen[@]}")

  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}
  pids=()
  targets=()
  seed=$(date +%s)
  for r in "${requests[@]}"; do
    t=${r%%:*}
    n=$procs
    [ "$r" = "$t" ] || n=${r#*:}
    [ -n "${maxlen[$t]:-}" ] || { echo "no target $t"; exit 2; }
    targets+=("$t")
    dir=$out/$t
    mkdir -p "$dir/new" "$dir/findings"
    # A copy: the workers keep running the same program while the build
    # goes on.
    cp "$root/build/fuzz/tests/fuzz/$t" "$dir/$t"
    seed=$((seed + 1))
    common=(-max_total_time="$seconds" -max_len="${maxlen[$t]}" -timeout=60 -rss_limit_mb=4096
            -artifact_prefix="$dir/findings/")
    if [ "$workers" = 1 ]; then
      # Each process picks a seed of its own; their logs go to the
      # current folder.
      (cd "$dir" && exec nice -n 15 "./$t" -jobs="$n" -workers="$n" "${common[@]}" \
        new "$root/tests/fuzz/corpus/$t" >log 2>&1) &
    else
      nice -n 15 "$dir/$t" -fork="$n" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 -seed="$seed" \
        "${common[@]}" "$dir/new" "$root/tests/fuzz/corpus/$t" >"$dir/log" 2>&1 &
    fi
    pids+=($!)
  done
  echo "fuzzing ${targets[*]} for $seconds s; logs in $out/TARGET/log"
  status=0
  for p in "${pids[@]}"; do wait "$p" || status=1; done

  printf '%-20s %14s %9s\n' target executions findings
  for t in "${targets[@]}"; do
    dir=$out/$t
    # The progress lines: "#EXECUTIONS: cov: ..." in fork mode, one log;
    # "#EXECUTIONS<TAB>..." in each process's own with -w.
    runs=0
    if [ "$workers" = 1 ]; then
      for f in "$dir"/fuzz-*.log; do
        n=$(grep -aoP '^#[0-9]+(?=\t)' "$f" | tail -1 | tr -d '#')
        runs=$((runs + ${n:-0}))
      done
    else
      runs=$(grep -ao '^#[0-9]*:' "$dir/log" | tail -1 | tr -d '#:')
    fi
    findings=$(find "$dir/findings" -type f | wc -l)
    printf '%-20s %14s %9s\n' "$t" "${runs:-0}" "$findings"
  done
  exit $status
}

main "$@"
