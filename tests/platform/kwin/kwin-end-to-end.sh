#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tessil on the KDE set and tessil-remote over loopback, beside the headless KDE Plasma of scripts/with-kde.sh,
# with a desktop file that grants tessil KWin's fake input: tessil started three times with the phone paired once,
# and each time, with nobody answering anything, input goes through the fake input (the portal is never asked), the
# phone is trusted, and the pointer, a click and a text (its characters outside the layout pasted) reach wev. The
# peek is left out: headless KWin 5.27 negotiates a screen-cast stream (the portal's, and its own
# zkde_screencast_unstable_v1 alike) and allocates its shared-memory buffers, but its virtual backend never records
# the screen: a monitor's stream records a frame only when the output reports a presented frame (outputChange),
# which only the DRM and nested backends do, and it has no picture of the output to copy. With the cursor as
# metadata, a pointer that moves brings buffers that carry the cursor alone; with the cursor drawn in, KWin 5.27
# crashes at the first motion. KWin 6 records frames on the virtual backend too.
#   kwin-end-to-end.sh TESSIL TESSIL_REMOTE
set -euo pipefail

tessil=$1
remote=$2
e2e_name=kwin-end-to-end
source "$(dirname "$0")/../../support/end-to-end.sh"
[ "${XDG_CURRENT_DESKTOP:-}" = KDE ] && [ -n "${WAYLAND_DISPLAY:-}" ] \
    || { echo "run through scripts/with-kde.sh" >&2; exit 1; }

start_wev 'xdg_toplevel.*configure'

tessil_pid=
start_tessil() {
    "$tessil" --headless --port 0 --name Studio >"$scratch/tessil.out" 2>"$scratch/tessil.err" </dev/null &
    tessil_pid=$!
    pids+=($tessil_pid)
    # Headless KWin looks through the desktop files at each of tessil's connections, which takes it seconds here.
    port=$({ await_line "$scratch/tessil.out" 'Listening on TCP port' \
        || await_line "$scratch/tessil.out" 'Listening on TCP port'; } | grep -oE '[0-9]+$') || fail "tessil did not listen"
    await_line "$scratch/tessil.err" "input through: KWin's fake input" >/dev/null \
        || fail "tessil did not take KWin's fake input"
    at=(--host 127.0.0.1 --port "$port")
}

for run in 1 2 3; do
    start_tessil
    if [ "$run" = 1 ]; then
        "$remote" "${at[@]}" pair >"$scratch/pair.out" 2>&1 &
        pairing=$!
        await_line "$scratch/pair.out" '^Code ' >/dev/null || fail "no pairing code"
        "$tessil" approve >/dev/null || fail "tessil approve failed"
        wait "$pairing" || fail "pairing failed: $(cat "$scratch/pair.out")"
    fi
    "$remote" "${at[@]}" info | grep -qx 'status accessibility=true' || fail "run $run: not trusted"
    # A second tessil has the running one print its status.
    from=$(lines "$scratch/tessil.out")
    "$tessil" >/dev/null 2>&1 </dev/null || true
    await_line "$scratch/tessil.out" "^Input through: KWin's fake input" "$from" >/dev/null \
        || fail "run $run: the status names no path"

    # Each tessil starts the pointer at the middle of the output: each run moves it elsewhere from there, or KWin
    # would have no motion to tell.
    from=$(lines "$scratch/wev.out")
    "$remote" "${at[@]}" move $((run * 10)) 10 >/dev/null || fail "move failed"
    await_line "$scratch/wev.out" 'motion: ' "$from" >/dev/null || fail "run $run: the pointer did not arrive"
    from=$(lines "$scratch/wev.out")
    "$remote" "${at[@]}" click >/dev/null || fail "click failed"
    await_line "$scratch/wev.out" 'button: 272 \(left\), state: 0' "$from" >/dev/null \
        || fail "run $run: the click did not arrive"
    from=$(lines "$scratch/wev.out")
    "$remote" "${at[@]}" type "Run $run é" >/dev/null || fail "type failed"
    await_line "$scratch/wev.out" "sym: v " "$from" >/dev/null || fail "run $run: the text did not arrive"
    typed=$(tail -n "+$((from + 1))" "$scratch/wev.out" | grep -o "utf8: '[^']*'" | sed "s/utf8: '\(.*\)'/\1/" | tr -d '[:cntrl:]')
    [ "$typed" = "Run ${run} " ] || [ "$typed" = "Run ${run} v" ] || fail "run $run: typed “$typed”"
    # The desktop portal was never asked for a session.
    ! grep -q 'asks the user to allow remote control' "$scratch/tessil.err" || fail "run $run: the portal was asked"

    kill "$tessil_pid"
    wait "$tessil_pid" 2>/dev/null || true
done

echo "kwin end to end: ok"
