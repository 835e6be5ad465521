#!/usr/bin/env bash
# Round trip of the Debian package on a fresh Debian 12, by hand (root, network, a few minutes):
# debootstrap a minimal bookworm chroot, apt-get install the .deb (apt pulls the dependencies),
# start SetupUtility under xvfb-run and take a picture of its window, run pixavonctl list and the
# uninstaller, apt-get purge the package and its dependencies, and check that nothing is left.
#   scripts/check-package.sh [path/to/pixavon-setup_<version>_<arch>.deb]
# Default: the package in build-package (scripts/package.sh makes it). The picture of the window
# lands in build-package/check-package/no-device.png.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=${1:-$(ls build-package/pixavon-setup_*.deb 2>/dev/null | head -n 1)}
[ -f "$deb" ] || { echo "no package; make one with scripts/package.sh" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "debootstrap and chroot need root" >&2; exit 1; }
for tool in debootstrap convert; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
mirror=${PIXAVON_DEBIAN_MIRROR:-http://deb.debian.org/debian}
out=$(dirname "$deb")/check-package
mkdir -p "$out"
started=$(date +%s)
step() { echo "== [$(( $(date +%s) - started )) s] $*"; }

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

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get install -y -q "./tmp/$(basename "$deb")" >"$out/install.log" 2>&1 \
  || { tail -n 30 "$out/install.log"; exit 1; }
grep -E "^(Setting up|Unpacking) " "$out/install.log" | sed -n 's/^Setting up \([^ ]*\) .*/  pulled in \1/p' | head -n 200 >"$out/pulled.list"
echo "  $(wc -l <"$out/pulled.list") packages set up"
in_root dpkg -s pixavon-setup | grep -E '^(Status|Version|Depends):'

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
added=$(sed -n 's/^+\.\//\//p' "$out/leftovers.diff" | grep -v '^/++ after-purge' || true)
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
