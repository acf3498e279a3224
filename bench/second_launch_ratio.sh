#!/usr/bin/env bash
# A later launch of the desktop program (its launcher), from exec to its exit, while an
# instance runs: the hand-over must not build the program's state. Measured
# against `true` started the same way in the same run; prints the medians
# and their ratio (a figure, not a test).
# Usage: bench/second_launch_ratio.sh <build dir> [runs]
set -euo pipefail
build=$(cd "${1:?usage: second_launch_ratio.sh <build dir> [runs]}" && pwd)
runs=${2:-51}
program="$build/plumweft"
full_program="$build/plumweft-app"
timer="$build/bench/launch_timer"
client="$build/bench/handover_client"
for b in "$program" "$full_program" "$timer" "$client"; do [ -x "$b" ] || { echo "missing $b"; exit 1; }; done

work=$(mktemp -d /tmp/pw-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 150 199); do [ -e "/tmp/.X11-unix/X$n" ] || { export DISPLAY=":$n"; break; }; done
  Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
fi
mkdir -p "$work/data" "$work/cache" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config \
  XDG_RUNTIME_DIR=$work/runtime NO_AT_BRIDGE=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

"$program" --background >"$work/instance.log" 2>&1 &
pids+=($!)
# Ready once a later launch is acknowledged, not merely queued: the instance's
# loop answers within a few milliseconds then.
for _ in $(seq 100); do
  [ -S "$work/runtime/com.brolt.reference/instance.socket" ] && break
  sleep 0.1
done
sleep 3
"$program" --background

echo "later launch through the launcher, exec to exit ($runs runs each, medians):"
"$timer" "$runs" /usr/bin/true -- "$program" --background
# The full program makes the same claim itself when started directly: what a
# later launch cost before the launcher.
echo "later launch of the full program itself:"
"$timer" "$runs" /usr/bin/true -- "$full_program" --background
# The same hand-over from an executable without the program's libraries.
echo "the hand-over alone:"
"$timer" "$runs" /usr/bin/true -- "$client" --background
