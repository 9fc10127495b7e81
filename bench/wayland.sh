#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Wayland sets on a private headless sway: pointer latency and typing into wev through the virtual devices,
# and the peek's CPU per picture beside grim in a loop (Debian's wf-recorder needs a GPU's dmabuf export); then the
# same pointer latency and typing through KWin's fake input on a private headless KWin, which grants it to the
# benchmark through a desktop file of its own.
#   bench/wayland.sh [BUILD_DIR]     (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
# KWin grants its fake input to the program by its full path.
build=$(realpath "${1:-build/dev}")
cmake --build "$build" --target bench_wayland >/dev/null
echo "== sway: virtual pointer and keyboard"
scripts/with-sway.sh "$build/bench/wayland/bench_wayland"
echo "== KWin: fake input"
scripts/with-kde.sh --data "$build/bench/wayland/share" "$build/bench/wayland/bench_wayland" kwin
