#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tessil on the portal set and tessil-remote over loopback, beside the headless GNOME of scripts/with-gnome.sh:
# with the setting that asks for the desktop's dialog at every start, a refused consent leaves input unavailable
# with its reason; the next phone is asked about again once a minute has passed, and once the user allows it the
# pointer, a click and a text reach wev.
#   portal-end-to-end.sh TESSIL TESSIL_REMOTE
set -euo pipefail

tessil=$1
remote=$2
here=$(cd "$(dirname "$0")" && pwd)
answer=("$here/answer-consent.py")
e2e_name=portal-end-to-end
e2e_logs=(${TESSIL_GNOME_LOGS:+"$TESSIL_GNOME_LOGS/portal-gnome.log"})
source "$(dirname "$0")/../../support/end-to-end.sh"
[ "${XDG_CURRENT_DESKTOP:-}" = GNOME ] && [ -n "${WAYLAND_DISPLAY:-}" ] \
    || { echo "run through scripts/with-gnome.sh" >&2; exit 1; }

# The text typed past the given line of wev's log. wev binds a keyboard each time the seat gains one (the dialog's
# answer brought and took one), and each prints the same key: a key counts once, by its serial.
keys_typed() {
    tail -n "+$(($1 + 1))" "$scratch/wev.out" | awk '
    /wl_keyboard\] key: serial: .*state: 1 \(pressed\)/ { split($0, f, "serial: "); split(f[2], g, ";"); serial = g[1]; next }
    serial != "" && /utf8: / {
        if (!(serial in seen) && match($0, /utf8: '"'"'.*'"'"'$/)) printf "%s", substr($0, RSTART + 7, RLENGTH - 8)
        seen[serial] = 1; serial = "" }'
}

# The window that receives input, active once shown.
start_wev '^ +activated'

# On GNOME mutter's own remote desktop would serve without a dialog: the user asks for the desktop's dialog.
mkdir -p "$XDG_CONFIG_HOME/tessil"
echo '{"desktopConsentEveryStart": true}' >"$XDG_CONFIG_HOME/tessil/settings.json"

"$tessil" --headless --port 0 --name Studio >"$scratch/tessil.out" 2>"$scratch/tessil.err" </dev/null &
pids+=($!)
port=$(await_line "$scratch/tessil.out" 'Listening on TCP port' | grep -oE '[0-9]+$') || fail "tessil did not listen"
grep -q 'desktop services: Wayland portal' "$scratch/tessil.err" || fail "tessil did not choose the portal set"
grep -q 'unavailable: .*asked at every start' "$scratch/tessil.err" || fail "the status does not say consent is asked at every start"
at=(--host 127.0.0.1 --port "$port")

# The first phone admitted brings the dialog; the user refuses.
"${answer[@]}" refuse "$scratch/wev.out" "$(lines "$scratch/wev.out")" >"$scratch/answer.out" 2>&1 &
answering=$!
await_line "$scratch/answer.out" '^ready$' >/dev/null || fail "the answer is not ready: $(cat "$scratch/answer.out")"
"$remote" "${at[@]}" pair >"$scratch/pair.out" 2>&1 &
pairing=$!
await_line "$scratch/pair.out" '^Code ' >/dev/null || fail "no pairing code"
"$tessil" approve >/dev/null || fail "tessil approve failed"
wait "$pairing" || fail "pairing failed: $(cat "$scratch/pair.out")"
wait "$answering" || fail "the dialog was not answered: $(cat "$scratch/answer.out")"
asked=$SECONDS
"$tessil" >/dev/null 2>&1 || true # a second instance makes the first print its status
await_line "$scratch/tessil.out" 'Unavailable: Input cannot reach the desktop: the user did not allow remote control' \
    >/dev/null || fail "the refusal is not in the status"
info=$("$remote" "${at[@]}" info) || fail "info failed"
grep -qx 'status accessibility=false' <<<"$info" || fail "trusted after a refusal: $info"

# A phone within the minute is not asked about (the status still gives the refusal); one after it is, and this
# time the user allows it.
"$remote" "${at[@]}" info >/dev/null || fail "info failed"
from=$(lines "$scratch/tessil.out")
"$tessil" >/dev/null 2>&1 || true
await_line "$scratch/tessil.out" 'Unavailable: Input cannot reach' "$from" | grep -q 'did not allow remote control' \
    || fail "asked again within the minute: $(tail -n "+$((from + 1))" "$scratch/tessil.out")"
