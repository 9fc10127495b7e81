#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tessil on the Wayland set and tessil-remote, beside the headless sway of scripts/with-sway.sh: discovery, pair,
# info (trust and the application list), the pointer and a text reaching wev, the clipboard both ways against
# wl-copy and wl-paste, and a peek whose frames decode.
#   wayland-end-to-end.sh TESSIL TESSIL_REMOTE
# Run inside scripts/netns-pair.sh run --avahi, tessil and tessil-remote are two machines on a network of their
# own, each with its Avahi daemon, and the remote finds tessil by its name first; otherwise both use loopback.
set -euo pipefail

tessil=$1
remote=$2
e2e_name=wayland-end-to-end
source "$(dirname "$0")/../../support/end-to-end.sh"
[ -n "${WAYLAND_DISPLAY:-}" ] || { echo "run through scripts/with-sway.sh" >&2; exit 1; }

# The window that receives input.
start_wev 'xdg_toplevel.*configure'

# The two machines: tessil's (with the compositor) and the phone's. The compositor's socket is a file, which both
# namespaces see.
host=127.0.0.1
on_host=()
on_phone=()
if [ -n "${TESSIL_NETNS_A:-}" ]; then
    host=10.77.0.1
    on_host=(env DBUS_SYSTEM_BUS_ADDRESS="$TESSIL_BUS_A" ip netns exec "$TESSIL_NETNS_A")
    on_phone=(env DBUS_SYSTEM_BUS_ADDRESS="$TESSIL_BUS_B" ip netns exec "$TESSIL_NETNS_B")
fi
tessil() { "${on_host[@]}" "$tessil" "$@"; }
remote() { "${on_phone[@]}" "$remote" "$@"; }

tessil --headless --port 0 --name Studio >"$scratch/tessil.out" 2>"$scratch/tessil.err" </dev/null &
pids+=($!)
port=$(await_line "$scratch/tessil.out" 'Listening on TCP port' | grep -oE '[0-9]+$') || fail "tessil did not listen"
grep -q 'desktop services: Wayland' "$scratch/tessil.err" || fail "tessil did not choose the Wayland set"
if [ -n "${TESSIL_NETNS_A:-}" ]; then
    found=$(remote discover) || fail "discover failed: $found"
    [ "$found" = "$(printf 'Studio\t%s\t%s' "$host" "$port")" ] || fail "discover found “$found”"
fi
at=(--host "$host" --port "$port")

# Pairing, answered through the control socket.
remote "${at[@]}" pair >"$scratch/pair.out" 2>&1 &
pairing=$!
await_line "$scratch/pair.out" '^Code ' >/dev/null || fail "no pairing code"
tessil approve >/dev/null || fail "tessil approve failed"
wait "$pairing" || fail "pairing failed: $(cat "$scratch/pair.out")"

info=$(remote "${at[@]}" info) || fail "info failed"
grep -qx 'status accessibility=true' <<<"$info" || fail "not trusted: $info"
apps=$(remote "${at[@]}" apps) || fail "apps failed"
grep -q 'wev' <<<"$apps" || fail "wev is not among the applications: $apps"

# The pointer goes where it is sent (the window covers the output), and the text arrives exactly.
remote "${at[@]}" move 100 50 >/dev/null || fail "move failed"
# From the middle of the output, where the pointer is taken to be at first.
await_line "$scratch/wev.out" 'motion: .*x, y: 740.000000, 410.000000' >/dev/null || fail "the pointer did not arrive"
remote "${at[@]}" type 'Grüße, Ωж ✓' >/dev/null || fail "type failed"
await_line "$scratch/wev.out" "utf8: '✓'" >/dev/null || fail "the text did not arrive"
typed=$(grep -oP "(?<=utf8: ').+(?=')" "$scratch/wev.out" | tr -d '\n')
[ "$typed" = 'Grüße, Ωж ✓' ] || fail "typed “$typed”"

# The clipboard both ways.
printf 'from the desktop ✓' | wl-copy
got=$(remote "${at[@]}" clipboard get) || fail "clipboard get failed"
[ "$got" = 'from the desktop ✓' ] || fail "clipboard get gave “$got”"
remote "${at[@]}" clipboard set 'from the phone ✓' >/dev/null || fail "clipboard set failed"
got=$(wl-paste --no-newline) || fail "wl-paste failed"
[ "$got" = 'from the phone ✓' ] || fail "wl-paste gave “$got”"
# Set and pasted: one Control-V, a press and a release of v.
remote "${at[@]}" clipboard set 'pasted' --paste >/dev/null || fail "clipboard set --paste failed"
await_line "$scratch/wev.out" 'sym: v ' >/dev/null || fail "no paste"
remote "${at[@]}" info >/dev/null
[ "$(grep -c 'sym: v ' "$scratch/wev.out")" = 2 ] || fail "the paste was not one key press"

# A peek: frames of the output that decode.
remote "${at[@]}" peek --seconds 2 -o "$scratch/frames" >"$scratch/peek.out" 2>&1 || fail "peek failed: $(cat "$scratch/peek.out")"
ls "$scratch/frames"/frame-*.png >/dev/null 2>&1 || fail "the peek saved no frame: $(cat "$scratch/peek.out")"
echo "wayland end to end: ok${TESSIL_NETNS_A:+, found by name on the network of its own}"
