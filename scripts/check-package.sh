#!/usr/bin/env bash
# Round trip of the Debian package on a fresh Debian 12, by hand (root, network, a few minutes):
# debootstrap a minimal bookworm chroot; put a cmake --install tree in it first and check that
# the package refuses to go over it, naming the uninstaller; remove that tree with its own
# uninstaller; apt-get install the .deb (apt pulls the dependencies); check that cmake --install
# now refuses to go over the package's tree and writes nothing; start SetupUtility under xvfb-run
# and take a picture of its window, run pixavonctl list and the uninstaller, apt-get purge the
# package and its dependencies, and check that nothing is left.
#   scripts/check-package.sh [--firmware FILE] [path/to/pixavon-setup_<version>_<arch>.deb]
# Without a package it makes one with firmware (scripts/package.sh --firmware, in
# build-package-firmware), from FILE or else from a firmware package that the demo firmware
# generator makes for the round trip. The cmake --install tree comes from a release build in
# build-package-cmake. The picture of the window lands in <package folder>/check-package/.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=""
firmware=""
while [ $# -gt 0 ]; do
  case "$1" in
    --firmware) firmware=$2; shift ;;
    *) deb=$1 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "debootstrap and chroot need root" >&2; exit 1; }
for tool in debootstrap convert; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
started=$(date +%s)
step() { echo "== [$(( $(date +%s) - started )) s] $*"; }

# A tree that cmake --install writes as a user who builds from source would: a release build
# without the package's settings.
cmake_build=build-package-cmake
step "release build for cmake --install in $cmake_build"
generator=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$cmake_build/CMakeCache.txt" ]; then generator=(-G Ninja); fi
cmake -S . -B "$cmake_build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DPIXAVON_BUILD_TESTS=OFF \
  -DPIXAVON_SIMULATED_BACKEND=OFF -DPIXAVON_SANITIZE=OFF -DPIXAVON_TSAN=OFF >/dev/null
cmake --build "$cmake_build" --parallel "${PIXAVON_BUILD_JOBS:-$(nproc)}" >"$cmake_build/build.log" 2>&1 \
  || { tail -n 30 "$cmake_build/build.log"; exit 1; }

if [ -z "$deb" ]; then
  if [ -z "$firmware" ]; then
    firmware=$cmake_build/pixavon-firmware.bin
    "$cmake_build/bin/pixavon-demofirmware" package -o "$firmware"
  fi
  step "the package with firmware ($firmware)"
  scripts/package.sh --firmware "$firmware" build-package-firmware
  deb=$(ls build-package-firmware/pixavon-setup_*.deb | head -n 1)
fi
[ -f "$deb" ] || { echo "no package $deb" >&2; exit 1; }
mirror=${PIXAVON_DEBIAN_MIRROR:-http://deb.debian.org/debian}
out=$(dirname "$deb")/check-package
mkdir -p "$out"

root=$(mktemp -d /var/tmp/pixavon-chroot.XXXXXX)
chmod 755 "$root"  # apt downloads as _apt
cleanup() {
  for m in dev/pts dev sys proc; do umount -l "$root/$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

step "debootstrap bookworm into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$out/debootstrap.log" 2>&1 \
  || { tail -n 30 "$out/debootstrap.log"; exit 1; }
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Services do not start in a chroot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 HOME=/root "$@"; }

# What a user brings to look at the window: an X server for xvfb-run and a screen grabber.
step "tools for the check: xvfb xauth x11-apps"
in_root apt-get update -q >/dev/null
in_root apt-get install -y -q --no-install-recommends xvfb xauth x11-apps >"$out/tools.log" 2>&1 \
  || { tail -n 30 "$out/tools.log"; exit 1; }

# Every file and link outside the pseudo file systems and apt's own state, before and after.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./tmp -o -path ./run \
     -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log \
     -o -path ./root \) -prune -o -print | sort)
}
snapshot >"$out/before.list"

