#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the secure-channel benchmark optimised and runs it together with `openssl speed -evp
# chacha20-poly1305` for the same sizes, then prints the throughputs side by side. Both sides report
# per second of CPU time on one core. OpenSSL's figure streams one long message through a single
# context; a frame also pays for its own nonce set-up, Poly1305 key and tag, which tells at small sizes:
# the "EVP/msg" column is that bare per-message cost, the ceiling for frames.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TESSIL_BENCH_BUILD:-build/bench-secure-channel}
seconds=${TESSIL_BENCH_SECONDS:-3}
sizes=(64 1024 16384)

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_securechannel >/dev/null

# Both programs on the same core, when the system lets us choose one.
pin=()
if command -v taskset >/dev/null && taskset -c 0 true 2>/dev/null; then
    pin=(taskset -c 0)
fi

ours=$("${pin[@]}" "$build/bench/bench_securechannel" --benchmark_format=csv --benchmark_min_time="$seconds" 2>/dev/null)

# name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,...
column() { # name, field number
    awk -F, -v name="\"$1\"" -v field="$2" '$1 == name { print $field }' <<<"$ours"
}
megabytes() { awk -v rate="$1" 'BEGIN { printf "%.1f", rate / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f%%", 100 * a / b }'; }

printf '%-8s %12s %12s %14s %14s %10s %10s\n' size "seal MB/s" "open MB/s" "EVP/msg MB/s" "OpenSSL MB/s" \
    seal/SSL open/SSL
for size in "${sizes[@]}"; do
    # OpenSSL prints thousands of bytes per second, e.g. "ChaCha20-Poly1305  4001807.17k".
    openssl_rate=$("${pin[@]}" openssl speed -evp chacha20-poly1305 -bytes "$size" -seconds "$seconds" 2>/dev/null \
        | awk '/^ChaCha20-Poly1305/ { sub(/k$/, "", $2); print $2 * 1000 }')
    seal=$(column "sealInto/$size" 6)
    open=$(column "open/$size" 6)
    evp=$(column "evpPerMessage/$size" 6)
    printf '%-8s %12s %12s %14s %14s %10s %10s\n' "$size B" "$(megabytes "$seal")" "$(megabytes "$open")" \
        "$(megabytes "$evp")" "$(megabytes "$openssl_rate")" "$(ratio "$seal" "$openssl_rate")" \
        "$(ratio "$open" "$openssl_rate")"
done

printf '\n64-byte messages sealed per second: %.0f (goal: 1000000)\n' "$(column sealMessage64 7)"
printf 'key agreements per second (fresh X25519 pair and deriveKeys): %.0f (goal: 10000)\n' \
    "$(column keyAgreement 7)"
echo "goal at 16384 B: 85% of OpenSSL's throughput"
