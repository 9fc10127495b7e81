#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package and the archive with scripts/package.sh, then checks them as the distribution's
# tools and a person installing them would: what they hold, desktop-file-validate, appstreamcli, lintian,
# systemd-analyze, both programs run from the unpacked package and from the unpacked archive, the manual
# pages render without a warning, and the completions load and complete.
# Usage: check-package.sh VERSION
set -euo pipefail
version=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/completion.sh"

failures=0
fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The programs run as a user with nothing stored yet, and reach no session the test runner may have.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/config" XDG_DATA_HOME="$scratch/home/data" XDG_STATE_HOME="$scratch/home/state"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

mapfile -t made < <("$here/../../scripts/package.sh")
deb=${made[0]:-}
archive=${made[1]:-}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "tessil_${version}_${arch}.deb" ] || { echo "FAIL: no package tessil_${version}_${arch}.deb: '$deb'" >&2; exit 1; }
[ "$(basename "$archive")" = "tessil-${version}-linux-$(uname -m).tar.gz" ] || { echo "FAIL: no archive: '$archive'" >&2; exit 1; }

echo "== contents"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
expected=(
    usr/bin/tessil
    usr/bin/tessil-remote
    usr/share/applications/app.tessil.Tessil.desktop
    usr/share/tessil/gnome-shell/shell-43/metadata.json
    usr/share/tessil/gnome-shell/shell-43/extension.js
    usr/share/tessil/gnome-shell/shell-45/metadata.json
    usr/share/tessil/gnome-shell/shell-45/extension.js
    usr/share/metainfo/app.tessil.Tessil.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/app.tessil.Tessil.svg
    usr/share/man/man1/tessil.1.gz
    usr/share/man/man1/tessil-remote.1.gz
    usr/share/bash-completion/completions/tessil
    usr/share/bash-completion/completions/tessil-remote
    usr/share/zsh/vendor-completions/_tessil
    usr/share/zsh/vendor-completions/_tessil-remote
    usr/share/fish/vendor_completions.d/tessil.fish
    usr/share/fish/vendor_completions.d/tessil-remote.fish
    usr/lib/systemd/user/tessil.service
    usr/lib/firewalld/services/tessil.xml
    etc/ufw/applications.d/tessil
    usr/share/doc/tessil/copyright
    usr/share/doc/tessil/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/app.tessil.Tessil.png")
done
for path in "${expected[@]}"; do
    [ -f "$root/$path" ] || fail "the package lacks /$path"
done
for program in tessil tessil-remote; do
    [ -x "$root/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
# Built with Debian's hardening: position-independent, read-only relocations bound at start, stack
# protector and fortified calls.
for program in tessil tessil-remote; do
    elf=$(readelf -hldW --dyn-syms "$root/usr/bin/$program")
    grep -q 'Type:.*DYN' <<<"$elf" || fail "$program is not position-independent"
    grep -q GNU_RELRO <<<"$elf" || fail "$program has no read-only relocations"
    grep -q 'BIND_NOW\|FLAGS_1.*NOW' <<<"$elf" || fail "$program binds its symbols lazily"
    grep -q __stack_chk_fail <<<"$elf" || fail "$program has no stack protector"
    grep -q '__[a-z_]*_chk@' <<<"$elf" || fail "$program has no fortified calls"
done
for size in 16 22 24 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/app.tessil.Tessil.png"
    if [ -f "$png" ]; then
        grep -q "PNG image data, $size x $size," <<<"$(file "$png")" || fail "$png is not a $size×$size PNG"
    fi
done
# Every icon in the source tree ships, the tray's too.
while IFS= read -r icon; do
    [ -f "$root/usr/share/icons/hicolor/$icon" ] || fail "the package lacks the icon $icon"
done < <(cd "$here/../../data/icons/hicolor" && find . -type f -printf '%P\n')
# Only files a user's system places: nothing under /usr/local, no build paths, no maintainer scripts.
dpkg-deb -c "$deb" | awk '{ print $6 }' \
    | grep -v -E '^\./usr/(bin|share|lib/systemd/user|lib/firewalld/services)(/|$)|^\./(usr/(lib/((systemd|firewalld)/)?)?)?$' \
    | grep -v -E '^\./etc/(ufw/(applications\.d/(tessil)?)?)?$' \
    | sed 's/^/unexpected in the package: /' | grep . >&2 && fail "the package holds unexpected files"
control=$(dpkg-deb -e "$deb" "$scratch/control" && ls "$scratch/control")
[ "$(echo "$control" | tr '\n' ' ')" = "conffiles control md5sums " ] || fail "unexpected control files: $control"
[ "$(cat "$scratch/control/conffiles")" = "/etc/ufw/applications.d/tessil" ] || fail "the ufw profile is no conffile"
fields=$(dpkg-deb -f "$deb")
grep -qx "Version: $version" <<<"$fields" || fail "the package version is not $version"
grep -q '^Depends: .*libqt6core6' <<<"$fields" || fail "the dependencies were not computed from the libraries"
grep -qx 'Recommends: avahi-daemon, gnome-keyring | kwalletmanager' <<<"$fields" || fail "wrong Recommends"

echo "== desktop-file-validate, appstreamcli, lintian"
desktop-file-validate "$root/usr/share/applications/app.tessil.Tessil.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/app.tessil.Tessil.metainfo.xml" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/app.tessil.Tessil.metainfo.xml" \
    || fail "the metainfo does not name release $version"
if ! tags=$(lintian --fail-on error,warning "$deb" 2>&1); then
    fail "lintian reports errors or warnings"
fi
grep -v 'running with root privileges' <<<"$tags" || true

echo "== the user service"
unit="$root/usr/lib/systemd/user/tessil.service"
grep -qx 'ExecStart=/usr/bin/tessil --headless' "$unit" || fail "the service does not start the installed tessil --headless"
# The unit as installed, but pointing at the unpacked program, so the verifier finds it.
mkdir "$scratch/units"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$scratch/units/tessil.service"
systemd-analyze verify --man=no "$scratch/units/tessil.service" || fail "systemd-analyze verify"

# Both programs answer --version and --help from wherever they are unpacked.
check_programs()
{
    local bin=$1 program
    for program in tessil tessil-remote; do
        local out
        out=$("$bin/$program" --version) || fail "$bin/$program --version fails"
        [ "$out" = "$program $version" ] || fail "$bin/$program --version says '$out'"
        out=$("$bin/$program" --help) || fail "$bin/$program --help fails"
        grep -q -- '--port' <<<"$out" || fail "$bin/$program --help lists no options: $out"
    done
}
echo "== the programs from the package"
check_programs "$root/usr/bin"

echo "== the archive"
mkdir "$scratch/elsewhere"
tar -xzf "$archive" -C "$scratch/elsewhere"
top="$scratch/elsewhere/$(basename "$archive" .tar.gz)"
[ -d "$top" ] || fail "the archive has no folder $(basename "$top")"
# The same install tree as the package's /usr.
diff <(cd "$root/usr" && find . -type f | sort) <(cd "$top" && find . -type f | sort) \
    || fail "the archive and the package hold different files"
check_programs "$top/bin"

echo "== manual pages"
for page in tessil tessil-remote; do
    warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page warns: $warnings"
done

echo "== completions"
export PATH="$root/usr/bin:$PATH"
completions="$root/usr/share/bash-completion/completions"
[ "$(bash_candidates "$completions" tessil "" | sort | tr '\n' ' ')" = "approve deny forget pairing phones status " ] \
    || fail "bash does not complete the commands of tessil"
remote_commands=$(bash_candidates "$completions" tessil-remote "")
for command in discover pair move clipboard now-playing wake shell; do
    grep -qx "$command" <<<"$remote_commands" || fail "bash does not complete the command $command of tessil-remote"
done
[ "$(bash_candidates "$completions" tessil-remote --to Studio media v | tr '\n' ' ')" = "volumeUp volumeDown " ] \
    || fail "bash does not complete the media keys of tessil-remote"
zsh_functions="$root/usr/share/zsh/vendor-completions"
[ "$(zsh_candidates "$zsh_functions" "tessil " | sort | tr '\n' ' ')" = "approve deny forget pairing phones status " ] \
    || fail "zsh does not complete the commands of tessil"
[ "$(zsh_candidates "$zsh_functions" "tessil-remote --to Studio media v" | tr '\n' ' ')" = "volumeUp volumeDown " ] \
    || fail "zsh does not complete the media keys of tessil-remote"
[ "$(fish_candidates "$root/usr/share/fish/vendor_completions.d" "tessil " | sort | tr '\n' ' ')" = "approve deny forget pairing phones status " ] \
    || fail "fish does not complete the commands of tessil"

# The ids of the paired phones, as the packaged tessil lists them. An id is whatever a phone sent: it is
# offered quoted and never run, however it reads. Completing only reads: an older release's file is read where
# it is, not migrated.
mkdir -p "$XDG_CONFIG_HOME/tessil"
cat >"$XDG_CONFIG_HOME/tessil/defaults.json" <<JSON
{"pairedPhones": {"4F0C2A9E-1B7D": "Kitchen", "two words": "Hall"}}
JSON
[ "$(bash_candidates "$completions" tessil forget "" | sort | tr '\n' ' ')" = "4F0C2A9E-1B7D two\\ words " ] \
    || fail "bash does not offer the phone ids of an older release's file"
[ -e "$XDG_CONFIG_HOME/tessil/defaults.json" ] && [ ! -e "$XDG_STATE_HOME/tessil" ] \
    || fail "completing a phone id changed the files"
rm "$XDG_CONFIG_HOME/tessil/defaults.json"
mkdir -p "$XDG_STATE_HOME/tessil"
cat >"$XDG_STATE_HOME/tessil/state.json" <<JSON
{"pairedPhones": {"4F0C2A9E-1B7D": "Kitchen", "4F\$(touch $scratch/ran)": "Evil", "two words": "Hall"}}
JSON
ids=$(bash_candidates "$completions" tessil forget "")
expected_ids=$(printf '%q\n' '4F0C2A9E-1B7D' "4F\$(touch $scratch/ran)" 'two words' | sort)
[ "$(sort <<<"$ids")" = "$expected_ids" ] || fail "bash offers the phone ids as: $ids"
[ "$(bash_candidates "$completions" tessil forget 4F0 | tr '\n' ' ')" = "4F0C2A9E-1B7D " ] \
    || fail "bash does not complete a phone id from its beginning"
fish_ids=$(fish_candidates "$root/usr/share/fish/vendor_completions.d" "tessil forget " | sort)
[ "$fish_ids" = "$(printf '%s\n' '4F0C2A9E-1B7D' "4F\$(touch $scratch/ran)" 'two words' | sort)" ] \
    || fail "fish offers the phone ids as: $fish_ids"
zsh_ids=$(zsh_candidates "$zsh_functions" "tessil forget " | sort)
[ "$zsh_ids" = "$(printf '%s\n' '--all' "$expected_ids" | sort)" ] || fail "zsh offers the phone ids as: $zsh_ids"
[ ! -e "$scratch/ran" ] || fail "completing a phone id ran what the id says"

# A damaged state file offers nothing and stays exactly as it was, with nothing beside it.
printf '{"pairedPhones": {"4F0C2A9E-1B7D": "Kitchen",,' >"$XDG_STATE_HOME/tessil/state.json"
damaged=$(cksum <"$XDG_STATE_HOME/tessil/state.json")
[ -z "$(bash_candidates "$completions" tessil forget "")" ] || fail "bash offers ids from a damaged state file"
[ "$(cksum <"$XDG_STATE_HOME/tessil/state.json")" = "$damaged" ] \
    && [ "$(ls -A "$XDG_STATE_HOME/tessil")" = "state.json" ] || fail "completing on a damaged state file changed it"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "The package and the archive are as installed programs should be."
