#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Wayland set on a private headless sway: pointer latency and typing into wev through the virtual devices,
# and the peek's CPU per picture beside grim in a loop (Debian's wf-recorder needs a GPU's dmabuf export).
#   bench/wayland.sh [BUILD_DIR]     (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
cmake --build "$build" --target bench_wayland >/dev/null
exec scripts/with-sway.sh "$build/bench/wayland/bench_wayland"
