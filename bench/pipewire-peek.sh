#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The screen peek from a PipeWire stream beside the floor of any consumer of that stream, on a private PipeWire
# daemon: a source of the benchmark's own sends 1920x1080 BGRx pictures every 33 ms, as a compositor's screen cast
# would, of what bench/screen-peek.sh paints on X11 (moving bars and a box); the peek takes them at 1280 wide. The floor is a stream that only takes each buffer
# and gives it back (no conversion, no encoding): what receiving the pictures costs at all. Figures: frames, CPU per
# frame of the consuming process, the capture thread's CPU per grab (taking and converting), capture-to-packet latency,
# time to the first packet, bytes per second, and the bytes of a still screen (STILL seconds, scaled to a minute).
#   bench/pipewire-peek.sh [BUILD_DIR] [SECONDS] [STILL]     (default build/bench, 10, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-10}
still=${3:-10}
width=1280
if [ -z "${TESSIL_PIPEWIRE_BENCH_INSIDE:-}" ]; then
    cmake --build "$build" --target bench_pipewire_peek >/dev/null
    TESSIL_PIPEWIRE_BENCH_INSIDE=1 exec scripts/with-pipewire.sh "$0" "$build" "$seconds" "$still"
fi
driver="$build/bench/pipewire/bench_pipewire_peek"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessil-pipewire-peek.XXXXXX")
source_pid=
cleanup() {
    if [ -n "$source_pid" ]; then
        kill "$source_pid" 2>/dev/null || true
        wait "$source_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

mkfifo "$scratch/node"
"$driver" paint 1920 1080 >"$scratch/node" &
source_pid=$!
node=
read -r -t 20 node <"$scratch/node" || true
[ -n "$node" ] || { echo "pipewire-peek.sh: the source did not start" >&2; exit 1; }

echo "The floor: only taking the buffers, $seconds s" >&2
"$driver" floor "$node" "$seconds" >"$scratch/floor.txt"
echo "Tessil's streamer: $seconds s moving, then $still s still" >&2
"$driver" stream "$node" "$seconds" "$still" "$width" "$source_pid" >"$scratch/tessil.txt"
field() { grep "^$1 " "$scratch/$3" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

awk -v seconds="$seconds" -v still="$still" \
    -v t_frames="$(field moving frames tessil.txt)" -v t_cpu="$(field moving cpu_ms_per_frame tessil.txt)" \
    -v t_grab="$(field moving grab_cpu_p50_ms tessil.txt)" -v t_p50="$(field moving latency_p50_ms tessil.txt)" \
    -v t_p99="$(field moving latency_p99_ms tessil.txt)" -v t_first="$(field moving first_packet_ms tessil.txt)" \
    -v t_again="$(field restart first_packet_ms tessil.txt)" -v t_rate="$(field moving bytes_per_s tessil.txt)" \
    -v t_still="$(field still bytes tessil.txt)" \
    -v f_frames="$(field floor frames floor.txt)" -v f_cpu="$(field floor cpu_ms_per_frame floor.txt)" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
function row(name, ours, theirs, unit) {
    ratio = (theirs != "n/a" && theirs + 0 > 0) ? sprintf("%.1f", ours / theirs) : "-"
    printf "%-34s %12s %12s %8s\n", name, ours unit, theirs (theirs == "n/a" ? "" : unit), ratio
}
BEGIN {
    printf "%-34s %12s %12s %8s\n", "PipeWire 1920x1080 -> 1280 wide", "tessil", "floor", "ratio"
    printf "(load average at the end: %s)\n", load
    row("frames in " seconds " s", t_frames, f_frames, "")
    row("CPU per frame (whole process)", sprintf("%.2f", t_cpu), sprintf("%.3f", f_cpu), " ms")
    row("capture thread CPU per grab p50", sprintf("%.2f", t_grab), "n/a", " ms")
    row("capture-to-packet p50", sprintf("%.2f", t_p50), "n/a", " ms")
    row("capture-to-packet p99", sprintf("%.2f", t_p99), "n/a", " ms")
    row("start to first packet", sprintf("%.1f", t_first), "n/a", " ms")
    row("first packet, second start", sprintf("%.1f", t_again), "n/a", " ms")
    row("bytes per second", sprintf("%.0f", t_rate), "n/a", "")
    row("bytes in a still minute (" still " s x " 60 / still ")", sprintf("%.0f", t_still * 60 / still), "n/a", "")
}'
