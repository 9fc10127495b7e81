#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tessil-remote against the headless host on a private Xvfb display, both built optimised, over 127.0.0.1:
# datagram round trips (`ping --count N`: sealed ping, the receiver's echo on its input thread, opened) and a
# burst of `move` lines through one `shell` session (each parsed, sealed and written; then the time until
# the computer has handled the last one, told by a clipboard request answered behind them). The session pairs
# first by answering y on the host's terminal. Figures only: nothing else does the same work to compare with.
#   bench/remote.sh    (TESSIL_BENCH_BUILD, default build/bench-remote; TESSIL_BENCH_PINGS, default 1000;
#                       TESSIL_BENCH_MOVES, default 10000)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TESSIL_BENCH_BUILD:-build/bench-remote}
pings=${TESSIL_BENCH_PINGS:-1000}
moves=${TESSIL_BENCH_MOVES:-10000}

if [ -z "${TESSIL_BENCH_ON_DISPLAY:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target tessil tessil-remote bench_remote_burst >/dev/null
    TESSIL_BENCH_ON_DISPLAY=1 exec scripts/with-x11.sh "$0" "$@"
fi

source bench/headless-host.sh remote
mkdir -p "$scratch/remote"

start_host

remote=("$build/src/remote/tessil-remote" --host 127.0.0.1 --port "$port")
pair_remote "$scratch/remote"

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "datagram round trips, ping --count $pings: $(XDG_CONFIG_HOME="$scratch/remote" "${remote[@]}" ping --count "$pings")"
XDG_CONFIG_HOME="$scratch/remote" "$build/bench/remote/bench_remote_burst" "$moves" "${remote[@]}"
