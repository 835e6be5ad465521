#!/usr/bin/env bash
# Runs every libFuzzer target in fuzz/ for the given time each and prints, per target, the runs
# done, the code coverage reached (libFuzzer's "cov", edges) and the crashes found (a crash, timeout, out-of-memory or leak ends a fuzzer; it is
# counted, its input is kept, and the target goes on for the rest of its time).
#   scripts/fuzz.sh [seconds per target, default 60] [build folder, default build-fuzz]
# The targets are built first with clang, AddressSanitizer and UndefinedBehaviorSanitizer. A
# target's seed corpus is fuzz/corpus/<name> (read only); the inputs it finds go to
# <build>/fuzz-work/<name>, crashing inputs to <build>/fuzz-crashes/<name>/. Exit status 1 when
# any target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
dir=${2:-build-fuzz}
case "$seconds" in ''|*[!0-9]*) echo "usage: $0 [seconds] [build folder]" >&2; exit 64 ;; esac

if [ ! -f "$dir/CMakeCache.txt" ]; then
  generator=()
  if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPIXAVON_SANITIZE=ON -DPIXAVON_BUILD_TESTS=OFF >/dev/null
fi
# Every fuzz target the build knows of (the corpus replays are tests, not fuzzers).
mapfile -t targets < <(cmake --build "$dir" --target help | grep -o 'pixavon-fuzz-[A-Za-z0-9_]*' |
                       grep -v '^pixavon-fuzz-replay' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $dir (a clang build is needed)" >&2
  exit 1
fi
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}" >/dev/null

failed=0
summary=()
for target in "${targets[@]}"; do
  name=${target#pixavon-fuzz-}
  program=$(find "$dir" -type f -name "$target" -perm -u+x | head -n 1)
  work="$dir/fuzz-work/$name"
  crashes_dir="$dir/fuzz-crashes/$name"
  mkdir -p "$work" "$crashes_dir"
  corpora=("$work")
  [ -d "fuzz/corpus/$name" ] && corpora+=("fuzz/corpus/$name")
  runs=0
  crashes=0
  coverage=0
  start=$(date +%s)
  while :; do
    left=$(( seconds - ($(date +%s) - start) ))
    [ "$left" -gt 0 ] || break
    log=$(mktemp)
    status=0
    "$program" -max_total_time="$left" -print_final_stats=1 -artifact_prefix="$crashes_dir/" \
      "${corpora[@]}" >"$log" 2>&1 || status=$?
    done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    runs=$(( runs + ${done_runs:-0} ))
    reached=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | sed 's/cov: //')
    [ "${reached:-0}" -le "$coverage" ] || coverage=$reached
    if [ "$status" -ne 0 ]; then
      crashes=$(( crashes + 1 ))
      grep -m 3 -E '^==[0-9]+==ERROR|SUMMARY|Test unit written' "$log" | sed "s/^/  $name: /" || true
    fi
    rm -f "$log"
    [ "$status" -ne 0 ] || break
  done
  elapsed=$(( $(date +%s) - start ))
  [ "$elapsed" -gt 0 ] || elapsed=1
  line=$(printf '%-16s %10d runs in %4d s (%7d runs/s)  cov %5d  %d crash(es)' "$name" "$runs" "$elapsed" \
         $(( runs / elapsed )) "$coverage" "$crashes")
  echo "$line"
  summary+=("$line")
  [ "$crashes" -eq 0 ] || failed=1
done
echo "--- summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
