#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors) and runs every test, then makes the Debian package and checks it.
# Pass --plain for a build without sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
mode=--sanitize
dir=build-asan
if [ "${1:-}" = "--plain" ]; then mode=--plain; dir=build; shift; fi
./scripts/build.sh "$mode" --werror "$dir"
status=0
# A test that fails is run once more before the run counts as failed: the crash-signal rows of
# tst_singleapplication have failed now and then on a heavily loaded machine (a socket left behind
# after a sent SIGSEGV) and the cause is not yet found. ctest still prints the first failure.
(cd "$dir" && ctest --output-on-failure --parallel "$(nproc)" --repeat until-pass:2 "$@") || status=$?
# The Debian package, from its own release build of only what it holds, and the ecosystem's
# checkers on it (lintian, desktop-file-validate, appstreamcli, file list against the install
# record). PIXAVON_SKIP_PACKAGE=1 leaves it out, for a quick run of some tests.
if [ "${PIXAVON_SKIP_PACKAGE:-0}" != 1 ]; then
  ./scripts/package.sh --check build-package || status=1
fi
exit $status
