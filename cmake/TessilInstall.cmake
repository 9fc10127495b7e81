# SPDX-License-Identifier: GPL-3.0-or-later
# What an installed Tessil is made of, and the Debian package and the relocatable archive that CPack makes
# of that install tree (scripts/package.sh builds both).
include(GNUInstallDirs)

set(TESSIL_APP_ID app.tessil.Tessil)
# The day of the release that project(VERSION) names: the metainfo, the manual pages and the changelog.
set(TESSIL_RELEASE_DATE 2026-12-16)
set(TESSIL_PACKAGE_MAINTAINER "The Tessil developers <maintainers@tessil.app>"
    CACHE STRING "Maintainer field of the Debian package and its changelog: Name <address>")

set(TESSIL_SYSTEMD_USER_UNIT_DIR "" CACHE STRING
    "Where tessil.service is installed, relative to the prefix (empty: where systemd --user looks for it)")
if(TESSIL_SYSTEMD_USER_UNIT_DIR)
    set(unit_dir "${TESSIL_SYSTEMD_USER_UNIT_DIR}")
elseif("${CMAKE_INSTALL_PREFIX}" STREQUAL "$ENV{HOME}/.local")
    # The one folder of a user's home that systemd --user reads units from.
    set(unit_dir "${CMAKE_INSTALL_DATADIR}/systemd/user")
else()
    # /usr/lib/systemd/user or /usr/local/lib/systemd/user: not the multiarch library folder.
    set(unit_dir "lib/systemd/user")
endif()
# Debian's zsh reads vendor-completions, not zsh's own site-functions.
set(TESSIL_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions" CACHE STRING
    "Where the zsh completions are installed, relative to the prefix")

set(data "${PROJECT_SOURCE_DIR}/data")
set(generated "${PROJECT_BINARY_DIR}/install")

install(TARGETS tessil tessil-remote RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

configure_file("${data}/${TESSIL_APP_ID}.metainfo.xml.in" "${generated}/${TESSIL_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${generated}/${TESSIL_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# Every icon under data/icons/hicolor (the application's, the tray's), and the application icon drawn at
# the sizes menus and docks ask for.
install(DIRECTORY "${data}/icons/hicolor" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
find_program(TESSIL_RSVG_CONVERT rsvg-convert)
if(TESSIL_RSVG_CONVERT)
    set(icon_svg "${data}/icons/hicolor/scalable/apps/${TESSIL_APP_ID}.svg")
    set(icon_pngs "")
    foreach(size 16 22 24 32 48 64 128 256)
        set(png "${generated}/icons/hicolor/${size}x${size}/apps/${TESSIL_APP_ID}.png")
        add_custom_command(OUTPUT "${png}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}/icons/hicolor/${size}x${size}/apps"
            COMMAND "${TESSIL_RSVG_CONVERT}" --width ${size} --height ${size} --output "${png}" "${icon_svg}"
            DEPENDS "${icon_svg}"
            VERBATIM)
        list(APPEND icon_pngs "${png}")
    endforeach()
    add_custom_target(tessil_icons ALL DEPENDS ${icon_pngs})
    install(DIRECTORY "${generated}/icons/hicolor" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
else()
    message(WARNING "rsvg-convert (librsvg2-bin) is missing: only the scalable application icon is installed")
endif()

# Manual pages and the changelog are installed compressed, without a time stamp in the gzip header.
find_program(TESSIL_GZIP gzip REQUIRED)
function(tessil_gzipped source output)
    add_custom_command(OUTPUT "${output}"
        COMMAND "${TESSIL_GZIP}" -9 -n -c "${source}" > "${output}"
        DEPENDS "${source}"
        VERBATIM)
endfunction()

set(man_pages "")
foreach(page tessil tessil-remote)
    configure_file("${PROJECT_SOURCE_DIR}/doc/man/${page}.1.in" "${generated}/man/${page}.1" @ONLY)
    tessil_gzipped("${generated}/man/${page}.1" "${generated}/man/${page}.1.gz")
    list(APPEND man_pages "${generated}/man/${page}.1.gz")
endforeach()

execute_process(COMMAND date -u -R -d "${TESSIL_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE TESSIL_RELEASE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
configure_file("${data}/debian/changelog.in" "${generated}/changelog" @ONLY)
tessil_gzipped("${generated}/changelog" "${generated}/changelog.gz")

add_custom_target(tessil_docs ALL DEPENDS ${man_pages} "${generated}/changelog.gz")
install(FILES ${man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${data}/debian/copyright" "${generated}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

install(FILES "${data}/completions/bash/tessil" "${data}/completions/bash/tessil-remote"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
install(FILES "${data}/completions/zsh/_tessil" "${data}/completions/zsh/_tessil-remote"
    DESTINATION "${TESSIL_ZSH_COMPLETION_DIR}")
install(FILES "${data}/completions/fish/tessil.fish" "${data}/completions/fish/tessil-remote.fish"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")

set(TESSIL_SERVICE_EXECUTABLE "${CMAKE_INSTALL_FULL_BINDIR}/tessil")
configure_file("${data}/tessil.service.in" "${generated}/tessil.service" @ONLY)
configure_file("${data}/${TESSIL_APP_ID}.desktop.in" "${generated}/${TESSIL_APP_ID}.desktop" @ONLY)
install(FILES "${generated}/${TESSIL_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
# The GNOME Shell extension that lists the windows on GNOME (Wayland), in both its forms, serving the installed
# tessil: tessil puts the one of the running shell among the user's extensions; each user enables it.
include("${PROJECT_SOURCE_DIR}/cmake/TessilGnomeExtension.cmake")
foreach(form 43 45)
    tessil_gnome_extension(FORM ${form} DESTINATION "${generated}/gnome-shell/shell-${form}"
        PROGRAMS "${CMAKE_INSTALL_FULL_BINDIR}/tessil")
endforeach()
install(DIRECTORY "${generated}/gnome-shell/" DESTINATION "${CMAKE_INSTALL_DATADIR}/tessil/gnome-shell")
install(FILES "${generated}/tessil.service" DESTINATION "${unit_dir}")
# What opens the ports for phones: a firewalld service and a ufw application profile.
install(FILES "${data}/firewalld/tessil.xml" DESTINATION "lib/firewalld/services")
install(FILES "${data}/ufw/tessil" DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/ufw/applications.d")

# The package: what the programs link is found by dpkg-shlibdeps; the Qt platform plugins are loaded at run
# time, so no library dependency names them.
set(CPACK_PACKAGE_NAME tessil)
set(CPACK_PACKAGE_VENDOR "The Tessil developers")
set(CPACK_PACKAGE_CONTACT "${TESSIL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive this computer from a paired phone")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessil lets a paired phone drive this computer over the local network: the
pointer, the keyboard, media keys and desktop actions, switching applications,
the clipboard and the music that plays. The phone finds the computer through
Avahi and pairs once, after both screens show the same six-digit code.

tessil-remote plays the phone's part on the command line.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tessil.app/")
set(CPACK_PACKAGE_FILE_NAME "tessil-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB TGZ)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Wayland set runs the GUI on Qt's Wayland plugin.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The ufw profile lives in /etc: the administrator's edits to it survive an upgrade.
file(WRITE "${generated}/conffiles" "${CMAKE_INSTALL_FULL_SYSCONFDIR}/ufw/applications.d/tessil\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${generated}/conffiles")

include(CPack)
