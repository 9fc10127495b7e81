#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Wayland set on a private headless sway: pointer latency and typing into wev through the virtual devices,
# and the peek's CPU per picture beside grim in a loop (Debian's wf-recorder needs a GPU's dmabuf export). With
# --mutter, then GNOME's path on a private headless mutter: pointer latency through mutter's own remote desktop
# session; with --kwin, KDE Plasma's on a private headless KWin: pointer latency and typing through KWin's fake
# input, which KWin grants the benchmark through a desktop file of its own. All beside sway's, in the same run.
#   bench/wayland.sh [--mutter] [--kwin] [BUILD_DIR]     (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
mutter=
kwin=
while [ $# -gt 0 ]; do
    case $1 in
    --mutter) mutter=1 ;;
    --kwin) kwin=1 ;;
    *) break ;;
    esac
    shift
done
# KWin grants its fake input to the program by its full path.
build=$(realpath "${1:-build/dev}")
cmake --build "$build" --target bench_wayland >/dev/null
if [ -z "$mutter" ] && [ -z "$kwin" ]; then
    exec scripts/with-sway.sh "$build/bench/wayland/bench_wayland"
fi
echo "== sway (wlroots virtual pointer)"
scripts/with-sway.sh "$build/bench/wayland/bench_wayland"
if [ -n "$mutter" ]; then
    cmake --build "$build" --target bench_mutter >/dev/null
    echo "== mutter (its own remote desktop session)"
    scripts/with-gnome.sh "$build/bench/wayland/bench_mutter"
fi
if [ -n "$kwin" ]; then
    echo "== KWin (its fake input)"
    scripts/with-kde.sh --data "$build/bench/wayland/share" "$build/bench/wayland/bench_wayland" kwin
fi
