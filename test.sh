#!/usr/bin/env bash
# Builds a Debug build with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
koa_install_packages

export CCACHE_BASEDIR="$PWD"
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOA_SANITIZE=ON -DKOA_TESTS=ON >/dev/null
cmake --build "$build" -j "$(koa_jobs)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(koa_jobs)" --timeout 300
