# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that run a private desktop (with-gnome.sh, with-kde.sh).

# Writes the configuration of a private session bus that listens in DIR and starts on demand the services
# installed for the session bus, except a keyring (its locked collection would make every secret fail) and those
# whose file name matches one of the patterns (another desktop's); prints the configuration file's path.
#   private_bus_config DIR [PATTERN...]
private_bus_config() {
    local dir=$1 file pattern skip
    shift
    mkdir "$dir/services"
    for file in /usr/share/dbus-1/services/*.service; do
        skip=
        for pattern in 'org.freedesktop.secrets.*' 'org.gnome.keyring.*' 'org.freedesktop.impl.portal.Secret.*' "$@"; do
            # shellcheck disable=SC2053 # a pattern, on purpose
            [[ "${file##*/}" == $pattern ]] && skip=1
        done
        [ -n "$skip" ] || ln -s "$file" "$dir/services/"
    done
    cat >"$dir/bus.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
    echo "$dir/bus.conf"
}
