#!/usr/bin/env bash
# Starts KOAfw of a build in a working folder, by default against the simulated model 8 machine:
#
#   scripts/machine.sh BUILD WORKDIR [--real] [--machine NAME] [--cansim "OPTIONS"] [KOAfw options...]
#
# Simulated (default): the machine simulators/machines/NAME (model0 ... model14, one per printer model)
# is made of these files, each taken from the machine's own folder or, where it has none, from the
# machine its file "base" names (and so on):
#   koafw.options  KOAfw's options, the model option first (the machine's own, always);
#   cansim.cfg     the devices on the CAN bus, for cansim (its output in WORKDIR/Logs/cansim.txt), or
#   ktbsim.options the gateway machine of models 12 and 13, for ktbsim (WORKDIR/Logs/ktbsim.txt);
#   headboards     the numbers of the head controller boards, each a "zrhcsim -board -vhN" at its board
#                  address (WORKDIR/Logs/zrhcsim-N.txt), for the models whose controllers are boards
#                  (the machine's own only);
#   folder/        the machine's files (device enable switches, the head boards' power switch, machine
#                  parameters such as the carriage's print start position, the ink set with its waveform,
#                  the rolls' learned directions, the drives' configuration files), copied into WORKDIR
#                  where they are missing.
# cansim puts every device of the machine on the CAN bus hub WORKDIR/canbus (with the further cansim
# options of --cansim, split at spaces); ktbsim and the head boards listen on loopback, where KOAfw then
# looks for them (KOA_NET_LOOPBACK=1). Once they are ready, KOAfw runs against them with the machine's
# options and the simulated head controllers. With --real, KOAfw runs alone for real equipment, with
# the options given.
#
# One run per working folder: a second run in a folder whose run (or anything it started) still goes
# on says so and ends with 3.
#
# KOAfw's exit code 3 means "start me again" (a restart chosen in its recovery dialog, a parameters
# backup restored, a fatal error): KOAfw is started again at once, the simulated machine going on, at
# most restart_limit times within restart_window seconds; one more asks for a look and ends the run.
#
# SIGINT (Ctrl+C), SIGTERM or SIGHUP ends KOAfw, then the simulated machine, each with a bounded wait
# before it is killed, and then every process left that this script started (found by a mark in their
# environment), whatever became of the script's output: a closed pipe (Ctrl+C through "| tee") no
# longer ends the script. The exit code is KOAfw's when it ends by itself (and is not started again),
# 130/143/129 after SIGINT/SIGTERM/SIGHUP.
set -uo pipefail
# A write to a closed output fails instead of ending the script before it has ended what it started.
trap '' PIPE

machine_name=model8
program_wait=20  # seconds KOAfw may take to save and end
device_wait=5    # seconds for the simulators
ready_wait=30    # seconds for the simulated machine to come up
restart_code=3   # KOAfw's exit code that asks to be started again
restart_limit=5  # restarts at most within restart_window seconds
restart_window=60

usage() {
    local names=() m
    for m in "$(dirname "$0")"/../simulators/machines/*/koafw.options; do
        m=${m%/koafw.options}
        names+=("${m##*/}")
    done
    read -ra names <<<"$(printf '%s\n' "${names[@]}" | sort -V | tr '\n' ' ')"
    cat <<USAGE
usage: $0 BUILD WORKDIR [--real] [--machine NAME] [--cansim "OPTIONS"] [KOAfw options...]
Runs BUILD/app/KOAfw in WORKDIR against a simulated machine: NAME one of ${names[*]}
(modelN runs printer model N; default model8; simulators/machines/NAME). --cansim passes further options
to cansim, the simulator of the machines on the CAN bus (split at spaces), for example --cansim
"--commands WORKDIR/keys" to press the I/O module's keys of model 10. With --real, KOAfw runs alone for
real equipment. KOAfw's exit code 3 ("start me again") starts it again, at most $restart_limit times
within ${restart_window}s. Every other argument goes to KOAfw (its options begin with one dash: KOAfw
--help); one that begins with two dashes is refused. Ctrl+C ends everything the run started.
USAGE
}
if [[ ${1-} == --help || ${1-} == -h ]]; then
    usage
    exit 0
