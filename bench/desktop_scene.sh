# Sourced by the benches that drive the desktop program signed in (run inside
# dbus-run-session): a private X server, an unlocked GNOME Keyring on the session bus for the
# stored sign-in, and a work folder; all of it is ended and removed on exit.
# Usage: desktop_scene <build dir> <name>; sets `work` and exports DISPLAY, PLUMWEFT_BUILD_DIR.
# scene_keyring <dir> alone: the keyring, for a bench that starts its own display.

# An unlocked GNOME Keyring on the session bus, its folders in the new folder <dir>.
scene_keyring() {
  local dir=$1
  mkdir -p "$dir/data" "$dir/run"
  chmod 700 "$dir/run"
  printf bench-keyring | env HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" \
    gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
}

desktop_scene() {
  local build=$1 name=$2
  for f in "$build/tests/desktop/plumweft_test_host" "$build/service/plumweft-cloud"; do
    [ -e "$f" ] || { echo "missing $f (build first)"; exit 1; }
  done
  work=$(mktemp -d "/tmp/pw-bench-$name-XXXXXX")
  scene_pids=()
  trap 'for pid in "${scene_pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT

  for n in $(seq 150 199); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { export DISPLAY=":$n"; break; }; done
  Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  scene_pids+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done

  scene_keyring "$work/keyring"

  export NO_AT_BRIDGE=1 PULSE_SERVER=unix:/nonexistent
  export PLUMWEFT_BUILD_DIR=$build
}
