#!/usr/bin/env bash
# Makes the Debian package pixavon-setup_<version>_<arch>.deb from a release build: no simulated
# backend, no demo firmware, no tests, only the targets the package holds, Debian's build flags.
#   scripts/package.sh [--check] [build-dir]      (default build-dir: build-package)
# --check then runs the ecosystem's checkers on it: lintian, desktop-file-validate,
# appstreamcli validate, and the package's file list against the install record.
set -euo pipefail
cd "$(dirname "$0")/.."

check=no
dir=""
for arg in "$@"; do
  case "$arg" in
    --check) check=yes ;;
    *) dir="$arg" ;;
  esac
done
dir=${dir:-build-package}
started=$(date +%s)

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$dir/CMakeCache.txt" ]; then
  # Debian's hardening flags, as a package built by dpkg-buildpackage gets them, without -g: the
  # programs are stripped and no debug package is made, so debug info would only cost build time.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  nodebug() { sed -e 's/\(^\| \)-g\( \|$\)/ /g'; }
  CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
  export CFLAGS="$(dpkg-buildflags --get CFLAGS | nodebug) $CPPFLAGS"
  export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS | nodebug) $CPPFLAGS"
  export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
  echo "CXXFLAGS=$CXXFLAGS"
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DPIXAVON_DEB_PACKAGE=ON -DPIXAVON_SIMULATED_BACKEND=OFF -DPIXAVON_BUILD_TESTS=OFF \
    -DPIXAVON_SANITIZE=OFF -DPIXAVON_TSAN=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
else
  cmake -S . -B "$dir" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)" --target package-contents
rm -f "$dir"/pixavon-setup_*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log"; exit 1; }
deb=$(ls "$dir"/pixavon-setup_*.deb)
echo "made $deb in $(( $(date +%s) - started )) s"
[ "$check" = yes ] || exit 0

status=0
fail() { echo "FAILED: $*" >&2; status=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --extract "$deb" "$work/root"

# lintian: no errors, no warnings (each accepted finding is overridden in the package, with why).
echo "== lintian"
lintian --fail-on error,warning --display-info "$deb" || fail "lintian"

echo "== desktop-file-validate"
for entry in "$work"/root/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "desktop-file-validate $(basename "$entry")"
done

echo "== appstreamcli validate"
for metainfo in "$work"/root/usr/share/metainfo/*.xml; do
  appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli validate $(basename "$metainfo")"
done

# The package holds exactly what the install rules wrote: the install record (written by the
# same install from cmake's own list) against the package's file list.
echo "== package contents against the install record"
record=$(find "$work/root" -path '*/Resources/install.manifest' | head -n 1)
if [ -z "$record" ]; then
  fail "the package has no install record"
else
  grep -q "^origin	deb	pixavon-setup$" "$record" || fail "the install record does not name the package as its origin"
  { sed -n 's/^file	//p' "$record"; echo "${record#"$work/root"}"; } | sort -u >"$work/record.list"
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { p = $6; sub(/^\./, "", p); print p }' | sort -u >"$work/deb.list"
  if ! diff -u --label install-record --label package "$work/record.list" "$work/deb.list"; then
    fail "the package's files differ from the install record"
  fi
  echo "$(wc -l <"$work/deb.list") files"
fi

# A release package: no simulator, no demo firmware.
echo "== release contents"
if grep -iE 'demo|sim' "$work/deb.list"; then fail "demo or simulator files in the package"; fi
# The simulated backend carries the presets' names ("older-realistic" is the demo's).
if grep -rlq older-realistic "$work/root/opt"; then fail "the simulated backend is built into the package"; fi

echo "package checks took $(( $(date +%s) - started )) s in all"
exit $status