fi
if [[ $# -lt 2 || $1 == -* || $2 == -* ]]; then
    [[ ${1-} == -* ]] && echo "$0: unknown option $1" >&2
    usage >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd) || exit 2
mkdir -p "$2" || exit 2
workdir=$(cd "$2" && pwd) || exit 2
shift 2
real=0
options=()
simulator_options=()
while (($# > 0)); do
    case $1 in
        --real) real=1 ;;
        --machine)
            [[ $# -ge 2 ]] || { echo "$0: --machine needs a name" >&2; exit 2; }
            machine_name=$2
            shift
            ;;
        --cansim)
            [[ $# -ge 2 ]] || { echo "$0: --cansim needs the simulator's options" >&2; exit 2; }
            read -ra more <<<"$2"
            simulator_options+=("${more[@]}")
            shift
            ;;
        --*)
            # KOAfw's own options begin with one dash.
            echo "$0: unknown option $1" >&2
            usage >&2
            exit 2
            ;;
        *) options+=("$1") ;;
    esac
    shift
done
program=$build/app/KOAfw
mkdir -p "$workdir/Logs" "$workdir/drive_c"
# The CANopen master libraries that the program loads by file name.
export LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

# Every process started from here carries this mark, so that none is left behind.
KOA_MACHINE_RUN="$$-$(date +%s%N)"
export KOA_MACHINE_RUN

# Output that may go nowhere: once the script's output is gone (its reader ended), nothing is written.
say() { echo "machine.sh: $*" >&2 2>/dev/null; }

# The state letter of a process ("" once it is gone).
state_of() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    echo "${stat%% *}"
}

running() {
    local s
    s=$(state_of "$1")
    [[ -n $s && $s != Z && $s != X ]]
}

# PID SECONDS: SIGTERM, up to SECONDS for it to end, then SIGKILL; reaps it.
stop_process() {
    local pid=$1 limit=$2 i
    [[ -z $pid ]] && return 0
    kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < limit * 10 && i >= 0; i++)); do
        running "$pid" || break
        sleep 0.1
    done
    running "$pid" && { say "process $pid did not end in ${limit}s: killed"; kill -KILL "$pid" 2>/dev/null; }
    wait "$pid" 2>/dev/null
}

