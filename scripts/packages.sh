#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The one list of Debian packages Tessil needs, and the function that installs the missing ones.
# Sourced by run.sh and test.sh.

# To build and run tessil.
TESSIL_BUILD_PACKAGES=(
    g++ cmake ninja-build ccache pkg-config mold
    libssl-dev nlohmann-json3-dev libutf8proc-dev libexpected-dev
    qt6-base-dev qt6-qpa-plugins qt6-svg-dev libqt6svg6 libqrencode-dev
    libsecret-1-dev libglib2.0-dev
    libavahi-client-dev
    libxcb1-dev libxcb-xtest0-dev libxcb-xkb-dev libxcb-xinput-dev libxcb-randr0-dev libxcb-ewmh-dev
    libxcb-icccm4-dev libxcb-dpms0-dev libxkbcommon-dev libxkbcommon-x11-dev
    libavcodec-dev libavutil-dev libyuv-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-damage0-dev
    librsvg2-bin
    libwayland-dev wayland-protocols qt6-wayland
    plasma-wayland-protocols
    libpipewire-0.3-dev libspa-0.2-dev
)

# Only to build and run the tests, fuzzers and benchmarks.
TESSIL_TEST_PACKAGES=(
    git clang-format clang libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    openssl
    dbus dbus-daemon gnome-keyring libsecret-tools libglib2.0-bin
    avahi-daemon avahi-utils iproute2
    xvfb xauth x11-xkb-utils x11-utils openbox xclip
    sway wev grim wl-clipboard libwlroots-examples
    mutter gnome-shell gjs xdg-desktop-portal xdg-desktop-portal-gnome pipewire pipewire-bin wireplumber python3-dbusmock python3-dbus
    mpv mpv-mpris ffmpeg
    desktop-file-utils appstream lintian man-db bash-completion zsh fish systemd
    at-spi2-core python3-gi gir1.2-atspi-2.0 python3-pyatspi
    kwin-wayland xdg-desktop-portal-kde qtwayland5 fuse3
    firewalld ufw
)

# To make the Debian package and the archive (scripts/package.sh): dpkg-shlibdeps reads the programs'
# libraries, which CPack finds with file.
TESSIL_PACKAGING_PACKAGES=(dpkg-dev file)

# Installs whichever of the named packages are missing. Asks the archive nothing when none is.
tessil_ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null | grep -q '^ii'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    # A fresh machine may have no package lists yet, or stale ones: refresh once and retry.
    if ! "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
        "${sudo[@]}" apt-get update -q
        "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}
