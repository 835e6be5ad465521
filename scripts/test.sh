#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors) and runs every test; builds with ThreadSanitizer and runs the
# thread-sanitizer gate (the tests labelled "tsan", see cmake/PixavonTest.cmake) while the first
# suite is still running; then makes the Debian package and checks it. Further arguments go to
# the first suite's ctest.
#   --plain     a build without sanitizers in build/, every test, no gate
#   --no-tsan   no thread-sanitizer gate
# PIXAVON_SKIP_PACKAGE=1 leaves the package out, for a quick run of some tests.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
mode=--sanitize
dir=build-asan
gate=1
while [ $# -gt 0 ]; do
  case "$1" in
    --plain) mode=--plain; dir=build; gate=0; shift ;;
    --no-tsan) gate=0; shift ;;
    *) break ;;
  esac
done
./scripts/build.sh "$mode" --werror "$dir"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
( cd "$dir" && ctest --output-on-failure --parallel "$(nproc)" "$@" ) >"$logs/suite.log" 2>&1 &
suite=$!

# Only what the gate runs is built with ThreadSanitizer: its tests' executables (a test is named
# after its executable, or after it with a suffix: tst_pixavonctl_threads runs part of
# tst_pixavonctl, as the sweep shards do of tst_updatesession) and what they need.
tsan_gate() {
  local generator=()
  if command -v ninja >/dev/null 2>&1 && [ ! -f build-tsan/CMakeCache.txt ]; then generator=(-G Ninja); fi
  cmake -S . -B build-tsan "${generator[@]}" -DPIXAVON_SANITIZE=OFF -DPIXAVON_TSAN=ON -DPIXAVON_WERROR=ON
  local tests known targets=() name
  mapfile -t tests < <(cd build-tsan && ctest -N -L tsan | sed -n 's/^ *Test *#[0-9]*: *//p')
  mapfile -t known < <(cmake --build build-tsan --target help | sed -n 's/^\([A-Za-z0-9_.+-]*\): .*/\1/p')
  for name in "${tests[@]}"; do
    while ! printf '%s\n' "${known[@]}" | grep -qx -F -- "$name"; do
      [[ "$name" == *_* ]] || { name=; break; }
      name=${name%_*}
    done
    if [ -n "$name" ]; then targets+=("$name"); fi
  done
  mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort -u)
  [ ${#targets[@]} -gt 0 ] || { echo "no tests labelled tsan" >&2; return 1; }
  cmake --build build-tsan --parallel "$(nproc)" --target "${targets[@]}"
}
gate_status=0
if [ "$gate" = 1 ]; then
  if tsan_gate >"$logs/tsan-build.log" 2>&1; then
    ( cd build-tsan && ctest --output-on-failure --parallel "$(nproc)" -L tsan ) >"$logs/tsan.log" 2>&1 || gate_status=$?
  else
    gate_status=$?
    cat "$logs/tsan-build.log"
  fi
fi

suite_status=0
wait "$suite" || suite_status=$?
echo "=== Tests ($dir)"
cat "$logs/suite.log"
if [ "$gate" = 1 ]; then
  echo "=== ThreadSanitizer gate (build-tsan, ctest -L tsan)"
  [ -f "$logs/tsan.log" ] && cat "$logs/tsan.log"
fi

# The Debian package, from its own release build of only what it holds, and the ecosystem's
# checkers on it (lintian, desktop-file-validate, appstreamcli, file list against the install
# record).
package_status=0
if [ "${PIXAVON_SKIP_PACKAGE:-0}" != 1 ]; then
  ./scripts/package.sh --check build-package || package_status=1
fi
if [ "$suite_status" -ne 0 ] || [ "$gate_status" -ne 0 ] || [ "$package_status" -ne 0 ]; then
  echo "FAILED: tests $suite_status, thread-sanitizer gate $gate_status, package $package_status" >&2
  exit 1
fi
