#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The fixed ports a firewall can open: tessil started twice on a machine of its own (a network namespace with
# only loopback) listens on the same TCP and UDP port both times; a default port that is taken gives way to one
# the system chooses, with a line saying so; a port the user asked for that is taken is an error.
#   default-ports.sh TESSIL_EXECUTABLE
set -euo pipefail
tessil=$1
default_port=47470

if [ -z "${TESSIL_IN_NETNS:-}" ]; then
    # A namespace of the test's own: no other program on this machine holds or sees these ports.
    exec env TESSIL_IN_NETNS=1 unshare --net -- "$0" "$@"
fi
ip link set lo up

scratch=$(mktemp -d /tmp/tessil-ports.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
    XDG_STATE_HOME="$scratch/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/no-system-bus"
unset DISPLAY WAYLAND_DISPLAY
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"

# Starts tessil with the arguments, its output in files named after $1; waits for its listening line (or its end).
serve() {
    local name=$1
    shift
    "$tessil" --headless "$@" </dev/null >"$scratch/$name.out" 2>"$scratch/$name.err" &
    pids+=($!)
    local pid=$!
    for _ in $(seq 1 500); do
        grep -q '^Listening on TCP port ' "$scratch/$name.out" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.02
    done
    return 1
}
stop_last() {
    local pid=${pids[-1]}
    kill -TERM "$pid"
    wait "$pid" || fail "tessil ended with status $? on SIGTERM"
    unset 'pids[-1]'
}
# The UDP port tessil's process holds, once the input thread has opened it.
udp_port_of() {
    local pid=$1 port=""
    for _ in $(seq 1 250); do
        port=$(ss -Hlunp | awk -v pid="pid=$pid," 'index($0, pid) { n = split($4, a, ":"); print a[n]; exit }')
        [ -n "$port" ] && break
        sleep 0.02
    done
    echo "$port"
}

for run in first second; do
    serve "$run" || fail "the $run tessil did not listen: $(cat "$scratch/$run.err")"
    [ "$(head -n1 "$scratch/$run.out")" = "Listening on TCP port $default_port" ] \
        || fail "the $run tessil said: $(head -n1 "$scratch/$run.out")"
    [ "$(udp_port_of "${pids[-1]}")" = "$default_port" ] || fail "the $run tessil's UDP port is not $default_port"
    grep -q 'is taken' "$scratch/$run.err" && fail "the $run tessil found its port taken: $(cat "$scratch/$run.err")"
    stop_last
done

# Another program holds both ports: the system chooses, and one line each says so.
python3 - "$default_port" <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
tcp = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
tcp.bind(("::", port))
tcp.listen()
udp = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
udp.bind(("::", port))
time.sleep(60)
PY
holder=$!
pids+=($holder)
for _ in $(seq 1 250); do
    ss -Hltn "sport = :$default_port" | grep -q . && ss -Hlun "sport = :$default_port" | grep -q . && break
    sleep 0.02
done
serve taken || fail "tessil did not listen beside a program holding its ports: $(cat "$scratch/taken.err")"
port=$(sed -n 's/^Listening on TCP port //p' "$scratch/taken.out")
[ -n "$port" ] && [ "$port" != "$default_port" ] || fail "tessil beside a taken port listens on '$port'"
grep -qx "tessil: TCP port $default_port is taken: listening on port $port, which the system chose" "$scratch/taken.err" \
    || fail "no line says the TCP port was taken: $(cat "$scratch/taken.err")"
udp=$(udp_port_of "${pids[-1]}")
for _ in $(seq 1 250); do grep -q "^tessil: UDP port" "$scratch/taken.err" && break; sleep 0.02; done
grep -qx "tessil: UDP port $default_port is taken: pointer datagrams arrive on port $udp, which the system chose" \
    "$scratch/taken.err" || fail "no line says the UDP port was taken: $(cat "$scratch/taken.err")"
stop_last

# A port the user asked for is not given up silently.
status=0
"$tessil" --headless --port "$default_port" </dev/null >"$scratch/asked.out" 2>"$scratch/asked.err" || status=$?
[ "$status" -eq 1 ] || fail "tessil --port $default_port with the port taken ended with status $status"
grep -q "cannot listen on TCP port $default_port" "$scratch/asked.err" || fail "$(cat "$scratch/asked.err")"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "default ports: all checks passed"
