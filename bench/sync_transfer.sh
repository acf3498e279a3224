#!/usr/bin/env bash
# Sets the scene for bench/sync_transfer.mjs: a private X server, a D-Bus session with an
# unlocked keyring for the desktop program's sign-in, the curl tool.
# Usage: bench/sync_transfer.sh <build dir> [rounds]
set -euo pipefail
if [ -z "${PLUMWEFT_BENCH_IN_DBUS:-}" ]; then
  exec env PLUMWEFT_BENCH_IN_DBUS=1 dbus-run-session -- "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: sync_transfer.sh <build dir> [rounds]}" && pwd)
for f in "$build/tests/desktop/plumweft_test_host" "$build/service/plumweft-cloud"; do
  [ -e "$f" ] || { echo "missing $f"; exit 1; }
done
command -v curl >/dev/null || { echo "missing curl"; exit 1; }

work=$(mktemp -d /tmp/pw-bench-sync-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for n in $(seq 150 199); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { export DISPLAY=":$n"; break; }; done
Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done

mkdir -p "$work/keyring/data" "$work/keyring/run"
chmod 700 "$work/keyring/run"
printf bench-keyring | env HOME="$work/keyring" XDG_DATA_HOME="$work/keyring/data" XDG_RUNTIME_DIR="$work/keyring/run" \
  gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null

export NO_AT_BRIDGE=1 PULSE_SERVER=unix:/nonexistent
export PLUMWEFT_BUILD_DIR=$build
# Figures from a busy machine are wide: the load comes with them.
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
node "$here/sync_transfer.mjs" "${2:-7}"
