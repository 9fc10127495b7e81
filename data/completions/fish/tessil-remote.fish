# SPDX-License-Identifier: GPL-3.0-or-later
# Fish completion for tessil-remote.

set -l __tessil_remote_commands discover pair info move scroll click down up type key shortcut media action \
    apps activate icon clipboard now-playing seek ready ping wake peek shell
set -l keys returnKey delete forwardDelete tab escape space left right up down
set -l no_command "not __fish_seen_subcommand_from $__tessil_remote_commands"

function __tessil_remote_arguments_after -a command
    # How many words follow the command word, options and their values left out.
    set -l words (commandline -opc)
    set -l seen 0
    set -l after 0
    set -l skip 0
    for word in $words[2..-1]
        if test $skip -eq 1
            set skip 0
        else if string match -qr -- '^(--host|--port|--to|--name|--timeout|--wait|--count|--interval|--address|-o|--output)$' $word
            set skip 1
        else if string match -q -- '-*' $word
        else if test $seen -eq 0
            test "$word" = $command; or return 1
            set seen 1
        else
            set after (math $after + 1)
        end
    end
    test $seen -eq 1; and echo $after
end

function __tessil_remote_first_argument_of -a command
    test "$(__tessil_remote_arguments_after $command)" = 0
end

complete -c tessil-remote -f
complete -c tessil-remote -n $no_command -a discover -d 'List the computers on the local network'
complete -c tessil-remote -n $no_command -a pair -d 'Pair with the computer'
complete -c tessil-remote -n $no_command -a info -d 'What the computer tells a phone when it connects'
complete -c tessil-remote -n $no_command -a move -d 'Move the pointer'
complete -c tessil-remote -n $no_command -a scroll -d Scroll
complete -c tessil-remote -n $no_command -a click -d 'Click a button'
complete -c tessil-remote -n $no_command -a down -d 'Press a button'
complete -c tessil-remote -n $no_command -a up -d 'Release a button'
complete -c tessil-remote -n $no_command -a type -d 'Type a text'
complete -c tessil-remote -n $no_command -a key -d 'Press a key'
complete -c tessil-remote -n $no_command -a shortcut -d 'Press a key with modifiers'
complete -c tessil-remote -n $no_command -a media -d 'Press a media key'
complete -c tessil-remote -n $no_command -a action -d 'A desktop action'
complete -c tessil-remote -n $no_command -a apps -d 'List the running applications'
complete -c tessil-remote -n $no_command -a activate -d 'Bring an application to the front'
complete -c tessil-remote -n $no_command -a icon -d "Save an application's icon as PNG"
complete -c tessil-remote -n $no_command -a clipboard -d 'Read or set the clipboard text'
complete -c tessil-remote -n $no_command -a now-playing -d 'The playing track'
complete -c tessil-remote -n $no_command -a seek -d 'Move the playing track'
complete -c tessil-remote -n $no_command -a ready -d 'Tell the computer this phone is ready'
complete -c tessil-remote -n $no_command -a ping -d 'Time datagram round trips'
complete -c tessil-remote -n $no_command -a wake -d 'Send a Wake-on-LAN packet'
complete -c tessil-remote -n $no_command -a peek -d 'Watch the screen'
complete -c tessil-remote -n $no_command -a shell -d 'One connection, one command per line of standard input'

complete -c tessil-remote -n $no_command -l version -d 'Print the version'
complete -c tessil-remote -n $no_command -s h -l help -d 'Print a summary of the commands'
set -l connects "not __fish_seen_subcommand_from discover wake"
complete -c tessil-remote -n $connects -l host -x -a '(__fish_print_hostnames)' -d "The computer's address"
complete -c tessil-remote -n $connects -l port -x -d 'The TCP port the computer printed'
complete -c tessil-remote -n $connects -l to -x -d "The computer's advertised name"
complete -c tessil-remote -n $connects -l name -x -d 'The name this phone gives itself'
complete -c tessil-remote -n $connects -l timeout -x -d 'Seconds to wait for the computer'

complete -c tessil-remote -n '__fish_seen_subcommand_from discover info apps' -l json -d 'Print JSON'
complete -c tessil-remote -n '__fish_seen_subcommand_from discover' -l wait -x -d 'Seconds to listen'
complete -c tessil-remote -n '__fish_seen_subcommand_from move scroll' -l udp -d 'Send a datagram'
complete -c tessil-remote -n '__fish_seen_subcommand_from click ping' -l count -x -d 'How many'
complete -c tessil-remote -n '__fish_seen_subcommand_from ping' -l interval -x -d 'Milliseconds between pings'
complete -c tessil-remote -n '__fish_seen_subcommand_from icon' -s o -l output -r -F -d 'The PNG file to write'
complete -c tessil-remote -n '__fish_seen_subcommand_from clipboard' -l paste -d 'Paste the text too'
complete -c tessil-remote -n '__fish_seen_subcommand_from now-playing' -l watch -d 'A line for each change'
complete -c tessil-remote -n '__fish_seen_subcommand_from wake' -l address -x -d 'Where to send the packet'
complete -c tessil-remote -n '__fish_seen_subcommand_from wake' -l port -x -d 'The UDP port'
complete -c tessil-remote -n '__fish_seen_subcommand_from peek' -l max-width -x -d 'The widest picture in pixels'
complete -c tessil-remote -n '__fish_seen_subcommand_from peek' -l seconds -x -d 'How long to watch'
complete -c tessil-remote -n '__fish_seen_subcommand_from peek' -l frames -x -d 'How many frames to take'
complete -c tessil-remote -n '__fish_seen_subcommand_from peek' -s o -l output -x -a '(__fish_complete_directories)' -d 'The folder for the PNG frames'
complete -c tessil-remote -n '__fish_seen_subcommand_from peek' -l keyframe-every -x -d 'Seconds between key frame requests'
complete -c tessil-remote -n '__fish_seen_subcommand_from peek' -l view -d 'Show the screen in a window'

for command in click down up
    complete -c tessil-remote -n "__tessil_remote_first_argument_of $command" -a 'left right middle'
end
complete -c tessil-remote -n '__tessil_remote_first_argument_of key' -a "$keys"
complete -c tessil-remote -n '__tessil_remote_first_argument_of shortcut' -a "$keys"
complete -c tessil-remote -n 'not __tessil_remote_first_argument_of shortcut; and __fish_seen_subcommand_from shortcut' \
    -a 'command option control shift'
complete -c tessil-remote -n '__tessil_remote_first_argument_of media' \
    -a 'playPause next previous volumeUp volumeDown mute'
complete -c tessil-remote -n '__tessil_remote_first_argument_of action' \
    -a 'missionControl appExpose spaceLeft spaceRight lockScreen sleepDisplay'
complete -c tessil-remote -n '__tessil_remote_first_argument_of clipboard' -a 'get set'
