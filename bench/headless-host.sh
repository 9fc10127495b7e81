# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmarks that run the headless host beside tessil-remote, after the build and with the display
# up: fail, a scratch folder of this run alone with the host's folders in it (no bus is reached, so nothing is
# advertised), and a clean-up at exit that stops the host whose process id is in $host.
#   source bench/headless-host.sh NAME      (NAME: the benchmark's, for its messages and its scratch folder)
bench_name=$1

fail() {
    echo "$bench_name: $*" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessil-bench-$bench_name.XXXXXX")
host=
cleanup() {
    if [ -n "$host" ]; then
        kill "$host" 2>/dev/null || true
        wait "$host" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/run" "$scratch/config" "$scratch/data" "$scratch/state"
export XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
    XDG_STATE_HOME="$scratch/state"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/no-bus"

# Starts the headless host (the arguments go before it, as VARIABLE=value words for its environment) with its
# terminal a pipe kept open on descriptor 3, and waits for its listening line: $host and $port are set.
start_host() {
    mkfifo "$scratch/answers"
    env "$@" "$build/src/app/tessil" --headless --name "Bench Box" <"$scratch/answers" >"$scratch/host.out" \
        2>"$scratch/host.err" &
    host=$!
    exec 3>"$scratch/answers"
    for _ in $(seq 200); do
        grep -q '^Listening on TCP port ' "$scratch/host.out" && break
        sleep 0.05
    done
    port=$(sed -n 's/^Listening on TCP port \([0-9]*\)$/\1/p' "$scratch/host.out")
    [ -n "$port" ] || fail "the host did not start: $(cat "$scratch/host.err")"
}

# Pairs a tessil-remote whose identity lives in the folder with the host start_host started, answering the host's
# question on its terminal; $remote holds the tessil-remote command with its address.
pair_remote() { # IDENTITY-FOLDER
    local asked pairing
    asked=$(grep -c '^Pair “' "$scratch/host.out" || true)
    XDG_CONFIG_HOME="$1" "${remote[@]}" pair >"$scratch/pair.out" 2>"$scratch/pair.err" &
    pairing=$!
    for _ in $(seq 200); do
        [ "$(grep -c '^Pair “' "$scratch/host.out" || true)" -gt "$asked" ] && break
        sleep 0.05
    done
    echo y >&3
    wait "$pairing" || fail "pairing failed: $(cat "$scratch/pair.err")"
}
