#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Input on a private Xvfb display, each figure beside what it compares with: latency of motion datagrams through
# the receiver, XTEST directly and xdotool; typing; and the throughput of a burst of `move` messages written at once
# over one TCP connection to the headless host (paired first by answering y on its terminal), until the last motion
# is seen, beside the same motions posted through XTEST directly. The burst is run several times and each run
# printed, as the figures of a shared machine vary.
#   bench/x11-input.sh [BUILD_DIR]     (default build/bench-remote, configured as Release unless it exists;
#                                       TESSIL_BENCH_MOVES, default 10000; TESSIL_BENCH_BURSTS, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench-remote}
moves=${TESSIL_BENCH_MOVES:-10000}
bursts=${TESSIL_BENCH_BURSTS:-5}

if [ -z "${TESSIL_BENCH_ON_DISPLAY:-}" ]; then
    source scripts/packages.sh
    # xdotool is only the comparison here; nothing else uses it.
    tessil_ensure_packages xdotool
    [ -f "$build/CMakeCache.txt" ] \
        || cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target bench_x11_input tessil tessil-remote >/dev/null
    TESSIL_BENCH_ON_DISPLAY=1 exec scripts/with-x11.sh "$0" "$@"
fi

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/x11/bench_x11_input"

source bench/headless-host.sh x11-input
mkdir -p "$scratch/remote"
start_host TESSIL_BACKEND=x11

remote=("$build/src/remote/tessil-remote" --host 127.0.0.1 --port "$port")
pair_remote "$scratch/remote"

for _ in $(seq "$bursts"); do
    XDG_CONFIG_HOME="$scratch/remote" "$build/bench/x11/bench_x11_input" burst "$moves" "${remote[@]}"
done
