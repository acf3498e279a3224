#!/usr/bin/env bash
# Sets the scene for the editor benches beside the board bench (long_paste_bench.mjs,
# search_bench.mjs): the test pages beside the web edition for the
# cloud service to serve, a private X server and a D-Bus session for the desktop window.
# Usage: bench/board/editor_scene.sh <build dir> <bench script in bench/board> [its arguments]
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${PLUMWEFT_BENCH_IN_DBUS:-}" ]; then
  exec env PLUMWEFT_BENCH_IN_DBUS=1 dbus-run-session -- "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: editor_scene.sh <build dir> <bench script> [arguments]}" && pwd)
script=${2:?usage: editor_scene.sh <build dir> <bench script> [arguments]}
shift 2
for f in "$build/tests/desktop/plumweft_test_host" "$build/service/plumweft-cloud" "$build/ui-dist/index.html" "$build/ui-harness/harness/index.html"; do
  [ -e "$f" ] || { echo "missing $f"; exit 1; }
done

work=$(mktemp -d /tmp/pw-bench-editor-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/pages"
cp -r "$build/ui-dist/." "$work/pages/"
cp -r "$build/ui-harness/harness" "$work/pages/harness"

# The server picks a free display itself and names it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

export NO_AT_BRIDGE=1 PULSE_SERVER=unix:/nonexistent
export PLUMWEFT_BUILD_DIR=$build PLUMWEFT_WEB_HARNESS_DIST=$work/pages
node "$here/$script" "$@"
