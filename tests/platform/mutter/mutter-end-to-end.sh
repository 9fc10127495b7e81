#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tessil on GNOME and tessil-remote over loopback, beside the headless mutter of scripts/with-gnome.sh: a phone
# paired once, then tessil started three times with nobody answering anything; each time the phone's pointer, a
# click and a text reach wev, a peek brings frames that decode, and tessil says it goes through mutter's own
# remote desktop session. Nobody answers a dialog here: one would hold the input back.
#   mutter-end-to-end.sh TESSIL TESSIL_REMOTE
set -euo pipefail

tessil=$1
remote=$2
e2e_name=mutter-end-to-end
e2e_logs=(${TESSIL_GNOME_LOGS:+"$TESSIL_GNOME_LOGS/compositor.log"})
source "$(dirname "$0")/../../support/end-to-end.sh"
[ "${XDG_CURRENT_DESKTOP:-}" = GNOME ] && [ -n "${WAYLAND_DISPLAY:-}" ] \
    || { echo "run through scripts/with-gnome.sh" >&2; exit 1; }

# The text typed past the given line of wev's log, a key counted once by its serial.
keys_typed() {
    tail -n "+$(($1 + 1))" "$scratch/wev.out" | awk '
    /wl_keyboard\] key: serial: .*state: 1 \(pressed\)/ { split($0, f, "serial: "); split(f[2], g, ";"); serial = g[1]; next }
    serial != "" && /utf8: / {
        if (!(serial in seen) && match($0, /utf8: '"'"'.*'"'"'$/)) printf "%s", substr($0, RSTART + 7, RLENGTH - 8)
        seen[serial] = 1; serial = "" }'
}

start_wev '^ +activated'

# Starts tessil on a fixed port, so that the phone finds it again after a restart.
port=
start_tessil() {
    local args=(--headless --name Studio --port "${port:-0}")
    "$tessil" "${args[@]}" >"$scratch/tessil.out" 2>"$scratch/tessil.err" </dev/null &
    tessil_pid=$!
    pids+=($tessil_pid)
    port=$(await_line "$scratch/tessil.out" 'Listening on TCP port' | grep -oE '[0-9]+$') || fail "tessil did not listen"
}
stop_tessil() {
    kill "$tessil_pid"
    wait "$tessil_pid" 2>/dev/null || true
}

start_tessil
at=(--host 127.0.0.1 --port "$port")
"$remote" "${at[@]}" pair >"$scratch/pair.out" 2>&1 &
pairing=$!
await_line "$scratch/pair.out" '^Code ' >/dev/null || fail "no pairing code"
"$tessil" approve >/dev/null || fail "tessil approve failed"
wait "$pairing" || fail "pairing failed: $(cat "$scratch/pair.out")"

from_start=0
for start in 1 2 3; do
    if [ "$start" -gt 1 ]; then
        from_start=$(lines "$scratch/wev.out")
        stop_tessil
        start_tessil
    fi
    trusted=
    for _ in $(seq 100); do
        if "$remote" "${at[@]}" info | grep -qx 'status accessibility=true'; then
            trusted=1
            break
        fi
        sleep 0.1
    done
    [ -n "$trusted" ] || fail "start $start: not trusted"
    await_line "$scratch/wev.out" 'wl_keyboard\] enter' "$from_start" >/dev/null || fail "start $start: wev has no keyboard"
    grep -q "Input: through mutter's own remote desktop session" "$scratch/tessil.err" \
        || fail "start $start: tessil does not say it goes through mutter"
    # Without Tessil's shell extension there is no clipboard to paste through: the status says what mutter's
    # session cannot type.
    from=$(lines "$scratch/tessil.out")
    "$tessil" >/dev/null 2>&1 || true
    await_line "$scratch/tessil.out" "^Unavailable: .*mutter's remote desktop types only the layout's keys" "$from" \
        >/dev/null || fail "start $start: the status does not name mutter's path"

    "$tessil" status | grep -qx "Input through: mutter's own remote desktop session, which asks nothing at start" \
        || fail "start $start: tessil status does not name mutter's session: $("$tessil" status 2>&1)"

    from=$(lines "$scratch/wev.out")
    "$remote" "${at[@]}" move 10 10 >/dev/null || fail "move failed"
    await_line "$scratch/wev.out" 'motion: ' "$from" >/dev/null || fail "start $start: the pointer did not arrive"
    "$remote" "${at[@]}" click >/dev/null || fail "click failed"
    await_line "$scratch/wev.out" 'button: 272 \(left\), state: 0' "$from" >/dev/null \
        || fail "start $start: the click did not arrive"
    from=$(lines "$scratch/wev.out")
    "$remote" "${at[@]}" type "Start $start, ok!" >/dev/null || fail "type failed"
    await_line "$scratch/wev.out" "utf8: '!'" "$from" >/dev/null || fail "start $start: the text did not arrive"
    typed=$(keys_typed "$from")
    [ "$typed" = "Start $start, ok!" ] || fail "start $start: typed “$typed”"

    rm -rf "$scratch/frames"
    "$remote" "${at[@]}" peek --seconds 2 -o "$scratch/frames" >"$scratch/peek.out" 2>&1 \
        || fail "start $start: peek failed: $(cat "$scratch/peek.out")"
    ls "$scratch/frames"/frame-*.png >/dev/null 2>&1 || fail "start $start: the peek saved no frame: $(cat "$scratch/peek.out")"
done
echo "mutter end to end: ok"
