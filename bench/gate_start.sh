#!/usr/bin/env bash
# Sets the scene for bench/gate_start.mjs: a private X server, a D-Bus session with an
# unlocked keyring for the stored sign-in.
# Usage: bench/gate_start.sh <build dir> [rounds]
set -euo pipefail
if [ -z "${PLUMWEFT_BENCH_IN_DBUS:-}" ]; then
  exec env PLUMWEFT_BENCH_IN_DBUS=1 dbus-run-session -- "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: gate_start.sh <build dir> [rounds]}" && pwd)
# shellcheck source=desktop_scene.sh
source "$here/desktop_scene.sh"
desktop_scene "$build" gate
node "$here/gate_start.mjs" "${2:-9}"
