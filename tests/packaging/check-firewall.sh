#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The firewall files that open Tessil's ports are read by the tools they are for: firewalld's service passes its
# own configuration check and names the ports; ufw's application profile parses and lists them. Both tools read
# scratch copies (firewalld's configuration folders given to it, ufw's profile folder mounted over its own in a
# mount namespace of this test), so nothing of this machine's firewall is read or changed.
#   check-firewall.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
port=47470

if [ -z "${TESSIL_IN_MOUNT_NS:-}" ]; then
    exec env TESSIL_IN_MOUNT_NS=1 unshare --mount --propagation private -- "$0" "$@"
fi

scratch=$(mktemp -d /tmp/tessil-firewall.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cp -a /usr/lib/firewalld "$scratch/default"
cp "$source_dir/data/firewalld/tessil.xml" "$scratch/default/services/"
mkdir -p "$scratch/system"
cp /etc/firewalld/firewalld.conf "$scratch/system/"
offline() { firewall-offline-cmd --default-config "$scratch/default" --system-config "$scratch/system" "$@"; }
offline --check-config >"$scratch/check.log" 2>&1 || fail "firewalld refuses the service: $(cat "$scratch/check.log")"
info=$(offline --info-service=tessil 2>&1) || fail "firewalld does not know the service: $info"
grep -q "ports: $port/tcp $port/udp" <<<"$info" || fail "firewalld's service opens: $info"
grep -q "includes: mdns" <<<"$info" || fail "firewalld's service leaves out multicast DNS: $info"

mkdir -p "$scratch/ufw"
cp "$source_dir/data/ufw/tessil" "$scratch/ufw/"
mount --bind "$scratch/ufw" /etc/ufw/applications.d
profile=$(ufw app info Tessil 2>&1) || fail "ufw cannot read the profile: $profile"
grep -qx "  $port" <<<"$profile" || fail "ufw's profile does not open port $port: $profile"
grep -qx "  5353/udp" <<<"$profile" || fail "ufw's profile leaves out multicast DNS: $profile"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "firewall files: all checks passed"