# The processes that carry a run's mark (by default this run's), but this script, on one line. (Command
# substitutions only: the script waits for each of its helpers, so none of them outlives it.)
marked() {
    local mark=${1:-$KOA_MACHINE_RUN} files f pid
    files=$(grep -lzx "KOA_MACHINE_RUN=$mark" /proc/[0-9]*/environ 2>/dev/null)
    while read -r f; do
        pid=${f#/proc/}
        pid=${pid%/environ}
        [[ -z $pid || $pid == "$$" || $pid == "$BASHPID" ]] && continue
        running "$pid" && echo -n "$pid "
    done <<<"$files"
}

# One run per working folder: the lock is held on descriptor 9, which every process of the run inherits,
# so that it stays held while anything the run started still runs. The lock file names the run.
lock=$workdir/machine.lock
if ! exec 9<>"$lock" || ! flock -n 9; then
    read -r holder holder_mark <"$lock" 2>/dev/null
    say "$workdir is in use by another run (machine.sh ${holder:-?}) that still runs:"
    for pid in $(marked "${holder_mark:-none}"); do
        say "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    done
    say "end it first (Ctrl+C where it runs, or kill ${holder:-the processes above}), or use another folder"
    exit 3
fi
echo "$$ $KOA_MACHINE_RUN" >"$lock"

# The framework's data (skins, fonts, its web files) as the build staged it, unless the options name a
# folder.
if [[ $real == 0 && " ${options[*]-} " != *" -framework_path="* ]]; then
    options=("-framework_path=$build/frameworklib/data" "${options[@]}")
fi

model_options=()
head_boards=()
if [[ $real == 0 ]]; then
    machines=$root/simulators/machines
    machine=$machines/$machine_name
    if [[ ! -f $machine/koafw.options ]]; then
        echo "$0: no simulated machine '$machine_name'" >&2
        exit 2
    fi
    # The machine, then its base, the base's base ... (a few at most).
    lineage=("$machine")
    while ((${#lineage[@]} < 4)) && [[ -f ${lineage[-1]}/base ]]; do
        read -r base <"${lineage[-1]}/base"
        [[ -d $machines/$base ]] || { echo "$0: the base '$base' of '$machine_name' is no machine" >&2; exit 2; }
        lineage+=("$machines/$base")
    done
    # The nearest file NAME of the lineage; nothing when none has one.
    machine_file() {
        local dir
        for dir in "${lineage[@]}"; do
            [[ -e $dir/$1 ]] && { echo "$dir/$1"; return 0; }
        done
        return 1
    }
    read -ra model_options <"$machine/koafw.options"
    for dir in "${lineage[@]}"; do
        [[ -d $dir/folder ]] && cp -rn "$dir/folder/." "$workdir/"
    done
    # The printer's own web pages as the build staged them ("Http" of the working folder; the framework's
    # folder has the rest).
    mkdir -p "$workdir/Http" && cp -r "$build/web/data/Http/." "$workdir/Http/"
    export KOA_CAN_HUB=$workdir/canbus
    export KOA_HEAD_CONTROLLER_PROGRAM=$build/simulators/zrhcsim
    # The head boards are the model's own (a base's models may use controller programs instead).
    if [[ -f $machine/headboards ]]; then
        read -ra head_boards < <(grep -v '^#' "$machine/headboards" | tr '\n' ' ')
    fi
    if cansim_config=$(machine_file cansim.cfg); then
        simulator=(cansim --hub "$KOA_CAN_HUB" --config "$cansim_config" "${simulator_options[@]}")
    elif ktbsim_options=$(machine_file ktbsim.options); then
        read -ra more <"$ktbsim_options"
        simulator=(ktbsim "${more[@]}")
    else
        echo "$0: the simulated machine '$machine_name' has neither cansim.cfg nor ktbsim.options" >&2
        exit 2
    fi
    # The gateway and the head boards stand at addresses of the machine's network, here on loopback.
    if [[ ${simulator[0]} == ktbsim ]] || ((${#head_boards[@]} > 0)); then
        export KOA_NET_LOOPBACK=1
    fi
fi

sim_pid=
board_pids=()
koa_pid=
stop_all() {
    local left i pid
    stop_process "$koa_pid" "$program_wait"
    stop_process "$sim_pid" "$device_wait"
    for pid in "${board_pids[@]}"; do stop_process "$pid" "$device_wait"; done
    read -ra left <<<"$(marked)"
    ((${#left[@]} == 0)) && return 0
    say "ending what is left: ${left[*]}"
    kill -TERM "${left[@]}" 2>/dev/null
    for ((i = 0; i < device_wait * 10; i++)); do
        read -ra left <<<"$(marked)"
        ((${#left[@]} == 0)) && return 0
        sleep 0.1
    done
    say "killing what did not end in ${device_wait}s: ${left[*]}"
    kill -KILL "${left[@]}" 2>/dev/null
    for ((i = 0; i < 10; i++)); do
        [[ -z $(marked) ]] && return 0
        sleep 0.1
    done
}

# shellcheck disable=SC2317  # called by the traps
on_signal() {
    trap '' INT TERM HUP
    say "stopping"
    stop_all
    exit "$1"
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP

# Whether KOAfw's exit code asks for it to be started again, and the restarts left within the window
# allow it (the times of the recent restarts in restarts[]).
restarts=()
start_again() {
    local code=$1 now t recent=()
    [[ $code == "$restart_code" ]] || return 1
    now=$(date +%s)
    for t in "${restarts[@]}"; do
        ((now - t < restart_window)) && recent+=("$t")
    done
    restarts=("${recent[@]}")
    if ((${#restarts[@]} >= restart_limit)); then
        say "KOAfw ended with $code (start me again) $((restart_limit + 1)) times within ${restart_window}s:" \
            "not started again; see $workdir/Logs"
        return 1
    fi
    restarts+=("$now")
    say "KOAfw ended with $code (start me again): starting it again"
}

# KOAfw, started again for as long as start_again says; its last exit code. In a session of its own:
# a Ctrl+C on the terminal reaches this script, which ends what it started in order.
run_program() {
    local status
    cd "$workdir" || return 1
    while :; do
        setsid "$program" "${model_options[@]}" "${options[@]}" &
        koa_pid=$!
        say "KOAfw ($koa_pid) started"
        wait "$koa_pid"
        status=$?
        koa_pid=
        start_again "$status" || return "$status"
    done
}

if [[ $real == 1 ]]; then
    run_program
    status=$?
    stop_all
    exit "$status"
fi

# PID OUTPUT NAME: waits until the process wrote its ready line; else ends the run.
await_ready() {
    local i
    for ((i = 0; ; i++)); do
        grep -q "^$3: ready" "$2" 2>/dev/null && return 0
        if ! running "$1" || ((i >= ready_wait * 10)); then
            say "the simulated machine did not start (see $2)"
            stop_all
            exit 1
        fi
        sleep 0.1
    done
}

# Each in a session of its own: a Ctrl+C on the terminal reaches this script, which ends them in order
# (the program before the devices it drives).
setsid "$build/simulators/${simulator[0]}" "${simulator[@]:1}" >"$workdir/Logs/${simulator[0]}.txt" 2>&1 </dev/null &
sim_pid=$!
await_ready "$sim_pid" "$workdir/Logs/${simulator[0]}.txt" "${simulator[0]}"
for board in "${head_boards[@]}"; do
    setsid "$build/simulators/zrhcsim" -board "-vh$board" >"$workdir/Logs/zrhcsim-$board.txt" 2>&1 </dev/null &
    board_pids+=($!)
    await_ready "$!" "$workdir/Logs/zrhcsim-$board.txt" zrhcsim
done
say "${simulator[0]} ($sim_pid) ready: the simulated ${machine_name/model/model } machine runs${head_boards:+, with its head boards ${head_boards[*]}}"

run_program
status=$?
stop_all
exit "$status"
