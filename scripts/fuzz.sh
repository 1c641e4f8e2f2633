#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time from its seeds (valid inputs
# that scripts/fuzz_seeds.sh makes), in a scratch folder of its own that is removed afterwards (TMPDIR
# points there too, so nothing is left in /tmp). Ends with each target's executions and coverage, and
# fails when a target crashed, leaked or timed out.
# Usage: scripts/fuzz.sh [seconds-per-target] [target-name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
koa_install_packages clang libclang-rt-14-dev
seconds=${1:-60}
filter=${2:-}
build=build/fuzz
export CCACHE_BASEDIR="$PWD"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOA_FUZZ=ON -DKOA_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzzers -j "$(koa_jobs)"
seeds="$build/seeds"
rm -rf "$seeds"
scripts/fuzz_seeds.sh "$seeds"
logs="$build/logs"
rm -rf "$logs"
mkdir -p "$logs"
top="$PWD/$build"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
summary=()
failed=()
for f in "$build"/fuzzers/*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  corpus="$top/corpus/$name"
  scratch="$top/scratch/$name"
  rm -rf "$scratch"
  mkdir -p "$corpus" "$scratch"
  seed=()
  [ -d "$top/seeds/$name" ] && seed=("$top/seeds/$name")
  echo "== $name (${seconds}s, $([ ${#seed[@]} -eq 0 ] && echo 0 || ls "${seed[0]}" | wc -l) seeds)"
  log="$top/logs/$name.txt"
  status=0
  (cd "$scratch" && TMPDIR="$scratch" "$top/fuzzers/$name" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$top/logs/$name-" \
    "$corpus" "${seed[@]}") >"$log" 2>&1 || status=$?
  rm -rf "$scratch"
  # "#N DONE cov: C ft: F corp: ..." closes a run that ended by its time; the last "#N ... cov:" line
  # otherwise.
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -1)
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  corp=$(sed -nE 's/.* corp: ([0-9]+).*/\1/p' <<<"$last")
  summary+=("$(printf '%-28s %10s %8s %8s %6s' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}")")
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    tail -40 "$log"
  fi
done
echo
printf '%-28s %10s %8s %8s %6s\n' target executions edges features corpus
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "Failed: ${failed[*]} (logs and inputs in $logs)"
  exit 1
fi
echo "${#summary[@]} passed, 0 failed"
