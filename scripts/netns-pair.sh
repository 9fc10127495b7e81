#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two network namespaces, NAME-a and NAME-b, whose only link is a veth pair: two machines on a network of
# their own, so that multicast DNS and test traffic never reach the host's real interfaces. Each side can
# get a private system bus and an Avahi daemon of its own. Needs root (or CAP_NET_ADMIN and CAP_SYS_ADMIN).
#
#   netns-pair.sh up NAME               make the namespaces: in each, "eth0" and "lo" up;
#                                       NAME-a eth0 02:00:00:00:00:01 10.77.0.1/24,
#                                       NAME-b eth0 02:00:00:00:00:02 10.77.0.2/24
#   netns-pair.sh bus NAME SIDE         start SIDE's (a or b) private system bus if needed; print its address
#   netns-pair.sh avahi-start NAME SIDE [ipv4|ipv6|both]
#                                       start avahi-daemon in NAME-SIDE on that bus, speaking IPv4 (the
#                                       default), IPv6 or both; returns once it runs
#   netns-pair.sh avahi-stop NAME SIDE  stop it again
#   netns-pair.sh down NAME             stop everything started for NAME and remove the namespaces
#   netns-pair.sh run [--avahi] -- COMMAND [ARGUMENT...]
#                                       run COMMAND with a fresh pair (and both Avahi daemons), described
#                                       in TESSIL_NETNS_A/B and TESSIL_BUS_A/B; always torn down afterwards
#
# Processes inside the namespaces see their side's bus as DBUS_SYSTEM_BUS_ADDRESS, given by the caller:
#   DBUS_SYSTEM_BUS_ADDRESS=$(netns-pair.sh bus NAME b) ip netns exec NAME-b avahi-browse -prt _tessil._tcp
set -euo pipefail

die() {
    echo "netns-pair.sh: $*" >&2
    exit 1
}

state_of() { echo "${TMPDIR:-/tmp}/tessil-netns.$1"; }

check_name() {
    [[ "$1" =~ ^[A-Za-z0-9_.-]{1,40}$ ]] || die "unusable name '$1'"
}

check_side() {
    [[ "$1" == a || "$1" == b ]] || die "side must be a or b, not '$1'"
}

# Polls a condition every 20 ms until it holds or the seconds pass.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.02
    done
}

up() {
    local name=$1 state
    state=$(state_of "$name")
    [ -e "$state" ] && die "$name is already up ($state exists)"
    mkdir -m 700 -p "$state/a" "$state/b"
    # A failure half-way leaves nothing behind.
    trap 'down "$name" >/dev/null 2>&1 || true' ERR
    ip netns add "$name-a"
    ip netns add "$name-b"
    # Made directly inside the namespaces: no name of the host's own namespace is ever taken.
    ip link add eth0 netns "$name-a" address 02:00:00:00:00:01 type veth \
        peer name eth0 netns "$name-b" address 02:00:00:00:00:02
    local side number
    for side in a b; do
        number=$([ $side = a ] && echo 1 || echo 2)
        ip -n "$name-$side" address add "10.77.0.$number/24" dev eth0
        ip -n "$name-$side" link set lo up
        ip -n "$name-$side" link set eth0 up
    done
    trap - ERR
}

bus() {
    local name=$1 side=$2 state
    state=$(state_of "$name")/$side
    [ -d "$state" ] || die "$name is not up"
    local address="unix:path=$state/bus.socket"
    if [ ! -e "$state/bus.pid" ]; then
        cat >"$state/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$address</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
CONF
        # Returns once the bus accepts connections.
        dbus-daemon --config-file="$state/bus.conf" --fork --nopidfile --print-pid >"$state/bus.pid" \
            || die "the private system bus of $name-$side did not start"
    fi
    echo "$address"
}

avahi_state() {
    dbus-send --bus="$1" --print-reply=literal --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetState 2>/dev/null | awk '{ print $2 }'
}

avahi_running() { [ "$(avahi_state "$1")" = 2 ]; }

