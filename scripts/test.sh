#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds with warnings as errors, and runs every test through CTest:
# the unit and service tests of the debug build, then each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
tessil_ensure_packages "${TESSIL_BUILD_PACKAGES[@]}" "${TESSIL_TEST_PACKAGES[@]}" "${TESSIL_PACKAGING_PACKAGES[@]}"

jobs=$(nproc)
cmake --preset dev -DTESSIL_WERROR=ON >/dev/null
cmake --build --preset dev -j "$jobs"
cmake --preset fuzz -DTESSIL_WERROR=ON >/dev/null
cmake --build --preset fuzz -j "$jobs"

status=0
ctest --preset dev -j "$jobs" || status=1
ctest --preset fuzz -j "$jobs" || status=1
exit $status
