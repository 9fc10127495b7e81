#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The commands and options that each program's --help names are the ones its manual page documents and
# its bash, zsh and fish completions offer: none missing, none left over.
# Usage: check-command-line.sh TESSIL TESSIL_REMOTE MAN_FOLDER COMPLETIONS_FOLDER
#   MAN_FOLDER holds the configured pages (tessil.1, tessil-remote.1); COMPLETIONS_FOLDER holds bash/, zsh/
#   and fish/.
set -euo pipefail
tessil=$1
remote=$2
man_folder=$3
completions=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/completion.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS
# The completions run the programs under test by name.
bin="$scratch/bin"
mkdir "$bin"
ln -s "$(realpath "$tessil")" "$bin/tessil"
ln -s "$(realpath "$remote")" "$bin/tessil-remote"
export PATH="$bin:$PATH"

# Options as words: --long or -x, not the hyphen inside a word ("six-digit", "tessil-remote"). -h is the
# short --help and --output the long -o: each is counted as the other.
options_in()
{
    grep -oE -- '(^|[^[:alnum:]-])--?[a-z][a-z-]*' | sed -E 's/^[^-]*//; s/^--output$/-o/' | grep -vx -- '-h' | sort -u
}

# The command words of a program: the lowercase words of its --help that the program itself takes as a
# command. It is asked with an argument it refuses, so a command never runs.
commands_of()
{
    local program=$1 refused=$2 word refusal
    for word in $("$program" --help | grep -oE '(^|[^[:alnum:]-])[a-z][a-z-]*' | sed -E 's/^[^a-z]*//' | sort -u); do
        refusal=$("$program" "$word" "$refused" 2>&1 >/dev/null) || true
        [[ $refusal == *"unknown command"* ]] || echo "$word"
    done
}

# A manual page's text as man shows it, without the EXAMPLES and SEE ALSO sections (they name other programs'
# options).
man_text()
{
    MANWIDTH=200 man -l "$1" 2>/dev/null | col -bx | awk '/^[A-Z]/ { skip = ($0 == "EXAMPLES" || $0 == "SEE ALSO") } !skip'
}

# The command words of a manual page: the first word of each entry of its COMMANDS section.
man_commands()
{
    man_text "$1" | awk '/^[A-Z]/ { inside = ($0 == "COMMANDS") } inside && /^       [a-z]/ { print $1 }' | sort -u
}

failures=0
compare()
{
    local what=$1 expected=$2 actual=$3
    if [ "$expected" != "$actual" ]; then
        echo "FAIL: $what differ from --help:" >&2
        diff <(echo "$expected") <(echo "$actual") | sed -n 's/^</  missing:/p; s/^>/  extra:  /p' >&2 || true
        failures=$((failures + 1))
    fi
}

check()
{
    local name=$1 program=$2 refused=$3
    local help_commands help_options
    help_commands=$(commands_of "$program" "$refused")
    help_options=$("$program" --help | options_in)
    [ -n "$help_commands" ] || { echo "FAIL: no commands found in $name --help" >&2; failures=$((failures + 1)); }
    [ -n "$help_options" ] || { echo "FAIL: no options found in $name --help" >&2; failures=$((failures + 1)); }
    echo "$name: commands $(echo $help_commands); options $(echo $help_options)"

    compare "the commands of man $name" "$help_commands" "$(man_commands "$man_folder/$name.1")"
    compare "the options of man $name" "$help_options" "$(man_text "$man_folder/$name.1" | options_in)"

    # bash and fish: what a person gets by pressing Tab, at the top and after each command.
    local command bash_options fish_options
    compare "the commands bash completes for $name" "$help_commands" \
        "$(bash_candidates "$completions/bash" "$name" "" | sort -u)"
    compare "the commands fish completes for $name" "$help_commands" \
        "$(fish_candidates "$completions/fish" "$name " | sort -u)"
    local fish_lines=("$name -")
    bash_options=$(bash_candidates "$completions/bash" "$name" -)
    for command in $help_commands; do
        bash_options+=$'\n'$(bash_candidates "$completions/bash" "$name" "$command" -)
        fish_lines+=("$name $command -")
    done
    fish_options=$(fish_candidates "$completions/fish" "${fish_lines[@]}")
    compare "the options bash completes for $name" "$help_options" "$(options_in <<<"$bash_options")"
    compare "the options fish completes for $name" "$help_options" "$(options_in <<<"$fish_options")"

    # zsh: the command list and the options its completion function declares.
    local zsh_file="$completions/zsh/_$name"
    compare "the commands of $zsh_file" "$help_commands" \
        "$(sed -nE "s/^[[:space:]]*'([a-z][a-z-]*):.*/\1/p" "$zsh_file" | sort -u)"
    compare "the options of $zsh_file" "$help_options" \
        "$( (grep -oE -- "--?[a-z][a-z-]*[]=+,}[]" "$zsh_file" | sed -E 's/.$//'
            grep -oE -- "compadd -- --?[a-z][a-z-]*" "$zsh_file" | sed 's/^compadd -- //') | options_in)"
}

check tessil "$tessil" --no-such-option
# A timeout of 0 is refused after the command word is looked up, before anything connects.
check tessil-remote "$remote" --timeout=0

if [ "$failures" -ne 0 ]; then
    echo "$failures difference(s)" >&2
    exit 1
fi
echo "--help, the manual pages and the completions agree."
