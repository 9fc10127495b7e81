#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A paired phone writes a burst of `peek` on messages and leaves at once; a second paired phone then asks for the
# peek. Against the headless host on a private Xvfb display (its X11 capture and H.264 encoder), over 127.0.0.1:
# the second phone's wait for its first picture, the host's CPU seconds from the burst until it is idle again
# (the second phone has left by then), and how long after the burst the host was still busy.
#   bench/peek-burst.sh    (TESSIL_BENCH_BUILD, default build/bench-remote, configured as Release unless it exists;
#                           TESSIL_BENCH_PEEKS, default 2000)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TESSIL_BENCH_BUILD:-build/bench-remote}
peeks=${TESSIL_BENCH_PEEKS:-2000}

if [ -z "${TESSIL_BENCH_ON_DISPLAY:-}" ]; then
    [ -f "$build/CMakeCache.txt" ] \
        || cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target tessil tessil-remote bench_peek_burst >/dev/null
    TESSIL_BENCH_ON_DISPLAY=1 exec scripts/with-x11.sh "$0" "$@"
fi

source bench/headless-host.sh peek-burst
mkdir -p "$scratch/burst" "$scratch/viewer"

start_host TESSIL_BACKEND=x11

remote=("$build/src/remote/tessil-remote" --host 127.0.0.1 --port "$port")
pair_remote "$scratch/burst"
pair_remote "$scratch/viewer"

# User plus system seconds of the host so far.
cpu_seconds() {
    awk -v tck="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / tck }' "/proc/$host/stat"
}
now() { date +%s.%N; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
before=$(cpu_seconds)
began=$(now)
XDG_CONFIG_HOME="$scratch/burst" "$build/bench/remote/bench_peek_burst" "$peeks" 127.0.0.1 "$port"
XDG_CONFIG_HOME="$scratch/viewer" "${remote[@]}" --timeout 600 peek --frames 1 >"$scratch/peek.out" \
    2>"$scratch/peek.err" || fail "the second phone saw no picture: $(cat "$scratch/peek.err")"
first=$(sed -n 's/^packet t=\([0-9]*\) .*/\1/p' "$scratch/peek.out" | head -n1)
echo "second phone's first picture: $first ms after its peek"

# Idle: less than 20 ms of CPU in a second, ten times in a row (Xvfb's still screen keeps nothing else busy).
last=$(cpu_seconds)
quiet=0
idle_at=
for _ in $(seq 900); do
    sleep 1
    current=$(cpu_seconds)
    if awk -v a="$current" -v b="$last" 'BEGIN { exit !(a - b < 0.02) }'; then
        quiet=$((quiet + 1))
        [ -n "$idle_at" ] || idle_at=$(now)
        [ "$quiet" -ge 10 ] && break
    else
        quiet=0
        idle_at=
    fi
    last=$current
done
[ "$quiet" -ge 10 ] || fail "the host was still busy 900 s after the burst"
awk -v before="$before" -v after="$last" -v began="$began" -v idle="$idle_at" 'BEGIN {
    printf "host CPU from the burst until idle: %.1f s; busy until %.1f s after the burst\n", after - before, idle - began
}'
