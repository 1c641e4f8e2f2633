#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time from its seeds (valid inputs
# that scripts/fuzz_seeds.sh makes), in a scratch folder of its own that is removed afterwards (TMPDIR
# points there too, so nothing is left in /tmp). Ends with each target's executions and coverage, and
# fails when a target crashed, leaked, timed out or met undefined behaviour, or when its seeds do not
# reach the functions scripts/fuzz_reach.txt names for it.
# Usage: scripts/fuzz.sh [seconds-per-target] [target-name-filter]
set -euo pipefail
usage() {
  cat <<USAGE
usage: $0 [SECONDS] [FILTER]
Builds the libFuzzer targets with clang (build/fuzz) and runs each whose name contains FILTER (default:
all) for SECONDS (default 60) from the seeds scripts/fuzz_seeds.sh makes, in a scratch folder of its
own; ends with each target's executions and coverage, and fails when a target crashed, leaked or timed
out or its seeds miss what scripts/fuzz_reach.txt names (logs and inputs in build/fuzz/logs).
USAGE
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "$0: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 2 ] || [[ ! "${1:-60}" =~ ^[1-9][0-9]*$ ]]; then
  usage >&2
  exit 2
fi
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
# Undefined behaviour fails a target like a crash (the build does not recover from it either).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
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
# What the seeds must reach (scripts/fuzz_reach.txt): each target's seeds alone, with the functions they
# cover.
while read -r target pattern function; do
  [[ -z "$target" || "$target" == \#* ]] && continue
  [ -n "$filter" ] && [[ "$target" != *"$filter"* ]] && continue
  picked="$top/reach/$target"
  rm -rf "$picked" "$top/scratch/$target"
  mkdir -p "$picked" "$top/scratch/$target"
  (shopt -s nullglob; for f in "$top/seeds/$target"/$pattern; do cp "$f" "$picked/"; done)
  covered=$(cd "$top/scratch/$target" && TMPDIR="$PWD" "$top/fuzzers/$target" -runs=0 -print_coverage=1 \
    "$picked" </dev/null 2>&1 | sed -n 's/^COVERED_FUNC: hits: [0-9]* edges: [0-9/]* //p' || true)
  rm -rf "$picked" "$top/scratch/$target"
  if ! awk -v f="$function" 'index($0, f) == 1 { found = 1 } END { exit !found }' <<<"$covered"; then
    echo "$target: its seeds ($pattern) never reach $function"
    failed+=("$target")
  fi
done <scripts/fuzz_reach.txt
echo
printf '%-28s %10s %8s %8s %6s\n' target executions edges features corpus
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "Failed: ${failed[*]} (logs and inputs in $logs)"
  exit 1
fi
echo "${#summary[@]} passed, 0 failed"
