#!/usr/bin/env bash
# Runs a command on a session bus of its own, on which at-spi2-core's accessibility bus and its
# registry are already up, as on a desktop: Qt's bridge switches itself on only for a bus it finds
# running, and announces the program only to a registry that is there.
#   a11y_session.sh COMMAND [ARGS...]
set -euo pipefail
command -v dbus-run-session >/dev/null || { echo "dbus-run-session is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
exec dbus-run-session -- bash -c '
  set -e
  address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress) ||
    { echo "at-spi2-core: the accessibility bus did not start" >&2; exit 1; }
  address=$(echo $address)
  dbus-send --bus="$address" --print-reply --dest=org.a11y.atspi.Registry /org/a11y/atspi/registry \
    org.freedesktop.DBus.Peer.Ping >/dev/null ||
    { echo "at-spi2-core: the registry did not start" >&2; exit 1; }
  exec "$@"' a11y-session "$@"
