#!/usr/bin/env bash
# Installs every build, test and demo dependency from Debian's packages. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5svg5-dev
  zlib1g-dev libssl-dev
  libboost-filesystem-dev libboost-system-dev libboost-dev
  libusb-1.0-0-dev umockdev libumockdev-dev
  libavahi-compat-libdnssd-dev libavahi-client-dev avahi-daemon avahi-utils dbus libdbus-1-dev iproute2 python3-zeroconf
  pkexec polkitd passwd util-linux
  python3-dbusmock
  fonts-open-sans fonttools librsvg2-bin
  xvfb xauth imagemagick x11-utils
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0 dbus-daemon
  weston qtwayland5
  dpkg-dev fakeroot file lintian desktop-file-utils appstream debootstrap
  python3-cryptography-vectors
  clang-14 libclang-rt-14-dev llvm-14
  qemu-system-x86 libusbredirparser-dev busybox-static cpio
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All dependencies are installed."
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
