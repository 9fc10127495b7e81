# SPDX-License-Identifier: GPL-3.0-or-later
# Fish completion for tessil.

# The paired phones as "id<TAB>name": fish offers the id and shows the name beside it.
function __tessil_phone_ids
    set -l program (commandline -opc)[1]
    $program phones 2>/dev/null
end

function __tessil_forget_wants_id
    set -l words (commandline -opc)
    test (count $words) -eq 2 -a "$words[2]" = forget
end

complete -c tessil -f
complete -c tessil -n __fish_use_subcommand -a phones -d 'List the paired phones (id and name)'
complete -c tessil -n __fish_use_subcommand -a forget -d 'Forget one phone or all of them'
complete -c tessil -n __fish_use_subcommand -a pairing -d 'Show the phone waiting to pair and its code'
complete -c tessil -n __fish_use_subcommand -a approve -d 'Pair the phone waiting to pair'
complete -c tessil -n __fish_use_subcommand -a deny -d 'Refuse the phone waiting to pair'
complete -c tessil -n __fish_use_subcommand -a status -d 'Show what the running instance serves, and why not'
complete -c tessil -n __fish_use_subcommand -l headless -d 'Show no windows: pairing is asked on this terminal'
complete -c tessil -n __fish_use_subcommand -l port -x -d 'The TCP port to listen on (0: the system chooses)'
complete -c tessil -n __fish_use_subcommand -l udp-port -x -d 'The UDP port of pointer motion (0: the system chooses)'
complete -c tessil -n __fish_use_subcommand -l name -x -d 'The name phones see'
complete -c tessil -n __fish_use_subcommand -s v -l verbose -d 'Print debug lines too'
complete -c tessil -n __fish_use_subcommand -l version -d 'Print the version'
complete -c tessil -n __fish_use_subcommand -s h -l help -d 'Print a summary of the command line'
complete -c tessil -n '__fish_seen_subcommand_from status' -l json -d 'The status as one JSON object'
complete -c tessil -n __tessil_forget_wants_id -l all -d 'Forget every paired phone'
complete -c tessil -n __tessil_forget_wants_id -a '(__tessil_phone_ids)'
