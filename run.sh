#!/usr/bin/env bash
# Builds a Release build, prepares the working folder run/ and starts KOAfw in it.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
koa_install_packages

export CCACHE_BASEDIR="$PWD"
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(koa_jobs)"

workdir=run
mkdir -p "$workdir/Logs" "$workdir/drive_c"
cp -r data/. "$workdir/" 2>/dev/null || true
cd "$workdir"
exec "../$build/pages/KOAfw" "$@"
