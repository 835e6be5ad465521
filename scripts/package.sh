#!/usr/bin/env bash
# Makes the Debian package pixavon-setup_<version>_<arch>.deb from a release build: no simulated
# backend, no demo firmware, no tests, only the targets the package holds, Debian's build flags.
#   scripts/package.sh [--check] [--firmware FILE] [build-dir]      (default build-dir: build-package)
# --firmware names the vendor firmware package (a .bin file) that the package carries in the
# bundle's Resources (as -DPIXAVON_FIRMWARE_PACKAGES does for any build; PIXAVON_FIRMWARE_PACKAGES
# in the environment does the same). Without it the package holds no firmware and says so.
# SOURCE_DATE_EPOCH, when unset, is the time of the last commit: two builds of one commit make
# the same package, byte for byte.
# --check then runs the ecosystem's checkers on it: lintian, desktop-file-validate,
# appstreamcli validate, mandoc -Tlint; the package's file list against the install record; one
# version everywhere; the copyright file against every shipped file; Depends and Recommends; the
# preinst and the install step that keep two installs apart; and a second build of the same
# tree, compared byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."

check=no
dir=""
firmware=${PIXAVON_FIRMWARE_PACKAGES:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=yes ;;
    --firmware) [ $# -ge 2 ] || { echo "--firmware needs a file" >&2; exit 2; }; firmware=$2; shift ;;
    --firmware=*) firmware=${1#--firmware=} ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) dir="$1" ;;
  esac
  shift
done
dir=${dir:-build-package}
if [ -n "$firmware" ]; then
  [ -f "$firmware" ] || { echo "no such firmware package: $firmware" >&2; exit 2; }
  firmware=$(realpath "$firmware")
fi
jobs=${PIXAVON_BUILD_JOBS:-$(nproc)}
started=$(date +%s)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || true)
  if [ -z "$SOURCE_DATE_EPOCH" ]; then
    # No repository (a source tarball): the date of the changelog's newest entry.
    SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' packaging/debian/changelog | head -n 1)" +%s)
  fi
fi
export SOURCE_DATE_EPOCH
echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

# The time stamps that the build embeds (the build details, Qt's resource files) come from
# SOURCE_DATE_EPOCH: a tree built for another one is built afresh.
if [ -f "$dir/CMakeCache.txt" ] && [ "$(cat "$dir/source-date-epoch" 2>/dev/null)" != "$SOURCE_DATE_EPOCH" ]; then
  echo "$dir was built for another SOURCE_DATE_EPOCH: building it afresh"
  rm -rf "$dir"
fi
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
    -DPIXAVON_SANITIZE=OFF -DPIXAVON_TSAN=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DPIXAVON_FIRMWARE_PACKAGES="$firmware"
else
  cmake -S . -B "$dir" -DPIXAVON_FIRMWARE_PACKAGES="$firmware" >/dev/null
fi
cmake --build "$dir" --parallel "$jobs" --target package-contents
echo "$SOURCE_DATE_EPOCH" >"$dir/source-date-epoch"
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

# Only real man(7) in the manual pages, with dates mandoc reads, and nothing of the simulator.
echo "== mandoc -Tlint"
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
  zcat "$page" >"$work/page.1"
  mandoc -Tlint -W warning "$work/page.1" || fail "mandoc -Tlint $(basename "$page")"
  if grep -q PIXAVON_SIMULATOR "$work/page.1"; then fail "$(basename "$page") names the simulator's variables"; fi
done

