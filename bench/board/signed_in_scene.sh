#!/usr/bin/env bash
# Sets the scene for a board bench that drives the desktop window signed in (the shell edits
# only in the account's cloud workspace there): a sign-in is kept in the Secret Service, so the
# run gets a private session bus with a fresh, unlocked GNOME Keyring on it. The bench starts
# its own X display and cloud service.
# Usage: bench/board/signed_in_scene.sh <build dir> <bench script in bench/board> [its arguments]
set -euo pipefail
if [ -z "${PLUMWEFT_BENCH_IN_DBUS:-}" ]; then
  exec env PLUMWEFT_BENCH_IN_DBUS=1 dbus-run-session -- "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: signed_in_scene.sh <build dir> <bench script> [arguments]}" && pwd)
script=${2:?usage: signed_in_scene.sh <build dir> <bench script> [arguments]}
shift 2
for f in "$build/tests/desktop/plumweft_test_host" "$build/service/plumweft-cloud"; do
  [ -e "$f" ] || { echo "missing $f (build first)"; exit 1; }
done

keyring=$(mktemp -d /tmp/pw-bench-keyring-XXXXXX)
trap 'rm -rf "$keyring"' EXIT
# shellcheck source=../desktop_scene.sh
source "$here/../desktop_scene.sh"
scene_keyring "$keyring"
export NO_AT_BRIDGE=1 PULSE_SERVER=unix:/nonexistent PLUMWEFT_BUILD_DIR=$build
# A sanitized build run by hand: the desktop suite's suppressions of the libraries' one-time
# allocations, which would otherwise end a run at the program's exit as leaks.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../../tests/lsan.supp:print_suppressions=0}
node "$here/$script" "$build" "$@"
