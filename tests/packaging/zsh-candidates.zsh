#!/usr/bin/env zsh
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: zsh-candidates.zsh FOLDER LINE
# What an interactive zsh, with the completion functions of FOLDER first in its fpath, offers when Tab is
# pressed at the end of LINE: one candidate per line, as it would be inserted.
setopt extendedglob
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "PROMPT=''; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w shell 'bindkey "^I" complete-word; zstyle ":completion:*" insert-tab false'
# Every candidate a completion function adds is also printed, marked; then the shell ends.
zpty -w shell 'compadd() {
    if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
    local -a added; builtin compadd -A added "$@"
    local one; for one in $added; do print -r -- "Z""CANDIDATE:$one"; done
    builtin compadd "$@"
}'
zpty -w shell 'comppostfuncs=(exit)'
zpty -w -n shell "$2"$'\t'
local line
while zpty -r shell line; do
    line=${line//$'\e'\[[0-9;?]#[a-zA-Z]/}
    line=${line//$'\r'/}
    line=${line%$'\n'}
    [[ $line == *ZCANDIDATE:* ]] && print -r -- ${line#*ZCANDIDATE:}
done
exit 0
