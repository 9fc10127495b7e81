#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command beside a private headless sway: one 1280x720 output drawn in memory, no input devices, no
# Xwayland, a runtime directory of its own.
#   scripts/with-sway.sh [--dbus] COMMAND [ARGUMENT...]
# sway refuses to run as root: run as root, it runs as the user nobody, and the command (still root) reaches its
# sockets all the same. The command gets WAYLAND_DISPLAY, SWAYSOCK, XDG_RUNTIME_DIR and XDG_SESSION_TYPE=wayland,
# and no DISPLAY. TESSIL_SWAY_CONFIG names lines added to sway's configuration.
# --dbus (or TESSIL_SWAY_DBUS=1) also runs a private bus and points both the session and the system bus
# addresses at it, so nothing reaches the desktop or the machine this runs on.
# Everything started here is stopped when the command ends; a compositor that does not come up fails the run.
set -euo pipefail

dbus=${TESSIL_SWAY_DBUS:-}
while [ $# -gt 0 ]; do
    case "$1" in
    --dbus) dbus=1; shift ;;
    *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: $0 [--dbus] COMMAND [ARGUMENT...]" >&2
    exit 2
fi

source "$(dirname "$0")/wrapper-prologue.sh"
wrapper_start sway
chmod 755 "$scratch"
need sway sway

as_user=()
runtime="$scratch/runtime"
mkdir -m 700 "$runtime"
mkfifo -m 600 "$scratch/ready"
if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$runtime" "$scratch/ready"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

# Once its sockets are up, sway runs what the configuration's exec lines name: the first says where they are.
# Without borders and title bars the only window covers the output, so its surface's coordinates are the
# layout's.
cat >"$scratch/config" <<CONFIG
xwayland disable
default_border none
default_floating_border none
exec printf '%s %s\n' "\$WAYLAND_DISPLAY" "\$SWAYSOCK" >"$scratch/ready"
${TESSIL_SWAY_CONFIG:-}
CONFIG
chmod 644 "$scratch/config"

env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 "${as_user[@]}" sway --config "$scratch/config" >"$scratch/sway.log" 2>&1 &
pids+=($!)
ready=$(await_line "$scratch/ready" "${pids[-1]}" 20)
[ -n "$ready" ] || fail "sway did not start"
read -r wayland_display swaysock <<<"$ready"
export WAYLAND_DISPLAY="$wayland_display" SWAYSOCK="$swaysock" XDG_RUNTIME_DIR="$runtime" XDG_SESSION_TYPE=wayland
unset DISPLAY XAUTHORITY

if [ -n "$dbus" ]; then
    # A socket in the file system (not an abstract one), so that commands in other network namespaces reach it.
    start_bus --session --address="unix:dir=$scratch"
    export DBUS_SESSION_BUS_ADDRESS="$bus_address" DBUS_SYSTEM_BUS_ADDRESS="$bus_address"
fi

status=0
"$@" || status=$?
exit $status
