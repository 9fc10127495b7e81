#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Wayland set on a private headless sway: pointer latency and typing into wev through the virtual devices,
# and the peek's CPU per picture beside grim in a loop (Debian's wf-recorder needs a GPU's dmabuf export). With
# --mutter, then GNOME's path on a private headless mutter: pointer latency through mutter's own remote desktop
# session, beside the same measure of sway's, in the same run.
#   bench/wayland.sh [--mutter] [BUILD_DIR]     (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
mutter=
if [ "${1:-}" = --mutter ]; then
    mutter=1
    shift
fi
build=${1:-build/dev}
cmake --build "$build" --target bench_wayland >/dev/null
if [ -z "$mutter" ]; then
    exec scripts/with-sway.sh "$build/bench/wayland/bench_wayland"
fi
cmake --build "$build" --target bench_mutter >/dev/null
echo "== sway (wlroots virtual pointer)"
scripts/with-sway.sh "$build/bench/wayland/bench_wayland"
echo "== mutter (its own remote desktop session)"
scripts/with-gnome.sh "$build/bench/wayland/bench_mutter"
