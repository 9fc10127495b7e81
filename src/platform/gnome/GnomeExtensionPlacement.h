// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessil {

// Tessil's GNOME Shell extension comes in two forms under one uuid, one per module system of the shell:
// "shell-43" for GNOME Shell 43 and 44, "shell-45" (ES modules) from 45 on. The package cannot know which shell a
// user runs, so it installs both in a folder of Tessil's own, and tessil puts the one of the running shell where
// the shell finds a user's extensions, naming itself as the program the extension serves.

// The form for a GNOME Shell of that major version; none before 43.
std::optional<std::string> gnomeExtensionForm(int shellMajor);

// The running shell's major version: its ShellVersion on the session bus, else `gnome-shell --version`.
std::optional<int> runningGnomeShellMajor();

struct GnomeExtensionPlacement {
    // Whether a file was written: the shell loads it at the next login.
    bool changed = false;
    std::string whyNot;
};

// Puts the form for shellMajor, from forms (which holds a folder per form), into extensions/tessil@tessil.app,
// serving program. Files that already say the same are left alone.
GnomeExtensionPlacement placeGnomeExtension(const std::filesystem::path& forms, int shellMajor,
    const std::filesystem::path& extensions, const std::string& program);

} // namespace tessil
