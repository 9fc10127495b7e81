# SPDX-License-Identifier: GPL-3.0-or-later
# Tessil's GNOME Shell extension in its two forms, made from one source: data/gnome-shell/service.js between the
# imports and the entry point of each form's module system (shell-43: the shell's own modules of GNOME Shell 43
# and 44; shell-45: ES modules, GNOME Shell 45 and later). Both carry the one uuid; `tessil` puts the form that
# matches the running shell in place.

set(TESSIL_GNOME_EXTENSION_UUID tessil@tessil.app)

# tessil_gnome_extension(FORM 43|45 DESTINATION folder PROGRAMS path...) writes extension.js and metadata.json of
# that form into the folder; PROGRAMS are the tessil programs the extension serves. Written when configuring, and
# again only when they change.
function(tessil_gnome_extension)
    cmake_parse_arguments(ARG "" "FORM;DESTINATION" "PROGRAMS" ${ARGN})
    set(source "${PROJECT_SOURCE_DIR}/data/gnome-shell")
    if(ARG_FORM STREQUAL "43")
        set(TESSIL_GNOME_SHELL_VERSIONS [["43", "44"]])
    elseif(ARG_FORM STREQUAL "45")
        # Up to the release the extension was last checked against; a later shell refuses it until it is added.
        set(TESSIL_GNOME_SHELL_VERSIONS [["45", "46", "47", "48", "49"]])
    else()
        message(FATAL_ERROR "no GNOME Shell extension form ${ARG_FORM}")
    endif()
    set(quoted "")
    foreach(program IN LISTS ARG_PROGRAMS)
        list(APPEND quoted "\"${program}\"")
    endforeach()
    list(JOIN quoted ", " TESSIL_GNOME_PROGRAMS)
    set(parts "${source}/shell-${ARG_FORM}/head.js" "${source}/service.js" "${source}/shell-${ARG_FORM}/tail.js")
    set(script "")
    foreach(part IN LISTS parts)
        file(READ "${part}" text)
        string(APPEND script "${text}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${parts} "${source}/metadata.json.in")
    # Build trees of earlier releases linked the folder to the sources, which are no extension any more.
    if(IS_SYMLINK "${ARG_DESTINATION}")
        file(REMOVE "${ARG_DESTINATION}")
    endif()
    file(CONFIGURE OUTPUT "${ARG_DESTINATION}/extension.js" CONTENT "${script}" @ONLY)
    configure_file("${source}/metadata.json.in" "${ARG_DESTINATION}/metadata.json" @ONLY)
endfunction()
