#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors) and runs every test. Pass --plain for a build without sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
mode=--sanitize
dir=build-asan
if [ "${1:-}" = "--plain" ]; then mode=--plain; dir=build; shift; fi
./scripts/build.sh "$mode" --werror "$dir"
cd "$dir"
ctest --output-on-failure --parallel "$(nproc)" "$@"
