#!/usr/bin/env bash
# Configures and builds one build folder.
#   scripts/build.sh [--sanitize|--tsan|--plain] [--werror] [build-dir]
# Defaults: plain build in ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=plain
werror=OFF
dir=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) mode=sanitize ;;
    --tsan) mode=tsan ;;
    --plain) mode=plain ;;
    --werror) werror=ON ;;
    *) dir="$arg" ;;
  esac
done
case "$mode" in
  sanitize) flags=(-DPIXAVON_SANITIZE=ON -DPIXAVON_TSAN=OFF); dir=${dir:-build-asan} ;;
  tsan) flags=(-DPIXAVON_SANITIZE=OFF -DPIXAVON_TSAN=ON); dir=${dir:-build-tsan} ;;
  *) flags=(-DPIXAVON_SANITIZE=OFF -DPIXAVON_TSAN=OFF); dir=${dir:-build} ;;
esac

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" "${generator[@]}" "${flags[@]}" -DPIXAVON_WERROR="$werror"
else
  cmake -S . -B "$dir" "${flags[@]}" -DPIXAVON_WERROR="$werror" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)"
echo "$dir"
