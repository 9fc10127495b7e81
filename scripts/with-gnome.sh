#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command beside a private headless GNOME: mutter with one 1280x720 virtual monitor and no Xwayland,
# PipeWire with WirePlumber, and xdg-desktop-portal with its GNOME backend, all on a private D-Bus daemon that is
# both the session and the system bus, in a runtime directory of their own.
#   scripts/with-gnome.sh [--shell] COMMAND [ARGUMENT...]
# --shell runs gnome-shell (headless, same monitor) instead of mutter, with a mocked logind on the system bus,
# which the shell needs.
# The command gets WAYLAND_DISPLAY, XDG_RUNTIME_DIR, XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=GNOME,
# DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS, and no DISPLAY. Each service is awaited by its name on the
# bus or its socket; one that does not come up fails the run with its log. Everything started here is stopped
# when the command ends.
set -euo pipefail

shell=
while [ $# -gt 0 ]; do
    case "$1" in
    --shell) shell=1; shift ;;
    *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: $0 [--shell] COMMAND [ARGUMENT...]" >&2
    exit 2
fi

source "$(dirname "$0")/wrapper-prologue.sh"
wrapper_start gnome
chmod 755 "$scratch"
need dbus-daemon dbus-daemon
need gdbus libglib2.0-bin
need pipewire pipewire-bin
need wireplumber wireplumber
need pw-cli pipewire-bin
if [ -n "$shell" ]; then
    need gnome-shell gnome-shell
    # The system's Python, whatever an interpreter of the user's own ahead on PATH lacks.
    python=/usr/bin/python3
    "$python" -c 'import dbusmock' 2>/dev/null || fail "python3-dbusmock is not installed (Debian package python3-dbusmock)"
else
    need mutter mutter
fi
libexec=/usr/libexec
[ -x "$libexec/xdg-desktop-portal" ] || fail "xdg-desktop-portal is not installed (Debian package xdg-desktop-portal)"
[ -x "$libexec/xdg-desktop-portal-gnome" ] \
    || fail "xdg-desktop-portal-gnome is not installed (Debian package xdg-desktop-portal-gnome)"

runtime="$scratch/runtime"
mkdir -m 700 "$runtime" "$scratch/home"
logs="$scratch/logs"
mkdir "$logs"

# Prints the service's log and fails the run.
failed() {
    local name=$1 log=$2
    show_logs() {
        echo "---- $name log ----" >&2
        cat "$log" >&2 2>/dev/null || true
    }
    fail "$name did not start"
}

# Waits for a name on the private bus; fails with the log of the service that should own it.
await_name() {
    local bus=$1 name=$2 service=$3 log=$4
    gdbus wait "--$bus" --timeout 30 "$name" >/dev/null 2>&1 || failed "$service" "$log"
}

# The bus starts on demand what a GNOME session's bus would (the shell's helpers, the portal's stores), but no
# keyring and no other desktop's services.
source "$(dirname "$0")/private-bus.sh"
bus_config=$(private_bus_config "$scratch" 'org.kde.*' 'org.freedesktop.impl.portal.desktop.kde.*' \
    'org.freedesktop.impl.portal.desktop.gtk.*')
start_bus --config-file="$bus_config"
address=$bus_address

# What every service and the command share. HOME and the configuration are the run's own, so nothing is written
# to the user's settings; DISPLAY is gone so that nothing reaches an X server.
unset DISPLAY XAUTHORITY WAYLAND_DISPLAY
export XDG_RUNTIME_DIR="$runtime" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
    DBUS_SESSION_BUS_ADDRESS="$address" DBUS_SYSTEM_BUS_ADDRESS="$address"
service_env=(env HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
    XDG_DATA_HOME="$scratch/home/.local/share" XDG_STATE_HOME="$scratch/home/.local/state" GSETTINGS_BACKEND=memory GTK_A11Y=none)

# Answers from PipeWire until `what` holds, for at most 20 s.
await_pipewire() {
    local what=$1 service=$2 log=$3 _
    for _ in $(seq 200); do
        if eval "$what" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    failed "$service" "$log"
}
"${service_env[@]}" pipewire >"$logs/pipewire.log" 2>&1 &
pids+=($!)
await_pipewire "pw-cli info 0" pipewire "$logs/pipewire.log"
"${service_env[@]}" wireplumber >"$logs/wireplumber.log" 2>&1 &
pids+=($!)
await_pipewire "pw-cli ls Client | grep -qi wireplumber" wireplumber "$logs/wireplumber.log"

display=tessil-wayland-0
if [ -n "$shell" ]; then
    "${service_env[@]}" "$python" -m dbusmock --template logind >"$logs/logind.log" 2>&1 &
    pids+=($!)
    await_name system org.freedesktop.login1 "the mocked logind" "$logs/logind.log"
    "${service_env[@]}" gnome-shell --headless --virtual-monitor 1280x720 --wayland --no-x11 \
        --wayland-display "$display" >"$logs/compositor.log" 2>&1 &
    pids+=($!)
    await_name session org.gnome.Shell gnome-shell "$logs/compositor.log"
    compositor=gnome-shell
else
    "${service_env[@]}" mutter --headless --virtual-monitor 1280x720 --wayland --no-x11 \
        --wayland-display "$display" >"$logs/compositor.log" 2>&1 &
    pids+=($!)
    compositor=mutter
fi
await_name session org.gnome.Mutter.ScreenCast "$compositor" "$logs/compositor.log"
await_name session org.gnome.Mutter.RemoteDesktop "$compositor" "$logs/compositor.log"
[ -S "$runtime/$display" ] || failed "$compositor" "$logs/compositor.log"
export WAYLAND_DISPLAY="$display"

# The portal's backend draws its consent dialogs on the compositor; the portal finds it through gnome.portal,
# whose UseIn matches XDG_CURRENT_DESKTOP.
"${service_env[@]}" "$libexec/xdg-desktop-portal-gnome" >"$logs/portal-gnome.log" 2>&1 &
pids+=($!)
await_name session org.freedesktop.impl.portal.desktop.gnome xdg-desktop-portal-gnome "$logs/portal-gnome.log"
"${service_env[@]}" "$libexec/xdg-desktop-portal" >"$logs/portal.log" 2>&1 &
pids+=($!)
await_name session org.freedesktop.portal.Desktop xdg-desktop-portal "$logs/portal.log"

# Where the services' logs are, for a test that wants to show them.
export TESSIL_GNOME_LOGS="$logs"
status=0
"$@" || status=$?
exit $status