avahi_start() {
    local name=$1 side=$2 protocols=${3:-ipv4} state address use_ipv4=yes use_ipv6=no
    case "$protocols" in
    ipv4) ;;
    ipv6) use_ipv4=no use_ipv6=yes ;;
    both) use_ipv6=yes ;;
    *) die "protocols must be ipv4, ipv6 or both, not '$protocols'" ;;
    esac
    state=$(state_of "$name")/$side
    address=$(bus "$name" "$side")
    [ -e "$state/avahi.pid" ] && die "avahi-daemon of $name-$side runs already"
    cat >"$state/avahi.conf" <<CONF
[server]
host-name=tessil-$side
use-ipv4=$use_ipv4
use-ipv6=$use_ipv6
allow-interfaces=eth0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
CONF
    # ip netns exec gives the daemon a mount namespace of its own: a private /run keeps its pid file and
    # socket apart from any other daemon's. Without rlimits: the root user's process count would hit them.
    DBUS_SYSTEM_BUS_ADDRESS="$address" ip netns exec "$name-$side" sh -c \
        'mount -t tmpfs -o mode=755 tessil-run /run && exec "$@"' sh \
        avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$state/avahi.conf" \
        >>"$state/avahi.log" 2>&1 &
    echo $! >"$state/avahi.pid"
    if ! wait_for 20 avahi_running "$address"; then
        avahi_stop "$name" "$side"
        die "avahi-daemon of $name-$side did not come up; its log: $(tail -n 5 "$state/avahi.log")"
    fi
}

# Gone, or a zombie that only waits for its parent to collect it.
gone() {
    local status
    status=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    status=${status##*) } # after the command name, which may hold anything
    [[ "$status" == Z* ]]
}

stop_pid() {
    local pid=$1
    kill "$pid" 2>/dev/null || return 0
    wait_for 5 gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
}

avahi_stop() {
    local name=$1 side=$2 state
    state=$(state_of "$name")/$side
    [ -e "$state/avahi.pid" ] || return 0
    stop_pid "$(cat "$state/avahi.pid")"
    rm -f "$state/avahi.pid"
}

down() {
    local name=$1 state side pid
    state=$(state_of "$name")
    for side in a b; do
        [ -e "$state/$side/avahi.pid" ] && avahi_stop "$name" "$side"
        if ip netns list | grep -qx "$name-$side\( .*\)\?"; then
            # Whatever the tests left running inside.
            for pid in $(ip netns pids "$name-$side"); do stop_pid "$pid"; done
            ip netns delete "$name-$side"
        fi
        [ -e "$state/$side/bus.pid" ] && stop_pid "$(cat "$state/$side/bus.pid")"
    done
    rm -rf "$state"
}

run() {
    local avahi=0
    [ "${1:-}" = --avahi ] && avahi=1 && shift
    [ "${1:-}" = -- ] && shift
    [ $# -gt 0 ] || die "run needs a command"
    run_name="tessil-$$"
    trap 'down "$run_name"' EXIT
    local name=$run_name
    up "$name"
    export TESSIL_NETNS_A="$name-a" TESSIL_NETNS_B="$name-b"
    TESSIL_BUS_A=$(bus "$name" a)
    TESSIL_BUS_B=$(bus "$name" b)
    export TESSIL_BUS_A TESSIL_BUS_B
    if [ $avahi = 1 ]; then
        avahi_start "$name" a
        avahi_start "$name" b
    fi
    local status=0
    "$@" || status=$?
    return $status
}

[ $# -ge 1 ] || die "usage: netns-pair.sh up|bus|avahi-start|avahi-stop|down|run ..."
command=$1
shift
case "$command" in
up | down)
    [ $# -eq 1 ] || die "usage: netns-pair.sh $command NAME"
    check_name "$1"
    "$command" "$1"
    ;;
bus | avahi-stop)
    [ $# -eq 2 ] || die "usage: netns-pair.sh $command NAME SIDE"
    check_name "$1"
    check_side "$2"
    "${command/-/_}" "$1" "$2"
    ;;
avahi-start)
    [ $# -eq 2 ] || [ $# -eq 3 ] || die "usage: netns-pair.sh $command NAME SIDE [ipv4|ipv6|both]"
    check_name "$1"
    check_side "$2"
    avahi_start "$@"
    ;;
run) run "$@" ;;
*) die "unknown command '$command'" ;;
esac
