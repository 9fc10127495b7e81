#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, makes the optimised, hardened build of the programs, and packages it in
# build/package: the Debian package tessil_VERSION_ARCH.deb and the archive tessil-VERSION-linux-ARCH.tar.gz,
# which runs from wherever it is unpacked. Prints the two paths.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
tessil_ensure_packages "${TESSIL_BUILD_PACKAGES[@]}" "${TESSIL_PACKAGING_PACKAGES[@]}"

# Debian's build flags for this architecture, with all its hardening; without -g, as the programs ship stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cmake --preset package -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build --preset package -j "$(nproc)" >&2
cd build/package
cpack -G "DEB;TGZ" >/dev/null
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' CPackConfig.cmake)
realpath "tessil_${version}_$(dpkg --print-architecture).deb" "tessil-${version}-linux-$(uname -m).tar.gz"
