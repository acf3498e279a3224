#!/usr/bin/env bash
# Cold start to the first painted frame: the desktop program's main window
# against a minimal WebKitGTK window that loads one page from a custom scheme.
# Both run in the same private X server and the same D-Bus session (started
# here when there is none, so that neither side pays for starting one), in
# pairs whose order alternates. Prints the medians, the median of the pairs'
# ratios with its 95% interval, and the goal (a figure, not a test).
# Given an earlier build as well, each round also starts that build's program,
# the three in an order that rotates, so that a change is judged against the
# same minutes of a shared machine; both ratios are printed.
# Usage: bench/startup_ratio.sh <build dir> [pairs] [earlier build dir]
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${PLUMWEFT_BENCH_IN_DBUS:-}" ]; then
  exec env PLUMWEFT_BENCH_IN_DBUS=1 dbus-run-session -- "$0" "$@"
fi
build=$(cd "${1:?usage: startup_ratio.sh <build dir> [pairs]}" && pwd)
pairs=${2:-25}
goal=1.5
program="$build/tests/desktop/plumweft_test_host"
minimal="$build/bench/minimal_webkit_window"
earlier=""
if [ -n "${3:-}" ]; then earlier="$(cd "$3" && pwd)/tests/desktop/plumweft_test_host"; fi
for b in "$program" "$minimal" ${earlier:+"$earlier"}; do [ -x "$b" ] || { echo "missing $b"; exit 1; }; done

work=$(mktemp -d /tmp/pw-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# Always a private X server: another program's windows on a shared one
# would be painted too.
for n in $(seq 150 199); do [ -e "/tmp/.X11-unix/X$n" ] || { export DISPLAY=":$n"; break; }; done
Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
export NO_AT_BRIDGE=1

# Milliseconds from launch to the printed first-frame time of one run.
one_run() {
  local start end
  start=$(date +%s%N)
  end=$("$@" 2>/dev/null | tail -n 1)
  echo $(((end - start) / 1000000))
}

# A fresh home each time: a cold start, not a warm one.
run_program() {
  local home="$work/program-$1"
  mkdir -p "$home"
  one_run env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    PLUMWEFT_TEST_AUTOMATION=1 PLUMWEFT_BENCH_FIRST_FRAME=1 "${2:-$program}"
}
run_earlier() { run_program "earlier-$1" "$earlier"; }
run_minimal() {
  local home="$work/minimal-$1"
  mkdir -p "$home"
  one_run env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    "$minimal"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

# One warm-up of each, untimed: the first start of anything after a build
# reads its libraries from the disk.
run_program warm >/dev/null
run_minimal warm >/dev/null
[ -z "$earlier" ] || run_earlier warm >/dev/null

ratio() { awk -v p="$1" -v m="$2" 'BEGIN { printf "%.4f", p / m }'; }

program_times=() minimal_times=() earlier_times=() ratios=() earlier_ratios=()
for i in $(seq "$pairs"); do
  if [ -z "$earlier" ]; then
    if [ $((i % 2)) -eq 1 ]; then
      p=$(run_program "$i"); m=$(run_minimal "$i")
    else
      m=$(run_minimal "$i"); p=$(run_program "$i")
    fi
  else
    case $((i % 3)) in
      1) p=$(run_program "$i"); m=$(run_minimal "$i"); e=$(run_earlier "$i") ;;
      2) m=$(run_minimal "$i"); e=$(run_earlier "$i"); p=$(run_program "$i") ;;
      0) e=$(run_earlier "$i"); p=$(run_program "$i"); m=$(run_minimal "$i") ;;
    esac
    earlier_times+=("$e") earlier_ratios+=("$(ratio "$e" "$m")")
  fi
  program_times+=("$p") minimal_times+=("$m")
  ratios+=("$(ratio "$p" "$m")")
done

# The median of the ratios with its interval from order statistics: ranks
# n/2 -+ 0.98 sqrt(n).
print_ratio() {
  local label=$1; shift
  printf '%s\n' "$@" | sort -n | awk -v goal="$goal" -v label="$label" '
    { r[NR] = $1 }
    END {
      n = NR; mid = (n % 2) ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
      k = int(n / 2 - 0.98 * sqrt(n)); if (k < 1) k = 1
      printf "  %-28s %.2f (95%% interval %.2f to %.2f; goal <= %.1f): %s\n",
        label, mid, r[k], r[n - k + 1], goal, (mid <= goal) ? "met" : "NOT met"
    }'
}

p=$(printf '%s\n' "${program_times[@]}" | median)
m=$(printf '%s\n' "${minimal_times[@]}" | median)
echo "cold start to first painted frame ($pairs alternating rounds, one D-Bus session, medians; $(uptime | sed 's/.*load/load/')):"
echo "  plumweft main window:        ${p} ms  (${program_times[*]})"
[ -z "$earlier" ] || echo "  earlier build's window:      $(printf '%s\n' "${earlier_times[@]}" | median) ms  (${earlier_times[*]})"
echo "  minimal WebKitGTK window:    ${m} ms  (${minimal_times[*]})"
print_ratio "ratio program / minimal:" "${ratios[@]}"
[ -z "$earlier" ] || print_ratio "ratio earlier / minimal:" "${earlier_ratios[@]}"

