#!/usr/bin/env bash
# Runs the demo bundle's SetupUtility on a display and a session bus of its own, with a simulated
# Pixavon attached, and a check beside it; the check's status is the result.
#   run_desktop.sh SETUP_UTILITY CHECK [ARGS...]
# Environment: SCREEN (Xvfb's screen, default 1280x1024x24); PIXAVON_SIMULATOR (default older);
# anything else (QT_SCALE_FACTOR, ...) goes to both. The check finds the program's id in APP_PID
# and its standard error in APP_LOG.
set -euo pipefail
app=$1
shift
for tool in Xvfb dbus-run-session xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'kill "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 "${SCREEN:-1280x1024x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

# A first start: settings, runtime and state folders of its own.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export PIXAVON_SIMULATOR=${PIXAVON_SIMULATOR:-older}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export APP_LOG="$work/app.log"
export QT_QPA_PLATFORM=${DESKTOP_QPA:-xcb}

# A session bus of its own. The accessibility bus comes up (by D-Bus activation) when the check
# first asks for it, after the program has started: Qt's bridge follows it there. (With Debian
# 12's Qt 5.15 and at-spi2-core 2.46 a program started on a session whose accessibility bus was
# already up did not reach the registry in these runs, a Qt test program alike.)
dbus-run-session -- bash -c '
  "$0" >"$APP_LOG" 2>&1 &
  export APP_PID=$!
  # The check starts once the window is up: the program is then on the session bus, and sees the
  # accessibility bus come.
  for _ in $(seq 300); do
    xwininfo -root -tree 2>/dev/null | grep -q "Pixavon Setup" && break
    sleep 0.05
  done
  set +e
  "$@"
  status=$?
  kill "$APP_PID" 2>/dev/null
  wait "$APP_PID" 2>/dev/null
  if [ $status -ne 0 ]; then echo "--- the program said:" >&2; cat "$APP_LOG" >&2; fi
  exit $status
' "$app" "$@"
