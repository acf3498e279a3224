#!/usr/bin/env bash
# Sets the scene for the desktop run of bench/board/shell_drag_bench.mjs: the shell is signed
# in, and a sign-in is kept in the Secret Service, so the run gets a private session bus with a
# fresh, unlocked GNOME Keyring on it. The bench starts its own X display and cloud service.
# Usage: bench/board/shell_drag_desktop.sh <build dir> [frames] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: shell_drag_desktop.sh <build dir> [frames] [rounds]}" && pwd)
for f in "$build/tests/desktop/plumweft_test_host" "$build/service/plumweft-cloud"; do
  [ -e "$f" ] || { echo "missing $f (build first)"; exit 1; }
done

keyring=$(mktemp -d /tmp/pw-bench-keyring-XXXXXX)
trap 'rm -rf "$keyring"' EXIT
mkdir -p "$keyring/data" "$keyring/run"
chmod 700 "$keyring/run"
export NO_AT_BRIDGE=1 PULSE_SERVER=unix:/nonexistent PLUMWEFT_BUILD_DIR=$build

# shellcheck disable=SC2016
dbus-run-session -- sh -c '
  printf bench-keyring | env HOME="$0" XDG_DATA_HOME="$0/data" XDG_RUNTIME_DIR="$0/run" \
    gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null || exit 1
  exec node "$1/shell_drag_bench.mjs" "$2" desktop "$3" "$4"' \
  "$keyring" "$here" "$build" "${2:-120}" "${3:-1}"
