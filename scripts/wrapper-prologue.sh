# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that run a command beside private services (with-x11.sh, with-sway.sh, with-pipewire.sh,
# with-gnome.sh, with-kde.sh), after `set -euo pipefail`:
#   wrapper_start NAME
# makes the run's scratch folder ($scratch, under TMPDIR, named tessil-NAME.*) and the list of the processes it starts
# ($pids, each appended as it starts); when the script exits, they are stopped, the last started first (one that
# has not ended five seconds after being asked is killed), and the folder removed. A script may define
# before_stop and after_stop, run around the stopping. Then:
#   fail MESSAGE      prints the services' logs (show_logs: every log in the scratch folder and its logs folder,
#                     unless the script defines its own) and "NAME.sh: MESSAGE", and exits 1
#   need PROGRAM PACKAGE   fails unless PROGRAM is installed
#   await_line FIFO PID SECONDS   prints the first line a process writes to a pipe, or nothing once it ended or
#                     the time is up
#   start_bus [DBUS-DAEMON ARGUMENT...]   starts a private dbus-daemon (the session configuration unless the
#                     arguments name another; under the command prefix in the array bus_prefix, where set) and sets
#                     $bus_address once it listens; fails when it does not start

wrapper_start() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessil-$1.XXXXXX")
    pids=()
    trap wrapper_cleanup EXIT
}

wrapper_cleanup() {
    local i _
    if declare -F before_stop >/dev/null; then
        before_stop
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "${pids[i]}" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    if declare -F after_stop >/dev/null; then
        after_stop
    fi
    rm -rf "$scratch"
}

show_logs() {
    local log
    for log in "$scratch"/*.log "$scratch"/logs/*.log; do
        [ -s "$log" ] || continue
        echo "--- $(basename "$log")" >&2
        cat "$log" >&2
    done
}

fail() {
    if [ -n "${scratch:-}" ]; then
        show_logs
    fi
    echo "$wrapper_name.sh: $*" >&2
    exit 1
}

need() {
    command -v "$1" >/dev/null || [ -x "$1" ] || fail "$1 is not installed (Debian package $2)"
}

await_line() {
    local line= waited=0
    # Opened both ways, the pipe opens without a writer; each read waits a second at most, to look at the process.
    exec 3<>"$1"
    while [ -z "$line" ] && [ "$waited" -lt "$3" ]; do
        read -r -t 1 -u 3 line || true
        kill -0 "$2" 2>/dev/null || break
        waited=$((waited + 1))
    done
    exec 3>&-
    printf '%s' "$line"
}

start_bus() {
    local arguments=("$@")
    [ ${#arguments[@]} -gt 0 ] || arguments=(--session)
    need dbus-daemon dbus-daemon
    mkfifo -m 600 "$scratch/bus-address"
    # The address is the daemon's first line, written once it listens.
    ${bus_prefix[@]+"${bus_prefix[@]}"} dbus-daemon "${arguments[@]}" --nofork --print-address=3 3>"$scratch/bus-address" >"$scratch/dbus.log" 2>&1 &
    pids+=($!)
    bus_address=$(await_line "$scratch/bus-address" "${pids[-1]}" 20)
    [ -n "$bus_address" ] || fail "the private D-Bus daemon did not start"
}

# The script's name without .sh, for its messages.
wrapper_name=$(basename "$0" .sh)
