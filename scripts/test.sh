#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds with warnings as errors, and runs every test through CTest: the unit,
# service and packaging tests of the debug build; the server, input, remote and end-to-end tests again under
# AddressSanitizer with UndefinedBehaviorSanitizer, and again under ThreadSanitizer; the tests of a build without the
# optional backends; then each fuzz target for a short while. Each build is followed by its tests, and a failure
# does not stop the later steps: the exit status says whether all passed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
tessil_ensure_packages "${TESSIL_BUILD_PACKAGES[@]}" "${TESSIL_TEST_PACKAGES[@]}" "${TESSIL_PACKAGING_PACKAGES[@]}"

# Compiler output is cached by paths relative to the checkout, so another clone of it hits the same cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)
started=$SECONDS
status=0
step() { printf '\n== %s (%d s in)\n' "$1" $((SECONDS - started)); }

step "debug build and tests"
cmake --preset dev -DTESSIL_WERROR=ON >/dev/null
cmake --build --preset dev -j "$jobs"
# The desktops and players these tests start (headless KWin and its portal, mutter, sway, mpv) now and then drop a
# request on a busy machine: a test that failed runs once more, alone, and the failure of the first run stays in the
# log above.
testOnceMore() {
    local preset=$1
    shift
    if ! ctest --preset "$preset" -j "$jobs" "$@"; then
        echo "== running the failed tests once more, one at a time"
        ctest --preset "$preset" --rerun-failed --output-on-failure || status=1
    fi
}
testOnceMore dev

# What the sanitizers run: the threads, sockets and parsers of the server, the input path and tessil-remote, and
# both programs end to end.
sanitized=(server_tests input_tests remote_tests e2e_tests tessil tessil-remote)
sanitizedTests='^(server_tests|input_tests|remote_tests|e2e_tests)\.'
step "asan build and tests"
cmake --preset asan -DTESSIL_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs" --target "${sanitized[@]}"
ctest --preset asan -j "$jobs" -R "$sanitizedTests" || status=1

step "tsan build and tests"
cmake --preset tsan -DTESSIL_WERROR=ON >/dev/null
cmake --build --preset tsan -j "$jobs" --target "${sanitized[@]}"
ctest --preset tsan -j "$jobs" -R "$sanitizedTests" || status=1

step "build and tests without the optional backends"
cmake --preset minimal -DTESSIL_WERROR=ON >/dev/null
cmake --build --preset minimal -j "$jobs"
testOnceMore minimal -LE "style|packaging"

step "fuzz build and runs"
cmake --preset fuzz -DTESSIL_WERROR=ON >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs" || status=1

step "done"
exit $status
