# Sourced by the benches that drive the desktop program signed in (run inside
# dbus-run-session): a private X server, an unlocked GNOME Keyring on the session bus for the
# stored sign-in, and a work folder; all of it is ended and removed on exit.
# Usage: desktop_scene <build dir> <name>; sets `work` and exports DISPLAY, PLUMWEFT_BUILD_DIR.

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

  mkdir -p "$work/keyring/data" "$work/keyring/run"
  chmod 700 "$work/keyring/run"
  printf bench-keyring | env HOME="$work/keyring" XDG_DATA_HOME="$work/keyring/data" XDG_RUNTIME_DIR="$work/keyring/run" \
    gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null

  export NO_AT_BRIDGE=1 PULSE_SERVER=unix:/nonexistent
  export PLUMWEFT_BUILD_DIR=$build
}
