#!/usr/bin/env bash
# Builds a Release build and starts KOAfw in the working folder run/ against the simulated model 8
# machine; with --real, KOAfw alone for real equipment (scripts/machine.sh). Ctrl+C ends everything.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
koa_install_packages

export CCACHE_BASEDIR="$PWD"
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(koa_jobs)"

workdir=run
mkdir -p "$workdir"
cp -r data/. "$workdir/" 2>/dev/null || true
exec scripts/machine.sh "$build" "$workdir" "$@"
