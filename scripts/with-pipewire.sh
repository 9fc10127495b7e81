#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command beside a private PipeWire daemon and its session manager WirePlumber: a runtime directory, a
# configuration and state of their own, and a private session bus (WirePlumber needs one), so nothing reaches the
# desktop or the machine this runs on.
#   scripts/with-pipewire.sh COMMAND [ARGUMENT...]
# The command gets XDG_RUNTIME_DIR (its pipewire-0 socket) and DBUS_SESSION_BUS_ADDRESS. Both daemons run as the
# user that runs this script, root included. Readiness is awaited, never guessed: PipeWire runs a line of its own
# configuration's once its socket listens, and WirePlumber is ready when the "default" metadata it makes appears
# on the daemon. Everything started here is stopped when the command ends; a daemon that does not come up fails the
# run with its log.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
    exit 2
fi

source "$(dirname "$0")/wrapper-prologue.sh"
wrapper_start pipewire
need pipewire pipewire-bin
need wireplumber wireplumber
need pw-cli pipewire-bin
need pw-mon pipewire-bin

runtime="$scratch/runtime"
mkdir -m 700 "$runtime" "$scratch/config" "$scratch/state" "$scratch/home"
export XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state" \
    HOME="$scratch/home"
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR DISPLAY WAYLAND_DISPLAY

start_bus
export DBUS_SESSION_BUS_ADDRESS="$bus_address" DBUS_SYSTEM_BUS_ADDRESS="$bus_address"

# PipeWire runs context.exec once its modules, the socket among them, are loaded.
mkfifo "$scratch/pipewire-ready"
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
printf '#!/bin/sh\necho ready >"%s"\n' "$scratch/pipewire-ready" >"$scratch/pipewire-ready.sh"
chmod 755 "$scratch/pipewire-ready.sh"
printf 'context.exec = [ { path = "%s" } ]\n' "$scratch/pipewire-ready.sh" \
    >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/90-ready.conf"
pipewire >"$scratch/pipewire.log" 2>&1 &
pipewire=$!
pids+=("$pipewire")
[ -n "$(await_line "$scratch/pipewire-ready" "$pipewire" 20)" ] || fail "pipewire did not start"
[ -S "$runtime/pipewire-0" ] || fail "pipewire did not make its socket"
timeout 10 pw-cli info 0 >/dev/null || fail "pipewire does not answer on its socket"

# pw-mon prints each object as it appears on the daemon, those already there first.
mkfifo "$scratch/objects"
pw-mon --no-colors >"$scratch/objects" 2>/dev/null &
monitor=$!
exec 4<"$scratch/objects"
wireplumber >"$scratch/wireplumber.log" 2>&1 &
wireplumber=$!
pids+=("$wireplumber")
ready=
deadline=$((SECONDS + 20))
while [ $SECONDS -lt $deadline ]; do
    line=
    read -r -t 1 -u 4 line || true
    case "$line" in
    *'metadata.name = "default"'*) ready=1; break ;;
    esac
    kill -0 "$wireplumber" 2>/dev/null || break
done
kill "$monitor" 2>/dev/null || true
exec 4<&-
wait "$monitor" 2>/dev/null || true
[ -n "$ready" ] || fail "wireplumber did not start"

status=0
"$@" || status=$?
exit $status
