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
command -v curl >/dev/null || { echo "missing curl"; exit 1; }
# shellcheck source=desktop_scene.sh
source "$here/desktop_scene.sh"
desktop_scene "$build" sync
# Figures from a busy machine are wide: the load comes with them.
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
node "$here/sync_transfer.mjs" "${2:-7}"