# One version everywhere: the project's (project() in CMakeLists.txt) in the package, the
# changelog, the metainfo, the manual pages, the about box's settings and pixavonctl --version;
# one release date in the changelog, the metainfo and the manual pages.
echo "== one version"
version=$(sed -n 's/^project(PixavonSetup VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
date_of_release=$(date -u -d "$(zcat "$work"/root/usr/share/doc/pixavon-setup/changelog.gz | sed -n 's/^ -- .*>  //p' | head -n 1)" +%F)
seen() {
  local what=$1 value=$2 expected=$3
  echo "  $what: $value"
  [ "$value" = "$expected" ] || fail "$what is \"$value\", not \"$expected\""
}
seen "package" "$(dpkg-deb -f "$deb" Version)" "$version"
seen "changelog" "$(zcat "$work"/root/usr/share/doc/pixavon-setup/changelog.gz | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')" "$version"
for metainfo in "$work"/root/usr/share/metainfo/*.xml; do
  seen "metainfo release" "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)" "$version"
  seen "metainfo date" "$(sed -n 's/.*<release version="[^"]*" date="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)" "$date_of_release"
done
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
  header=$(zcat "$page" | sed -n '/^\.TH /{p;q}')
  seen "$(basename "$page") header" "$(printf '%s\n' "$header" | sed -n 's/.*"Pixavon Setup \([^"]*\)".*/\1/p')" "$version"
  seen "$(basename "$page") date" "$(printf '%s\n' "$header" | awk '{ print $4 }')" "$date_of_release"
done
settings=$(find "$work/root" -path '*/pixavon-setup/Resources/settings.ini' | head -n 1)
seen "about box (settings.ini)" "$(sed -n 's/^release_version=//p' "$settings")" "$version"
seen "about box year" "$(sed -n 's/^release_year=//p' "$settings")" "${date_of_release%%-*}"
ctl=$(find "$work/root" -path '*/bin/pixavonctl' -type f | head -n 1)
seen "pixavonctl --version" "$("$ctl" --version | sed -n 's/^pixavonctl (Pixavon Setup) //p')" "$version"

# Whether firmware is included, said truthfully in the description and the metainfo.
echo "== firmware"
shipped=$(find "$work/root" -path '*/pixavon-setup/Resources/*.bin' | sed "s|^$work/root||")
description=$(dpkg-deb -f "$deb" Description | tr '\n' ' ')
if [ -n "$shipped" ]; then
  echo "  firmware: $shipped"
  [ "$(printf '%s\n' "$shipped" | wc -l)" -eq 1 ] || fail "more than one firmware package: the program reads only the last"
  case $description in *"includes the firmware package"*) ;; *) fail "the description does not say that firmware is included" ;; esac
  grep -q "includes the firmware package" "$work"/root/usr/share/metainfo/*.xml || fail "the metainfo does not say that firmware is included"
else
  echo "  no firmware package"
  case $description in *"includes no firmware package"*) ;; *) fail "the description does not say that no firmware is included" ;; esac
  grep -q "includes no firmware package" "$work"/root/usr/share/metainfo/*.xml || fail "the metainfo does not say that no firmware is included"
fi

# debian/copyright (DEP-5) covers every shipped file with the licence it is under.
echo "== copyright"
python3 packaging/check_copyright.py "$work/root" "$work/root/usr/share/doc/pixavon-setup/copyright" || fail "copyright"

# Depends: what the packaged programs link, as dpkg-shlibdeps finds it, and nothing else;
# the avahi daemon only recommended (the Pixavon family does not browse the network).
echo "== Depends and Recommends"
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "  Depends: $depends"
echo "  Recommends: $recommends"
mkdir -p "$work/shlibs/debian"
printf 'Source: pixavon-setup\n\nPackage: pixavon-setup\nArchitecture: any\n' >"$work/shlibs/debian/control"
mapfile -t elves < <(find "$work/root" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF" && echo "$1"' _ {} \;)
(cd "$work/shlibs" && dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null) | sed -n 's/^shlibs:Depends=//p' >"$work/shlibs.txt"
names() { tr ',' '\n' | sed 's/(.*//; s/[[:space:]]//g' | grep -v '^$' | sort -u; }
if ! diff -u --label "dpkg-shlibdeps" --label "Depends" <(names <"$work/shlibs.txt") <(printf '%s' "$depends" | names); then
  fail "Depends is not what the programs link"
fi
case ", $recommends," in *", avahi-daemon,"*) ;; *) fail "avahi-daemon is not recommended" ;; esac

# Two installs never mix: the preinst refuses a tree that cmake --install wrote (and a udev rule
# that no package owns) and lets a package's own tree be; cmake --install refuses a tree that a
# package owns and writes nothing.
echo "== installs kept apart"
dpkg-deb --control "$deb" "$work/control"
record_path=$(sed -n 's/^record="${DPKG_ROOT:-}\(.*\)"$/\1/p' "$work/control/preinst")
preinst() { # <root> <expected status>
  local out rc=0
  out=$(DPKG_ROOT=$1 "$work/control/preinst" install 2>&1) || rc=$?
  [ "$rc" -eq "$2" ] || fail "preinst install in $3: status $rc, not $2: $out"
  [ "$rc" -eq 0 ] || case $out in *pixavon-uninstaller/bin/uninstaller*) ;; *) fail "preinst does not name the uninstaller: $out" ;; esac
}
mkdir -p "$work/fresh" "$work/by-cmake$(dirname "$record_path")" "$work/by-deb$(dirname "$record_path")" "$work/stray-rule/usr/lib/udev/rules.d"
printf 'format\t1\norigin\tcmake\n' >"$work/by-cmake$record_path"
printf 'format\t1\norigin\tdeb\tpixavon-setup\n' >"$work/by-deb$record_path"
touch "$work/stray-rule/usr/lib/udev/rules.d/70-pixavon.rules"
preinst "$work/fresh" 0 "an empty system"
preinst "$work/by-cmake" 1 "a cmake --install tree"
preinst "$work/by-deb" 0 "the package's own tree"
preinst "$work/stray-rule" 1 "a system with a udev rule that no package owns"
(cd "$work/root" && find . | sort) >"$work/package-tree.before"
if out=$(DESTDIR="$work/root" cmake --install "$dir" 2>&1); then
  fail "cmake --install over the package's tree went ahead"
else
  case $out in *"belongs to the Debian package pixavon-setup"*) echo "  cmake --install refused: ok" ;; *) fail "cmake --install failed otherwise: $out" ;; esac
fi
(cd "$work/root" && find . | sort) | diff -q "$work/package-tree.before" - >/dev/null || fail "the refused cmake --install wrote files"

# Reproducible: a second build of the same tree in a folder of its own gives the same bytes.
if [ "${PIXAVON_SKIP_REBUILD:-0}" != 1 ]; then
  echo "== reproducible"
  again="$dir.again"
  rm -rf "$again"
  scripts/package.sh ${firmware:+--firmware "$firmware"} "$again" >"$work/again.log" 2>&1 || { tail -n 30 "$work/again.log"; fail "the second build"; }
  second=$(ls "$again"/pixavon-setup_*.deb 2>/dev/null | head -n 1)
  if [ -n "$second" ] && cmp "$deb" "$second"; then
    echo "  $(basename "$deb"): the same bytes from both builds ($(sha256sum <"$deb" | cut -c1-16)...)"
    rm -rf "$again"
  else
    fail "the two builds differ (the second is in $again)"
    if command -v diffoscope >/dev/null; then diffoscope "$deb" "$second" | head -n 60 || true; fi
  fi
fi

echo "package checks took $(( $(date +%s) - started )) s in all"
exit $status
