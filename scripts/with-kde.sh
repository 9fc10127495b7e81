#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command beside a private headless KDE Plasma compositor: kwin_wayland drawing one 1280x720 output in
# memory, on a private session bus, with PipeWire, WirePlumber and the desktop portal (xdg-desktop-portal with
# its KDE back end), all in a runtime directory of their own.
#   scripts/with-kde.sh [--data DIR] COMMAND [ARGUMENT...]
# The command gets WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, XDG_SESSION_TYPE=wayland and
# XDG_CURRENT_DESKTOP=KDE, and no DISPLAY. The system bus address points at the private bus as well, so nothing
# reaches the machine this runs on. KWin reads the desktop files of XDG_DATA_DIRS as the caller sets it (it
# grants its restricted protocols to the programs whose desktop file asks for them); --data puts DIR first there.
# kwin_wayland carries a file capability that a container may not grant: a copy of it without one runs instead.
# Everything started here is stopped when the command ends; a service that does not come up fails the run, with
# its log on standard error.
set -euo pipefail

if [ "${1:-}" = --data ] && [ $# -ge 2 ]; then
    export XDG_DATA_DIRS="$2:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
    shift 2
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 [--data DIR] COMMAND [ARGUMENT...]" >&2
    exit 2
fi

source "$(dirname "$0")/wrapper-prologue.sh"
wrapper_start kde
runtime="$scratch/runtime"
chmod 755 "$scratch"
# The processes the bus started for names asked for (the portal's document and permission stores, a keyring):
# each connection's process, asked of the bus itself.
bus_clients() {
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 0
    local name
    for name in $(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.ListNames 2>/dev/null | grep -o "':[0-9.]*'" | tr -d "'"); do
        gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
            -m org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | grep -o '[0-9]\+' | head -n1
    done | sort -u
}
started=
before_stop() {
    started=$(bus_clients)
    # The document portal's file system is mounted in the runtime directory.
    fusermount3 -u "$runtime/doc" 2>/dev/null || fusermount -u "$runtime/doc" 2>/dev/null || true
}
after_stop() {
    local pid
    for pid in $started; do
        [ "$pid" -ne $$ ] && kill "$pid" 2>/dev/null || true
    done
}

show_logs() {
    local log
    for log in "$scratch"/*.log; do
        [ -s "$log" ] || continue
        echo "--- $(basename "$log")" >&2
        tail -n 40 "$log" >&2
    done
}
libexec=/usr/lib/x86_64-linux-gnu/libexec
[ -d "$libexec" ] || libexec=$(dirname "$(find /usr/lib -path '*/libexec/xdg-desktop-portal-kde' -print -quit)")
need kwin_wayland kwin-wayland
need dbus-daemon dbus-daemon
need gdbus libglib2.0-bin
need pipewire pipewire-bin
need wireplumber wireplumber
need pw-cli pipewire-bin
need /usr/libexec/xdg-desktop-portal xdg-desktop-portal
need "$libexec/xdg-desktop-portal-kde" xdg-desktop-portal-kde

mkdir -m 700 "$runtime" "$scratch/home" "$scratch/config" "$scratch/cache" "$scratch/data"
cp /usr/bin/kwin_wayland "$scratch/kwin_wayland"

# The services' own environment: nothing of the caller's session, configuration or caches.
common=(env -i PATH="$PATH" HOME="$scratch/home" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$scratch/config"
    XDG_CACHE_HOME="$scratch/cache" XDG_DATA_HOME="$scratch/data" XDG_STATE_HOME="$scratch/state"
    XDG_DATA_DIRS="${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true
    KDE_SESSION_VERSION=5 XDG_SESSION_TYPE=wayland LANG=C.UTF-8)

# Waits until the log's process has taken the bus name, or ended.
await_name() {
    local name=$1 pid=$2 what=$3
    gdbus wait --session --timeout 30 "$name" >/dev/null 2>&1 &
    local waiter=$!
    # Either the name comes or the service dies; whichever first ends the wait.
    while kill -0 "$waiter" 2>/dev/null; do
        if ! kill -0 "$pid" 2>/dev/null; then
            kill "$waiter" 2>/dev/null || true
            wait "$waiter" 2>/dev/null || true
            fail "$what ended before taking $name"
        fi
        wait -n "$waiter" "$pid" 2>/dev/null || true
    done
    wait "$waiter" || fail "$what did not take $name on the bus"
}

# The bus starts on demand what a Plasma session's bus would (the portal's stores), but no keyring and no other
# desktop's services. It writes its address once it listens.
source "$(dirname "$0")/private-bus.sh"
bus_config=$(private_bus_config "$scratch" 'org.gnome.*' 'org.freedesktop.impl.portal.desktop.gnome.*' \
    'org.freedesktop.impl.portal.desktop.gtk.*')
bus_prefix=("${common[@]}")
start_bus --config-file="$bus_config"
address=$bus_address
export DBUS_SESSION_BUS_ADDRESS="$address"
common+=(DBUS_SESSION_BUS_ADDRESS="$address" DBUS_SYSTEM_BUS_ADDRESS="$address")

socket=wayland-tessil
"${common[@]}" QT_QPA_PLATFORM=offscreen "$scratch/kwin_wayland" --virtual --socket "$socket" --width 1280 \
    --height 720 >"$scratch/kwin.log" 2>&1 &
kwin=$!
pids+=($kwin)
# KWin takes its name once its Wayland socket listens and its D-Bus interfaces are up.
await_name org.kde.KWin "$kwin" kwin_wayland
[ -S "$runtime/$socket" ] || fail "kwin_wayland took its bus name without a Wayland socket"
common+=(WAYLAND_DISPLAY="$socket")

# PipeWire is up once its socket listens, WirePlumber once it is one of PipeWire's clients; neither takes a bus
# name to wait for, so their state is looked at until then (at most 20 seconds).
await() {
    local pid=$1 what=$2
    shift 2
    for _ in $(seq 400); do
        kill -0 "$pid" 2>/dev/null || fail "$what ended"
        "$@" && return 0
        sleep 0.05
    done
    fail "$what did not start"
}
"${common[@]}" pipewire >"$scratch/pipewire.log" 2>&1 &
pids+=($!)
await "${pids[-1]}" pipewire test -S "$runtime/pipewire-0"
"${common[@]}" wireplumber >"$scratch/wireplumber.log" 2>&1 &
pids+=($!)
wireplumber_client() {
    XDG_RUNTIME_DIR="$runtime" pw-cli ls Client 2>/dev/null | grep -q 'application.name = "WirePlumber"'
}
await "${pids[-1]}" wireplumber wireplumber_client

"${common[@]}" QT_QPA_PLATFORM=wayland "$libexec/xdg-desktop-portal-kde" >"$scratch/portal-kde.log" 2>&1 &
pids+=($!)
await_name org.freedesktop.impl.portal.desktop.kde "${pids[-1]}" xdg-desktop-portal-kde
"${common[@]}" /usr/libexec/xdg-desktop-portal >"$scratch/portal.log" 2>&1 &
pids+=($!)
await_name org.freedesktop.portal.Desktop "${pids[-1]}" xdg-desktop-portal

export WAYLAND_DISPLAY="$socket" XDG_RUNTIME_DIR="$runtime" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
export DBUS_SYSTEM_BUS_ADDRESS="$address"
unset DISPLAY XAUTHORITY

status=0
"$@" || status=$?
if [ $status -ne 0 ] && [ -n "${TESSIL_KDE_LOGS:-}" ]; then
    show_logs
fi
exit $status
