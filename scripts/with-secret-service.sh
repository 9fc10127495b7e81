#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command inside a private session bus with an unlocked GNOME Keyring Secret Service, and a
# throw-away home, so that nothing reaches the user's own keyring. Fails when the service does not come up.
#   scripts/with-secret-service.sh COMMAND [ARGUMENT...]
set -euo pipefail

if [ "${TESSIL_SECRET_SERVICE_SCRATCH:-}" = "" ]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessil-secrets.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    mkdir -m 700 "$scratch/home" "$scratch/runtime"
    export TESSIL_SECRET_SERVICE_SCRATCH="$scratch"
    export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
    export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
    # No unlock or confirmation prompt may show on the desktop this runs from.
    unset DISPLAY WAYLAND_DISPLAY
    status=0
    dbus-run-session -- "$0" "$@" || status=$?
    exit $status
fi

# Inside the private bus.
printf 'tessil-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
keyring_pid=$!
trap 'kill "$keyring_pid" 2>/dev/null || true' EXIT
# Ready once it owns its name on the bus; a daemon that dies first fails the run at once.
gdbus wait --session --timeout 10 org.freedesktop.secrets &
waiter=$!
ready=0
wait -n -p finished "$waiter" "$keyring_pid" && [ "$finished" = "$waiter" ] && ready=1
if [ $ready = 0 ]; then
    kill "$waiter" 2>/dev/null || true
    echo "with-secret-service.sh: gnome-keyring-daemon did not come up on the session bus" >&2
    exit 1
fi
status=0
"$@" || status=$?
exit $status