# First order: a cmake --install tree, then the package. The package refuses, naming the
# uninstaller; the uninstaller takes the tree away; then the package goes in.
step "cmake --install into the chroot (DESTDIR)"
DESTDIR="$root" cmake --install "$cmake_build" >"$out/cmake-install.log" 2>&1 \
  || { tail -n 30 "$out/cmake-install.log"; exit 1; }
cp "$deb" "$root/tmp/"
step "apt-get install ./$(basename "$deb") over the cmake --install tree: refused"
if in_root apt-get install -y -q "./tmp/$(basename "$deb")" >"$out/install-refused.log" 2>&1; then
  echo "the package went in over a cmake --install tree" >&2; exit 1
fi
grep -F "pixavon-uninstaller/bin/uninstaller" "$out/install-refused.log" | head -n 2 \
  || { tail -n 30 "$out/install-refused.log"; echo "the refusal does not name the uninstaller" >&2; exit 1; }
if in_root dpkg -s pixavon-setup 2>/dev/null | grep -q "^Status: install ok installed"; then
  echo "dpkg counts pixavon-setup as installed after the refusal" >&2; exit 1
fi
cp "$root/opt/orvandella/pixavon-uninstaller/Resources/install.manifest" "$out/cmake-record"
step "the cmake --install tree's uninstaller (-quiet, as root)"
in_root /opt/orvandella/pixavon-uninstaller/bin/uninstaller -quiet
for path in /opt/orvandella /usr/local/bin/pixavon-setup /usr/local/bin/pixavonctl \
            /usr/local/share/applications/pixavon-setup.desktop /usr/lib/udev/rules.d/70-pixavon.rules; do
  if [ -e "$root$path" ] || [ -L "$root$path" ]; then echo "the uninstaller left $path" >&2; exit 1; fi
done
# What cmake --install and its uninstaller leave: nothing the record lists, at most the empty
# folders of the prefix that the install made (apt's refused run installed the package's
# dependencies meanwhile; their purge at the end is measured against the first snapshot).
: >"$out/cmake-folders.list"
while IFS= read -r path; do
  if [ -e "$root$path" ] || [ -L "$root$path" ]; then echo "the uninstaller left $path" >&2; exit 1; fi
  folder=$(dirname "$path")
  while [ "$folder" != / ]; do
    if [ -d "$root$folder" ] && ! grep -qxF ".$folder" "$out/before.list"; then echo ".$folder" >>"$out/cmake-folders.list"; fi
    folder=$(dirname "$folder")
  done
done < <(sed -n 's/^file	//p' "$out/cmake-record")
sort -u -o "$out/cmake-folders.list" "$out/cmake-folders.list"
echo "  empty folders that cmake --install made and its uninstaller leaves: $(wc -l <"$out/cmake-folders.list")"

step "apt-get install ./$(basename "$deb")"
in_root apt-get install -y -q "./tmp/$(basename "$deb")" >"$out/install.log" 2>&1 \
  || { tail -n 30 "$out/install.log"; exit 1; }
grep -E "^(Setting up|Unpacking) " "$out/install.log" | sed -n 's/^Setting up \([^ ]*\) .*/  pulled in \1/p' | head -n 200 >"$out/pulled.list"
echo "  $(wc -l <"$out/pulled.list") packages set up"
in_root dpkg -s pixavon-setup | grep -E '^(Status|Version|Depends):'

# Second order: the package, then cmake --install. It refuses and writes nothing.
step "cmake --install over the package's tree: refused"
snapshot >"$out/packaged.list"
if DESTDIR="$root" cmake --install "$cmake_build" >"$out/cmake-refused.log" 2>&1; then
  echo "cmake --install went ahead over the package's tree" >&2; exit 1
fi
grep -F "belongs to the Debian package" "$out/cmake-refused.log" | head -n 1
snapshot | diff -u --label packaged --label after-refusal "$out/packaged.list" - \
  || { echo "the refused cmake --install changed files" >&2; exit 1; }

