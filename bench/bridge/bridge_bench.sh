#!/usr/bin/env bash
# Sets the scene for bench/bridge/bridge_bench.mjs: a private X server and a D-Bus session for
# the desktop window. Usage: bench/bridge/bridge_bench.sh <build dir>
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${PLUMWEFT_BENCH_IN_DBUS:-}" ]; then
  exec env PLUMWEFT_BENCH_IN_DBUS=1 dbus-run-session -- "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bridge_bench.sh <build dir>}" && pwd)
for f in "$build/tests/desktop/plumweft_test_host" "$build/bench/bridge_bench_helper"; do
  [ -e "$f" ] || { echo "missing $f"; exit 1; }
done

pids=()
shown=$(mktemp /tmp/pw-bench-display-XXXXXX)
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -f "$shown"
}
trap cleanup EXIT
# The server picks a free display itself and names it once it accepts clients, so runs beside
# other X servers never race for a number.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$shown" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -s "$shown" ] && break; sleep 0.1; done
[ -s "$shown" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$shown")"

export NO_AT_BRIDGE=1 PULSE_SERVER=unix:/nonexistent PLUMWEFT_BUILD_DIR=$build
node "$here/bridge_bench.mjs"
