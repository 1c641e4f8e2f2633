#!/usr/bin/env bash
# Builds a Debug build and runs every test. Without options the build has AddressSanitizer and
# UndefinedBehaviorSanitizer (build/test); with --tsan or --tsan-threaded it has ThreadSanitizer
# (build/tsan), and --tsan-threaded leaves out the cases that the last AddressSanitizer run saw start no
# thread, process or signal handler.
set -euo pipefail
cd "$(dirname "$0")"
build=build/test
sanitizer=(-DKOA_SANITIZE=ON -DKOA_TSAN=OFF)
case "${1:-}" in
  "") ;;
  --tsan | --tsan-threaded)
    build=build/tsan
    sanitizer=(-DKOA_SANITIZE=OFF -DKOA_TSAN=ON)
    ;;
  --help | -h)
    echo "usage: $0 [--tsan | --tsan-threaded]"
    echo "Builds build/test (AddressSanitizer and UndefinedBehaviorSanitizer) or, with --tsan, build/tsan"
    echo "(ThreadSanitizer) and runs every test; exits non-zero on any failure. The AddressSanitizer run"
    echo "records in build/thread-census.txt which test cases start a thread, a process or a signal"
    echo "handler; --tsan-threaded runs under ThreadSanitizer only those and the cases it does not name."
    exit 0
    ;;
  *)
    echo "usage: $0 [--tsan | --tsan-threaded]" >&2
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
# The thread census (oslayer/testing/thread_census.cpp): a case that starts no thread, process or signal
# handler cannot race, so the ThreadSanitizer run may leave it to the AddressSanitizer run.
census="$PWD/build/thread-census.txt"
case "${1:-}" in
  "") : >"$census" && export KOA_THREAD_CENSUS_RECORD="$census" ;;
  --tsan-threaded) if [ -s "$census" ]; then export KOA_THREAD_CENSUS_SKIP="$census"; fi ;;
esac
ctest --test-dir "$build" --output-on-failure -j "$(koa_test_jobs)" --timeout 300
