#!/usr/bin/env bash
# Builds a Debug build and runs every test. Without options the build has AddressSanitizer and
# UndefinedBehaviorSanitizer (build/test); with --tsan it has ThreadSanitizer (build/tsan).
set -euo pipefail
cd "$(dirname "$0")"
build=build/test
sanitizer=(-DKOA_SANITIZE=ON -DKOA_TSAN=OFF)
case "${1:-}" in
  "") ;;
  --tsan)
    build=build/tsan
    sanitizer=(-DKOA_SANITIZE=OFF -DKOA_TSAN=ON)
    ;;
  --help | -h)
    echo "usage: $0 [--tsan]"
    echo "Builds build/test (AddressSanitizer and UndefinedBehaviorSanitizer) or, with --tsan, build/tsan"
    echo "(ThreadSanitizer) and runs every test; exits non-zero on any failure."
    exit 0
    ;;
  *)
    echo "usage: $0 [--tsan]" >&2
    exit 2
    ;;
esac
. scripts/deps.sh
koa_install_packages

export CCACHE_BASEDIR="$PWD"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${sanitizer[@]}" -DKOA_TESTS=ON >/dev/null
cmake --build "$build" -j "$(koa_jobs)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A report fails the test: exitcode 66 and halt_on_error; second_deadlock_stack names both lock orders.
export TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1
ctest --test-dir "$build" --output-on-failure -j "$(koa_test_jobs)" --timeout 300
