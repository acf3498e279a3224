#!/usr/bin/env bash
# Sets the scene for bench/collector/collector_bench.mjs: a D-Bus session with an unlocked
# keyring for the sign-in; the bench makes its own display with a window manager.
# Usage: bench/collector/collector_bench.sh <build dir> [rounds] [seconds]
set -euo pipefail
if [ -z "${PLUMWEFT_BENCH_IN_DBUS:-}" ]; then
  exec env PLUMWEFT_BENCH_IN_DBUS=1 dbus-run-session -- "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: collector_bench.sh <build dir> [rounds] [seconds]}" && pwd)
work=$(mktemp -d /tmp/pw-bench-collector-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/keyring/data" "$work/keyring/run"
chmod 700 "$work/keyring/run"
printf bench-keyring | env HOME="$work/keyring" XDG_DATA_HOME="$work/keyring/data" XDG_RUNTIME_DIR="$work/keyring/run" \
  gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
export NO_AT_BRIDGE=1 PULSE_SERVER=unix:/nonexistent
node "$here/collector_bench.mjs" "$build" "${2:-3}" "${3:-60}"
