#!/usr/bin/env bash
# Sets the scene for bench/journal_write.mjs: the test pages beside the web edition for the
# cloud service to serve, a private X server and a D-Bus session for the desktop window.
# Usage: bench/journal_write.sh <build dir> [rounds]
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${PLUMWEFT_BENCH_IN_DBUS:-}" ]; then
  exec env PLUMWEFT_BENCH_IN_DBUS=1 dbus-run-session -- "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: journal_write.sh <build dir> [rounds]}" && pwd)
for f in "$build/tests/desktop/plumweft_test_host" "$build/service/plumweft-cloud" "$build/ui-dist/index.html" "$build/ui-harness/harness/index.html"; do
  [ -e "$f" ] || { echo "missing $f"; exit 1; }
done

work=$(mktemp -d /tmp/pw-bench-journal-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/pages"
cp -r "$build/ui-dist/." "$work/pages/"
cp -r "$build/ui-harness/harness" "$work/pages/harness"

for n in $(seq 150 199); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { export DISPLAY=":$n"; break; }; done
Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done

export NO_AT_BRIDGE=1 PULSE_SERVER=unix:/nonexistent
export PLUMWEFT_BUILD_DIR=$build PLUMWEFT_WEB_HARNESS_DIST=$work/pages
node "$here/journal_write.mjs" "${2:-21}"
