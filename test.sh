#!/usr/bin/env bash
# Builds a Debug build and runs every test. Without options the build has AddressSanitizer and
# UndefinedBehaviorSanitizer (build/test); with --tsan it has ThreadSanitizer (build/tsan) and runs every
# test but the whole-program runs (label "program"), which --tsan-programs runs there.
set -euo pipefail
cd "$(dirname "$0")"
build=build/test
sanitizer=(-DKOA_SANITIZE=ON -DKOA_TSAN=OFF)
# Under ThreadSanitizer a whole program runs five- to tenfold slower against simulated peers that keep
# real time: on a loaded machine its start-up answers come late on the simulated bus and its runs fail
# for that, not for a fault, and on two cores they alone took a quarter of an hour. CI runs them under
# AddressSanitizer only; --tsan-programs runs them under ThreadSanitizer.
selection=()
case "${1:-}" in
  "") ;;
  --tsan | --tsan-programs)
    build=build/tsan
    sanitizer=(-DKOA_SANITIZE=OFF -DKOA_TSAN=ON)
    selection=(-LE program)
    [ "$1" = --tsan-programs ] && selection=(-L program)
    ;;
  --help | -h)
    echo "usage: $0 [--tsan | --tsan-programs]"
    echo "Builds build/test (AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test, or"
    echo "builds build/tsan (ThreadSanitizer) and runs every test but the whole-program runs (--tsan) or"
    echo "only those (--tsan-programs); exits non-zero on any failure."
    exit 0
    ;;
  *)
    echo "usage: $0 [--tsan | --tsan-programs]" >&2
    exit 2
    ;;
esac
. scripts/deps.sh
koa_install_packages

export CCACHE_BASEDIR="$PWD"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${sanitizer[@]}" -DKOA_TESTS=ON >/dev/null
# With KOA_WARNINGS_FAIL=1 (CI) a compiler warning fails the build.
koa_build "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A report fails the test: exitcode 66 and halt_on_error; second_deadlock_stack names both lock orders.
export TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1
# A whole-program run drives the program against simulated peers that keep real time: on a machine
# loaded by the tests run beside it, one may miss a bound its peers set. Whole-program runs that failed
# (at most three) are run once more, one at a time, their first output kept above; any other test that
# failed, or a whole-program run that fails again, fails the run.
if ctest --test-dir "$build" --output-on-failure -j "$(koa_test_jobs)" --timeout 300 "${selection[@]}"; then
  exit 0
fi
failed="$build/Testing/Temporary/LastTestsFailed.log"
[ -s "$failed" ] || exit 1
programs=$(ctest --test-dir "$build" -N -L program | sed -n 's/^ *Test *#[0-9]*: //p')
[ "$(wc -l <"$failed")" -le 3 ] || exit 1
while IFS= read -r line; do
  if ! grep -qxF -- "${line#*:}" <<<"$programs"; then
    echo "failed, not a whole-program run: ${line#*:}"
    exit 1
  fi
done <"$failed"
echo "The failed whole-program runs once more, one at a time:"
ctest --test-dir "$build" --output-on-failure --rerun-failed -j 1 --timeout 300
