# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the shells' own completion machinery over tessil's completion files, as a person pressing Tab would.
# Sourced by the packaging tests; the programs are found on PATH, as the completions find them.

# bash_candidates FOLDER WORD...: what bash offers for the command line WORD... (the last word is the one
# being completed, "" for a new word), one candidate per line, with the completion file of the first word
# loaded from FOLDER the way bash-completion loads it.
bash_candidates()
{
    local folder=$1
    shift
    bash --norc --noprofile -s -- "$folder" "$@" <<'SCRIPT'
folder=$1
shift
source /usr/share/bash-completion/bash_completion || exit 1
source "$folder/$1" || exit 1
function=$(complete -p "$1" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "no completion function for $1" >&2; exit 1; }
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
SCRIPT
}

# fish_candidates FOLDER LINE...: what fish offers at the end of each LINE (all of the same program), one
# candidate per line, without its description.
fish_candidates()
{
    fish --no-config -c 'source $argv[1]/(string split -f1 " " -- $argv[2]).fish; or exit 1
        for line in $argv[2..-1]; complete -C $line; end' "$@" | cut -f1
}

# zsh_candidates FOLDER LINE: what zsh offers at the end of LINE, one candidate per line, quoted as zsh
# would insert it.
zsh_candidates()
{
    timeout 60 "$(dirname "${BASH_SOURCE[0]}")/zsh-candidates.zsh" "$1" "$2"
}
