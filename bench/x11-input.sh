#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Input latency and typing on a private Xvfb display: motion datagrams through the receiver, XTEST directly
# and xdotool side by side.
#   bench/x11-input.sh [BUILD_DIR]     (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# xdotool is only the comparison here; nothing else uses it.
tessil_ensure_packages xdotool
build=${1:-build/dev}
cmake --build "$build" --target bench_x11_input >/dev/null
exec scripts/with-x11.sh "$build/bench/x11/bench_x11_input"
