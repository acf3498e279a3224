#!/usr/bin/env bash
# The desktop variant of bench/live/live_paint_bench.mjs in the signed-in desktop scene: the
# window signs in, and a sign-in is kept in the Secret Service, so the run gets a private
# session bus with a fresh, unlocked GNOME Keyring on it. The bench starts its own X display,
# cloud service and Chromium.
# Usage: bench/live/live_paint_desktop.sh <build dir> [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../board/signed_in_scene.sh" "${1:?usage: live_paint_desktop.sh <build dir> [rounds]}" \
  ../live/live_paint_bench.mjs "${2:-40}" desktop
