#!/usr/bin/env bash
# Installs the dependencies, builds the demo bundle and opens SetupUtility from it with a
# simulated Pixavon attached that runs older firmware. Without a display it runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh build >/dev/null
# The demo bundle: the bundle tree plus the demo firmware package (made by the demo generator).
cmake --build build --target demo-bundle >/dev/null
bundle="$PWD/build/demo-bundle"

export PIXAVON_SIMULATOR="${PIXAVON_SIMULATOR:-older-realistic}"
app="$bundle/bin/SetupUtility"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running SetupUtility under xvfb-run (nothing will be visible)."
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$app" "$@"
fi
exec "$app" "$@"
