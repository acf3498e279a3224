#!/usr/bin/env bash
# The desktop run of bench/board/shell_drag_bench.mjs, signed in (signed_in_scene.sh).
# Usage: bench/board/shell_drag_desktop.sh <build dir> [frames] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/signed_in_scene.sh" "${1:?usage: shell_drag_desktop.sh <build dir> [frames] [rounds]}" shell_drag_bench.mjs desktop "${2:-120}" "${3:-1}"
