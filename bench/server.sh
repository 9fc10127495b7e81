#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the server benchmark optimised and runs it: memory per admitted idle session, one application-list
# broadcast to every session, and reconnections of a known phone per second. Then, for the same kind of
# figure, `openssl s_time -new -www /` against `openssl s_server -www` (TLS 1.3 with X25519 and
# ChaCha20-Poly1305, an ECDSA P-256 certificate) on 127.0.0.1, and prints the two reconnection rates side by
# side. Both sides connect one at a time, each connection with a fresh key exchange and one request answered
# with about 4 KB (the phone's ready, answered with status, host info and fifty applications; a GET of
# s_server's status page), in wall-clock time.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TESSIL_BENCH_BUILD:-build/bench-server}
sessions=${TESSIL_BENCH_SESSIONS:-1000}
reconnections=${TESSIL_BENCH_RECONNECTIONS:-3000}
seconds=${TESSIL_BENCH_SECONDS:-10}

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_server >/dev/null

ours=$("$build/bench/bench_server" "$sessions" "$reconnections")
echo "$ours"

scratch=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -days 1 \
    -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
openssl s_server -accept 127.0.0.1:0 -cert "$scratch/cert.pem" -key "$scratch/key.pem" -tls1_3 -groups X25519 \
    -ciphersuites TLS_CHACHA20_POLY1305_SHA256 -www >"$scratch/server.out" 2>&1 </dev/null &
server=$!
for _ in $(seq 100); do
    grep -q '^ACCEPT' "$scratch/server.out" && break
    sleep 0.05
done
port=$(sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' "$scratch/server.out")
[ -n "$port" ] || { echo "openssl s_server did not start" >&2; exit 1; }

# "N connections in T real seconds, B bytes read per connection"
# (whole seconds only: a longer run makes the rounding small).
theirs=$(openssl s_time -connect "127.0.0.1:$port" -new -www / -tls1_3 \
    -ciphersuites TLS_CHACHA20_POLY1305_SHA256 -time "$seconds" 2>/dev/null | awk '/real seconds/ { printf "%.0f", $1 / $4 }')

tessil=$(sed -n 's/^reconnections of a known phone: .*, \([0-9]*\) per second$/\1/p' <<<"$ours")
printf '\n%-44s %10s\n' "reconnections per second, one at a time" "per second"
printf '%-44s %10s\n' "tessil: connect, welcome, ready, status/apps" "$tessil"
printf '%-44s %10s\n' "openssl s_time -new -www /, TLS 1.3 X25519" "$theirs"
awk -v a="$tessil" -v b="$theirs" 'BEGIN { if (b > 0) printf "%-44s %9.0f%%\n", "tessil / openssl", 100 * a / b }'
