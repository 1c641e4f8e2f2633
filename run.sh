#!/usr/bin/env bash
# Builds a Release build and starts KOAfw in the working folder run/ against the simulated model 8
# machine; with --real, KOAfw alone for real equipment (scripts/machine.sh). Ctrl+C ends everything.
set -euo pipefail
cd "$(dirname "$0")"
if [[ ${1-} == --help || ${1-} == -h ]]; then
    cat <<USAGE
usage: $0 [--real] [--machine model8|model10] [--cansim "OPTIONS"] [KOAfw options...]
Installs the missing Debian packages, builds build/release and runs KOAfw in the folder run/ against
the simulated model 8 machine (or the one --machine names); scripts/machine.sh --help tells more.
Ctrl+C ends KOAfw and everything the run started.
USAGE
    exit 0
fi
. scripts/deps.sh
koa_install_packages

export CCACHE_BASEDIR="$PWD"
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(koa_jobs)"

exec scripts/machine.sh "$build" run "$@"
