#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds an optimised tessil and starts it. Arguments go to tessil.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
tessil_ensure_packages "${TESSIL_BUILD_PACKAGES[@]}"
cmake --preset release >/dev/null
cmake --build --preset release --target tessil
exec build/release/src/app/tessil "$@"