while [ $((SECONDS - asked)) -le 61 ]; do sleep 1; done
"${answer[@]}" allow "$scratch/wev.out" "$(lines "$scratch/wev.out")" >"$scratch/answer.out" 2>&1 &
answering=$!
await_line "$scratch/answer.out" '^ready$' >/dev/null || fail "the answer is not ready: $(cat "$scratch/answer.out")"
"$remote" "${at[@]}" info >/dev/null || fail "info failed"
wait "$answering" || fail "the dialog was not answered: $(cat "$scratch/answer.out")"
trusted=
for _ in $(seq 100); do
    if "$remote" "${at[@]}" info | grep -qx 'status accessibility=true'; then
        trusted=1
        break
    fi
    sleep 0.1
done
[ -n "$trusted" ] || fail "not trusted after the consent"
await_line "$scratch/wev.out" 'wl_keyboard\] enter' "$from" >/dev/null || fail "wev has no keyboard focus"

# The pointer moves by what is sent, on the stream's monitor; a click; a text of the layout arrives whole.
from=$(lines "$scratch/wev.out")
"$remote" "${at[@]}" move 10 10 >/dev/null || fail "move failed"
first=$(await_line "$scratch/wev.out" 'motion: ' "$from") || fail "the pointer did not arrive"
from=$(lines "$scratch/wev.out")
"$remote" "${at[@]}" move 30 -20 >/dev/null || fail "move failed"
second=$(await_line "$scratch/wev.out" 'motion: ' "$from") || fail "the second motion did not arrive"
read -r x1 y1 < <(grep -oP 'x, y: \K[-0-9.]+, [-0-9.]+' <<<"$first" | tr -d ,)
read -r x2 y2 < <(grep -oP 'x, y: \K[-0-9.]+, [-0-9.]+' <<<"$second" | tr -d ,)
[ "$(awk -v a="$x1" -v b="$y1" -v c="$x2" -v d="$y2" 'BEGIN { printf "%.0f %.0f", c - a, d - b }')" = "30 -20" ] \
    || fail "the pointer moved from $x1,$y1 to $x2,$y2"
"$remote" "${at[@]}" click >/dev/null || fail "click failed"
await_line "$scratch/wev.out" 'button: 272 \(left\), state: 0' "$from" >/dev/null || fail "the click did not arrive"
from=$(lines "$scratch/wev.out")
"$remote" "${at[@]}" type 'Hello 1, World!' >/dev/null || fail "type failed"
await_line "$scratch/wev.out" "utf8: '!'" "$from" >/dev/null || fail "the text did not arrive"
typed=$(keys_typed "$from")
[ "$typed" = 'Hello 1, World!' ] || fail "typed “$typed”"
# A wheel: 30 pixels up are two notches of 15 (the desktop hands them on one by one).
from=$(lines "$scratch/wev.out")
"$remote" "${at[@]}" scroll 0 30 >/dev/null || fail "scroll failed"
notches=0
for _ in $(seq 200); do
    notches=$(tail -n "+$((from + 1))" "$scratch/wev.out" | grep -c 'axis: 0 (vertical), discrete: -1' || true)
    [ "$notches" -ge 2 ] && break
    sleep 0.05
done
[ "$notches" = 2 ] || fail "$notches notches up arrived"

# Characters outside the layout are left out (the desktop would drop them); what the layout types arrives whole
# and in order.
from=$(lines "$scratch/wev.out")
"$remote" "${at[@]}" type 'Café ✓ ok' >/dev/null || fail "type failed"
await_line "$scratch/wev.out" "utf8: 'k'" "$from" >/dev/null || fail "the second text did not arrive"
typed=$(keys_typed "$from")
[ "$typed" = 'Caf  ok' ] || fail "typed “$typed”"

# A peek of the monitor the user shared: frames that decode.
"$remote" "${at[@]}" peek --seconds 2 -o "$scratch/frames" >"$scratch/peek.out" 2>&1 \
    || fail "peek failed: $(cat "$scratch/peek.out")"
ls "$scratch/frames"/frame-*.png >/dev/null 2>&1 || fail "the peek saved no frame: $(cat "$scratch/peek.out")"
echo "portal end to end: ok"
