#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a private X display: Xvfb on a free display number, 1440x900 at 24 bits, no TCP.
#   scripts/with-x11.sh [--openbox] [--dbus] COMMAND [ARGUMENT...]
# --openbox (or TESSIL_X11_WM=openbox) also runs openbox as the window manager, for EWMH workspaces.
# --dbus (or TESSIL_X11_DBUS=1) also runs a private bus and points both the session and the system bus
# addresses at it, so nothing reaches the desktop or the machine this runs on.
# Everything started here is stopped when the command ends; a server that does not come up fails the run.
set -euo pipefail

wm=${TESSIL_X11_WM:-}
dbus=${TESSIL_X11_DBUS:-}
while [ $# -gt 0 ]; do
    case "$1" in
    --openbox) wm=openbox; shift ;;
    --dbus) dbus=1; shift ;;
    *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: $0 [--openbox] [--dbus] COMMAND [ARGUMENT...]" >&2
    exit 2
fi

source "$(dirname "$0")/wrapper-prologue.sh"
wrapper_start x11
need Xvfb xvfb

# Xvfb picks a free display number and writes it to descriptor 3 once it accepts connections; when it fails it
# ends without writing. -noreset: by default the server resets whenever its last client leaves, which would throw
# away a layout a test has just set.
mkfifo "$scratch/displayfd"
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -noreset 3>"$scratch/displayfd" >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
display=$(await_line "$scratch/displayfd" "${pids[-1]}" 20)
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=":$display"
unset WAYLAND_DISPLAY XAUTHORITY

if [ -n "$dbus" ]; then
    start_bus
    export DBUS_SESSION_BUS_ADDRESS="$bus_address" DBUS_SYSTEM_BUS_ADDRESS="$bus_address"
fi

if [ "$wm" = openbox ]; then
    need openbox openbox
    # An empty but well-formed configuration: openbox's defaults, without the window it opens about a broken file.
    echo '<openbox_config xmlns="http://openbox.org/3.4/rc"/>' >"$scratch/rc.xml"
    openbox --config-file "$scratch/rc.xml" >"$scratch/openbox.log" 2>&1 &
    pids+=($!)
    # Ready once it has set the EWMH support window on the root.
    ready=0
    for _ in $(seq 200); do
        if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
            ready=1
            break
        fi
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.05
    done
    [ $ready = 1 ] || fail "openbox did not start"
elif [ -n "$wm" ]; then
    fail "unknown window manager '$wm' (only openbox is supported)"
fi

status=0
"$@" || status=$?
exit $status
