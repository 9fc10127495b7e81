#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tessil on the portal set and tessil-remote over loopback, beside the headless KDE Plasma of scripts/with-kde.sh,
# whose portal starts the remote desktop session without a dialog: pair, trust once the session runs, the
# application list from KWin, the pointer and a text reaching wev (its characters outside the layout pasted), and
# the clipboard both ways against wl-copy and wl-paste. The peek is left out: the headless KWin's screen cast
# negotiates its stream but never delivers a picture, whatever is drawn.
#   kde-end-to-end.sh TESSIL TESSIL_REMOTE
# KWin lists its windows to tessil only through a desktop file naming tessil's path: the caller's data folder
# (with-kde.sh --data) holds one.
set -euo pipefail

tessil=$1
remote=$2
e2e_name=kde-end-to-end
source "$(dirname "$0")/../../support/end-to-end.sh"
[ "${XDG_CURRENT_DESKTOP:-}" = KDE ] && [ -n "${WAYLAND_DISPLAY:-}" ] \
    || { echo "run through scripts/with-kde.sh" >&2; exit 1; }

# The keysyms pressed past the given line of wev's log, one per line.
pressed() {
    tail -n "+$(($1 + 1))" "$scratch/wev.out" | awk '
    /wl_keyboard\] key: .*state: 1 \(pressed\)/ { down = 1; next }
    down && /sym: / { sub(/.*sym: /, ""); sub(/ .*/, ""); print; down = 0 }'
}

# The window that receives input.
start_wev 'xdg_toplevel.*configure'

"$tessil" --headless --port 0 --name Studio >"$scratch/tessil.out" 2>"$scratch/tessil.err" </dev/null &
pids+=($!)
port=$(await_line "$scratch/tessil.out" 'Listening on TCP port' | grep -oE '[0-9]+$') || fail "tessil did not listen"
grep -q 'desktop services: Wayland portal' "$scratch/tessil.err" || fail "tessil did not choose the portal set"
# The desktop file here does not grant KWin's fake input: the portal takes the input, and says why.
grep -q "input through: the desktop portal.*KWin does not grant org_kde_kwin_fake_input" "$scratch/tessil.err" \
    || fail "the portal's input does not say why KWin's fake input was passed over"
at=(--host 127.0.0.1 --port "$port")

"$remote" "${at[@]}" pair >"$scratch/pair.out" 2>&1 &
pairing=$!
await_line "$scratch/pair.out" '^Code ' >/dev/null || fail "no pairing code"
"$tessil" approve >/dev/null || fail "tessil approve failed"
wait "$pairing" || fail "pairing failed: $(cat "$scratch/pair.out")"

# The admitted phone opened the session, which this portal starts at once.
trusted=
for _ in $(seq 100); do
    if "$remote" "${at[@]}" info | grep -qx 'status accessibility=true'; then
        trusted=1
        break
    fi
    sleep 0.1
done
[ -n "$trusted" ] || fail "not trusted once the session started"
# KWin tells its windows as they come: the list may be a moment behind.
for _ in $(seq 50); do
    apps=$("$remote" "${at[@]}" apps) || fail "apps failed"
    grep -q 'wev' <<<"$apps" && break
    sleep 0.1
done
grep -q 'wev' <<<"$apps" || fail "wev is not among the applications: $apps"

# The pointer moves by what is sent; a text, its characters outside the layout pasted where they belong.
from=$(lines "$scratch/wev.out")
"$remote" "${at[@]}" move 10 10 >/dev/null || fail "move failed"
await_line "$scratch/wev.out" 'motion: ' "$from" >/dev/null || fail "the pointer did not arrive"
from=$(lines "$scratch/wev.out")
"$remote" "${at[@]}" type 'Café ✓ ok' >/dev/null || fail "type failed"
await_line "$scratch/wev.out" "utf8: 'k'" "$from" >/dev/null || fail "the text did not arrive"
keys=$(pressed "$from" | grep -vx 'Shift_L' | tr '\n' ' ')
[ "$keys" = 'C a f Control_L v space Control_L v space o k ' ] || fail "pressed: $keys"

# The clipboard both ways.
printf 'from the desktop ✓' | wl-copy
got=$("$remote" "${at[@]}" clipboard get) || fail "clipboard get failed"
[ "$got" = 'from the desktop ✓' ] || fail "clipboard get gave “$got”"
"$remote" "${at[@]}" clipboard set 'from the phone ✓' >/dev/null || fail "clipboard set failed"
got=$(wl-paste --no-newline) || fail "wl-paste failed"
[ "$got" = 'from the phone ✓' ] || fail "wl-paste gave “$got”"

# A text typed with pasted characters, then within the pause before the old clipboard would come back the phone
# sets the clipboard and the user copies: the newest text stays, for the desktop and the phone alike.
wl-copy --clear
from=$(lines "$scratch/wev.out")
"$remote" "${at[@]}" type 'Hé€ж 1' >/dev/null || fail "type failed"
await_line "$scratch/wev.out" "utf8: '1'" "$from" >/dev/null || fail "the text did not arrive"
pasted=$(date +%s%N)
"$remote" "${at[@]}" clipboard set 'from the phone ✓' >/dev/null || fail "clipboard set failed"
got=$(wl-paste --no-newline) || fail "wl-paste failed"
[ "$got" = 'from the phone ✓' ] || fail "wl-paste gave “$got”"
printf 'from KDE ✓' | wl-copy
echo "kde end to end: the phone's text and the user's copy $((($(date +%s%N) - pasted) / 1000000)) ms after the paste"
# Watched past the pause (1.5 s after the paste): nothing takes the user's copy back.
for _ in $(seq 25); do
    got=$(wl-paste --no-newline) || fail "wl-paste failed"
    [ "$got" = 'from KDE ✓' ] || fail "the clipboard went back to “$got” after the user's copy"
    sleep 0.1
done
got=$("$remote" "${at[@]}" clipboard get) || fail "clipboard get failed"
[ "$got" = 'from KDE ✓' ] || fail "clipboard get gave “$got”"

echo "kde end to end: ok"