# The firmware the package says it carries is where the program reads it.
step "firmware in the package"
if grep -q "includes the firmware package" "$root"/usr/share/metainfo/*.xml; then
  ls "$root"/opt/orvandella/pixavon-setup/Resources/*.bin || { echo "the metainfo says firmware, the tree has none" >&2; exit 1; }
else
  echo "  this package carries no firmware (its metainfo says so)"
fi

step "SetupUtility under xvfb-run (HOME in /tmp, as a user's)"
mkdir -p "$root/tmp/home" "$root/tmp/run"
chmod 700 "$root/tmp/run"
cat >"$root/tmp/window.sh" <<'WINDOW'
#!/bin/sh
# Starts the window through the /usr/bin link, waits for it, grabs the screen, ends it.
/usr/bin/pixavon-setup >/tmp/window.log 2>&1 &
pid=$!
sleep 6
if ! kill -0 "$pid" 2>/dev/null; then echo "SetupUtility ended early:"; cat /tmp/window.log; exit 1; fi
xwd -root -silent >/tmp/screen.xwd
kill "$pid"
wait "$pid" 2>/dev/null || true
cat /tmp/window.log
WINDOW
chmod 755 "$root/tmp/window.sh"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/run LC_ALL=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1024x768x24" /tmp/window.sh
convert "xwd:$root/tmp/screen.xwd" -trim +repage "$out/no-device.png"
echo "  window picture: $out/no-device.png"

step "pixavonctl list"
if in_root test -x /usr/bin/pixavonctl; then
  in_root pixavonctl list; echo "  exit status $?"
else
  echo "  this package has no pixavonctl"
fi

step "the uninstaller on a packaged install"
set +e
in_root /opt/orvandella/pixavon-uninstaller/bin/uninstaller -quiet
echo "  exit status $? (1: it refers to the package manager and removes nothing)"
set -e
[ -x "$root/opt/orvandella/pixavon-setup/bin/SetupUtility" ] || { echo "the uninstaller removed packaged files" >&2; exit 1; }

step "apt-get purge pixavon-setup, then its dependencies"
in_root apt-get purge -y -q pixavon-setup >"$out/purge.log" 2>&1 || { tail -n 30 "$out/purge.log"; exit 1; }
in_root apt-get autoremove --purge -y -q >>"$out/purge.log" 2>&1 || { tail -n 30 "$out/purge.log"; exit 1; }
status=0
left=$(dpkg-deb --contents "$deb" | awk '{ p = $6; sub(/^\./, "", p); sub(/\/$/, "", p); print p }' |
       while read -r path; do
         case $path in /opt/orvandella* | */pixavon* | */com.orvandella* | */70-pixavon.rules) ;; *) continue ;; esac
         if [ -e "$root$path" ] || [ -L "$root$path" ]; then echo "$path"; fi
       done)
if [ -n "$left" ]; then echo "left behind by the package:"; echo "$left"; status=1; fi
if in_root dpkg -s pixavon-setup >/dev/null 2>&1; then echo "dpkg still knows pixavon-setup"; status=1; fi
snapshot >"$out/after.list"
diff -u --label before-install --label after-purge "$out/before.list" "$out/after.list" >"$out/leftovers.diff" || true
removed=$(sed -n 's/^-\.\//\//p' "$out/leftovers.diff" | grep -v '^/-- before-install' || true)
added=$(sed -n 's/^+\.\//\//p' "$out/leftovers.diff" | grep -v '^/++ after-purge' |
        grep -vxF -f <(sed 's/^\.//' "$out/cmake-folders.list") || true)
ours=$(printf '%s\n' "$added" | grep -iE 'orvandella|pixavon' || true)
if [ -n "$removed" ]; then echo "gone since before the install:"; echo "$removed"; status=1; fi
if [ -n "$ours" ]; then echo "left behind:"; echo "$ours"; status=1; fi
if [ -z "$removed" ] && [ -z "$ours" ]; then
  echo "  nothing of the package left, nothing of the system taken"
fi
if [ -n "$added" ] && [ -z "$ours" ]; then
  echo "  left by the dependencies' own purge (systemd, user accounts, ...; not the package's):"
  printf '%s\n' "$added" | sed 's/^/    /'
fi
step "done, status $status"
exit $status
