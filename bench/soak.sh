#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the soak benchmark optimised and runs it: ten admitted phones (each from its own loopback address)
# send a move over TCP, a move as a datagram and a clipboard request ten times a second while strangers from
# thirteen other loopback addresses flood the server with handshakes and its datagram port with foreign
# datagrams. Prints the server's resident memory and descriptors every ten seconds, then the phones' round
# trips (median, p99, slowest), the moves lost and the connections lost.
#
#     bench/soak.sh [minutes, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-10}
build=${TESSIL_BENCH_BUILD:-build/bench-soak}

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_soak >/dev/null
"$build/bench/bench_soak" "$((minutes * 60))"
