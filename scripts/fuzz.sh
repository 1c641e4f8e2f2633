#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds-per-target] [target-name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
koa_install_packages clang libclang-rt-14-dev
seconds=${1:-60}
filter=${2:-}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOA_FUZZ=ON -DKOA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(koa_jobs)"
# Valid inputs for the targets whose magic and checksums random bytes never get past.
seeds="$build/seeds"
rm -rf "$seeds"
scripts/fuzz_seeds.sh "$seeds"
for f in "$build"/fuzzers/*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name (${seconds}s)"
  seed=()
  [ -d "$seeds/$name" ] && seed=("$seeds/$name")
  "$f" -max_total_time="$seconds" -timeout=10 "$corpus" "${seed[@]}"
done
