#!/usr/bin/env bash
# Cold start to the first painted frame: the desktop program's main window
# against a minimal WebKitGTK window that loads one page from a custom scheme.
# Prints the medians and their ratio (a figure, not a test).
# Usage: bench/startup_ratio.sh <build dir> [runs]
set -euo pipefail
build=$(cd "${1:?usage: startup_ratio.sh <build dir> [runs]}" && pwd)
runs=${2:-7}
program="$build/tests/desktop/plumweft_test_host"
minimal="$build/bench/minimal_webkit_window"
for b in "$program" "$minimal"; do [ -x "$b" ] || { echo "missing $b"; exit 1; }; done

work=$(mktemp -d /tmp/pw-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 150 199); do [ -e "/tmp/.X11-unix/X$n" ] || { export DISPLAY=":$n"; break; }; done
  Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
fi
export NO_AT_BRIDGE=1

# Milliseconds from launch to the printed first-frame time of one run.
one_run() {
  local start end
  start=$(date +%s%N)
  end=$("$@" 2>/dev/null | tail -n 1)
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

program_times=() minimal_times=()
for i in $(seq "$runs"); do
  home="$work/home-$i"
  mkdir -p "$home"
  # A fresh data folder each time: a cold start, not a warm one.
  program_times+=("$(one_run env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home" PLUMWEFT_TEST_AUTOMATION=1 PLUMWEFT_BENCH_FIRST_FRAME=1 "$program")")
  minimal_times+=("$(one_run env HOME="$home" XDG_CACHE_HOME="$home/cache2" "$minimal")")
done
p=$(printf '%s\n' "${program_times[@]}" | median)
m=$(printf '%s\n' "${minimal_times[@]}" | median)
echo "cold start to first painted frame ($runs runs, medians):"
echo "  plumweft main window:        ${p} ms  (${program_times[*]})"
echo "  minimal WebKitGTK window:    ${m} ms  (${minimal_times[*]})"
awk -v p="$p" -v m="$m" 'BEGIN { printf "  ratio program / minimal:     %.2f\n", p / m }'
