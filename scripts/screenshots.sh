#!/usr/bin/env bash
# Makes the README's pictures from the real program: SetupUtility from the demo bundle with a
# simulated Pixavon on older firmware (PIXAVON_SIMULATOR=older-realistic), on its own Xvfb
# server, driven with xdotool, grabbed with ImageMagick's import:
#   docs/launcher.png       the window with the device and "Update Now"
#   docs/update-sheet.png   the update sheet, while the update runs
#   docs/about-box.png      Help > About
#   scripts/screenshots.sh [build-dir]        (default: build, as scripts/run.sh makes it)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -f "$dir/CMakeCache.txt" ] || ./scripts/build.sh "$dir" >/dev/null
cmake --build "$dir" --target demo-bundle >/dev/null
app="$PWD/$dir/demo-bundle/bin/SetupUtility"
mkdir -p docs

work=$(mktemp -d)
display=:$(( 90 + RANDOM % 400 ))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

# A settings folder of its own, so that the pictures show the first start.
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run" \
  PIXAVON_SIMULATOR=older-realistic ASAN_OPTIONS=detect_leaks=0 "$app" >"$work/app.log" 2>&1 &
app_pid=$!
mkdir -p "$work/run" && chmod 700 "$work/run"

window_named() { # waits for a visible window whose title matches, prints its id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "no window named '$1' appeared; the program said:" >&2
  cat "$work/app.log" >&2
  return 1
}
window_sized() { # waits for a visible window of the program of that size, prints its id
  for _ in $(seq 100); do
    for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true); do
      eval "$(xdotool getwindowgeometry --shell "$id")"
      if [ "$WIDTH" = "$1" ] && [ "$HEIGHT" = "$2" ]; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  echo "no $1x$2 window appeared" >&2
  return 1
}
grab() { sleep "${3:-1}"; import -window "$1" "$2"; echo "wrote $2"; }

main=$(window_named "Orvandella Pixavon Setup")
xdotool windowmove "$main" 0 0
sleep 3 # the simulated device arrives and its firmware is read
grab "$main" docs/launcher.png

# Help > About: the menu bar's "Help" at the window's top left, its one item under it.
xdotool mousemove --window "$main" 30 11 click 1
sleep 1
xdotool mousemove --window "$main" 60 36 click 1
about=$(window_sized 285 288)
grab "$about" docs/about-box.png
xdotool key Escape 2>/dev/null || true  # the box also closes when it loses the focus
sleep 0.5

# "Update Now" sits centred under the device, where the launcher places it (the first picture
# shows it there).
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --window "$main" $(( WIDTH / 2 )) "${PIXAVON_UPDATE_BUTTON_Y:-521}" click 1
sleep 2
# The sheet is drawn in the main window's frame; grab the whole window with it.
grab "$main" docs/update-sheet.png 1
