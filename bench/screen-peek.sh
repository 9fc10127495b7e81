#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The screen peek beside ffmpeg's x11grab with the same encoder settings, on a private 1920x1080 Xvfb whose
# whole screen changes every frame (moving bars, a box and a frame counter), at 1280 wide:
# CPU per frame of the host and of the X server, capture-to-packet latency, time to the first packet, bytes per
# second, and the bytes of a still screen (STILL seconds, scaled to a minute); then, for SECONDS more, a small box
# changing at random moments, timed from each change to the packet that carries it.
# The time to the first packet is also given for a second start in the same process.
#   bench/screen-peek.sh [BUILD_DIR] [SECONDS] [STILL]     (default build/bench, 10, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-10}
still=${3:-10}
width=1280
cmake --build "$build" --target bench_screen_peek >/dev/null
driver="$build/bench/x11/bench_screen_peek"
command -v ffmpeg >/dev/null || { echo "screen-peek.sh: ffmpeg is not installed" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessil-peek.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

mkfifo "$scratch/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$scratch/displayfd" >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
pids+=("$xvfb")
display=
read -r -t 20 display <"$scratch/displayfd" || true
[ -n "$display" ] || { cat "$scratch/xvfb.log" >&2; echo "screen-peek.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

# User plus system seconds of a process so far.
cpu_seconds() {
    awk -v tck="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / tck }' "/proc/$1/stat"
}

echo "Tessil's streamer: $seconds s moving, then $still s still" >&2
"$driver" stream "$seconds" "$still" "$width" "$xvfb" >"$scratch/tessil.txt"
field() { grep "^$1 " "$scratch/tessil.txt" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

# ffmpeg: the same display and painter, its CPU from the shell's own timing of it.
ffmpeg_run() { # SECONDS OUTPUT
    local before after
    before=$(cpu_seconds "$xvfb")
    TIMEFORMAT='%U %S'
    { time ffmpeg -nostdin -loglevel error -progress "$scratch/progress" -f x11grab -framerate 30 -draw_mouse 1 \
        -i "$DISPLAY" -vf "scale='min($width,iw)':-2,format=yuv420p" -c:v libx264 -preset superfast \
        -tune zerolatency -profile:v high -b:v 6M -maxrate 6M -bufsize 400k -g 150 -bf 0 -t "$1" -f h264 - \
        >"$2"; } 2>"$scratch/time"
    after=$(cpu_seconds "$xvfb")
    ffmpeg_cpu=$(awk '{ print $1 + $2 }' "$scratch/time")
    ffmpeg_frames=$(grep '^frame=' "$scratch/progress" | tail -n1 | cut -d= -f2)
    ffmpeg_bytes=$(stat -c %s "$2")
    ffmpeg_server=$(awk -v a="$after" -v b="$before" 'BEGIN { print a - b }')
}
echo "ffmpeg x11grab: $seconds s moving, then $still s still" >&2
"$driver" paint &
painter=$!
pids+=("$painter")
sleep 0.5
ffmpeg_run "$seconds" "$scratch/moving.h264"
ff_cpu=$ffmpeg_cpu ff_frames=$ffmpeg_frames ff_bytes=$ffmpeg_bytes ff_server=$ffmpeg_server
kill "$painter"
wait "$painter" 2>/dev/null || true
sleep 1
ffmpeg_run "$still" "$scratch/still.h264"
ff_still_bytes=$ffmpeg_bytes

t_frames=$(field moving frames)
awk -v seconds="$seconds" -v still="$still" \
    -v t_frames="$t_frames" -v t_host="$(field moving host_cpu_ms_per_frame)" \
    -v t_server="$(field moving xserver_cpu_ms_per_frame)" -v t_p50="$(field moving latency_p50_ms)" \
    -v t_p99="$(field moving latency_p99_ms)" -v t_grab="$(field moving grab_cpu_p50_ms)" -v t_first="$(field moving first_packet_ms)" -v t_again="$(field restart first_packet_ms)" \
    -v t_rate="$(field moving bytes_per_s)" -v t_still="$(field still bytes)" \
    -v t_changes="$(field changes changes)" -v t_c50="$(field changes change_p50_ms)" -v t_c95="$(field changes change_p95_ms)" \
    -v f_frames="$ff_frames" -v f_cpu="$ff_cpu" -v f_server="$ff_server" -v f_bytes="$ff_bytes" \
    -v f_still="$ff_still_bytes" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
function row(name, ours, theirs, unit, goal) {
    if (theirs == "n/a") {
        printf "%-34s %12s %12s %8s   %s\n", name, ours unit, theirs, "-", goal
        return
    }
    ratio = (theirs + 0 > 0) ? sprintf("%.2f", ours / theirs) : "-"
    printf "%-34s %12s %12s %8s   %s\n", name, ours unit, theirs unit, ratio, goal
}
BEGIN {
    f_host = f_frames > 0 ? 1000 * f_cpu / f_frames : 0
    f_srv = f_frames > 0 ? 1000 * f_server / f_frames : 0
    printf "%-34s %12s %12s %8s   %s\n", "1920x1080 -> 1280 wide, 30 fps", "tessil", "ffmpeg", "ratio", "goal"
    printf "(load average at the end: %s)\n", load
    row("frames in " seconds " s", t_frames, f_frames, "", "")
    row("host CPU per frame", sprintf("%.2f", t_host), sprintf("%.2f", f_host), " ms", "<= 0.8x ffmpeg")
    row("X server CPU per frame", sprintf("%.2f", t_server), sprintf("%.2f", f_srv), " ms", "")
    row("capture-to-packet p50", sprintf("%.2f", t_p50), "n/a", " ms", "<= 10 ms")
    row("capture-to-packet p99", sprintf("%.2f", t_p99), "n/a", " ms", "<= 25 ms")
    row("capture thread CPU per grab p50", sprintf("%.2f", t_grab), "n/a", " ms", "")
    row("change-to-packet p50 (" t_changes " changes)", sprintf("%.2f", t_c50), "n/a", " ms", "<= 22 ms (32 ms before)")
    row("change-to-packet p95", sprintf("%.2f", t_c95), "n/a", " ms", "(35-37 ms before)")
    row("start to first packet", sprintf("%.1f", t_first), "n/a", " ms", "<= 150 ms")
    row("first packet, second start", sprintf("%.1f", t_again), "n/a", " ms", "")
    row("bytes per second", sprintf("%.0f", t_rate), sprintf("%.0f", f_bytes / seconds), "", "")
    row("bytes in a still minute (" still " s x " 60 / still ")", sprintf("%.0f", t_still * 60 / still),
        sprintf("%.0f", f_still * 60 / still), "", "< 1 KB")
}'
