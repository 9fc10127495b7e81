# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the end-to-end scripts that run tessil and tessil-remote beside a private desktop: a scratch folder
# that is the programs' home (their settings and data), the processes started stopped at the end, failures that
# show the programs' output, and waiting for lines of a log. Set before sourcing:
#   e2e_name       the script's name, for its failures
#   e2e_logs       (optional) more log files to show on a failure

fail() {
    local log
    echo "$e2e_name: $*" >&2
    [ -f "$scratch/tessil.out" ] && sed 's/^/tessil: /' "$scratch/tessil.out" "$scratch/tessil.err" >&2
    [ -f "$scratch/wev.out" ] && tail -n 40 "$scratch/wev.out" | sed 's/^/wev: /' >&2
    for log in "${e2e_logs[@]}"; do
        [ -f "$log" ] && sed "s/^/${log##*/}: /" "$log" >&2
    done
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessil-$e2e_name.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_STATE_HOME="$scratch/state" HOME="$scratch"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

# Waits until the file has a line matching the pattern past the given line (default: from the start), and prints
# it.
await_line() {
    local file=$1 pattern=$2 from=${3:-0} line
    for _ in $(seq 300); do
        if line=$(tail -n "+$((from + 1))" "$file" 2>/dev/null | grep -m1 -E "$pattern"); then
            printf '%s\n' "$line"
            return 0
        fi
        sleep 0.05
    done
    return 1
}
lines() { wc -l <"$1"; }

# Starts wev, whose window receives the input, and waits for its log to match the pattern (the window shown).
start_wev() {
    stdbuf -oL wev >"$scratch/wev.out" 2>&1 &
    pids+=($!)
    await_line "$scratch/wev.out" "$1" >/dev/null || fail "wev did not show its window"
}
