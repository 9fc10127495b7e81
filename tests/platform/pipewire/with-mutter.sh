#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command beside a private headless mutter (one 1280x720 virtual monitor, Wayland only) on the session bus
# and runtime directory it is given: meant to run inside scripts/with-pipewire.sh, whose PipeWire mutter's screen
# casts use. The command gets WAYLAND_DISPLAY. Readiness is mutter's ScreenCast name appearing on the bus; a mutter that does not come up fails the run.
#   with-mutter.sh COMMAND [ARGUMENT...]
set -euo pipefail
fail() {
    echo "with-mutter.sh: $*" >&2
    [ -f "${log:-}" ] && cat "$log" >&2
    exit 1
}
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -n "${XDG_RUNTIME_DIR:-}" ] || fail "run inside scripts/with-pipewire.sh"
command -v mutter >/dev/null || fail "mutter is not installed (Debian package mutter)"
log=$(mktemp "${TMPDIR:-/tmp}/tessil-mutter.XXXXXX")
unset DISPLAY WAYLAND_DISPLAY
XDG_SESSION_TYPE=wayland mutter --headless --virtual-monitor 1280x720 --wayland --no-x11 \
    --wayland-display tessil-mutter >"$log" 2>&1 &
mutter=$!
cleanup() {
    kill "$mutter" 2>/dev/null || true
    wait "$mutter" 2>/dev/null || true
    rm -f "$log"
}
trap cleanup EXIT
gdbus wait --session --timeout 30 org.gnome.Mutter.ScreenCast || fail "mutter did not start"
kill -0 "$mutter" 2>/dev/null || fail "mutter did not start"
export WAYLAND_DISPLAY=tessil-mutter XDG_SESSION_TYPE=wayland
status=0
"$@" || status=$?
exit $status
