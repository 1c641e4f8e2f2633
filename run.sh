#!/usr/bin/env bash
# Builds a Release build and starts KOAfw in the working folder run/ against the simulated model 8
# machine; with --real, KOAfw alone for real equipment (scripts/machine.sh). Ctrl+C ends everything.
set -euo pipefail
cd "$(dirname "$0")"
usage() {
    cat <<USAGE
usage: $0 [--real] [--machine model0 ... model14] [--cansim "OPTIONS"] [KOAfw options...]
Installs the missing Debian packages, builds build/release and runs KOAfw in the folder run/ against
the simulated model 8 machine (or the one --machine names); scripts/machine.sh --help tells more.
KOAfw's options begin with one dash (KOAfw --help); an argument with two that is none of the above is
refused. Ctrl+C ends KOAfw and everything the run started.
USAGE
}
if [[ ${1-} == --help || ${1-} == -h ]]; then
    usage
    exit 0
fi
# A wrong option or machine is refused before anything is installed or built.
refuse() {
    echo "$0: $1" >&2
    usage >&2
    exit 2
}
for ((i = 1; i <= $#; i++)); do
    case ${!i} in
        --real) ;;
        --cansim) ((i++)) ;;
        --machine)
            ((i++))
            name=${!i-}
            [[ -n $name && $name != -* && -f simulators/machines/$name/koafw.options ]] ||
                refuse "--machine needs the name of a simulated machine (simulators/machines/NAME)"
            ;;
        --*) refuse "unknown option ${!i}" ;;
    esac
done
. scripts/deps.sh
koa_install_packages

export CCACHE_BASEDIR="$PWD"
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(koa_jobs)"

exec scripts/machine.sh "$build" run "$@"
